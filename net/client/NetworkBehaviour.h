#pragma once
// Base of components that react to the room service: it implements every callback interface
// with empty defaults and is registered with its world's room client while enabled.
//
//   class NetworkConnectionManager : public net::NetworkBehaviour {
//     HUNT_COMPONENT(NetworkConnectionManager)
//    public:
//     void OnConnectedToMaster() override { ... }
//   };
//
// The registration runs around the component's own OnEnable and OnDisable (the world calls it
// just before OnEnable and just after OnDisable), so a subclass may override both freely.

#include "engine/core/Object.h"
#include "net/client/Callbacks.h"

namespace net {

class NetworkView;

class NetworkBehaviour : public engine::Component,
                         public IConnectionCallbacks,
                         public ILobbyCallbacks,
                         public IMatchmakingCallbacks,
                         public IInRoomCallbacks,
                         public IOnEventCallback {
 public:
  /// The network view on this object (null when it has none).
  NetworkView* networkView() const;

 protected:
  void BeforeEnable() final;
  void AfterDisable() final;
};

}  // namespace net
