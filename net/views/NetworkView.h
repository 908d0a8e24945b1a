#pragma once
// A network view identifies one object across every client of a room, so that remote calls
// addressed to it reach the same object everywhere.
//
// - Scene views: the scene builder gives each one a fixed id (1..999) with SetSceneViewId; they
//   belong to the room (owner 0) and are controlled by the current master client.
// - Instantiated views: Network::Instantiate / InstantiateRoomObject build a template on every
//   client with the same view ids (one per view in the template, in hierarchy order); ids of
//   player-owned objects are allocated from the creator's range (actor * 1000 + n).
//
// `IsMine` is true on the client that controls the object: the owner, or for room objects (and
// objects of an owner who left or is inactive) the master client. Only the controller or the
// master client destroys an object; what other clients send about views (destructions,
// instantiations and their view ids) is checked by the room client (net/client/RoomClient.h).
// A view registers with its world's room client when it awakes and leaves it when destroyed;
// calls for a view that does not exist (yet, or any more) are logged and dropped.

#include <string>
#include <string_view>

#include "engine/core/Object.h"
#include "engine/core/TypeInfo.h"
#include "net/Protocol.h"
#include "net/Value.h"
#include "net/views/Rpc.h"

namespace net {

class Player;
class RoomClient;

/// View ids of a scene are below this value; each actor's range starts at actor * kViewIdsPerActor.
inline constexpr int kViewIdsPerActor = 1000;

class NetworkView : public engine::Component {
  HUNT_COMPONENT(NetworkView)
 public:
  static void Reflect(engine::TypeBuilder<NetworkView>& t);

  int ViewID() const { return viewId_; }
  /// For scene builders: a room-owned view with a fixed id (1..999). Call it while building the
  /// scene (before the object awakes) or later; the view then registers under the new id.
  void SetSceneViewId(int id);

  ActorNumber OwnerActorNr() const { return owner_; }
  /// The owner, or the master client for room objects and for objects of an inactive owner.
  ActorNumber ControllerActorNr() const;
  Player* Owner() const;
  Player* Controller() const;
  bool IsMine() const;
  /// Owned by the room (scene views and room objects).
  bool IsRoomView() const { return owner_ == 0; }
  bool IsSceneView() const { return sceneView_; }
  /// True for views built by a network instantiation.
  bool IsInstantiated() const { return instantiated_; }
  const std::string& TemplateName() const { return templateName_; }
  const Value& InstantiationData() const { return data_; }
  int Group() const { return group_; }

  /// Calls the operation `method` of this object's components on the target clients.
  template <class... A>
  void RPC(std::string_view method, RpcTarget target, const A&... args) {
    SendRpc(method, target, nullptr, rpc::ToValues(args...));
  }
  /// Calls it on one player's client only (at once when that is the local player).
  template <class... A>
  void RPC(std::string_view method, Player* target, const A&... args) {
    SendRpc(method, RpcTarget::Others, target, rpc::ToValues(args...), true);
  }
  void SendRpc(std::string_view method, RpcTarget target, Player* targetPlayer, ValueArray args, bool toPlayer = false);

  void Awake() override;
  void OnDestroy() override;

 private:
  friend class RoomClient;
  RoomClient* client() const;
  int viewId_ = 0;
  ActorNumber owner_ = 0;
  ActorNumber creator_ = 0;
  bool sceneView_ = false;
  bool instantiated_ = false;
  bool awake_ = false;
  std::string templateName_;
  Value data_;
  int group_ = 0;
  engine::Ref<engine::GameObject> instanceRoot_;  // the object an instantiation built
};

}  // namespace net
