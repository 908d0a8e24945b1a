/*
 * Produces ViewOverride values, the positions and lens settings a picture is drawn from, out of
 * world cameras, player avatars or a camera that is flown by hand. The flown camera stores only
 * position, yaw and pitch and builds its rotation from them on demand, so no roll can creep in.
 * The functions that search the world enter its WorldScope first and hand back values rather than
 * camera pointers.
 */
#include "frontend/window/ReplayViews.h"

#include <algorithm>
#include <cmath>

#include "engine/core/World.h"
#include "engine/render/Camera.h"
#include "game/player/NetworkPlayer.h"

namespace frontend {

using engine::Quaternion;
using engine::Vector3;

namespace {

constexpr float kHeadHeight = 1.7f;

ViewOverride viewOf(const engine::Camera& camera) {
  ViewOverride v;
  v.position = camera.transform().position();
  v.rotation = camera.transform().rotation();
  v.fieldOfView = camera.fieldOfView;
  v.nearPlane = camera.nearClipPlane;
  v.farPlane = camera.farClipPlane;
  v.cullingMask = camera.cullingMask;
  return v;
}

}  // namespace

Quaternion FreeCamera::rotation() const { return Quaternion::Euler(pitch, yaw, 0); }

void FreeCamera::Look(float dx, float dy) {
  // fmod keeps the sign, so yaw stays between -360 and 360: 350 plus 20 gives 10, while -10 stays
  // -10.
  yaw = std::fmod(yaw + dx * kDegreesPerPixel, 360.0f);
  pitch = std::clamp(pitch + dy * kDegreesPerPixel, -89.0f, 89.0f);
}

void FreeCamera::Fly(Vector3 d, double seconds, bool fast) {
  const Quaternion r = rotation();
  Vector3 move = r * Vector3::right() * d.x + Vector3::up() * d.y + r * Vector3::forward() * d.z;
  // Only shortens: forward and right together have length 1.41 and would otherwise fly faster than
  // one key alone.
  if (move.sqrMagnitude() > 1) move = move.normalized();
  position = position + move * (kSpeed * (fast ? kFastFactor : 1) * static_cast<float>(seconds));
}

void FreeCamera::PlaceAt(Vector3 where, Quaternion facing) {
  position = where;
  const Vector3 e = facing.eulerAngles();
  yaw = e.y;
  // Angles past 180 are taken as negative pitch: 350 becomes -10. Clamped as it stands, 350 would
  // end up at 89.
  pitch = e.x > 180 ? e.x - 360 : e.x;
  pitch = std::clamp(pitch, -89.0f, 89.0f);
}

ViewOverride FreeCamera::view() const {
  ViewOverride v;
  v.position = position;
  v.rotation = rotation();
  v.fieldOfView = fieldOfView;
  return v;
}

std::vector<AvatarView> AvatarViews(engine::World& world) {
  engine::WorldScope scope(world);
  std::vector<AvatarView> out;
  for (NetworkPlayer* p : world.FindObjectsOfType<NetworkPlayer>(true)) {
    AvatarView a;
    a.name = p->gameObject().name();
    const std::vector<engine::Camera*> cameras = p->GetComponentsInChildren<engine::Camera>(true);
    // The camera drawn first (the lowest depth) looks; a weapon camera over it only adds the gun.
    const auto first =
        std::min_element(cameras.begin(), cameras.end(),
                         [](const engine::Camera* x, const engine::Camera* y) { return x->depth < y->depth; });
    if (first != cameras.end()) {
      a.view = viewOf(**first);
    } else {
      a.view.position = p->transform().position() + Vector3::up() * kHeadHeight;
      a.view.rotation = p->transform().rotation();
    }
    out.push_back(std::move(a));
  }
  return out;
}

bool RecordedView(engine::World& world, ViewOverride& out) {
  engine::WorldScope scope(world);
  const std::vector<engine::Camera*> cameras = engine::Camera::allCameras();
  // On false `out` keeps whatever the caller had in it.
  if (cameras.empty()) return false;
  out = viewOf(*cameras.back());
  return true;
}

}  // namespace frontend
