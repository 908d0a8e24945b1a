/*
 * Keeps a component registered for room callbacks from just before it is enabled until just after
 * it is disabled.
 */
#include "net/client/NetworkBehaviour.h"

#include "engine/core/World.h"
#include "net/client/RoomClient.h"
#include "net/views/NetworkView.h"

namespace net {

void NetworkBehaviour::BeforeEnable() { world().system<RoomClient>().AddCallbackTargets(this); }

void NetworkBehaviour::AfterDisable() {
  // Without a client there is nothing to unregister from.
  if (RoomClient* c = world().findSystem<RoomClient>()) c->RemoveCallbackTargets(this);
}

NetworkView* NetworkBehaviour::networkView() const { return GetComponent<NetworkView>(); }

}  // namespace net
