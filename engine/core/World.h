#pragma once
// A world is one running copy of the game on one device: its objects, scenes, clock, stored
// preferences, log, random source and the services that attach to it. Several worlds can live
// in one process (tests run four devices and a server side by side); the one being stepped is
// the current world, which is what the static entry points (Time, Debug, Random, PlayerPrefs,
// GameObject::Find, singletons in WorldLocal) read.
//
// One frame, in order:
//   1. the clock advances; work queued on the main-thread dispatcher runs;
//   2. Start for components enabled since the last frame;
//   3. fixed steps, as many as the elapsed scaled time asks: FixedUpdate, then the systems of
//      the fixed step (physics integration and triggers);
//   4. Start for components created during the fixed steps; systems that run before Update
//      (the room service dispatches its incoming traffic here);
//   5. Update;
//   6. delayed calls that are due, then routines that are due;
//   7. LateUpdate; systems after LateUpdate (animation, inverse kinematics);
//   8. the overlay pass (OnGUI);
//   9. routines waiting for the end of the frame;
//  10. deferred destruction;
//  11. a pending scene switch.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "engine/core/Application.h"
#include "engine/core/Dispatcher.h"
#include "engine/core/Log.h"
#include "engine/core/Object.h"
#include "engine/core/Observer.h"
#include "engine/core/Random.h"
#include "engine/core/Resources.h"
#include "engine/core/Routine.h"
#include "engine/core/Scene.h"
#include "engine/core/Time.h"
#include "engine/core/TypeInfo.h"
#include "engine/prefs/PrefsStore.h"

namespace engine {

class PrefsStore;
class Scheduler;

enum class Phase {
  FrameStart,
  FixedStep,
  BeforeUpdate,
  AfterLateUpdate,
  BeforeOverlay,
  AfterOverlay,
  EndOfFrame,
  Count
};

/// A per-world service (physics scene, UI model, room client, ...), created on first use.
class WorldSystem {
 public:
  virtual ~WorldSystem() = default;
};

struct WorldOptions {
  std::string name = "device";
  std::uint64_t seed = 1;
  /// Follow the wall clock (windowed play) instead of a virtual clock.
  bool wallClock = false;
  /// Step of Advance()/Frames() on a virtual clock.
  double frameStep = 1.0 / 60.0;
  /// Stored preferences; an in-memory store when empty.
  std::unique_ptr<PrefsStore> prefs;
  bool consoleLog = false;
};

class World {
 public:
  explicit World(WorldOptions options = {});
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  /// The world being stepped (or entered); aborts when there is none.
  static World& Current();
  static World* CurrentOrNull();

  const std::string& name() const { return name_; }

  // ---- stepping
  /// One frame whose real duration is `seconds` (virtual clock) or measured (wall clock).
  void Step(double seconds);
  /// Frames of `frameStep` until `seconds` of real time have passed.
  void Advance(double seconds);
  void Frames(int count);
  /// Frames of the wall clock for `seconds` (sleeping to the target frame rate).
  void RunFor(double seconds);
  /// Steps several worlds together, frame by frame.
  static void StepTogether(const std::vector<World*>& worlds, double seconds);
  static void AdvanceTogether(const std::vector<World*>& worlds, double seconds, double frameStep = 1.0 / 60.0);
  double frameStep() const { return frameStep_; }
  /// True while the overlay pass (OnGUI of every component) runs; immediate-mode drawing is
  /// accepted only then.
  bool inOverlayPass() const { return inOverlay_; }
  /// True while a frame runs (from its clock's advance to its scene switch).
  bool inFrame() const { return inFrame_; }

  /// The observer of this world's frames and outside inputs (a recorder); null for none. The
  /// observer must outlive the world or be taken away first.
  void SetObserver(WorldObserver* observer) { observer_ = observer; }
  WorldObserver* observer() const { return observer_; }

  /// Raises OnApplicationPause(paused) on every active component.
  void SetPaused(bool paused);
  /// Raises OnApplicationQuit (unless a quit already did), destroys every object, flushes the
  /// stored preferences; the world can then be dropped.
  void Shutdown();
  /// True while the world shuts down or the objects of a scene are destroyed for a scene
  /// switch: systems then skip events meant for objects that are going away (the physics scene
  /// raises no trigger exits).
  bool unloading() const { return unloading_; }

