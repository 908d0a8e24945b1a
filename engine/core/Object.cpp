/*
 * Implements the object tree: identity and lifetime, transform poses, parenting, activation,
 * lookup and component timers. Poses are stored relative to the parent, and world values are
 * worked out by walking up the parent chain on each call. Changes that affect whether an object is
 * active update the local flag or link first and then hand the tree or component to the World,
 * which also takes destruction requests and delayed calls. Coroutines go to the world's scheduler.
 */
#include "engine/core/Object.h"

#include <algorithm>
#include <atomic>

#include <fmt/core.h>

#include "engine/core/Scheduler.h"
#include "engine/core/World.h"

namespace engine {

namespace {
std::atomic<std::uint64_t> g_nextInstanceId{0};
}

// ---- Object

Object::Object() : life_(std::make_shared<Life>(Life{this})), id_(++g_nextInstanceId) {}

// Anyone still holding the Life block sees null from here on instead of a dangling pointer.
Object::~Object() { life_->object = nullptr; }

// The object isn't deleted here; the request goes to the world that owns it. Null, or an object
// that is neither a GameObject nor a Component, is ignored.
void Object::Destroy(Object* obj, float delaySeconds) {
  if (!obj) return;
  World* w = nullptr;
  if (auto* g = dynamic_cast<GameObject*>(obj)) w = &g->world();
  if (auto* c = dynamic_cast<Component*>(obj)) w = &c->world();
  if (w) w->requestDestroy(obj, delaySeconds);
}

void Object::DontDestroyOnLoad(Object* obj) {
  if (!obj) return;
  GameObject* g = dynamic_cast<GameObject*>(obj);
  if (auto* c = dynamic_cast<Component*>(obj)) g = &c->gameObject();
  // The mark goes on the root, so calling this for a child or its component applies to the topmost
  // object above it.
  if (g) g->world().markPersistent(&g->transform().root().gameObject());
}

// ---- Transform

Vector3 Transform::position() const { return parent_ ? parent_->TransformPoint(localPosition_) : localPosition_; }

// The world point is converted into the parent's space before it is stored, so position() gives it
// back as long as no scale above is near zero.
void Transform::setPosition(Vector3 p) {
  localPosition_ = parent_ ? parent_->InverseTransformPoint(p) : p;
  NotePoseChange();
}

Quaternion Transform::rotation() const {
  return parent_ ? (parent_->rotation() * localRotation_).normalized() : localRotation_;
}

void Transform::setRotation(Quaternion q) {
  q = q.normalized();
  // World rotation is parent * local, so the parent's inverse goes on the left to solve for local.
  // Normalizing keeps rounding errors from building up.
  localRotation_ = parent_ ? (Quaternion::Inverse(parent_->rotation()) * q).normalized() : q;
  NotePoseChange();
}

Vector3 Transform::lossyScale() const {
  // Scales multiply per axis and ignore rotation: a local 3 under a parent of 2 gives 6.
  return parent_ ? Vector3::Scale(parent_->lossyScale(), localScale_) : localScale_;
}

Vector3 Transform::TransformPoint(Vector3 local) const {
  Vector3 p = localPosition_ + localRotation_ * Vector3::Scale(localScale_, local);
  return parent_ ? parent_->TransformPoint(p) : p;
}

// Undoes TransformPoint in reverse order: the ancestors first, then this position, rotation and
// scale. With position 1, scale 2 and no rotation or parent, local 3 maps to 7, and here (7 - 1) /
// 2 gives 3 again.
Vector3 Transform::InverseTransformPoint(Vector3 world) const {
  Vector3 p = parent_ ? parent_->InverseTransformPoint(world) : world;
  Vector3 d = Quaternion::Inverse(localRotation_) * (p - localPosition_);
  // An axis scaled to almost zero can't be inverted, so it yields 0 rather than infinity or NaN.
  auto inv = [](float s) { return std::fabs(s) < 1e-12f ? 0.0f : 1.0f / s; };
  return {d.x * inv(localScale_.x), d.y * inv(localScale_.y), d.z * inv(localScale_.z)};
}

void Transform::LookAt(Vector3 target, Vector3 worldUp) {
  Vector3 d = target - position();
  // A target at the transform's own position gives no direction to face, so the rotation stays as
  // it is.
  if (d.sqrMagnitude() < 1e-12f) return;
  setRotation(Quaternion::LookRotation(d, worldUp));
}

void Transform::Rotate(Vector3 eulers, bool worldSpace) {
  Quaternion r = Quaternion::Euler(eulers);
  // Multiplying on the left turns about the world axes, on the right about the transform's own
  // axes.
  if (worldSpace)
    setRotation(r * rotation());
  else
    setLocalRotation(localRotation_ * r);
}

void Transform::Translate(Vector3 delta, bool worldSpace) {
  setPosition(position() + (worldSpace ? delta : TransformDirection(delta)));
}

void Transform::setParent(Transform* newParent, bool worldPositionStays) {
  if (newParent == parent_) return;
  for (Transform* t = newParent; t; t = t->parent_)
    if (t == this) return;  // would make a cycle
  // The world pose and the active state must be read before parent_ changes, because they are
  // derived from the old parent chain.
  const Vector3 wp = position();
  const Quaternion wr = rotation();
  const Vector3 ws = lossyScale();
  GameObject& g = gameObject();
  const bool wasActive = g.activeInHierarchy();
  if (parent_) std::erase(parent_->children_, this);
  parent_ = newParent;
  if (parent_) parent_->children_.push_back(this);
  NotePoseChange();
  if (worldPositionStays) {
    setPosition(wp);
    setRotation(wr);
    Vector3 ps = parent_ ? parent_->lossyScale() : Vector3::one();
    // Picks the local scale that restores the world scale: 2 under a parent scale of 4 becomes
    // 0.5. A parent axis near zero keeps the world value instead of dividing by it.
    auto div = [](float a, float b) { return std::fabs(b) < 1e-12f ? a : a / b; };
    localScale_ = {div(ws.x, ps.x), div(ws.y, ps.y), div(ws.z, ps.z)};
  }
  // Being under an inactive parent (or no longer) changes active-in-hierarchy.
  const bool nowActive = g.activeSelf() && (!parent_ || parent_->gameObject().activeInHierarchy());
  // nowActive is computed from the new parent because the object's own hierarchy flag still holds
  // the old state until one of these calls.
  if (wasActive && !nowActive) g.world().deactivateTree(g);
  if (!wasActive && nowActive) g.world().activateTree(g);
}

Transform& Transform::root() {
  Transform* t = this;
  while (t->parent_) t = t->parent_;
  return *t;
}

Transform* Transform::GetChild(int index) const {
  if (index < 0 || index >= childCount()) return nullptr;
  return children_[static_cast<std::size_t>(index)];
}

// Walks one name per level, so "a/b" looks for child a and then its child b. The first child with
// a matching name is taken with no backtracking to a later namesake, inactive children count, and
// an empty path returns this transform.
Transform* Transform::Find(std::string_view path) const {
  const Transform* cur = this;
  while (!path.empty()) {
    auto slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    const Transform* next = nullptr;
    for (Transform* c : cur->children_)
      if (c->gameObject().name() == part) {
        next = c;
        break;
      }
    if (!next) return nullptr;
    cur = next;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return const_cast<Transform*>(cur);
}

// A transform counts as a child of itself.
bool Transform::IsChildOf(const Transform& other) const {
  for (const Transform* t = this; t; t = t->parent_)
    if (t == &other) return true;
  return false;
}

int Transform::siblingIndex() const {
  if (!parent_) return 0;
  auto it = std::find(parent_->children_.begin(), parent_->children_.end(), this);
  return static_cast<int>(it - parent_->children_.begin());
}

void Transform::setSiblingIndex(int index) {
  if (!parent_) return;
  auto& v = parent_->children_;
  std::erase(v, this);
  // The clamp runs after removal, so the index refers to the list without this child: with three
  // children, index 5 becomes 2, the end.
  index = std::clamp(index, 0, static_cast<int>(v.size()));
  v.insert(v.begin() + index, this);
}

void Transform::SetAsLastSibling() {
  if (parent_) setSiblingIndex(static_cast<int>(parent_->children_.size()));
}

// ---- GameObject

GameObject::GameObject(World& w, std::string name) : world_(&w), name_(std::move(name)), transform_(*this) {}

// Links the child directly instead of through setParent, so its local pose is left untouched. The
// object is registered and linked before activation, and under an inactive parent it stays
// inactive.
GameObject* GameObject::Create(std::string name, GameObject* parent) {
  World& w = parent ? parent->world() : World::Current();
  auto* g = new GameObject(w, std::move(name));
  w.registerObject(g);
  if (parent) {
    g->transform_.parent_ = &parent->transform_;
    parent->transform_.children_.push_back(&g->transform_);
    g->sceneHandle_ = parent->sceneHandle_;
    g->persistent_ = parent->persistent_;
  }
  if (!parent || parent->activeInHierarchy_) w.activateTree(*g);
  return g;
}

void GameObject::SetActive(bool active) {
  if (activeSelf_ == active) return;
  activeSelf_ = active;
  const bool parentActive = !transform_.parent_ || transform_.parent_->gameObject().activeInHierarchy_;
  // Under an inactive parent only the object's own flag changes; it takes effect once the parent
  // becomes active.
  if (!parentActive) return;
  if (active)
    world_->activateTree(*this);
  else
    world_->deactivateTree(*this);
}

void GameObject::attach(std::unique_ptr<Component> c) {
  c->gameObject_ = this;
  c->type_ = &c->typeInfo();
  Component& ref = *c;
  components_.push_back(std::move(c));
  // The component is already in the list with its owner and type set when activation starts. The
  // reference is needed because c was moved from.
  if (activeInHierarchy_) world_->activateComponent(ref);
}

// Visits the parent before its children. False from fn ends the whole walk, while a skipped
// inactive object returns true so that its siblings are still visited.
bool GameObject::visit(bool includeInactive, const std::function<bool(const GameObject&)>& fn) const {
  if (!includeInactive && !activeInHierarchy_) return true;
  if (!fn(*this)) return false;
  for (Transform* c : transform_.children_)
    if (!c->gameObject().visit(includeInactive, fn)) return false;
  return true;
}

GameObject* GameObject::Find(std::string_view name) {
  World& w = World::Current();
  auto slash = name.find('/');
  if (slash != std::string_view::npos) {
    std::string_view head = name.substr(0, slash);
    // Several roots may share the first name, so each active one is tried until the rest of the
    // path leads to an active object.
    for (GameObject* g : w.rootObjects())
      if (g->activeInHierarchy() && g->name() == head)
        if (Transform* t = g->transform().Find(name.substr(slash + 1)); t && t->gameObject().activeInHierarchy())
          return &t->gameObject();
    return nullptr;
  }
  for (GameObject* g : w.objects())
    if (g->activeInHierarchy() && g->name() == name) return g;
  return nullptr;
}

GameObject* GameObject::FindWithTag(std::string_view tag) {
  for (GameObject* g : World::Current().objects())
    if (g->activeInHierarchy() && g->tag() == tag) return g;
  return nullptr;
}

std::vector<GameObject*> GameObject::FindGameObjectsWithTag(std::string_view tag) {
  std::vector<GameObject*> out;
  for (GameObject* g : World::Current().objects())
    if (g->activeInHierarchy() && g->tag() == tag) out.push_back(g);
  return out;
}

// ---- Component

Component::Component() = default;
Component::~Component() = default;

std::string_view Component::typeName() const { return typeInfo().name; }

void Component::setEnabled(bool e) {
  if (enabled_ == e) return;
  enabled_ = e;
  // A detached component, or one on an inactive object, only records the flag.
  if (!gameObject_ || !gameObject_->activeInHierarchy()) return;
  if (e)
    world().activateComponent(*this);
  else
    world().deactivateComponent(*this);
}

void Component::Invoke(std::string_view method, float seconds) {
  // The method is resolved now, so an unknown name is logged at the call rather than when the
  // delay ends.
  const MethodInfo* m = typeInfo().resolve(method, {}, false);
  if (!m) {
    world().log().Write(LogLevel::Error,
                        fmt::format("Trying to Invoke method: {}.{} couldn't be called.", typeName(), method));
    return;
  }
  world().addInvoke(*this, std::string(method), seconds, -1, [this, m] { m->call(*this, {}, nullptr); });
}

void Component::Invoke(std::string_view name, float seconds, std::function<void()> fn) {
  world().addInvoke(*this, std::string(name), seconds, -1, std::move(fn));
}

void Component::InvokeRepeating(std::string_view method, float seconds, float repeatRate) {
  const MethodInfo* m = typeInfo().resolve(method, {}, false);
  if (!m) {
    world().log().Write(LogLevel::Error,
                        fmt::format("Trying to Invoke method: {}.{} couldn't be called.", typeName(), method));
    return;
  }
  // Invoke passes -1 as the interval for a single call, so a negative rate is raised to 0 to stay
  // distinct from it.
  world().addInvoke(*this, std::string(method), seconds, std::max(repeatRate, 0.0f),
                    [this, m] { m->call(*this, {}, nullptr); });
}

void Component::CancelInvoke(std::string_view method) { world().cancelInvokes(*this, method, false); }
void Component::CancelInvoke() { world().cancelInvokes(*this, {}, true); }
bool Component::IsInvoking(std::string_view method) const { return world().isInvoking(*this, method, false); }
bool Component::IsInvoking() const { return world().isInvoking(*this, {}, true); }

RoutineHandle Component::StartCoroutine(Routine routine) { return StartCoroutine("", std::move(routine)); }

RoutineHandle Component::StartCoroutine(std::string_view name, Routine routine) {
  // A refused start logs a warning and returns a default handle, leaving routineCount_ unchanged.
  if (!gameObject_ || !gameObject_->activeInHierarchy() || destroyed_) {
    world().log().Write(
        LogLevel::Warning,
        fmt::format("Coroutine '{}' couldn't be started because the game object '{}' is inactive!",
                    name.empty() ? std::string_view("routine") : name, gameObject_ ? gameObject_->name() : ""));
    return {};
  }
  ++routineCount_;
  return RoutineHandle{world().scheduler().Start(*this, std::string(name), std::move(routine))};
}

void Component::StopCoroutine(const RoutineHandle& handle) {
  if (handle) world().scheduler().Stop(handle.id);
}
void Component::StopCoroutine(std::string_view name) { world().scheduler().StopNamed(*this, name); }
void Component::StopAllCoroutines() {
  // With no routines counted, the scheduler isn't asked at all.
  if (routineCount_ > 0) world().scheduler().StopAll(*this);
}

}  // namespace engine
