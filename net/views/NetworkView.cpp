/*
 * Gives a networked object its identity and decides which client controls it. The view keeps an id
 * and an owner number, while the world's RoomClient supplies the room, the players and the master
 * client, so control is worked out afresh at each question and follows a change of master. Awake
 * registers the view with that client, OnDestroy takes it out, and remote calls pass through it.
 * The free functions at the end serve those calls: they pick a method from the type table,
 * describe a locally made call and convert engine values to network values.
 */
#include "net/views/NetworkView.h"

#include <fmt/format.h>

#include "engine/core/World.h"
#include "net/client/RoomClient.h"

namespace net {

void NetworkView::Reflect(engine::TypeBuilder<NetworkView>& t) {
  t.property("ViewID", [](const NetworkView& v) { return v.viewId_; });
  // A scene's data gives its views their fixed ids (1..999) through this field.
  t.property(
      "sceneViewId", [](const NetworkView& v) { return v.sceneView_ ? v.viewId_ : 0; },
      [](NetworkView& v, int id, std::string* error) {
        // The getter reports 0 for a view that is not a scene view, and writing that 0 back is
        // refused here. 1000 is refused too, as it starts the range of actor 1.
        if (id <= 0 || id >= kViewIdsPerActor) {
          if (error) *error = fmt::format("scene view ids are 1..{}", kViewIdsPerActor - 1);
          return false;
        }
        v.SetSceneViewId(id);
        return true;
      });
  t.property("OwnerActorNr", [](const NetworkView& v) { return static_cast<int>(v.owner_); });
  t.property("ControllerActorNr", [](const NetworkView& v) { return static_cast<int>(v.ControllerActorNr()); });
  t.property("IsMine", [](const NetworkView& v) { return v.IsMine(); });
  t.property("IsRoomView", [](const NetworkView& v) { return v.IsRoomView(); });
}

RoomClient* NetworkView::client() const { return &world().system<RoomClient>(); }

void NetworkView::SetSceneViewId(int id) {
  if (id <= 0 || id >= kViewIdsPerActor) {
    world().log().Write(engine::LogLevel::Error, fmt::format("Scene network view id {} of \"{}\" is outside 1..{}", id,
                                                             name(), kViewIdsPerActor - 1));
    return;
  }
  // Unregisters while viewId_ still holds the old id. Before Awake both calls are skipped, and
  // Awake registers the final id.
  if (awake_) client()->UnregisterView(*this);
  viewId_ = id;
  owner_ = 0;
  sceneView_ = true;
  instantiated_ = false;
  if (awake_) client()->RegisterView(*this);
}

ActorNumber NetworkView::ControllerActorNr() const {
  RoomClient* c = client();
  const ActorNumber master =
      c->CurrentRoom() ? c->CurrentRoom()->MasterClientId() : (c->OfflineMode() ? c->LocalActor() : 0);
  if (owner_ == 0) return master;
  Player* owner = c->GetPlayer(owner_);
  // Inside a room, a missing or inactive owner hands control to the master; outside one, the owner
  // number stands as it is.
  if (c->CurrentRoom() && (!owner || owner->IsInactive())) return master;
  return owner_;
}

Player* NetworkView::Owner() const { return owner_ == 0 ? nullptr : client()->GetPlayer(owner_); }

Player* NetworkView::Controller() const { return client()->GetPlayer(ControllerActorNr()); }

bool NetworkView::IsMine() const {
  RoomClient* c = client();
  // The test for owner 0 keeps a room-owned view from counting as ours if LocalActor() is 0 as
  // well.
  if (!c->InRoom()) return c->OfflineMode() || (owner_ == 0 ? false : owner_ == c->LocalActor());
  return ControllerActorNr() == c->LocalActor();
}

void NetworkView::SendRpc(std::string_view method, RpcTarget target, Player* targetPlayer, ValueArray args,
                          bool toPlayer) {
  client()->SendRpc(*this, method, target, targetPlayer, std::move(args), toPlayer);
}

void NetworkView::Awake() {
  awake_ = true;
  client()->RegisterView(*this);
}

void NetworkView::OnDestroy() {
  // Looks the client up with findSystem and tests the result, so a world without one is tolerated
  // during teardown.
  if (RoomClient* c = world().findSystem<RoomClient>()) c->UnregisterView(*this);
}

// ---- remote calls in the type table

const RpcMethod* FindRpc(const engine::TypeInfo& type, std::string_view name, std::size_t arity) {
  // An exact argument count wins; otherwise the first remote method of that name is returned. With
  // arities 1 and 3 listed in that order, a call with 2 arguments gets the first, so a non-null
  // result does not prove that the count fits.
  const RpcMethod* first = nullptr;
  for (const engine::MethodInfo* m : type.findMethods(name)) {
    const auto* r = dynamic_cast<const RpcMethod*>(m->remote.get());
    if (!r) continue;
    if (r->arity == static_cast<int>(arity)) return r;
    if (!first) first = r;
  }
  return first;
}

RpcInfo LocalRpcInfo(engine::Component& c) {
  RpcInfo info;
  info.client = c.world().findSystem<RoomClient>();
  info.view = c.GetComponent<NetworkView>();
  if (info.client) {
    info.sender = info.client->LocalPlayer();
    info.sentServerTime = info.client->ServerTime();
  }
  return info;
}

Value rpc::ValueFromVariant(const engine::Variant& v) {
  switch (v.kind()) {
    case engine::Kind::Bool: return Value(v.asBool());
    case engine::Kind::Int:
    case engine::Kind::Enum: return Value::Int(v.asInt());
    case engine::Kind::Float: return Value(v.asFloat());
    case engine::Kind::String: return Value(v.asString());
    case engine::Kind::Vector3: return Value(v.get<engine::Vector3>());
    case engine::Kind::Quaternion: return Value(v.get<engine::Quaternion>());
    case engine::Kind::Player: return Value::Player(v.get<engine::PlayerId>().actorNumber);
    case engine::Kind::List: {
      ValueArray a;
      // An element of an unsupported kind becomes a default Value but keeps its place, so the
      // list's length and order hold.
      for (const auto& e : v.asList()) a.push_back(ValueFromVariant(e));
      return Value(std::move(a));
    }
    default: return Value();
  }
}

}  // namespace net