  // ---- the world's parts
  TimeState& time() { return time_; }
  DebugLog& log() { return log_; }
  RandomSource& random() { return random_; }
  Dispatcher& dispatcher() { return dispatcher_; }
  ApplicationState& application() { return application_; }
  SceneManager& scenes() { return scenes_; }
  Templates& templates() { return templates_; }
  Resources& resources() { return resources_; }
  PrefsStore& prefs() { return *prefs_; }

  /// The system of type T of this world, created with (World&) on first use.
  template <class T>
  T& system() {
    auto it = systems_.find(std::type_index(typeid(T)));
    if (it != systems_.end()) return static_cast<T&>(*it->second);
    auto sys = std::make_unique<T>(*this);
    T& ref = *sys;
    systemOrder_.push_back(std::type_index(typeid(T)));
    systems_.emplace(std::type_index(typeid(T)), std::move(sys));
    return ref;
  }
  template <class T>
  T* findSystem() {
    auto it = systems_.find(std::type_index(typeid(T)));
    return it == systems_.end() ? nullptr : static_cast<T*>(it->second.get());
  }
  /// Runs `fn` at a phase of every frame; returns a token for RemoveHook.
  std::uint64_t AddHook(Phase phase, std::function<void()> fn);
  void RemoveHook(std::uint64_t token);

  // ---- objects
  /// Every live object in creation order (destroyed ones are gone).
  std::vector<GameObject*> objects() const;
  std::vector<GameObject*> rootObjects() const;
  /// Live components whose type (or a base named in Reflect) has this name, in creation order.
  std::vector<Component*> componentsOfType(std::string_view typeName, bool includeInactive = false) const;
  template <class T>
  std::vector<T*> FindObjectsOfType(bool includeInactive = false) const {
    std::vector<T*> out;
    for (auto* g : objects())
      if (includeInactive || g->activeInHierarchy())
        for (auto& c : g->components())
          if (auto* t = dynamic_cast<T*>(c.get())) out.push_back(t);
    return out;
  }
  template <class T>
  T* FindObjectOfType(bool includeInactive = false) const {
    for (auto* g : objects())
      if (includeInactive || g->activeInHierarchy())
        for (auto& c : g->components())
          if (auto* t = dynamic_cast<T*>(c.get())) return t;
    return nullptr;
  }

  /// While a build scope is open, new objects and components are not awoken; closing the
  /// outermost scope awakes everything built in it, parents before children.
  void BeginBuild();
  void EndBuild();

  // ---- world-local storage
  void* localSlot(std::size_t slot, void* (*create)(), void (*destroy)(void*));

  // ---- engine internals used by objects and components
  void registerObject(GameObject* g);
  void requestDestroy(Object* o, float delay);
  void markPersistent(GameObject* g);
  void activateTree(GameObject& g);
  void deactivateTree(GameObject& g);
  void activateComponent(Component& c);
  void deactivateComponent(Component& c);
  Scheduler& scheduler() { return *scheduler_; }
  int activeSceneHandle() const { return sceneHandle_; }
  void destroySceneObjects();
  void setSceneHandle(int h) { sceneHandle_ = h; }

  // Delayed calls.
  void addInvoke(Component& c, std::string name, double delay, double repeat, std::function<void()> fn);
  void cancelInvokes(const Component& c, std::string_view name, bool all);
  bool isInvoking(const Component& c, std::string_view name, bool any) const;

 private:
  friend class GameObject;
  struct Invocation {
    Component* target;
    std::string name;
    double due;
    double repeat;  // < 0: once
    std::uint64_t seq;
    std::function<void()> fn;
    bool cancelled = false;
  };
  struct UpdateList {
    std::vector<std::pair<int, std::vector<Component*>>> buckets;  // by execution order
    int holes = 0;
    void add(Component& c, int which);
    void remove(Component& c, int which);
    void compact(int which);
    /// Calls every started component enabled at or before sequence `enabledBy`.
    template <class F>
    void run(int which, std::uint64_t enabledBy, F&& call);
  };
  struct Hook {
    std::uint64_t token;
    Phase phase;
    std::function<void()> fn;
  };
  struct LocalSlot {
    void* ptr = nullptr;
    void (*destroy)(void*) = nullptr;
  };
  struct DelayedDestroy {
    Ref<Object> target;
    double due;
  };
  class Scope;

