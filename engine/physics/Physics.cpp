/*
 * Forwards the static physics and layer functions to the PhysicsScene of the current world and
 * keeps no state of its own. Each call looks the world up again, so it acts on whichever world is
 * current at that moment. Looking up layer names also works without a world, from a fixed table;
 * naming a layer, queries and settings go through World::Current().
 */
#include "engine/physics/Physics.h"

#include "engine/core/World.h"
#include "engine/physics/PhysicsScene.h"

namespace engine {

// ---- layers

namespace {
// These names must match the ones the PhysicsScene constructor stores, or a lookup would answer
// differently with and without a current world.
const char* BuiltInLayerName(int layer) {
  switch (layer) {
    case 0: return "Default";
    case 1: return "TransparentFX";
    case 2: return "Ignore Raycast";
    case 4: return "Water";
    case 5: return "UI";
    default: return "";
  }
}
}  // namespace

int LayerMask::NameToLayer(std::string_view name) {
  if (World* w = World::CurrentOrNull()) return w->system<PhysicsScene>().NameToLayer(name);
  // Unnamed layers have the name "", so without this check an empty name would match layer 3.
  if (name.empty()) return -1;
  for (int i = 0; i < kLayerCount; ++i)
    if (name == BuiltInLayerName(i)) return i;
  return -1;
}

std::string LayerMask::LayerToName(int layer) {
  if (World* w = World::CurrentOrNull()) return w->system<PhysicsScene>().LayerToName(layer);
  return layer >= 0 && layer < kLayerCount ? BuiltInLayerName(layer) : "";
}

int LayerMask::GetMask(std::initializer_list<std::string_view> names) {
  int mask = 0;
  for (std::string_view n : names) {
    int l = NameToLayer(n);
    // The shift is unsigned because layer 31 lands on the sign bit. "Default" and "Water" give 1 |
    // 16 = 17, and a repeated name changes nothing.
    if (l >= 0) mask |= static_cast<int>(1u << l);
  }
  return mask;
}

bool LayerMask::SetLayerName(int layer, std::string_view name) {
  return World::Current().system<PhysicsScene>().SetLayerName(layer, name);
}

// ---- hits

GameObject* RaycastHit::gameObject() const { return collider ? &collider->gameObject() : nullptr; }

// ---- static entry points

PhysicsScene& Physics::scene() { return World::Current().system<PhysicsScene>(); }

bool Physics::Raycast(Vector3 origin, Vector3 direction, float maxDistance, int layerMask, QueryTriggerInteraction q) {
  RaycastHit hit;
  return scene().Raycast(origin, direction, hit, maxDistance, layerMask, q);
}

bool Physics::Raycast(Vector3 origin, Vector3 direction, RaycastHit& hit, float maxDistance, int layerMask,
                      QueryTriggerInteraction q) {
  return scene().Raycast(origin, direction, hit, maxDistance, layerMask, q);
}

bool Physics::Linecast(Vector3 start, Vector3 end, RaycastHit& hit, int layerMask, QueryTriggerInteraction q) {
  Vector3 d = end - start;
  // The unnormalized difference serves as direction, and its length as the limit: from (0,0,0) to
  // (0,0,5) the ray reaches 5. Equal end points give a zero direction, which hits nothing.
  return scene().Raycast(start, d, hit, d.magnitude(), layerMask, q);
}

std::vector<RaycastHit> Physics::RaycastAll(Vector3 origin, Vector3 direction, float maxDistance, int layerMask,
                                            QueryTriggerInteraction q) {
  return scene().RaycastAll(origin, direction, maxDistance, layerMask, q);
}

bool Physics::SphereCast(Vector3 origin, float radius, Vector3 direction, RaycastHit& hit, float maxDistance,
                         int layerMask, QueryTriggerInteraction q) {
  return scene().SphereCast(origin, radius, direction, hit, maxDistance, layerMask, q);
}

std::vector<Collider*> Physics::OverlapSphere(Vector3 center, float radius, int layerMask, QueryTriggerInteraction q) {
  return scene().OverlapSphere(center, radius, layerMask, q);
}

bool Physics::CheckSphere(Vector3 center, float radius, int layerMask, QueryTriggerInteraction q) {
  // Gathers the full overlap list just to test it for emptiness, so it costs as much as
  // OverlapSphere.
  return !scene().OverlapSphere(center, radius, layerMask, q).empty();
}

void Physics::IgnoreCollision(Collider* a, Collider* b, bool ignore) {
  if (a && b) scene().IgnoreCollision(*a, *b, ignore);
}

// A null on either side answers false without touching the scene.
bool Physics::GetIgnoreCollision(Collider* a, Collider* b) { return a && b && scene().GetIgnoreCollision(*a, *b); }

Vector3 Physics::gravity() { return scene().gravity; }
void Physics::setGravity(Vector3 g) { scene().gravity = g; }
bool Physics::queriesHitTriggers() { return scene().queriesHitTriggers; }
void Physics::setQueriesHitTriggers(bool v) { scene().queriesHitTriggers = v; }
void Physics::SyncTransforms() { scene().SyncTransforms(); }

}  // namespace engine
