/*
 * Maps points between world, viewport and screen space for a perspective camera, and tracks the
 * enabled cameras of a world. Going out, a point passes through toLocal, is divided by depth, and
 * is scaled to pixels; coming back, fromViewport undoes the divide using the depth carried in z.
 * Enabling a camera adds it to the world's CameraRegistry and disabling takes it out, and the
 * static lookups read that registry. The two effect components at the end just publish their
 * fields for reflection.
 */
#include "engine/render/Camera.h"

#include <algorithm>
#include <cmath>

#include "engine/render/ColorField.h"

namespace engine {

namespace {
constexpr float kMinDepth = 1e-6f;

float FocalScale(float fovDeg) {
  // The clamp keeps the tangent positive and finite, as 0 degrees would divide by zero and 180
  // would put the half angle at 90. For example 90 degrees gives 1 / tan(45) = 1, and 60 gives
  // about 1.73.
  float half = Mathf::Clamp(fovDeg, 1e-3f, 179.0f) * 0.5f * Mathf::Deg2Rad;
  return 1.0f / std::tan(half);
}
}  // namespace

void Camera::Reflect(TypeBuilder<Camera>& t) {
  t.field("fieldOfView", &Camera::fieldOfView);
  t.field("nearClipPlane", &Camera::nearClipPlane);
  t.field("farClipPlane", &Camera::farClipPlane);
  t.field("depth", &Camera::depth);
  t.field("cullingMask", &Camera::cullingMask);
  t.field("backgroundColor", &Camera::backgroundColor);
  // Reads the aspect in use; writing 0 goes back to the screen's.
  t.property("aspect", &Camera::aspect, &Camera::setAspect);
  // Registered with a getter alone; the values change through SetReplacementShader and
  // ResetReplacementShader.
  t.property("replacementShader", [](const Camera& c) { return c.replacementShader_; });
  t.property("replacementTag", [](const Camera& c) { return c.replacementTag_; });
}

int Camera::pixelWidth() const { return world().application().screenWidth; }
int Camera::pixelHeight() const { return world().application().screenHeight; }

float Camera::aspect() const {
  // A stored 0 means no override, since setAspect turns zero and negative values into 0. A screen
  // without height falls back to a square aspect instead of dividing by zero.
  if (aspect_ > 0) return aspect_;
  const int h = pixelHeight();
  return h > 0 ? static_cast<float>(pixelWidth()) / static_cast<float>(h) : 1.0f;
}

Vector3 Camera::toLocal(Vector3 world) const {
  const Transform& t = transform();
  // The position is subtracted before the inverse rotation; the other order would rotate about the
  // world origin.
  return Quaternion::Inverse(t.rotation()) * (world - t.position());
}

Vector3 Camera::WorldToViewportPoint(Vector3 world) const {
  Vector3 local = toLocal(world);
  const float z = local.z;
  // Depths within 1e-6 of zero, on either side, divide by positive 1e-6, while the returned z
  // stays the real depth. With a 90 degree field, aspect 2 and local (1, 0.5, 2), both viewport
  // coordinates come to 0.5 * (1 + 0.25) = 0.625.
  const float div = std::fabs(z) < kMinDepth ? kMinDepth : z;
  const float f = FocalScale(fieldOfView);
  const float vx = 0.5f * (1.0f + local.x * f / (aspect() * div));
  const float vy = 0.5f * (1.0f + local.y * f / div);
  return {vx, vy, z};
}

Vector3 Camera::WorldToScreenPoint(Vector3 world) const {
  Vector3 v = WorldToViewportPoint(world);
  return {v.x * static_cast<float>(pixelWidth()), v.y * static_cast<float>(pixelHeight()), v.z};
}

Vector3 Camera::fromViewport(float vx, float vy, float z) const {
  const float f = FocalScale(fieldOfView);
  // Inverts WorldToViewportPoint: 0.625, 0.625 at depth 2, with f = 1 and aspect 2, gives local
  // (1, 0.5, 2) again. At z = 0 every viewport position collapses onto the camera's own position.
  Vector3 local{(vx * 2 - 1) * aspect() / f * z, (vy * 2 - 1) / f * z, z};
  const Transform& t = transform();
  return t.position() + t.rotation() * local;
}

Vector3 Camera::ViewportToWorldPoint(Vector3 viewport) const {
  return fromViewport(viewport.x, viewport.y, viewport.z);
}

Vector3 Camera::ScreenToWorldPoint(Vector3 screen) const {
  // At least one pixel each way, so an empty screen doesn't divide by zero.
  const float w = static_cast<float>(std::max(pixelWidth(), 1));
  const float h = static_cast<float>(std::max(pixelHeight(), 1));
  return fromViewport(screen.x / w, screen.y / h, screen.z);
}

CameraRay Camera::ScreenPointToRay(Vector3 screen) const {
  const float w = static_cast<float>(std::max(pixelWidth(), 1));
  const float h = static_cast<float>(std::max(pixelHeight(), 1));
  const float f = FocalScale(fieldOfView);
  // A point on the plane at depth 1, so multiplying it by nearClipPlane lands on the near plane.
  // The z of the screen argument plays no part.
  Vector3 local{(screen.x / w * 2 - 1) * aspect() / f, (screen.y / h * 2 - 1) / f, 1.0f};
  const Transform& t = transform();
  CameraRay r;
  r.origin = t.position() + t.rotation() * (local * nearClipPlane);
  r.direction = (t.rotation() * local).normalized();
  return r;
}

void Camera::SetReplacementShader(std::string shader, std::string replacementTag) {
  replacementShader_ = std::move(shader);
  replacementTag_ = std::move(replacementTag);
}

void Camera::ResetReplacementShader() {
  replacementShader_.clear();
  replacementTag_.clear();
}

void Camera::OnEnable() { world().system<CameraRegistry>().Add(*this); }
void Camera::OnDisable() {
  // Tolerates a world that has no registry, in which case there is nothing to undo.
  if (auto* r = world().findSystem<CameraRegistry>()) {
    r->Remove(*this);
    // Clears the rendering camera if it is this one, so that current() doesn't hand out a disabled
    // camera.
    if (r->current.get() == this) r->current.reset();
  }
}

Camera* Camera::main() {
  World* w = World::CurrentOrNull();
  if (!w) return nullptr;
  auto* r = w->findSystem<CameraRegistry>();
  return r ? r->main() : nullptr;
}

Camera* Camera::current() {
  World* w = World::CurrentOrNull();
  if (!w) return nullptr;
  auto* r = w->findSystem<CameraRegistry>();
  return r ? r->current.get() : nullptr;
}

void Camera::setCurrent(Camera* camera) { World::Current().system<CameraRegistry>().current = camera; }

std::vector<Camera*> Camera::allCameras() {
  World* w = World::CurrentOrNull();
  if (!w) return {};
  auto* r = w->findSystem<CameraRegistry>();
  if (!r) return {};
  // A copy, so sorting leaves the registry's own order alone. Depths 1, 0, 0 with ids 5, 9, 7 come
  // out as ids 7, 9, 5.
  std::vector<Camera*> out = r->cameras();
  std::stable_sort(out.begin(), out.end(), [](const Camera* a, const Camera* b) {
    if (a->depth != b->depth) return a->depth < b->depth;
    return a->instanceId() < b->instanceId();
  });
  return out;
}

void CameraRegistry::Add(Camera& c) {
  // The search keeps a camera from being listed twice, so allCameras() returns it once.
  if (std::find(cameras_.begin(), cameras_.end(), &c) == cameras_.end()) cameras_.push_back(&c);
}

void CameraRegistry::Remove(Camera& c) { std::erase(cameras_, &c); }

Camera* CameraRegistry::main() const {
  Camera* best = nullptr;
  // Scans the whole list for the lowest instance id, so the order in which cameras were enabled
  // doesn't affect the result.
  for (Camera* c : cameras_)
    if (c->isActiveAndEnabled() && c->CompareTag("MainCamera") && (!best || c->instanceId() < best->instanceId()))
      best = c;
  return best;
}

void NightVisionEffect::Reflect(TypeBuilder<NightVisionEffect>& t) {
  // Exposes the raw blend amount, which may lie outside 0..1; effectiveBlend() does the clamping.
  t.field("blendAmount", &NightVisionEffect::blendAmount);
  t.field("intensity", &NightVisionEffect::intensity);
  t.field("noise", &NightVisionEffect::noise);
  t.field("color", &NightVisionEffect::color);
}

void CreatureVisionEffect::Reflect(TypeBuilder<CreatureVisionEffect>& t) {
  t.field("intensity", &CreatureVisionEffect::intensity);
  t.field("color", &CreatureVisionEffect::color);
}

}  // namespace engine
