/*
 * Shares object poses between the clients of a room. Enabled components register with their
 * world's TransformSyncSystem, which gathers the moved objects this client controls and raises one
 * event with three parallel arrays. On the receiving side the same system finds each view by id
 * and hands the pose to Receive, which stores a target that Update then closes in on. Control can
 * change at run time, so both sending and gliding ask the view who controls it now.
 */
#include "kits/common/NetTransformSync.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "engine/core/Time.h"
#include "engine/core/World.h"
#include "net/client/Callbacks.h"
#include "net/client/RoomClient.h"
#include "net/views/NetworkView.h"

namespace kits {

using engine::Quaternion;
using engine::Vector3;

/// Sends the poses of the objects this client controls, together, and hands received poses to
/// their copies.
class TransformSyncSystem : public engine::WorldSystem, public net::IOnEventCallback {
 public:
  explicit TransformSyncSystem(engine::World& w) : world_(w) {
    // Runs after late update so the pose sent includes what Update and LateUpdate moved this
    // frame.
    hook_ = world_.AddHook(engine::Phase::AfterLateUpdate, [this] { Send(); });
  }
  ~TransformSyncSystem() override {
    world_.RemoveHook(hook_);
    if (listening_)
      if (auto* c = world_.findSystem<net::RoomClient>())
        c->RemoveCallbackTarget(static_cast<net::IOnEventCallback*>(this));
  }

  void Add(NetTransformSync& s) {
    syncs_.push_back(&s);
    Listen();
  }
  void Remove(NetTransformSync& s) { syncs_.erase(std::remove(syncs_.begin(), syncs_.end(), &s), syncs_.end()); }

  void OnEvent(const net::EventData& e) override {
    if (e.code != kTransformSyncEvent || !e.data.isArray()) return;
    const net::ValueArray& parts = e.data.asArray();
    if (parts.size() != 3) return;
    const auto* ids = parts[0].getIf<net::IntArray>();
    const auto* pos = parts[1].getIf<net::Vector3Array>();
    const auto* rot = parts[2].getIf<net::QuaternionArray>();
    auto* client = world_.findSystem<net::RoomClient>();
    // Equal lengths let one index address all three arrays; an event that breaks this is dropped
    // whole.
    if (!ids || !pos || !rot || ids->size() != pos->size() || ids->size() != rot->size() || !client) return;
    for (std::size_t i = 0; i < ids->size(); ++i) {
      net::NetworkView* view = client->FindView((*ids)[i]);
      // Only the controller's word counts for an object.
      if (!view || view->IsMine() || view->ControllerActorNr() != e.sender) continue;
      if (auto* s = view->GetComponent<NetTransformSync>()) s->Receive((*pos)[i], (*rot)[i]);
    }
  }

 private:
  // Does nothing once registered. Send calls it again because the room client may not exist yet
  // when a component is added.
  void Listen() {
    if (listening_) return;
    if (auto* c = world_.findSystem<net::RoomClient>()) {
      c->AddCallbackTarget(static_cast<net::IOnEventCallback*>(this));
      listening_ = true;
    }
  }

  void Send() {
    if (syncs_.empty()) return;
    Listen();
    auto* client = world_.findSystem<net::RoomClient>();
    if (!client || !client->InRoom() || client->OfflineMode()) return;
    const double now = engine::Time::timeAsDouble();
    net::IntArray ids;
    net::Vector3Array pos;
    net::QuaternionArray rot;
    for (NetTransformSync* s : syncs_) {
      auto* view = s->GetComponent<net::NetworkView>();
      if (!view || view->ViewID() == 0 || !view->IsMine()) continue;
      // A new id starts at 0, so its first pose is due at once.
      double& due = due_[view->ViewID()];
      if (now < due) continue;
      // The floor of 0.5 keeps a zero rate from dividing by zero: 10 gives 0.1 s between checks, 0
      // gives 2 s. The time moves on even when the pose turns out unchanged.
      due = now + 1.0 / std::max(0.5f, s->sendRate);
      Vector3 p = s->transform().position();
      Quaternion q = s->transform().rotation();
      // Compares with the last pose sent, not the last frame, so slow drift adds up: steps of
      // 0.004 pass the 0.01 limit at the third check.
      if (s->sentOnce_ && Vector3::Distance(p, s->sentPos_) < 0.01f && Quaternion::Angle(q, s->sentRot_) < 0.5f)
        continue;
      s->sentOnce_ = true;
      s->sentPos_ = p;
      s->sentRot_ = q;
      ids.push_back(view->ViewID());
      pos.push_back(p);
      rot.push_back(q);
    }
    if (ids.empty()) return;
    net::ValueArray parts;
    // OnEvent reads the parts by position: ids, positions, rotations.
    parts.emplace_back(std::move(ids));
    parts.emplace_back(std::move(pos));
    parts.emplace_back(std::move(rot));
    client->RaiseEvent(kTransformSyncEvent, net::Value(std::move(parts)), {}, /*reliable=*/false);
  }

  engine::World& world_;
  std::uint64_t hook_ = 0;
  bool listening_ = false;
  std::vector<NetTransformSync*> syncs_;
  std::map<int, double> due_;
};

void NetTransformSync::Reflect(engine::TypeBuilder<NetTransformSync>& t) {
  t.field("sendRate", &NetTransformSync::sendRate);
  t.field("snapDistance", &NetTransformSync::snapDistance);
  t.field("smoothing", &NetTransformSync::smoothing);
}

void NetTransformSync::OnEnable() {
  hasTarget_ = false;
  sentOnce_ = false;
  world().system<TransformSyncSystem>().Add(*this);
}

void NetTransformSync::OnDisable() {
  if (auto* s = world().findSystem<TransformSyncSystem>()) s->Remove(*this);
}

void NetTransformSync::Receive(Vector3 position, Quaternion rotation) {
  targetPos_ = position;
  targetRot_ = rotation;
  // The first pose after enabling, or after losing control, jumps too, because hasTarget_ is still
  // false here.
  if (!hasTarget_ || Vector3::Distance(transform().position(), position) > snapDistance)
    transform().SetPositionAndRotation(position, rotation);
  hasTarget_ = true;
}

void NetTransformSync::Update() {
  if (!hasTarget_) return;
  auto* view = GetComponent<net::NetworkView>();
  if (view && view->IsMine()) {
    hasTarget_ = false;  // this client took control
    return;
  }
  // Close `smoothing` of the gap per 1/60 s, whatever the frame rate.
  float dt = engine::Time::deltaTime();
  // With smoothing 0.25, a frame of 1/60 s closes 0.25 of the gap and one of 1/30 s closes 1 -
  // 0.75 * 0.75 = 0.4375. The clamp keeps the base of the power from going negative.
  float k = 1.0f - std::pow(1.0f - engine::Mathf::Clamp(smoothing, 0.0f, 1.0f), dt * 60.0f);
  transform().SetPositionAndRotation(Vector3::Lerp(transform().position(), targetPos_, k),
                                     Quaternion::Slerp(transform().rotation(), targetRot_, k));
}

}  // namespace kits
