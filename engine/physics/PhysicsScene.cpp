/*
 * Keeps the registered colliders, bodies and terrains of one world, answers spatial queries about
 * them and advances the bodies in each fixed step. Primitive colliders live in a bounding box tree
 * over cached world shapes; terrains stay in a separate list that queries and steps walk directly.
 * SyncTransforms must run before the tree or the caches are read, so the queries and the step call
 * it first. A step moves the bodies, then compares trigger overlaps with the stored contacts and
 * queues enter and exit events, which Flush delivers in order.
 */
#include "engine/physics/PhysicsScene.h"

#include <algorithm>
#include <cmath>

#include <fmt/core.h>

#include "engine/physics/Rigidbody.h"
#include "engine/physics/Terrain.h"

namespace engine {

namespace {
constexpr float kInf = Physics::Infinity;
constexpr int kLeafSize = 4;

// An out-of-range layer yields no bit and so matches no mask, not even -1.
int LayerBit(int layer) { return layer >= 0 && layer < 32 ? static_cast<int>(1u << layer) : 0; }

bool BuiltInLayer(int layer) { return layer == 0 || layer == 1 || layer == 2 || layer == 4 || layer == 5; }

// A zero component of either sign becomes positive infinity, which avoids dividing by zero.
Vector3 InverseDir(Vector3 d) {
  return {d.x != 0 ? 1.0f / d.x : kInf, d.y != 0 ? 1.0f / d.y : kInf, d.z != 0 ? 1.0f / d.z : kInf};
}

Bounds Grown(const Bounds& b, float r) { return {b.min - Vector3{r, r, r}, b.max + Vector3{r, r, r}}; }
}  // namespace

PhysicsScene::PhysicsScene(World& w) : world_(w) {
  layerNames_[0] = "Default";
  layerNames_[1] = "TransparentFX";
  layerNames_[2] = "Ignore Raycast";
  layerNames_[4] = "Water";
  layerNames_[5] = "UI";
  hook_ = w.AddHook(Phase::FixedStep, [this] { Simulate(world_.time().fixedDeltaTime); });
}

PhysicsScene::~PhysicsScene() {
  world_.RemoveHook(hook_);
  // Objects that outlive the scene test scene_ before they call it, so the pointers must be
  // cleared here.
  for (Collider* c : colliders_) c->scene_ = nullptr;
  for (Terrain* t : terrains_) t->scene_ = nullptr;
  for (Rigidbody* b : bodies_) b->scene_ = nullptr;
}

// ---- layer names

int PhysicsScene::NameToLayer(std::string_view name) const {
  if (name.empty()) return -1;
  for (int i = 0; i < LayerMask::kLayerCount; ++i)
    if (layerNames_[i] == name) return i;
  return -1;
}

std::string PhysicsScene::LayerToName(int layer) const {
  return layer >= 0 && layer < LayerMask::kLayerCount ? layerNames_[layer] : std::string();
}

bool PhysicsScene::SetLayerName(int layer, std::string_view name) {
  if (layer < 0 || layer >= LayerMask::kLayerCount || BuiltInLayer(layer)) {
    world_.log().Write(LogLevel::Error, fmt::format("Layer {} cannot be named \"{}\"", layer, name));
    return false;
  }
  layerNames_[layer] = std::string(name);
  return true;
}

// ---- registration

PhysicsScene::Key PhysicsScene::MakeKey(const Collider& a, const Collider& b) {
  // The smaller serial goes first, so a pair has one key whichever way it is passed: 7 and 3 give
  // {3, 7}.
  return a.serial_ < b.serial_ ? Key{a.serial_, b.serial_} : Key{b.serial_, a.serial_};
}

void PhysicsScene::Add(Collider& c) {
  if (c.scene_ == this) return;
  c.scene_ = this;
  // Terrains stay out of the tree and keep index_ at -1, since they have no primitive shape to
  // cache.
  if (auto* t = dynamic_cast<Terrain*>(&c)) {
    c.terrain_ = true;
    terrains_.push_back(t);
  } else {
    c.index_ = static_cast<int>(colliders_.size());
    colliders_.push_back(&c);
  }
  structureStale_ = true;
}

// Unregisters the collider and ends its contacts, telling handlers before it returns unless an
// event is already being delivered. While the world unloads no exits are raised.
void PhysicsScene::Remove(Collider& c, bool raiseExits) {
  if (c.scene_ != this) return;
  if (world_.unloading()) raiseExits = false;
  // Cleared before any handler runs, so a nested Remove of the same collider returns at once.
  c.scene_ = nullptr;
  if (c.terrain_) {
    std::erase_if(terrains_, [&](const Terrain* t) { return static_cast<const Collider*>(t) == &c; });
  } else if (c.index_ >= 0 && c.index_ < static_cast<int>(colliders_.size()) && colliders_[c.index_] == &c) {
    // The last collider fills the gap, which avoids shifting the list but changes its order.
    // Setting c.index_ to -1 has to come last, because c may itself be the last collider.
    Collider* last = colliders_.back();
    colliders_[c.index_] = last;
    last->index_ = c.index_;
    colliders_.pop_back();
    c.index_ = -1;
  }
  // The tree refers to colliders by their place in the list, so it is invalid until the next sync
  // rebuilds it.
  structureStale_ = true;
  // Its contacts end now.
  for (auto it = contacts_.begin(); it != contacts_.end();) {
    if (it->first.first == c.serial_ || it->first.second == c.serial_) {
      // An exit is owed just for contacts whose enter was delivered; the others end silently.
      if (it->second.announced && raiseExits) events_.push_back({false, it->first, it->second.a, it->second.b});
      it = contacts_.erase(it);
    } else {
      ++it;
    }
  }
  if (raiseExits) Flush();
}

void PhysicsScene::Add(Rigidbody& b) {
  if (b.scene_ == this) return;
  b.scene_ = this;
  bodies_.push_back(&b);
  structureStale_ = true;
}

void PhysicsScene::Remove(Rigidbody& b) {
  if (b.scene_ != this) return;
  b.scene_ = nullptr;
  std::erase(bodies_, &b);
  structureStale_ = true;
}

void PhysicsScene::Forget(const Collider& c) {
  for (auto it = ignored_.begin(); it != ignored_.end();) {
    if (it->first == c.serial_ || it->second == c.serial_)
      it = ignored_.erase(it);
    else
      ++it;
  }
}

void PhysicsScene::IgnoreCollision(const Collider& a, const Collider& b, bool ignore) {
  if (&a == &b) return;
  if (ignore)
    ignored_.insert(MakeKey(a, b));
  else
    ignored_.erase(MakeKey(a, b));
}

bool PhysicsScene::GetIgnoreCollision(const Collider& a, const Collider& b) const {
  return ignored_.count(MakeKey(a, b)) != 0;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> PhysicsScene::contacts() const {
  std::vector<Key> out;
  for (auto& [k, v] : contacts_) out.push_back(k);
  return out;
}

// ---- cached shapes and the tree

void PhysicsScene::RefreshShape(Collider& c) {
  // The result can be ignored because the colliders passed here come from colliders_, which holds
  // no terrain.
  c.WorldShape(c.shape_);
  c.cachedBounds_ = geom::ShapeBounds(c.shape_);
}

namespace {
/// Changes whenever the world pose of `t` may have changed (see Transform::poseStamp).
std::uint64_t ChainStamp(const Transform& t) {
  // Moving an ancestor moves the child too, so the newest stamp on the path to the root counts:
  // own stamp 5 and parent stamp 9 give 9.
  std::uint64_t newest = 0;
  for (const Transform* p = &t; p; p = p->parent()) newest = std::max(newest, p->poseStamp());
  return newest;
}
}  // namespace

// Does the least work that brings the caches up to date. Nothing changed: return. Shapes moved:
// refresh those and adjust the tree boxes. Colliders, bodies or parents changed: match colliders
// to bodies again and rebuild everything.
void PhysicsScene::SyncTransforms() {
  const std::uint64_t version = Transform::PoseVersion();
  if (!structureStale_) {
    if (version == poseVersion_ && !shapesStale_) return;
    poseVersion_ = version;
    shapesStale_ = false;
    moved_.clear();
    for (Collider* c : colliders_) {
      const std::uint64_t stamp = ChainStamp(c->transform());
      if (stamp == c->chainStamp_) continue;
      c->chainStamp_ = stamp;
      // The loop still finishes, then falls through to the full rebuild below, which refreshes
      // every shape again.
      if (c->transform().parent() != c->parentSeen_) structureStale_ = true;  // may have a new body
      RefreshShape(*c);
      moved_.push_back(c);
    }
    if (!structureStale_) {
      if (moved_.empty()) return;
      // Refitting keeps the old grouping, which gets looser as colliders drift apart, so the 64th
      // refit in a row becomes a rebuild.
      if (++refits_ >= 64) {
        BuildTree();
      } else if (moved_.size() * 8 < colliders_.size()) {
        // Pays off when few have moved: of 100 colliders, 12 moved take this path (96 < 100),
        // while 13 refit the whole tree.
        for (Collider* c : moved_) RefitFrom(c->leaf_);
      } else {
        Refit();
      }
      return;
    }
  }
  poseVersion_ = version;
  shapesStale_ = false;
  structureStale_ = false;
  // Bodies of colliders, and the colliders of each body.
  for (std::size_t i = 0; i < bodies_.size(); ++i) bodies_[i]->index_ = static_cast<int>(i);
  bodyColliders_.assign(bodies_.size(), {});
  for (Collider* c : colliders_) {
    // Recording stamp and parent now keeps the next sync from treating this collider as moved.
    c->chainStamp_ = ChainStamp(c->transform());
    c->parentSeen_ = c->transform().parent();
    c->body_ = c->attachedRigidbody();
    RefreshShape(*c);
    // A body outside this scene has no valid index_ here, so its colliders are not listed for
    // stepping.
    if (c->body_ && c->body_->scene_ == this) bodyColliders_[static_cast<std::size_t>(c->body_->index_)].push_back(c);
  }
  for (auto& list : bodyColliders_)
    std::sort(list.begin(), list.end(), [](const Collider* a, const Collider* b) { return a->serial_ < b->serial_; });
  BuildTree();
}

// Rebuilds the tree from the cached bounds, which must be fresh. Afterwards items_ lists collider
// indices grouped by leaf, and each leaf owns a contiguous range of it.
void PhysicsScene::BuildTree() {
  refits_ = 0;
  const int n = static_cast<int>(colliders_.size());
  nodes_.clear();
  items_.clear();
  if (n == 0) return;
  // Build over a packed copy of the bounds: the colliders themselves are scattered in memory.
  build_.resize(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const Bounds& b = colliders_[static_cast<std::size_t>(i)]->cachedBounds_;
    build_[static_cast<std::size_t>(i)] = {b, b.center(), i};
  }
  // A binary tree with at most n leaves has at most 2n - 1 nodes, so this room is enough.
  nodes_.reserve(static_cast<std::size_t>(2 * n));
  nodes_.push_back({});
  Build(0, 0, n);
  items_.resize(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) items_[static_cast<std::size_t>(i)] = build_[static_cast<std::size_t>(i)].index;
  // Each collider remembers its leaf so that RefitFrom can start there.
  for (const Node& node : nodes_)
    if (node.left < 0)
      for (int k = node.start; k < node.start + node.count; ++k)
        colliders_[static_cast<std::size_t>(items_[static_cast<std::size_t>(k)])]->leaf_ =
            static_cast<int>(&node - nodes_.data());
}

// Builds the subtree for build_[start, start + count) and reorders that range in place; count must
// be at least 1. Nodes are addressed by index, since push_back may move the array.
void PhysicsScene::Build(int node, int start, int count) {
  const BuildItem* it = build_.data() + start;
  Bounds box = it[0].box;
  Bounds centres{it[0].centre, it[0].centre};
  for (int k = 1; k < count; ++k) {
    box.Encapsulate(it[k].box);
    centres.Encapsulate(it[k].centre);
  }
  nodes_[static_cast<std::size_t>(node)].box = box;
  Vector3 ext = centres.size();
  // Splits along the longest extent of the centres; ties prefer x, then y.
  int axis = ext.x >= ext.y && ext.x >= ext.z ? 0 : (ext.y >= ext.z ? 1 : 2);
  // Centres that practically coincide cannot be separated, so such a leaf may hold more than
  // kLeafSize colliders.
  if (count <= kLeafSize || ext[axis] <= 1e-6f) {
    nodes_[static_cast<std::size_t>(node)].start = start;
    nodes_[static_cast<std::size_t>(node)].count = count;
    return;
  }
  // Split at the middle of the centres' extent; at the median when that leaves a side empty.
  auto first = build_.begin() + start;
  // Centres at x = 0, 1, 2, 10 and 11 split at 5.5, which puts three on the left and two on the
  // right.
  const float split = (centres.min[axis] + centres.max[axis]) * 0.5f;
  int mid = static_cast<int>(
      std::partition(first, first + count, [axis, split](const BuildItem& b) { return b.centre[axis] < split; }) -
      build_.begin());
  if (mid == start || mid == start + count) {
    mid = start + count / 2;
    std::nth_element(first, build_.begin() + mid, first + count,
                     [axis](const BuildItem& a, const BuildItem& b) { return a.centre[axis] < b.centre[axis]; });
  }
  // Siblings are stored side by side, so a node keeps just the left index and the right child is
  // left + 1. Both come after their parent, which Refit depends on.
  const int left = static_cast<int>(nodes_.size());
  nodes_.push_back({});
  nodes_.push_back({});
  nodes_[static_cast<std::size_t>(node)].left = left;
  nodes_[static_cast<std::size_t>(left)].parent = node;
  nodes_[static_cast<std::size_t>(left + 1)].parent = node;
  Build(left, start, mid - start);
  Build(left + 1, mid, start + count - mid);
}

// Recomputes every box without changing the grouping. Going backwards, both child boxes are
// finished before their parent joins them.
void PhysicsScene::Refit() {
  // Children always come after their parent.
  for (std::size_t k = nodes_.size(); k-- > 0;) {
    Node& n = nodes_[k];
    if (n.left < 0) {
      Bounds b = colliders_[static_cast<std::size_t>(items_[static_cast<std::size_t>(n.start)])]->cachedBounds_;
      for (int i = n.start + 1; i < n.start + n.count; ++i)
        b.Encapsulate(colliders_[static_cast<std::size_t>(items_[static_cast<std::size_t>(i)])]->cachedBounds_);
      n.box = b;
    } else {
      Bounds b = nodes_[static_cast<std::size_t>(n.left)].box;
      b.Encapsulate(nodes_[static_cast<std::size_t>(n.left + 1)].box);
      n.box = b;
    }
  }
}

// Recomputes one leaf and then its ancestors up to the root, whose parent is negative. Boxes are
// rebuilt from their contents, so they can shrink as well as grow.
void PhysicsScene::RefitFrom(int node) {
  if (node < 0 || node >= static_cast<int>(nodes_.size())) return;
  Node& leaf = nodes_[static_cast<std::size_t>(node)];
  Bounds b = colliders_[static_cast<std::size_t>(items_[static_cast<std::size_t>(leaf.start)])]->cachedBounds_;
  for (int i = leaf.start + 1; i < leaf.start + leaf.count; ++i)
    b.Encapsulate(colliders_[static_cast<std::size_t>(items_[static_cast<std::size_t>(i)])]->cachedBounds_);
  leaf.box = b;
  for (int p = leaf.parent; p >= 0; p = nodes_[static_cast<std::size_t>(p)].parent) {
    Node& n = nodes_[static_cast<std::size_t>(p)];
    Bounds u = nodes_[static_cast<std::size_t>(n.left)].box;
    u.Encapsulate(nodes_[static_cast<std::size_t>(n.left + 1)].box);
    n.box = u;
  }
}

// Calls fn for the colliders whose cached bounds meet q. Bounds are a coarse filter, so callers
// still test the exact shapes. The visiting order follows the tree and carries no meaning.
template <class F>
void PhysicsScene::QueryBounds(const Bounds& q, F&& fn) const {
  if (nodes_.empty()) return;
  int stack[128];
  int sp = 0;
  stack[sp++] = 0;
  while (sp > 0) {
    const Node& n = nodes_[static_cast<std::size_t>(stack[--sp])];
    if (!n.box.Intersects(q)) continue;
    if (n.left < 0) {
      for (int i = n.start; i < n.start + n.count; ++i) {
        Collider* c = colliders_[static_cast<std::size_t>(items_[static_cast<std::size_t>(i)])];
        if (c->cachedBounds_.Intersects(q)) fn(*c);
      }
    } else if (sp + 2 <= 128) {
      stack[sp++] = n.left;
      stack[sp++] = n.left + 1;
    }
  }
}

/// Visits the colliders whose bounds (grown by `grow`) the ray crosses within maxDist, nearest
/// node first; `fn` may shorten maxDist to prune the rest.
template <class F>
void PhysicsScene::QueryRay(Vector3 origin, Vector3 dir, float& maxDist, F&& fn) const {
  QueryRayGrown(origin, dir, 0.0f, maxDist, fn);
}

// Walks the tree along a ray with every node box enlarged by grow, which turns the sweep of a
// sphere into a ray test. maxDist is a reference shared with fn: when fn lowers it after a hit,
// farther nodes drop out.
template <class F>
void PhysicsScene::QueryRayGrown(Vector3 origin, Vector3 dir, float grow, float& maxDist, F&& fn) const {
  if (nodes_.empty()) return;
  const Vector3 inv = InverseDir(dir);
  struct Item {
    int node;
    float t;
  };
  Item stack[128];
  int sp = 0;
  float t0, t1;
  if (!geom::RayBounds(Grown(nodes_[0].box, grow), origin, inv, maxDist, t0, t1)) return;
  stack[sp++] = {0, t0};
  while (sp > 0) {
    Item it = stack[--sp];
    // A hit found since this node was pushed may have brought maxDist below its entry distance.
    if (it.t > maxDist) continue;
    const Node& n = nodes_[static_cast<std::size_t>(it.node)];
    // Colliders of a leaf are passed on without a test of their own bounds; fn does the exact
    // test.
    if (n.left < 0) {
      for (int i = n.start; i < n.start + n.count; ++i)
        fn(*colliders_[static_cast<std::size_t>(items_[static_cast<std::size_t>(i)])]);
      continue;
    }
    float ta, tb, ua, ub;
    bool ha = geom::RayBounds(Grown(nodes_[static_cast<std::size_t>(n.left)].box, grow), origin, inv, maxDist, ta, tb);
    bool hb =
        geom::RayBounds(Grown(nodes_[static_cast<std::size_t>(n.left + 1)].box, grow), origin, inv, maxDist, ua, ub);
    if (sp + 2 > 128) continue;
    if (ha && hb) {
      // The nearer child is pushed last and so popped first, which tends to find close hits early
      // and prune more.
      if (ta <= ua) {
        stack[sp++] = {n.left + 1, ua};
        stack[sp++] = {n.left, ta};
      } else {
        stack[sp++] = {n.left, ta};
        stack[sp++] = {n.left + 1, ua};
      }
    } else if (ha) {
      stack[sp++] = {n.left, ta};
    } else if (hb) {
      stack[sp++] = {n.left + 1, ua};
    }
  }
}

// ---- queries

namespace {
void FillHit(RaycastHit& hit, Collider& c, Rigidbody* body, Vector3 point, Vector3 normal, float t) {
  hit.point = point;
  hit.normal = normal;
  hit.distance = t;
  hit.collider = &c;
  hit.rigidbody = body;
  hit.transform = body ? &body->transform() : &c.transform();
}
}  // namespace

// Finds the nearest hit by lowering best as the tree walk proceeds, then lets the terrains compete
// against that distance.
bool PhysicsScene::Raycast(Vector3 origin, Vector3 direction, RaycastHit& hit, float maxDistance, int layerMask,
                           QueryTriggerInteraction q) {
  hit = {};
  const float len = direction.magnitude();
  // Written as negated comparisons so that NaN is rejected as well as zero and negative values.
  if (!(len > 1e-8f) || !(maxDistance > 0)) return false;
  const Vector3 dir = direction / len;
  SyncTransforms();
  const bool triggers = HitsTriggers(q);
  float best = maxDistance;
  Collider* bestC = nullptr;
  Vector3 bestN;
  QueryRay(origin, dir, best, [&](Collider& c) {
    if (!(layerMask & LayerBit(c.gameObject().layer()))) return;
    if (c.isTrigger && !triggers) return;
    float t;
    Vector3 n;
    if (!geom::RayShape(c.shape_, origin, dir, best, t, n)) return;
    // On equal distances the lower serial wins, so the result does not depend on the order of the
    // tree walk.
    if (bestC && (t > best || (t == best && c.serial_ > bestC->serial_))) return;
    best = t;
    bestC = &c;
    bestN = n;
  });
  for (Terrain* tr : terrains_) {
    if (!(layerMask & LayerBit(tr->gameObject().layer()))) continue;
    float t;
    Vector3 n;
    if (!tr->Raycast(origin, dir, best, t, n)) continue;
    // At an equal distance the hit already found stays.
    if (bestC && t >= best) continue;
    best = t;
    bestC = tr;
    bestN = n;
  }
  if (!bestC) return false;
  // SyncTransforms assigns body_ just for colliders in the tree, so a terrain hit reports no body.
  FillHit(hit, *bestC, dynamic_cast<Terrain*>(bestC) ? nullptr : bestC->body_, origin + dir * best, bestN, best);
  return true;
}

std::vector<RaycastHit> PhysicsScene::RaycastAll(Vector3 origin, Vector3 direction, float maxDistance, int layerMask,
                                                 QueryTriggerInteraction q) {
  std::vector<RaycastHit> out;
  const float len = direction.magnitude();
  if (!(len > 1e-8f) || !(maxDistance > 0)) return out;
  const Vector3 dir = direction / len;
  SyncTransforms();
  const bool triggers = HitsTriggers(q);
  // The callback never lowers this limit, so nothing is pruned and every collider in reach is
  // tested.
  float limit = maxDistance;
  QueryRay(origin, dir, limit, [&](Collider& c) {
    if (!(layerMask & LayerBit(c.gameObject().layer()))) return;
    if (c.isTrigger && !triggers) return;
    float t;
    Vector3 n;
    if (!geom::RayShape(c.shape_, origin, dir, maxDistance, t, n)) return;
    RaycastHit h;
    FillHit(h, c, c.body_, origin + dir * t, n, t);
    out.push_back(h);
  });
  for (Terrain* tr : terrains_) {
    if (!(layerMask & LayerBit(tr->gameObject().layer()))) continue;
    float t;
    Vector3 n;
    if (!tr->Raycast(origin, dir, maxDistance, t, n)) continue;
    RaycastHit h;
    FillHit(h, *tr, nullptr, origin + dir * t, n, t);
    out.push_back(h);
  }
  // The tree yields hits in no strict order, so they are sorted by distance, then by serial.
  std::sort(out.begin(), out.end(), [](const RaycastHit& a, const RaycastHit& b) {
    return a.distance != b.distance ? a.distance < b.distance : a.collider->serial() < b.collider->serial();
  });
  return out;
}

// Works like Raycast but sweeps a sphere, with node boxes grown by the radius. A radius of 0 is
// accepted; a negative or NaN radius finds nothing.
bool PhysicsScene::SphereCast(Vector3 origin, float radius, Vector3 direction, RaycastHit& hit, float maxDistance,
                              int layerMask, QueryTriggerInteraction q) {
  hit = {};
  const float len = direction.magnitude();
  if (!(len > 1e-8f) || !(maxDistance > 0) || !(radius >= 0)) return false;
  const Vector3 dir = direction / len;
  SyncTransforms();
  const bool triggers = HitsTriggers(q);
  float best = maxDistance;
  Collider* bestC = nullptr;
  Vector3 bestN, bestP;
  QueryRayGrown(origin, dir, radius, best, [&](Collider& c) {
    if (!(layerMask & LayerBit(c.gameObject().layer()))) return;
    if (c.isTrigger && !triggers) return;
    float t;
    Vector3 n, p;
    if (!geom::SphereSweep(c.shape_, origin, radius, dir, best, t, n, p)) return;
    if (bestC && (t > best || (t == best && c.serial_ > bestC->serial_))) return;
    best = t;
    bestC = &c;
    bestN = n;
    bestP = p;
  });
  for (Terrain* tr : terrains_) {
    if (!(layerMask & LayerBit(tr->gameObject().layer()))) continue;
    // A sphere already reaching below the surface at its start does not hit it.
    if (origin.y - radius <= tr->transform().position().y + tr->SampleHeight(origin)) continue;
    float t;
    Vector3 n;
    if (!tr->Raycast(origin, dir, best, t, n, radius)) continue;
    if (bestC && t >= best) continue;
    best = t;
    bestC = tr;
    bestN = n;
    // The contact is the lowest point of the sphere at distance t: centre (0, 3, 0) and radius 1
    // give (0, 2, 0).
    bestP = origin + dir * t - Vector3{0, radius, 0};
  }
  if (!bestC) return false;
  FillHit(hit, *bestC, dynamic_cast<Terrain*>(bestC) ? nullptr : bestC->body_, bestP, bestN, best);
  return true;
}

std::vector<Collider*> PhysicsScene::OverlapSphere(Vector3 center, float radius, int layerMask,
                                                   QueryTriggerInteraction q) {
  std::vector<Collider*> out;
  if (!(radius >= 0)) return out;
  SyncTransforms();
  const bool triggers = HitsTriggers(q);
  // The cube around the sphere selects candidates, and the exact test then drops those that touch
  // only its corners.
  QueryBounds(Bounds{center - Vector3{radius, radius, radius}, center + Vector3{radius, radius, radius}},
              [&](Collider& c) {
                if (!(layerMask & LayerBit(c.gameObject().layer()))) return;
                if (c.isTrigger && !triggers) return;
                if (geom::OverlapSphere(c.shape_, center, radius)) out.push_back(&c);
              });
  for (Terrain* tr : terrains_) {
    if (!(layerMask & LayerBit(tr->gameObject().layer()))) continue;
    Bounds b = tr->SurfaceBounds();
    // The terrain's footprint is widened by the radius, so a centre just beyond the edge still
    // counts.
    if (center.x < b.min.x - radius || center.x > b.max.x + radius || center.z < b.min.z - radius ||
        center.z > b.max.z + radius)
      continue;
    // There is no lower limit: a sphere entirely below the surface is also reported.
    if (center.y - radius <= tr->transform().position().y + tr->SampleHeight(center)) out.push_back(tr);
  }
  std::sort(out.begin(), out.end(), [](const Collider* a, const Collider* b) { return a->serial() < b->serial(); });
  return out;
}

// ---- the step

void PhysicsScene::Simulate(float dt) {
  if (!(dt > 0)) return;
  SyncTransforms();
  // All bodies move before triggers are compared, so contacts reflect the end positions of the
  // step.
  for (std::size_t i = 0; i < bodies_.size(); ++i) StepBody(*bodies_[i], dt);
  UpdateTriggers();
}

// Advances one body. Queued moves come first, then forces, gravity and drag update the velocity.
// The path is cut into substeps; each one lifts the body out of terrain, then either rests it on
// solid colliders or blocks its horizontal motion. The motion gathers in offset, and the transform
// is written once at the end, after ground contact and friction have corrected the velocity.
void PhysicsScene::StepBody(Rigidbody& b, float dt) {
  Transform& tr = b.transform();
  const std::size_t bi = static_cast<std::size_t>(b.index_);
  static const std::vector<Collider*> kNone;
  const std::vector<Collider*>& cols = bi < bodyColliders_.size() ? bodyColliders_[bi] : kNone;
  if (b.hasMove_ || b.hasTurn_) {
    if (b.hasMove_) tr.setPosition(b.movePos_);
    if (b.hasTurn_) tr.setRotation(b.moveRot_);
    b.hasMove_ = b.hasTurn_ = false;
    // The sync for this step has already run, so the cached shapes must be refreshed by hand after
    // the jump.
    for (Collider* c : cols) RefreshShape(*c);
  }
  if (b.isKinematic) {
    // Pending forces are discarded, so they do not act in a burst if the body later stops being
    // kinematic.
    b.accel_ = b.deltaV_ = Vector3{};
    b.grounded_ = false;
    return;
  }
  // deltaV_ counts in full, while acceleration is scaled by time: a gravity of -10 with dt 0.02
  // adds -0.2 to the vertical speed.
  Vector3 v = b.velocity + b.deltaV_ + (b.accel_ + (b.useGravity ? gravity : Vector3{})) * dt;
  b.accel_ = b.deltaV_ = Vector3{};
  // Drag 2 with dt 0.02 keeps 96% of the velocity. The clamp at 0 keeps strong drag from reversing
  // the motion.
  if (b.drag > 0) v *= std::max(0.0f, 1.0f - b.drag * dt);

  std::vector<const Collider*> solids;
  float minExtent = kInf;
  for (const Collider* c : cols)
    if (!c->isTrigger) {
      solids.push_back(c);
      Vector3 e = c->cachedBounds_.extents();
      // Tracks the thinnest half size among the solid colliders; the floor of 0.01 keeps a flat
      // one from forcing a division by zero below.
      minExtent = std::min(minExtent, std::max(std::min({e.x, e.y, e.z}), 0.01f));
    }
  const Vector3 d = v * dt;
  int sub = 1;
  // Each substep aims to cover at most half the thinnest half size: with 0.5, a move of 1 takes 1
  // / 0.25 = 4 substeps. Past the cap of 16 the substeps grow longer.
  if (!solids.empty()) sub = std::clamp(static_cast<int>(std::ceil(d.magnitude() / (0.5f * minExtent))), 1, 16);
  const Vector3 start = tr.position();
  const Vector3 step = d / static_cast<float>(sub);
  // The lift that still counts as landing: the fall of one substep plus a small margin. Falling
  // 0.1 allows 0.105.
  const float descent = std::max(0.0f, -step.y) + 0.005f;
  Vector3 offset{};
  bool grounded = false;
  Vector3 groundNormal = Vector3::up();

  for (int k = 0; k < sub; ++k) {
    offset += step;
    // Terrain: lift the lowest point back onto the surface.
    float lift = 0;
    Vector3 liftNormal = Vector3::up();
    for (Terrain* t : terrains_) {
      const Bounds tb = t->SurfaceBounds();
      const float baseY = t->transform().position().y;
      auto probe = [&](Vector3 p) {
        if (p.x < tb.min.x || p.x > tb.max.x || p.z < tb.min.z || p.z > tb.max.z) return;
        // Positive when the point is below the surface. Keeping the largest value over all points
        // and terrains makes one lift clear them all.
        float pen = baseY + t->SampleHeight(p) - p.y;
        if (pen > lift) {
          lift = pen;
          liftNormal = t->SurfaceNormal(p);
        }
      };
      // A body without solid colliders is treated as a single point at its position.
      if (solids.empty()) {
        probe(start + offset);
        continue;
      }
      for (const Collider* c : solids) {
        if (ignored_.count(MakeKey(*c, *t))) continue;
        // The cached shape belongs to the start of the move, so the motion gathered so far is
        // added here.
        geom::Shape s = c->shape_.translated(offset);
        // On uneven ground any corner of a box may be the deepest, so all eight are probed; the
        // other shapes use their lowest point.
        if (s.kind == geom::Shape::Kind::Box) {
          Vector3 corners[8];
          geom::BoxCorners(s, corners);
          for (Vector3 p : corners) probe(p);
        } else {
          probe(geom::LowestPoint(s));
        }
      }
    }
    if (lift > 0) {
      offset.y += lift;
      grounded = true;
      groundNormal = liftNormal;
    }
    // Solid colliders: rest on their tops; side contact stops the horizontal motion.
    float top = 0;
    bool onTop = false, side = false;
    for (const Collider* c : solids) {
      geom::Shape s = c->shape_.translated(offset);
      Bounds sb = geom::ShapeBounds(s);
      QueryBounds(sb, [&](Collider& o) {
        // Skips triggers and the body's own parts, which may overlap freely.
        if (o.isTrigger || o.body_ == &b || &o.gameObject() == &c->gameObject()) return;
        if (ignored_.count(MakeKey(*c, o))) return;
        if (!geom::Overlap(s, o.shape_)) return;
        // Least lift that separates the two.
        float lo = 0, hi = std::max(0.0f, o.cachedBounds_.max.y - sb.min.y) + 1e-4f;
        // Bisection: lo stays at a lift that overlaps and hi at one that clears, starting just
        // above the other's top. After 22 halvings a range of 1 shrinks to about 0.00000024.
        for (int it = 0; it < 22; ++it) {
          float mid = 0.5f * (lo + hi);
          if (geom::Overlap(s.translated({0, mid, 0}), o.shape_))
            lo = mid;
          else
            hi = mid;
        }
        // A small lift means the body came down onto the other shape; a larger one means it ran
        // into its side.
        if (hi <= descent) {
          top = std::max(top, hi);
          onTop = true;
        } else {
          side = true;
        }
      });
    }
    if (onTop) {
      offset.y += top;
      if (!grounded || groundNormal.y < 1.0f) groundNormal = Vector3::up();
      grounded = true;
    }
    if (side) {
      // Takes back the horizontal part of this substep and keeps the vertical part, so a body
      // pressed against a wall can still fall.
      offset.x -= step.x;
      offset.z -= step.z;
      v.x = 0;
      v.z = 0;
    }
  }

  if (grounded) {
    const float vn = Vector3::Dot(v, groundNormal);
    // Corrects the velocity only when it points into the ground, so a body moving away keeps its
    // speed.
    if (vn < 0) {
      v -= groundNormal * vn;
      Vector3 vt = v - groundNormal * Vector3::Dot(v, groundNormal);
      // Friction takes off at most friction times the impact speed. With v = (3, -2, 0), flat
      // ground and friction 0.5, stop is 1 and v ends as (2, 0, 0). When m <= stop the sliding
      // ends completely, which also avoids dividing by a zero m.
      float m = vt.magnitude(), stop = friction * -vn;
      v -= m <= stop ? vt : vt * (stop / m);
    }
  }
  b.velocity = v;
  b.grounded_ = grounded;
  // A body that has not moved leaves its transform untouched.
  if (offset.sqrMagnitude() > 0) {
    tr.setPosition(start + offset);
    for (Collider* c : cols) RefreshShape(*c);
  }
}

// Collects the overlapping pairs of this moment and compares them with contacts_. Pairs that
// vanished queue an exit, new pairs queue an enter, and pairs in both stay silent.
void PhysicsScene::UpdateTriggers() {
  // Bodies have moved since the last sync, so the tree boxes must catch up before the search.
  SyncTransforms();
  struct Found {
    Key key;
    Collider* a;
    Collider* b;
  };
  std::vector<Found> found;
  for (Collider* a : colliders_) {
    // Only triggers search, so two solid colliders never form a contact. Terrains are not in this
    // list or in the tree and take no part.
    if (!a->isTrigger) continue;
    QueryBounds(a->cachedBounds_, [&](Collider& b) {
      if (&b == a) return;
      if (b.isTrigger && b.serial_ < a->serial_) return;  // that pair is found from b
      if (&a->gameObject() == &b.gameObject()) return;
      // The null check matters: two colliders without a body would otherwise count as parts of the
      // same one.
      if (a->body_ && a->body_ == b.body_) return;
      const Key key = MakeKey(*a, b);
      if (ignored_.count(key)) return;
      if (!geom::Overlap(a->shape_, b.shape_)) return;
      if (a->serial_ < b.serial_)
        found.push_back({key, a, &b});
      else
        found.push_back({key, &b, a});
    });
  }
  // Sorting by key raises enter events in serial order and allows the binary search in isFound.
  std::sort(found.begin(), found.end(), [](const Found& x, const Found& y) { return x.key < y.key; });
  found.erase(std::unique(found.begin(), found.end(), [](const Found& x, const Found& y) { return x.key == y.key; }),
              found.end());
  auto isFound = [&](const Key& k) {
    return std::binary_search(found.begin(), found.end(), Found{k, nullptr, nullptr},
                              [](const Found& x, const Found& y) { return x.key < y.key; });
  };
  for (auto it = contacts_.begin(); it != contacts_.end();) {
    if (!isFound(it->first)) {
      if (it->second.announced) events_.push_back({false, it->first, it->second.a, it->second.b});
      it = contacts_.erase(it);
    } else {
      ++it;
    }
  }
  for (const Found& f : found) {
    if (contacts_.count(f.key)) continue;
    // Stored as unannounced; Deliver sets the flag once the enter event is really handed out.
    contacts_.emplace(f.key, Contact{f.a, f.b, false});
    events_.push_back({true, f.key, f.a, f.b});
  }
  Flush();
}

// ---- trigger events

void PhysicsScene::Flush() {
  // A handler may cause another Flush, for example by disabling a collider. The nested call
  // returns, and the outer loop delivers the added events in their turn.
  if (delivering_ > 0) return;
  ++delivering_;
  while (!events_.empty()) {
    // Taken off the queue before delivery, because handlers may append to it.
    Event e = std::move(events_.front());
    events_.pop_front();
    Deliver(e);
  }
  --delivering_;
}

// Tells both sides of a contact, the one with the lower serial first. The event is dropped if
// either collider no longer exists.
void PhysicsScene::Deliver(const Event& e) {
  Collider* a = e.a.get();
  Collider* b = e.b.get();
  if (!a || !b) return;
  if (e.enter) {
    auto it = contacts_.find(e.key);
    if (it == contacts_.end() || it->second.announced) return;  // ended before it was told
    // Set before the handlers run, so if one of them disables a collider, Remove sees an announced
    // contact and queues its exit.
    it->second.announced = true;
  }
  Tell(*a, *b, e.enter);
  // Handlers on the first side may have destroyed either collider, so both references are read
  // again.
  if (Collider* b2 = e.b.get(); b2 && e.a.get()) Tell(*b2, *e.a.get(), e.enter);
}

void PhysicsScene::Tell(Collider& self, Collider& other, bool enter) {
  GameObject& g = self.gameObject();
  if (!g.activeInHierarchy()) return;
  Ref<Collider> otherRef(&other);
  std::vector<Ref<Component>> comps;
  comps.reserve(g.components().size());
  // Handlers may add or remove components, so the loop runs over a copy of references, not over
  // the live list.
  for (auto& c : g.components()) comps.emplace_back(c.get());
  for (auto& r : comps) {
    Component* c = r.get();
    if (!c || !c->isActiveAndEnabled()) continue;
    // Checked before each call: an earlier handler may have destroyed the other collider or
    // deactivated this object, and then the remaining components are not told.
    if (!otherRef || !g.activeInHierarchy()) return;
    if (enter)
      c->OnTriggerEnter(other);
    else
      c->OnTriggerExit(other);
  }
}

}  // namespace engine
