#include "net/views/NetworkView.h"

#include <fmt/format.h>

#include <map>
#include <mutex>

#include "engine/core/World.h"
#include "net/client/RoomClient.h"

namespace net {

void NetworkView::Reflect(engine::TypeBuilder<NetworkView>& t) {
  t.property("ViewID", [](const NetworkView& v) { return v.viewId_; });
  t.property("OwnerActorNr", [](const NetworkView& v) { return static_cast<int>(v.owner_); });
  t.property("ControllerActorNr", [](const NetworkView& v) { return static_cast<int>(v.ControllerActorNr()); });
  t.property("IsMine", [](const NetworkView& v) { return v.IsMine(); });
  t.property("IsRoomView", [](const NetworkView& v) { return v.IsRoomView(); });
}

RoomClient* NetworkView::client() const { return &world().system<RoomClient>(); }

void NetworkView::SetSceneViewId(int id) {
  if (id <= 0 || id >= kViewIdsPerActor) {
    world().log().Write(engine::LogLevel::Error,
                        fmt::format("Scene network view id {} of \"{}\" is outside 1..{}", id, name(), kViewIdsPerActor - 1));
    return;
  }
  if (awake_) client()->UnregisterView(*this);
  viewId_ = id;
  owner_ = 0;
  sceneView_ = true;
  instantiated_ = false;
  if (awake_) client()->RegisterView(*this);
}

ActorNumber NetworkView::ControllerActorNr() const {
  RoomClient* c = client();
  const ActorNumber master = c->CurrentRoom() ? c->CurrentRoom()->MasterClientId() : (c->OfflineMode() ? c->LocalActor() : 0);
  if (owner_ == 0) return master;
  Player* owner = c->GetPlayer(owner_);
  if (c->CurrentRoom() && (!owner || owner->IsInactive())) return master;
  return owner_;
}

Player* NetworkView::Owner() const { return owner_ == 0 ? nullptr : client()->GetPlayer(owner_); }

Player* NetworkView::Controller() const { return client()->GetPlayer(ControllerActorNr()); }

bool NetworkView::IsMine() const {
  RoomClient* c = client();
  if (!c->InRoom()) return c->OfflineMode() || (owner_ == 0 ? false : owner_ == c->LocalActor());
  return ControllerActorNr() == c->LocalActor();
}

void NetworkView::SendRpc(std::string_view method, RpcTarget target, Player* targetPlayer, ValueArray args, bool toPlayer) {
  client()->SendRpc(*this, method, target, targetPlayer, std::move(args), toPlayer);
}

void NetworkView::Awake() {
  awake_ = true;
  client()->RegisterView(*this);
}

void NetworkView::OnDestroy() {
  if (RoomClient* c = world().findSystem<RoomClient>()) c->UnregisterView(*this);
}

// ---- the table of remote calls

namespace {
struct RpcTable {
  std::mutex mutex;
  std::map<std::type_index, std::map<std::string, RpcMethod, std::less<>>> byType;
};
RpcTable& table() {
  static RpcTable t;
  return t;
}
}  // namespace

void RpcRegistry::Add(std::type_index type, RpcMethod method) {
  RpcTable& t = table();
  std::lock_guard lock(t.mutex);
  std::string name = method.name;
  t.byType[type][std::move(name)] = std::move(method);
}

const RpcMethod* RpcRegistry::Find(std::type_index type, std::string_view name) {
  RpcTable& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.byType.find(type);
  if (it == t.byType.end()) return nullptr;
  auto m = it->second.find(name);
  return m == it->second.end() ? nullptr : &m->second;  // entries are never removed
}

}  // namespace net
