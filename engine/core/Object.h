#pragma once
// Objects of a world: game objects with their transform and components.
//
// Lifetime rules
// - A game object belongs to the world that was current when it was created, and to that
//   world's active scene (or to the scene of objects that survive scene loads).
// - `Destroy` is deferred: the object stays usable until the end of the frame, then its
//   components get OnDisable (if enabled) and OnDestroy (if they were awoken) and it is freed.
//   From then on every `Ref` to it answers absent.
// - Raw pointers are fine within one frame; keep a `Ref<T>` across frames.
//
// Component lifecycle (see World.h for the frame order)
// - Awake: once, when the object is first active in the hierarchy (whether or not the component
//   is enabled). Objects built by a scene or a template are awoken after the whole tree exists.
// - OnEnable / OnDisable: each time the component becomes / stops being enabled and active in
//   the hierarchy.
// - Start: once, before the component's first Update or FixedUpdate, at the start of the next
//   update pass after it was first enabled.
// - Update, FixedUpdate, LateUpdate, OnGUI: each frame (fixed step, overlay pass) while enabled
//   and active, in ascending execution order of the type, then in the order they were enabled.
// - OnDestroy: when the component or its object is destroyed, if it was ever awoken.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/math/Math.h"

namespace engine {

class World;
class GameObject;
class Component;
class Transform;
class Collider;
struct TypeInfo;
struct Routine;
struct RoutineHandle;

// ---------------------------------------------------------------------------------------------
// Object: common base of game objects and components, with a liveness record shared by `Ref`s.
class Object {
 public:
  Object();
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object();

  std::uint64_t instanceId() const { return id_; }
  /// True once Destroy was asked for (the object still lives until the end of the frame).
  bool destroyRequested() const { return destroyRequested_; }

  struct Life {
    Object* object;
  };
  const std::shared_ptr<Life>& life() const { return life_; }

  /// Deferred destruction of a game object (with its children) or of one component.
  static void Destroy(Object* obj, float delaySeconds = 0.0f);
  /// Marks a root game object (or the object of a component) to survive scene loads.
  static void DontDestroyOnLoad(Object* obj);

 protected:
  friend class World;
  std::shared_ptr<Life> life_;
  std::uint64_t id_;
  bool destroyRequested_ = false;
};

/// A reference that answers absent once its object has been destroyed.
template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  Ref(T* p) {  // NOLINT: implicit, as with raw pointers
    if (p) life_ = static_cast<const Object*>(p)->life();
  }
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Ref(const Ref<U>& o) : Ref(o.get()) {}

  T* get() const { return life_ && life_->object ? static_cast<T*>(life_->object) : nullptr; }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  explicit operator bool() const { return get() != nullptr; }
  bool operator==(const Ref& o) const { return get() == o.get(); }
  bool operator==(const T* p) const { return get() == p; }
  bool operator==(std::nullptr_t) const { return get() == nullptr; }
  void reset() { life_.reset(); }

 private:
  std::shared_ptr<Object::Life> life_;
};

// ---------------------------------------------------------------------------------------------
class Transform {
 public:
  explicit Transform(GameObject& owner) : owner_(&owner) {}
  GameObject& gameObject() const { return *owner_; }

  Vector3 localPosition() const { return localPosition_; }
  void setLocalPosition(Vector3 p) {
    localPosition_ = p;
    NotePoseChange();
  }
  Quaternion localRotation() const { return localRotation_; }
  void setLocalRotation(Quaternion q) {
    localRotation_ = q.normalized();
    NotePoseChange();
  }
  Vector3 localScale() const { return localScale_; }
  void setLocalScale(Vector3 s) {
    localScale_ = s;
    NotePoseChange();
  }
  Vector3 localEulerAngles() const { return localRotation_.eulerAngles(); }
  void setLocalEulerAngles(Vector3 e) { setLocalRotation(Quaternion::Euler(e)); }

  Vector3 position() const;
  void setPosition(Vector3 p);
  Quaternion rotation() const;
  void setRotation(Quaternion q);
  Vector3 eulerAngles() const { return rotation().eulerAngles(); }
  void setEulerAngles(Vector3 e) { setRotation(Quaternion::Euler(e)); }
  /// Scale of the object in the world (product of the local scales up the hierarchy).
  Vector3 lossyScale() const;
  void SetPositionAndRotation(Vector3 p, Quaternion q) {
    setPosition(p);
    setRotation(q);
  }

  Vector3 forward() const { return rotation() * Vector3::forward(); }
  Vector3 right() const { return rotation() * Vector3::right(); }
  Vector3 up() const { return rotation() * Vector3::up(); }

  Vector3 TransformPoint(Vector3 local) const;
  Vector3 InverseTransformPoint(Vector3 world) const;
  Vector3 TransformDirection(Vector3 local) const { return rotation() * local; }
  Vector3 InverseTransformDirection(Vector3 world) const { return Quaternion::Inverse(rotation()) * world; }
  /// Turns the forward axis towards a point, keeping `worldUp` up.
  void LookAt(Vector3 target, Vector3 worldUp = Vector3::up());
  void LookAt(const Transform& target, Vector3 worldUp = Vector3::up()) { LookAt(target.position(), worldUp); }
  /// Rotates by euler angles, about the object's own axes (or the world's).
  void Rotate(Vector3 eulers, bool worldSpace = false);
  void Translate(Vector3 delta, bool worldSpace = false);

