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
// A subclass that overrides OnEnable or OnDisable calls NetworkBehaviour's own first.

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
  void OnEnable() override;
  void OnDisable() override;

  /// The network view on this object (null when it has none).
  NetworkView* networkView() const;
};

}  // namespace net
