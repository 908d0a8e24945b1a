/*
 * Gathers from a world the plain data needed to draw one frame, without issuing any drawing call.
 * A quality profile supplies the draw distance that MakeView uses to cut the camera's far plane,
 * and the resulting view carries the culling mask and matrices that CollectTerrains and the
 * instance collector filter by. The collector walks the physics scene's colliders, picks a colour
 * and mesh for each through the palette and the mesh library, and appends draw instances with
 * bounding spheres. Mesh ids and palette lookups are remembered between calls, so the palette and
 * the mesh library must outlive the collector that refers to them.
 */
#include "frontend/window/SceneView.h"

#include <algorithm>
#include <cmath>

#include "engine/core/World.h"
#include "engine/physics/Collider.h"
#include "engine/physics/PhysicsScene.h"
#include "engine/physics/Terrain.h"
#include "engine/render/Camera.h"
#include "engine/render/Material.h"

namespace frontend {

using engine::Color;
using engine::Vector3;

// ---- quality

QualityProfile QualityProfileFor(int level, int count) {
  // Very Low, Low, Medium, High, Very High, Ultra.
  static const QualityProfile kSteps[6] = {
      {0.5f, 150, 0, 0, 4},     {0.67f, 220, 0, 0, 2},    {0.8f, 320, 1024, 40, 2},
      {1.0f, 500, 2048, 60, 1}, {1.0f, 700, 2048, 80, 1}, {1.0f, 1000, 4096, 100, 1},
  };
  // A single level (or none) gets the finest settings; returning here also keeps the division by
  // count - 1 below from dividing by zero.
  if (count <= 1) return kSteps[5];
  level = std::clamp(level, 0, count - 1);
  // Spreads the levels evenly over the six steps: with 3 levels, level 1 gives 5 * 1 / 2 = 2.5,
  // which rounds to step 3 (High), while 6 levels map one to one.
  const int step = static_cast<int>(std::lround(5.0 * level / (count - 1)));
  return kSteps[std::clamp(step, 0, 5)];
}

// ---- meshes

MeshLibrary::MeshLibrary(std::function<std::optional<std::string>(std::string_view)> loader)
    : loader_(std::move(loader)) {
  // The order must match MeshId (sphere 0, box 1, cylinder 2), since ids are indices into this
  // vector; loaded meshes follow from 3.
  meshes_ = {UnitSphere(), UnitBox(), UnitCylinder()};
  for (const auto& m : meshes_) bounds_.push_back(m.bounds());
}

int MeshLibrary::Find(std::string_view name) {
  // Failures are remembered as -1 too, so a missing or broken mesh is loaded and warned about once
  // and not on each frame.
  if (auto it = byName_.find(name); it != byName_.end()) return it->second;
  int id = -1;
  std::string error = "not found";
  if (loader_)
    if (auto text = loader_(name)) {
      MeshData m;
      if (ParseObj(*text, m, &error)) {
        id = static_cast<int>(meshes_.size());
        // meshes_ and bounds_ share their indices, so both grow together, and the bounds are taken
        // before the mesh is moved away.
        bounds_.push_back(m.bounds());
        meshes_.push_back(std::move(m));
      }
    }
  if (id < 0 && warn)
    warn("mesh '" + std::string(name) + "' cannot be used (" + error + "); drawing the collider's shape");
  byName_.emplace(std::string(name), id);
  return id;
}

// ---- look

namespace {

Color scaled(Color c, float k) { return {c.r * k, c.g * k, c.b * k, c.a}; }

// The brightest enabled directional light on an active object.
const engine::Light* mainLight(engine::World& world) {
  const engine::Light* best = nullptr;
  for (auto* l : world.FindObjectsOfType<engine::Light>())
    if (l->enabled() && l->type == engine::LightType::Directional && (!best || l->intensity > best->intensity))
      best = l;
  return best;
}

}  // namespace

WorldLook CollectLook(engine::World& world, Vector3 cameraPosition) {
  engine::WorldScope scope(world);
  WorldLook look;
  const auto& rs = world.system<engine::RenderSettings>();
  look.fog = rs.fog;
  look.fogMode = rs.fogMode;
  look.fogDensity = rs.fogDensity;
  look.fogStart = rs.fogStartDistance;
  look.fogEnd = rs.fogEndDistance;
  look.fogColor = rs.fogColor;
  const float ai = std::max(rs.ambientIntensity, 0.0f);
  if (rs.ambientMode == engine::AmbientMode::Flat) {
    look.ambientSky = look.ambientEquator = look.ambientGround = scaled(rs.ambientSkyColor, ai);
  } else {
    look.ambientSky = scaled(rs.ambientSkyColor, ai);
    look.ambientEquator = scaled(rs.ambientEquatorColor, ai);
    look.ambientGround = scaled(rs.ambientGroundColor, ai);
  }

  if (const engine::Light* sun = mainLight(world)) {
    look.sun.present = true;
    look.sun.toLight = -(sun->transform().forward().normalized());
    look.sun.color = sun->color;
    look.sun.intensity = std::max(sun->intensity, 0.0f);
    look.sun.shadows = sun->shadows;
    look.sun.shadowStrength = engine::Mathf::Clamp01(sun->shadowStrength);
  }

  // The sky: the sky material's tint when it has one, else a clear blue; dimmed with the sun,
  // and the horizon in the fog's colour when there is fog.
  Color zenith{0.33f, 0.55f, 0.86f, 1};
  // (Material::Shared gives the world's one material of that name, as the game sees it.)
  if (auto mat = engine::Material::Shared(rs.skybox)) {
    for (const char* p : {"_SkyTint", "_Tint", "_Color"}) {
      const Color c = mat->GetColor(p);
      if (c.a > 0) {
        zenith = {c.r, c.g, c.b, 1};
        break;
      }
    }
  }
  const float daylight = look.sun.present ? engine::Mathf::Clamp(look.sun.intensity, 0.15f, 1.2f) : 0.35f;
  const Color sunTint = look.sun.present ? look.sun.color : Color{0.6f, 0.65f, 0.8f, 1};
  // Moves the sun's colour halfway to white, so it only tints the sky: a sun of (1, 0.5, 0) gives
  // (1, 0.75, 0.5).
  const Color tint{0.5f + 0.5f * sunTint.r, 0.5f + 0.5f * sunTint.g, 0.5f + 0.5f * sunTint.b, 1};
  look.skyZenith = {zenith.r * daylight * tint.r, zenith.g * daylight * tint.g, zenith.b * daylight * tint.b, 1};
  const Color horizon = look.fog ? rs.fogColor : Color{0.72f, 0.82f, 0.92f, 1};
  // With fog the horizon takes the fog's colour undimmed, so that distant terrain faded into the
  // fog meets a sky of the same colour.
  look.skyHorizon =
      look.fog ? Color{horizon.r, horizon.g, horizon.b, 1}
               : Color{horizon.r * daylight * tint.r, horizon.g * daylight * tint.g, horizon.b * daylight * tint.b, 1};
  look.skyGround =
      look.fog ? look.skyHorizon
               : Color{look.ambientGround.r + 0.1f, look.ambientGround.g + 0.1f, look.ambientGround.b + 0.1f, 1};

  struct Candidate {
    float distance;
    LocalLight light;
  };
  std::vector<Candidate> lights;
  for (auto* l : world.FindObjectsOfType<engine::Light>()) {
    if (!l->enabled() || l->intensity <= 0) continue;
    if (l->type != engine::LightType::Point && l->type != engine::LightType::Spot) continue;
    LocalLight ll;
    ll.position = l->transform().position();
    ll.color = scaled(l->color, l->intensity);
    ll.range = std::max(l->range, 0.01f);
    ll.direction = l->transform().forward().normalized();
    // spotAngle is the whole cone, hence the half: 60 degrees gives cos 30 = 0.866. A cosine of -1
    // takes in all directions, which is what a point light needs.
    ll.cosHalfAngle =
        l->type == engine::LightType::Spot ? std::cos(0.5f * l->spotAngle * engine::Mathf::Deg2Rad) : -1.0f;
    // Distance to the edge of the light's reach, negative when the camera is inside it: a light 30
    // away with range 25 scores 5 and comes before one 12 away with range 2, which scores 10.
    const float d = Vector3::Distance(ll.position, cameraPosition) - ll.range;
    lights.push_back({d, ll});
  }
  std::stable_sort(lights.begin(), lights.end(),
                   [](const Candidate& a, const Candidate& b) { return a.distance < b.distance; });
  for (std::size_t i = 0; i < lights.size() && i < static_cast<std::size_t>(WorldLook::kMaxLocalLights); ++i)
    look.lights.push_back(lights[i].light);
  return look;
}

// Several cameras may carry effects: the night vision with the highest blend wins as a whole,
// while for creature vision the last camera with it switched on decides the colour and intensity.
ScreenEffects CollectEffects(const std::vector<engine::Camera*>& cameras) {
  ScreenEffects fx;
  for (auto* cam : cameras) {
    if (auto* nv = cam->GetComponent<engine::NightVisionEffect>(); nv && nv->effectiveBlend() > fx.nightBlend) {
      fx.nightBlend = nv->effectiveBlend();
      fx.nightColor = nv->color;
      fx.nightIntensity = nv->intensity;
      fx.nightNoise = engine::Mathf::Clamp01(nv->noise);
    }
    if (auto* cv = cam->GetComponent<engine::CreatureVisionEffect>(); cv && cv->isOn()) {
      fx.creature = true;
      fx.creatureColor = cv->color;
      fx.creatureIntensity = cv->intensity;
    }
  }
  return fx;
}

ViewSetup MakeView(const engine::Camera& camera, float drawDistance) {
  ViewSetup v;
  const auto& t = camera.transform();
  v.position = t.position();
  v.forward = t.forward();
  v.nearPlane = std::max(camera.nearClipPlane, 0.01f);
  // The far plane stays at least 0.01 beyond the near one, even for a tiny draw distance, because
  // a perspective projection divides by the depth range.
  v.farPlane = std::max(std::min(camera.farClipPlane, drawDistance), v.nearPlane + 0.01f);
  v.cullingMask = camera.cullingMask;
  v.xray = !camera.replacementShader().empty();
  v.view = ViewMatrix(v.position, t.rotation());
  // The camera's aspect (the world's screen, which the window keeps equal to its own size,
  // unless the game set one), so that the picture matches Camera::WorldToScreenPoint.
  v.projection = Perspective(camera.fieldOfView, camera.aspect(), v.nearPlane, v.farPlane);
  v.viewProjection = v.projection * v.view;
  return v;
}

namespace {
// Layers outside 0..31 have no bit in the mask and count as visible, which also avoids an
// undefined shift. A mask of 5 (binary 101) shows layers 0 and 2.
bool inMask(int mask, int layer) {
  return layer < 0 || layer > 31 || ((static_cast<unsigned>(mask) >> layer) & 1u) != 0;
}
}  // namespace

std::vector<engine::Terrain*> CollectTerrains(engine::World& world, const ViewSetup& view) {
  std::vector<engine::Terrain*> out;
  if (auto* ps = world.findSystem<engine::PhysicsScene>())
    for (auto* t : ps->terrains())
      if (t->isActiveAndEnabled() && inMask(view.cullingMask, t->gameObject().layer())) out.push_back(t);
  return out;
}

// ---- instances

bool InstanceCollector::IsDrawn(const engine::Collider& c) {
  if (!c.isActiveAndEnabled() || dynamic_cast<const engine::Terrain*>(&c)) return false;
  if (!c.isTrigger) return true;
  if (c.GetComponentInParent<engine::Renderer>()) return true;
  const Vector3 size = c.bounds().size();
  return std::max({size.x, size.y, size.z}) <= 2.0f;
}

// Remembers misses as null as well, so a name the palette doesn't know is searched for once. A
// palette entry added later under such a name is not noticed here.
const PaletteEntry* InstanceCollector::lookup(const std::string& text) {
  if (text.empty()) return nullptr;
  auto it = cache_.find(text);
  if (it != cache_.end()) return it->second;
  const PaletteEntry* e = palette_.Find(text);
  cache_.emplace(text, e);
  return e;
}

// Colour and mesh are decided apart: a material colour overrides the entry's colour, but the entry
// is still searched for, since it may name a mesh.
InstanceCollector::Style InstanceCollector::StyleOf(const engine::Collider& c) {
  Style style;
  const PaletteEntry* entry = nullptr;
  bool haveColor = false;
  if (auto* r = c.GetComponentInParent<engine::Renderer>())
    if (auto mat = r->sharedMaterial()) {
      const Color mc = mat->color();
      if (mc.a > 0) {
        style.color = {mc.r, mc.g, mc.b, 1};
        haveColor = true;
      }
      entry = lookup(mat->mainTexture());
      if (!entry) entry = lookup(mat->name());
    }
  // Walks up from the object, so the nearest named ancestor wins: a collider on "Paw" below "Wolf"
  // takes the "Wolf" entry when the palette has none for "Paw".
  for (const engine::Transform* t = &c.transform(); !entry && t; t = t->parent())
    entry = lookup(t->gameObject().name());
  if (!entry) entry = lookup(c.gameObject().tag() == "Untagged" ? std::string() : c.gameObject().tag());
  if (!haveColor) style.color = entry ? entry->color : Palette::FallbackColor(c.gameObject().name());
  if (entry && !entry->mesh.empty()) {
    style.mesh = meshes_.Find(entry->mesh);
    style.fit = entry->fit;
  }
  return style;
}

namespace {

// A right-handed basis completed from one axis.
void completeBasis(Vector3 y, Vector3 hint, Vector3& x, Vector3& z) {
  // Removes the part of the hint that lies along y, leaving x at right angles to it. A hint nearly
  // parallel to y leaves almost nothing to normalize, so x is then built from a world axis that is
  // not close to y.
  x = (hint - y * Vector3::Dot(hint, y));
  if (x.sqrMagnitude() < 1e-8f)
    x = std::fabs(y.x) < 0.9f ? Vector3::Cross(Vector3::right(), y) : Vector3::Cross(Vector3::forward(), y);
  x = x.normalized();
  z = Vector3::Cross(x, y).normalized();
}

// A model matrix from scaled axes, mirrored back if the axes are left-handed, so that the
// winding of the unit meshes stays outward.
Mat4 basisModel(Vector3 c, Vector3 ax, Vector3 ay, Vector3 az) {
  if (Vector3::Dot(Vector3::Cross(ax, ay), az) < 0) ax = -ax;
  return FromBasis(c, ax, ay, az);
}

// The collider's local box: centre, unit axes and half extents (capsules: y along the segment).
struct LocalBox {
  Vector3 c, axis[3], h;
};

LocalBox localBox(const engine::geom::Shape& s, const engine::Transform& t) {
  LocalBox b;
  b.c = s.c;
  switch (s.kind) {
    case engine::geom::Shape::Kind::Box:
      for (int i = 0; i < 3; ++i) b.axis[i] = s.axis[i];
      b.h = s.h;
      break;
    case engine::geom::Shape::Kind::Sphere:
      b.axis[0] = t.right();
      b.axis[1] = t.up();
      b.axis[2] = t.forward();
      b.h = {s.r, s.r, s.r};
      break;
    case engine::geom::Shape::Kind::Capsule: {
      Vector3 y = s.axis[0].sqrMagnitude() > 1e-8f ? s.axis[0].normalized() : Vector3::up();
      completeBasis(y, t.right(), b.axis[0], b.axis[2]);
      b.axis[1] = y;
      // h.x is half the segment between the cap centres, so the caps add r: 0.5 and 0.3 give a
      // half height of 0.8.
      b.h = {s.r, s.h.x + s.r, s.r};
      break;
    }
  }
  return b;
}

void boundingSphere(const Mat4& model, const engine::Bounds& local, DrawInstance& inst) {
  const Vector3 c = model.TransformPoint(local.center());
  float r = 0;
  // The bits of i pick the corner (5 is max x, min y, max z). Taking the farthest transformed
  // corner keeps the whole mesh inside the sphere, even under uneven scaling, so culling by it
  // doesn't drop visible parts.
  for (int i = 0; i < 8; ++i) {
    const Vector3 p{i & 1 ? local.max.x : local.min.x, i & 2 ? local.max.y : local.min.y,
                    i & 4 ? local.max.z : local.min.z};
    r = std::max(r, Vector3::Distance(model.TransformPoint(p), c));
  }
  inst.center = c;
  inst.radius = r;
}

}  // namespace

void InstanceCollector::Append(const engine::Collider& collider, std::vector<DrawInstance>& out) {
  engine::geom::Shape s;
  if (!collider.WorldShape(s)) return;
  const Style style = StyleOf(collider);
  DrawInstance inst;
  inst.color = style.color;
  inst.xray = collider.CompareTag("Flesh") || collider.CompareTag("Player");

  if (style.mesh >= 0) {
    const LocalBox b = localBox(s, collider.transform());
    const engine::Bounds& mb = meshes_.bounds(style.mesh);
    const Vector3 ms = mb.size();
    Mat4 fit;
    if (style.fit == MeshFit::Height) {
      // One scale for all axes keeps the mesh's proportions: a mesh 4 high in a collider of half
      // height 1 gets 2 * 1 / 4 = 0.5. A flat mesh keeps its size, avoiding a division by zero.
      const float k = ms.y > 1e-6f ? 2 * b.h.y / ms.y : 1.0f;
      const Vector3 bottom = b.c - b.axis[1] * b.h.y;
      const Vector3 mc = mb.center();
      // Read from the right: the mesh's bottom centre moves to the origin, then it is scaled,
      // turned and set on the collider's lower end, so it stands where the collider stands.
      fit = basisModel(bottom, b.axis[0] * k, b.axis[1] * k, b.axis[2] * k) *
            FromBasis({-mc.x, -mb.min.y, -mc.z}, Vector3::right(), Vector3::up(), Vector3::forward());
    } else {
      const auto scale = [](float half, float extent) { return extent > 1e-6f ? 2 * half / extent : 1.0f; };
      const Vector3 mc = mb.center();
      fit = basisModel(b.c, b.axis[0] * scale(b.h.x, ms.x), b.axis[1] * scale(b.h.y, ms.y),
                       b.axis[2] * scale(b.h.z, ms.z)) *
            FromBasis(-mc, Vector3::right(), Vector3::up(), Vector3::forward());
    }
    inst.mesh = style.mesh;
    inst.model = fit;
    boundingSphere(fit, mb, inst);
    out.push_back(inst);
    return;
  }

  switch (s.kind) {
    case engine::geom::Shape::Kind::Sphere:
      inst.mesh = kMeshSphere;
      inst.model = FromBasis(s.c, {s.r, 0, 0}, {0, s.r, 0}, {0, 0, s.r});
      inst.center = s.c;
      inst.radius = s.r;
      out.push_back(inst);
      break;
    case engine::geom::Shape::Kind::Box:
      inst.mesh = kMeshBox;
      inst.model = basisModel(s.c, s.axis[0] * s.h.x, s.axis[1] * s.h.y, s.axis[2] * s.h.z);
      inst.center = s.c;
      inst.radius = s.h.magnitude();
      out.push_back(inst);
      break;
    case engine::geom::Shape::Kind::Capsule: {
      const Vector3 a = s.segA(), b = s.segB();
      if (s.h.x > 1e-5f) {
        Vector3 y = s.axis[0].normalized(), x, z;
        completeBasis(y, collider.transform().right(), x, z);
        inst.mesh = kMeshCylinder;
        inst.model = basisModel(s.c, x * s.r, y * s.h.x, z * s.r);
        inst.center = s.c;
        inst.radius = std::sqrt(s.h.x * s.h.x + s.r * s.r);
        out.push_back(inst);
      }
      for (const Vector3& end : {a, b}) {
        inst.mesh = kMeshSphere;
        inst.model = FromBasis(end, {s.r, 0, 0}, {0, s.r, 0}, {0, 0, s.r});
        inst.center = end;
        inst.radius = s.r;
        out.push_back(inst);
        if (s.h.x <= 1e-5f) break;  // a capsule without a segment is one sphere
      }
      break;
    }
  }
}

void InstanceCollector::Collect(engine::World& world, const ViewSetup& view, std::vector<DrawInstance>& out) {
  auto* ps = world.findSystem<engine::PhysicsScene>();
  if (!ps) return;
  engine::WorldScope scope(world);
  const Frustum frustum = Frustum::FromMatrix(view.viewProjection);
  for (engine::Collider* c : ps->colliders()) {
    if (!inMask(view.cullingMask, c->gameObject().layer()) || !IsDrawn(*c)) continue;
    const std::size_t before = out.size();
    Append(*c, out);
    // Drop the parts outside the view or beyond the far plane.
    std::size_t keep = before;
    // Keeps survivors by sliding them down in place; keep never passes i, so no unread entry is
    // overwritten, and instances from earlier colliders are left alone. A capsule's parts are
    // tested one by one.
    for (std::size_t i = before; i < out.size(); ++i) {
      const DrawInstance& d = out[i];
      if (Vector3::Distance(d.center, view.position) - d.radius > view.farPlane) continue;
      if (!frustum.IntersectsSphere(d.center, d.radius)) continue;
      out[keep++] = d;
    }
    out.resize(keep);
  }
}

void InstanceCollector::CollectNear(engine::World& world, Vector3 center, float distance, int cullingMask,
                                    std::vector<DrawInstance>& out) {
  auto* ps = world.findSystem<engine::PhysicsScene>();
  if (!ps) return;
  engine::WorldScope scope(world);
  for (engine::Collider* c : ps->colliders()) {
    if (!inMask(cullingMask, c->gameObject().layer()) || !IsDrawn(*c)) continue;
    const std::size_t before = out.size();
    Append(*c, out);
    std::size_t keep = before;
    // No view test here: something behind the camera can still throw a shadow into the picture. An
    // instance counts as near when its bounding sphere touches the given distance.
    for (std::size_t i = before; i < out.size(); ++i)
      if (Vector3::Distance(out[i].center, center) - out[i].radius <= distance) out[keep++] = out[i];
    out.resize(keep);
  }
}

}  // namespace frontend