  Transform* parent() const { return parent_; }
  /// Re-parents; by default the world position and rotation stay where they were.
  void setParent(Transform* newParent, bool worldPositionStays = true);
  Transform& root();
  int childCount() const { return static_cast<int>(children_.size()); }
  Transform* GetChild(int index) const;
  const std::vector<Transform*>& children() const { return children_; }
  /// Finds a descendant by name, or by a path of names separated by '/'.
  Transform* Find(std::string_view path) const;
  bool IsChildOf(const Transform& other) const;
  int siblingIndex() const;
  void setSiblingIndex(int index);
  void SetAsFirstSibling() { setSiblingIndex(0); }
  void SetAsLastSibling();

  /// Change counters for systems that cache world poses (the physics scene): `PoseVersion`
  /// grows whenever any transform of the process changes its local pose or its parent;
  /// `poseStamp` is the value PoseVersion took at this transform's last change. The largest
  /// stamp up the parent chain therefore changes whenever the world pose may have changed.
  static std::uint64_t PoseVersion() { return poseVersion_.load(std::memory_order_relaxed); }
  std::uint64_t poseStamp() const { return poseStamp_; }

 private:
  friend class GameObject;
  friend class World;
  void NotePoseChange() { poseStamp_ = poseVersion_.fetch_add(1, std::memory_order_relaxed) + 1; }
  static inline std::atomic<std::uint64_t> poseVersion_{0};
  std::uint64_t poseStamp_ = 0;
  GameObject* owner_;
  Transform* parent_ = nullptr;
  std::vector<Transform*> children_;
  Vector3 localPosition_{};
  Quaternion localRotation_{};
  Vector3 localScale_{1, 1, 1};
};

// ---------------------------------------------------------------------------------------------
class GameObject final : public Object {
 public:
  /// Creates an active object in the current world's active scene (as a child of `parent`).
  static GameObject* Create(std::string name = "GameObject", GameObject* parent = nullptr);

  const std::string& name() const { return name_; }
  void setName(std::string n) { name_ = std::move(n); }
  const std::string& tag() const { return tag_; }
  void setTag(std::string t) { tag_ = std::move(t); }
  bool CompareTag(std::string_view t) const { return tag_ == t; }
  int layer() const { return layer_; }
  void setLayer(int l) { layer_ = l; }

  bool activeSelf() const { return activeSelf_; }
  bool activeInHierarchy() const { return activeInHierarchy_; }
  void SetActive(bool active);

  Transform& transform() { return transform_; }
  const Transform& transform() const { return transform_; }
  World& world() const { return *world_; }
  /// Build index of the scene the object belongs to (-1 for objects that survive loads).
  int sceneHandle() const { return sceneHandle_; }
  /// The object's place in its world's creation order: the same on every run of the same frames,
  /// unlike instanceId (which counts across every world of the process).
  std::uint64_t creationIndex() const { return creationIndex_; }

  /// Adds a component; if the object is active, its Awake and OnEnable run before this returns.
  template <class T, class... A>
  T* AddComponent(A&&... args) {
    auto c = std::make_unique<T>(std::forward<A>(args)...);
    T* raw = c.get();
    attach(std::move(c));
    return raw;
  }
  template <class T>
  T* GetComponent() const {
    for (auto& c : components_)
      if (auto* t = dynamic_cast<T*>(c.get())) return t;
    return nullptr;
  }
  template <class T>
  std::vector<T*> GetComponents() const {
    std::vector<T*> out;
    for (auto& c : components_)
      if (auto* t = dynamic_cast<T*>(c.get())) out.push_back(t);
    return out;
  }
  /// The first T on this object or its descendants, depth first (inactive ones only if asked).
  template <class T>
  T* GetComponentInChildren(bool includeInactive = false) const {
    T* found = nullptr;
    visit(includeInactive, [&](const GameObject& g) {
      if (!found) found = g.GetComponent<T>();
      return found == nullptr;
    });
    return found;
  }
  template <class T>
  std::vector<T*> GetComponentsInChildren(bool includeInactive = false) const {
    std::vector<T*> out;
    visit(includeInactive, [&](const GameObject& g) {
      for (auto* t : g.GetComponents<T>()) out.push_back(t);
      return true;
    });
    return out;
  }
  /// The first T on this object or its ancestors.
  template <class T>
  T* GetComponentInParent() const {
    for (const Transform* t = &transform_; t; t = t->parent())
      if (auto* c = t->gameObject().GetComponent<T>()) return c;
    return nullptr;
  }
  const std::vector<std::unique_ptr<Component>>& components() const { return components_; }