  void frame(double realDelta);
  /// OnApplicationQuit on every enabled component and a flush of the preferences, once per world.
  void announceQuit();
  void runStarts();
  void runHooks(Phase p);
  void runInvokes();
  void processDestroyQueue();
  void destroyNow(GameObject& g);
  /// Destroys every root object (but those marked to survive loads, if asked) and whatever
  /// their destruction leaves behind.
  void destroyRoots(bool keepPersistent);
  void destroyComponentNow(Component& c);

  std::string name_;
  double frameStep_;
  bool wallClock_;
  TimeState time_;
  DebugLog log_;
  RandomSource random_;
  Dispatcher dispatcher_;
  ApplicationState application_;
  std::unique_ptr<PrefsStore> prefs_;
  std::unique_ptr<Scheduler> scheduler_;

  std::vector<std::unique_ptr<GameObject>> owned_;  // creation order; null where freed
  std::size_t freedSlots_ = 0;
  std::uint64_t nextCreation_ = 0;
  std::uint64_t nextEnableSeq_ = 0;
  UpdateList lists_[4];  // Update, FixedUpdate, LateUpdate, OnGUI
  std::vector<Ref<Component>> pendingStart_;
  std::vector<Ref<Object>> destroyQueue_;
  std::vector<DelayedDestroy> delayedDestroy_;
  std::vector<Invocation> invokes_;
  std::uint64_t invokeSeq_ = 0;
  std::vector<Hook> hooks_;
  std::uint64_t hookSeq_ = 0;
  int runningHooks_ = 0;
  int buildDepth_ = 0;
  std::vector<Ref<GameObject>> built_;
  int sceneHandle_ = 0;
  std::vector<LocalSlot> locals_;
  std::unordered_map<std::type_index, std::unique_ptr<WorldSystem>> systems_;
  std::vector<std::type_index> systemOrder_;
  SceneManager scenes_;
  Templates templates_;
  Resources resources_;
  double lastWall_ = -1;
  bool shutDown_ = false;
  bool quitAnnounced_ = false;
  bool unloading_ = false;
  bool inOverlay_ = false;
  bool inFrame_ = false;
  int inputDepth_ = 0;  // input entry points open (InputScope)
  WorldObserver* observer_ = nullptr;

  friend class WorldScope;
  friend class InputScope;
  static thread_local World* current_;
};

/// Makes a world current for the lifetime of the scope (restores the previous one after).
class WorldScope {
 public:
  explicit WorldScope(World& w) : previous_(World::current_) { World::current_ = &w; }
  ~WorldScope() { World::current_ = previous_; }
  WorldScope(const WorldScope&) = delete;
  WorldScope& operator=(const WorldScope&) = delete;

 private:
  World* previous_;
};

namespace detail {
std::size_t NewLocalSlot();
}

/// A process-wide static of the game, stored per world: each device of a test has its own.
///   static inline engine::WorldLocal<engine::Ref<GameManager>> instance;
template <class T>
class WorldLocal {
 public:
  WorldLocal() : slot_(detail::NewLocalSlot()) {}
  T& get() const {
    return *static_cast<T*>(World::Current().localSlot(
        slot_, [] { return static_cast<void*>(new T()); }, [](void* p) { delete static_cast<T*>(p); }));
  }
  T& operator*() const { return get(); }
  T* operator->() const { return &get(); }
  operator T&() const { return get(); }
  WorldLocal& operator=(const T& v) {
    get() = v;
    return *this;
  }
  WorldLocal& operator=(T&& v) {
    get() = std::move(v);
    return *this;
  }

 private:
  std::size_t slot_;
};

}  // namespace engine
