#include "net/client/NetworkBehaviour.h"

#include "engine/core/World.h"
#include "net/client/RoomClient.h"
#include "net/views/NetworkView.h"

namespace net {

void NetworkBehaviour::OnEnable() { world().system<RoomClient>().AddCallbackTargets(this); }

void NetworkBehaviour::OnDisable() {
  if (RoomClient* c = world().findSystem<RoomClient>()) c->RemoveCallbackTargets(this);
}

NetworkView* NetworkBehaviour::networkView() const { return GetComponent<NetworkView>(); }

}  // namespace net