  // Finding objects of the current world.
  /// The first active object with this name (or a path "Parent/Child").
  static GameObject* Find(std::string_view name);
  static GameObject* FindWithTag(std::string_view tag);
  /// Active objects with the tag, in creation order.
  static std::vector<GameObject*> FindGameObjectsWithTag(std::string_view tag);

 private:
  friend class World;
  friend class Component;
  GameObject(World& w, std::string name);
  void attach(std::unique_ptr<Component> c);
  bool visit(bool includeInactive, const std::function<bool(const GameObject&)>& fn) const;

  World* world_;
  std::string name_;
  std::string tag_ = "Untagged";
  int layer_ = 0;
  bool activeSelf_ = true;
  bool activeInHierarchy_ = false;  // becomes true when the world activates the object
  bool persistent_ = false;         // survives scene loads
  int sceneHandle_ = 0;
  std::uint64_t creationIndex_ = 0;
  std::size_t ownedSlot_ = 0;  // position in the world's list of objects
  bool tornDown_ = false;      // OnDisable and OnDestroy have run; freed with its tree
  Transform transform_;
  std::vector<std::unique_ptr<Component>> components_;
};

// ---------------------------------------------------------------------------------------------
class Component : public Object {
 public:
  Component();
  ~Component() override;

  GameObject& gameObject() const { return *gameObject_; }
  Transform& transform() const { return gameObject_->transform(); }
  World& world() const { return gameObject_->world(); }
  const std::string& name() const { return gameObject_->name(); }
  const std::string& tag() const { return gameObject_->tag(); }
  bool CompareTag(std::string_view t) const { return gameObject_->CompareTag(t); }

  bool enabled() const { return enabled_; }
  void setEnabled(bool e);
  bool isActiveAndEnabled() const { return enabledState_; }

  virtual const TypeInfo& typeInfo() const = 0;
  std::string_view typeName() const;

  template <class T>
  T* GetComponent() const {
    return gameObject_->GetComponent<T>();
  }
  template <class T>
  std::vector<T*> GetComponents() const {
    return gameObject_->GetComponents<T>();
  }
  template <class T>
  T* GetComponentInChildren(bool includeInactive = false) const {
    return gameObject_->GetComponentInChildren<T>(includeInactive);
  }
  template <class T>
  std::vector<T*> GetComponentsInChildren(bool includeInactive = false) const {
    return gameObject_->GetComponentsInChildren<T>(includeInactive);
  }
  template <class T>
  T* GetComponentInParent() const {
    return gameObject_->GetComponentInParent<T>();
  }

  // Delayed calls by name, on scaled time. They keep running while the object is inactive and
  // end with the component. The name is an operation bound in the type's Reflect(), or the
  // name given with an explicit function.
  void Invoke(std::string_view method, float seconds);
  void Invoke(std::string_view name, float seconds, std::function<void()> fn);
  void InvokeRepeating(std::string_view method, float seconds, float repeatRate);
  void CancelInvoke(std::string_view method);
  void CancelInvoke();
  bool IsInvoking(std::string_view method) const;
  bool IsInvoking() const;

  // Routines (coroutines) running on this component. Starting one on an inactive object is
  // refused with a log line and returns an empty handle.
  RoutineHandle StartCoroutine(Routine routine);
  RoutineHandle StartCoroutine(std::string_view name, Routine routine);
  void StopCoroutine(const RoutineHandle& handle);
  void StopCoroutine(std::string_view name);
  void StopAllCoroutines();

  // Engine events. Override the ones the component reacts to.
  virtual void Awake() {}
  virtual void OnEnable() {}
  virtual void Start() {}
  virtual void Update() {}
  virtual void FixedUpdate() {}
  virtual void LateUpdate() {}
  virtual void OnGUI() {}
  virtual void OnDisable() {}
  virtual void OnDestroy() {}
  virtual void OnApplicationPause(bool /*paused*/) {}
  virtual void OnApplicationQuit() {}
  virtual void OnTriggerEnter(Collider& /*other*/) {}
  virtual void OnTriggerExit(Collider& /*other*/) {}
  virtual void OnAnimatorIK(int /*layerIndex*/) {}

 protected:
  // For base classes that other layers give their components (net::NetworkBehaviour): the
  // world runs BeforeEnable just before OnEnable and AfterDisable just after OnDisable, whatever
  // a subclass does in those. Such a base overrides them `final`, so no subclass can lose them.
  virtual void BeforeEnable() {}
  virtual void AfterDisable() {}

 private:
  friend class World;
  friend class GameObject;
  GameObject* gameObject_ = nullptr;
  const TypeInfo* type_ = nullptr;
  std::uint64_t enableSeq_ = 0;
  int slots_[4] = {-1, -1, -1, -1};  // positions in the world's update lists
  bool enabled_ = true;
  bool awoken_ = false;
  bool started_ = false;
  bool enabledState_ = false;  // OnEnable ran and OnDisable has not yet
  bool pendingStart_ = false;
  bool destroyed_ = false;  // OnDestroy ran
  int routineCount_ = 0;
  friend class Scheduler;
};

}  // namespace engine
