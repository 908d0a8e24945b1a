/*
 * Runs one game world: it owns the game objects, advances the clocks and calls component callbacks
 * in a fixed order. Step, Advance, Frames and RunFor all lead to frame(), which does starts, fixed
 * steps, updates, delayed calls and overlay, and leaves destruction and scene changes to the end.
 * Enabling a component lists it for its callbacks and queues its first Start; disabling takes it
 * out. Callbacks may add, disable or destroy things midway, so the loops rely on Refs, emptied
 * slots and enable numbers instead of stable containers. The static entry points at the end find
 * their world through a thread-local pointer, so a world must be entered first.
 */
#include "engine/core/World.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <fmt/core.h>

#include "engine/core/PlayerPrefs.h"
#include "engine/core/Scheduler.h"
#include "engine/prefs/PrefsStore.h"

namespace engine {

// Each thread has its own current world, so a new thread starts with none and Current() aborts
// there until one is entered.
thread_local World* World::current_ = nullptr;

namespace {
// The values index lists_ and Component::slots_, and loops elsewhere count k from 0 to 3. A new
// kind needs those bounds raised and its own case in wants(), whose default answers for OnGUI.
enum ListKind { kUpdate = 0, kFixed = 1, kLate = 2, kGui = 3 };
bool wants(const TypeInfo& t, int which) {
  switch (which) {
    case kUpdate: return t.hasUpdate;
    case kFixed: return t.hasFixedUpdate;
    case kLate: return t.hasLateUpdate;
    default: return t.hasOnGUI;
  }
}
// Shared by all worlds: a slot number means the same thing in each world's locals_ table, and the
// atomic keeps numbers distinct across threads.
std::atomic<std::size_t> g_nextLocalSlot{0};

// Raises an application event on every enabled component of an active object: those present
// when it begins, skipping any that a handler disables or destroys meanwhile.
template <class F>
void Broadcast(const World& w, F&& raise) {
  std::vector<Ref<Component>> targets;
  for (GameObject* g : w.objects())
    if (g->activeInHierarchy())
      for (auto& c : g->components())
        if (c->isActiveAndEnabled()) targets.emplace_back(c.get());
  for (auto& r : targets)
    if (Component* c = r.get(); c && c->isActiveAndEnabled()) raise(*c);
}
}  // namespace

std::size_t detail::NewLocalSlot() { return g_nextLocalSlot++; }

// ---- update lists

void World::UpdateList::add(Component& c, int which) {
  // Buckets stay sorted by execution order. With buckets -10, 0 and 100, order 50 stops at 100 and
  // a new bucket goes in before it.
  const int order = c.type_->executionOrder;
  auto it = std::lower_bound(buckets.begin(), buckets.end(), order, [](const auto& b, int o) { return b.first < o; });
  if (it == buckets.end() || it->first != order) it = buckets.insert(it, {order, {}});
  c.slots_[which] = static_cast<int>(it->second.size());
  it->second.push_back(&c);
}

void World::UpdateList::remove(Component& c, int which) {
  // A negative slot means "not in this list", which lets deactivateComponent call this for all
  // four lists without checking.
  if (c.slots_[which] < 0) return;
  const int order = c.type_->executionOrder;
  for (auto& b : buckets)
    if (b.first == order) {
      auto i = static_cast<std::size_t>(c.slots_[which]);
      if (i < b.second.size() && b.second[i] == &c) {
        // The entry is emptied, not erased, because run() may be looping over this bucket by index
        // and the other components' slots must stay right.
        b.second[i] = nullptr;
        ++holes;
      }
    }
  c.slots_[which] = -1;
}

// Closes the gaps left by remove() and renumbers the slots: in [A, null, C], C moves from slot 2
// to slot 1. It must not run while a pass over the same list is under way.
void World::UpdateList::compact(int which) {
  if (holes == 0) return;
  for (auto& b : buckets) {
    std::erase(b.second, nullptr);
    for (std::size_t i = 0; i < b.second.size(); ++i) b.second[i]->slots_[which] = static_cast<int>(i);
  }
  holes = 0;
}

// enabledBy is the highest enable number allowed in this pass. Indexes are used and sizes read
// again each time because a call may append components or insert buckets, which invalidates
// iterators.
template <class F>
void World::UpdateList::run(int which, std::uint64_t enabledBy, F&& call) {
  for (std::size_t bi = 0; bi < buckets.size(); ++bi) {
    const int order = buckets[bi].first;
    for (std::size_t i = 0; i < buckets[bi].second.size(); ++i) {
      Component* c = buckets[bi].second[i];
      // Components enabled during this pass (or never started) wait for the next frame.
      if (!c || !c->started_ || c->enableSeq_ > enabledBy) continue;
      // compact() keeps emptied buckets, so an unchanged count means none has shifted. If order 0
      // runs at index 1 and a bucket of order -5 arrives before it, bi becomes 2 while i still
      // fits.
      const std::size_t bucketCount = buckets.size();
      call(*c);
      // A component of a new execution order joined: its bucket may have moved this one.
      if (buckets.size() != bucketCount)
        bi = static_cast<std::size_t>(
            std::lower_bound(buckets.begin(), buckets.end(), order, [](const auto& b, int o) { return b.first < o; }) -
            buckets.begin());
    }
  }
  compact(which);
}

// ---- construction

World::World(WorldOptions options)
    : name_(std::move(options.name)),
      frameStep_(options.frameStep > 0 ? options.frameStep : 1.0 / 60.0),
      wallClock_(options.wallClock),
      log_(name_),
      random_(options.seed),
      prefs_(options.prefs ? std::move(options.prefs) : PrefsStore::InMemory()),
      scheduler_(std::make_unique<Scheduler>(*this)),
      scenes_(*this),
      templates_(*this) {
  log_.consoleEnabled = options.consoleLog;
  application_.urlOpener = DefaultUrlOpener;
  // prefs_ is set even when the options bring no store, since the initialiser then falls back to
  // an in-memory one.
  for (const PrefsStore::Damage& d : prefs_->Damaged())
    log_.Write(LogLevel::Warning, fmt::format("Stored preference '{}' is damaged ({}): it reads as its default "
                                              "until the game writes it again",
                                              d.key, d.problem));
}

World::~World() { Shutdown(); }

// Aborts instead of returning null, so callers can use the reference unchecked. Code that may run
// outside a world uses CurrentOrNull.
World& World::Current() {
  if (!current_) {
    std::fputs("hunt: no current world (enter one with engine::WorldScope)\n", stderr);
    std::abort();
  }
  return *current_;
}

World* World::CurrentOrNull() { return current_; }

void World::Shutdown() {
  if (shutDown_) return;
  WorldScope scope(*this);
  // Quit handlers run first, while objects, scheduler and systems still exist.
  announceQuit();
  unloading_ = true;
  destroyRoots(/*keepPersistent=*/false);
  owned_.clear();
  invokes_.clear();
  scheduler_.reset();
  // Systems go from the last entry of systemOrder_ to the first, so one being torn down can still
  // use those listed before it.
  for (auto it = systemOrder_.rbegin(); it != systemOrder_.rend(); ++it) systems_.erase(*it);
  systemOrder_.clear();
  for (auto& l : locals_)
    if (l.ptr) l.destroy(l.ptr);
  locals_.clear();
  // announceQuit saved already, if it ran; this second save keeps what OnDisable, OnDestroy or
  // system teardown wrote since.
  if (prefs_) prefs_->Save();
  shutDown_ = true;
}

// ---- stepping

void World::Step(double seconds) {
  // On the wall clock the caller's seconds are ignored and the time since the last Step is
  // measured. While lastWall_ is negative there is nothing to measure from, so the delta is 0.
  if (wallClock_) {
    double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    seconds = lastWall_ < 0 ? 0 : now - lastWall_;
    lastWall_ = now;
  }
  frame(seconds);
}

namespace {
// Rounds up to whole steps, but takes a near-whole quotient as whole so rounding error adds no
// frame. At 1/60 s, 0.1 s gives 6 steps and 0.11 s (6.6) gives 7.
long framesFor(double seconds, double step) {
  double n = seconds / step;
  double r = std::round(n);
  return static_cast<long>(std::fabs(n - r) < 1e-6 ? r : std::ceil(n));
}
}  // namespace

void World::Advance(double seconds) {
  for (long i = 0, n = framesFor(seconds, frameStep_); i < n; ++i) Step(frameStep_);
}

void World::Frames(int count) {
  for (int i = 0; i < count; ++i) Step(frameStep_);
}

// Runs for real seconds, not game seconds, and ends early once a quit is requested.
void World::RunFor(double seconds) {
  using clock = std::chrono::steady_clock;
  const auto end = clock::now() + std::chrono::duration<double>(seconds);
  while (clock::now() < end && !application_.quitRequested) {
    const auto start = clock::now();
    Step(frameStep_);
    // The frame rate sets only the pacing; the delta handed to Step stays frameStep_.
    const int fps = application_.targetFrameRate > 0 ? application_.targetFrameRate : 60;
    // Measured from the frame's start, so the time spent in Step counts towards the interval, and
    // a frame that overran does not sleep.
    std::this_thread::sleep_until(start + std::chrono::duration<double>(1.0 / fps));
  }
}

// Worlds take turns in list order, one frame each, so none gets more than a frame ahead of the
// others.
void World::StepTogether(const std::vector<World*>& worlds, double seconds) {
  for (World* w : worlds) w->Step(seconds);
}

void World::AdvanceTogether(const std::vector<World*>& worlds, double seconds, double frameStep) {
  for (long i = 0, n = framesFor(seconds, frameStep); i < n; ++i) StepTogether(worlds, frameStep);
}

void World::frame(double realDelta) {
  if (shutDown_) return;
  WorldScope scope(*this);
  // Keeps the clocks from running backwards.
  if (realDelta < 0) realDelta = 0;
  if (observer_) observer_->OnFrameBegin(*this, realDelta);
  // A guard object, so the flag is cleared and the observer hears of the frame's end even if a
  // callback throws.
  struct InFrame {
    World& w;
    explicit InFrame(World& world) : w(world) { w.inFrame_ = true; }
    ~InFrame() {
      w.inFrame_ = false;
      if (w.observer_) w.observer_->OnFrameEnd(w);
    }
  } inFrame(*this);
  TimeState& t = time_;
  t.frameCount++;
  t.unscaledDeltaTime = static_cast<float>(realDelta);
  t.unscaledTime += realDelta;
  t.realtimeSinceStartup += realDelta;
  // The cap applies before the scale. With a maximum of 0.1 and a time scale of 0.5, a 2 s hitch
  // moves game time by 0.05 s, while the unscaled clocks take the full 2 s.
  const double scaled = std::min(realDelta, static_cast<double>(t.maximumDeltaTime)) * t.timeScale;
  t.deltaTime = static_cast<float>(scaled);
  t.time += scaled;

  resources_.ProcessPending();
  dispatcher_.RunPending();
  runHooks(Phase::FrameStart);
  runStarts();

  const double fixed = t.fixedDeltaTime;
  // Taken once for all fixed steps, so a component enabled during one step does not join the later
  // ones of the same frame.
  const std::uint64_t seqAtFixed = nextEnableSeq_;
  int steps = 0;
  // Steps until less than one fixed step remains, and carries the rest over. With a step of 0.02,
  // fixedTime 0.10 and time 0.15, it runs to 0.12 and 0.14 and leaves 0.01. The 1e-9 stops
  // rounding from delaying a step that is due.
  while (t.fixedTime + fixed <= t.time + 1e-9 && steps < 1000) {
    t.fixedTime += fixed;
    t.inFixedTimeStep = true;
    lists_[kFixed].run(kFixed, seqAtFixed, [](Component& c) { c.FixedUpdate(); });
    runHooks(Phase::FixedStep);
    t.inFixedTimeStep = false;
    ++steps;
  }
  if (steps == 1000) t.fixedTime = t.time;  // far behind (time scale spike): catch up at once

  // Gives components enabled during the fixed steps their Start before the first Update.
  runStarts();
  runHooks(Phase::BeforeUpdate);
  // Shared by Update and LateUpdate, so a component that an Update enables gets neither until the
  // next frame.
  const std::uint64_t seqAtStart = nextEnableSeq_;
  lists_[kUpdate].run(kUpdate, seqAtStart, [](Component& c) { c.Update(); });

  runInvokes();
  // Due entries only move to destroyQueue_ here; the objects live until the end of the frame.
  // Resetting the target lets the erase below drop them along with entries whose object has
  // already gone.
  for (auto& d : delayedDestroy_)
    if (d.due <= t.time + 1e-9) {
      if (Object* o = d.target.get()) {
        o->destroyRequested_ = true;
        destroyQueue_.push_back(d.target);
      }
      d.target.reset();
    }
  std::erase_if(delayedDestroy_, [](const DelayedDestroy& d) { return !d.target; });
  scheduler_->RunDue();

  lists_[kLate].run(kLate, seqAtStart, [](Component& c) { c.LateUpdate(); });
  runHooks(Phase::AfterLateUpdate);
  runHooks(Phase::BeforeOverlay);
  inOverlay_ = true;
  // Uses the enable number as of now, so a component re-enabled during Update still draws this
  // frame. One enabled for the first time is held back by run()'s started_ test.
  lists_[kGui].run(kGui, nextEnableSeq_, [](Component& c) { c.OnGUI(); });
  inOverlay_ = false;
  runHooks(Phase::AfterOverlay);
  scheduler_->RunEndOfFrame();
  runHooks(Phase::EndOfFrame);
  // Destruction waits until the frame's callbacks are done, so objects destroyed during them stay
  // usable until here.
  processDestroyQueue();
  scenes_.ProcessPending();

  if (application_.quitRequested) announceQuit();
}

void World::announceQuit() {
  if (quitAnnounced_) return;
  // Set before the handlers run, so the announcement happens once although both frame() and
  // Shutdown() ask for it.
  quitAnnounced_ = true;
  Broadcast(*this, [](Component& c) { c.OnApplicationQuit(); });
  // Saved after the broadcast so that preferences written by quit handlers are stored.
  prefs_->Save();
}

void World::runStarts() {
  // A Start may enable further components, which the next round picks up. The cap ends an endless
  // chain; what is left stays queued for the next call.
  for (int round = 0; round < 100 && !pendingStart_.empty(); ++round) {
    std::vector<Ref<Component>> batch;
    batch.swap(pendingStart_);
    std::stable_sort(batch.begin(), batch.end(), [](const Ref<Component>& a, const Ref<Component>& b) {
      Component* x = a.get();
      Component* y = b.get();
      // Refs to destroyed components sort last, and two of them compare as equal, which the sort
      // needs for a consistent order.
      if (!x || !y) return x != nullptr && y == nullptr;
      if (x->type_->executionOrder != y->type_->executionOrder)
        return x->type_->executionOrder < y->type_->executionOrder;
      return x->enableSeq_ < y->enableSeq_;
    });
    for (auto& r : batch) {
      Component* c = r.get();
      if (!c) continue;
      // Cleared even when Start is skipped below; otherwise activateComponent would not queue the
      // component again.
      c->pendingStart_ = false;
      if (c->started_ || !c->enabledState_) continue;  // a later enable queues it again
      c->started_ = true;
      c->Start();
    }
  }
}

void World::runHooks(Phase p) {
  ++runningHooks_;
  // Looping by index lets a hook add others while hooks_ grows; one added for the same phase runs
  // in this pass.
  for (std::size_t i = 0; i < hooks_.size(); ++i) {
    if (hooks_[i].phase != p || !hooks_[i].fn) continue;
    auto fn = hooks_[i].fn;  // the hook may remove itself while it runs
    fn();
  }
  // Phases can nest, so emptied hooks are erased only when the outermost run ends.
  if (--runningHooks_ == 0) std::erase_if(hooks_, [](const Hook& h) { return !h.fn; });
}

std::uint64_t World::AddHook(Phase phase, std::function<void()> fn) {
  // Tokens come from a counter that only rises, so an old token cannot remove a newer hook.
  hooks_.push_back({++hookSeq_, phase, std::move(fn)});
  return hookSeq_;
}

void World::RemoveHook(std::uint64_t token) {
  // While hooks run, removed ones are only emptied, so the running loop skips nothing.
  for (auto& h : hooks_)
    if (h.token == token) h.fn = nullptr;
  if (runningHooks_ == 0) std::erase_if(hooks_, [](const Hook& h) { return !h.fn; });
}

void World::SetPaused(bool paused) {
  WorldScope scope(*this);
  InputScope input(*this);
  if (input.observed()) input.Note(InputKind::Pause, {}, {Variant(paused)});
  // Set before the broadcast so handlers already see the new focus state.
  application_.isFocused = !paused;
  Broadcast(*this, [paused](Component& c) { c.OnApplicationPause(paused); });
}

// ---- delayed calls

void World::addInvoke(Component& c, std::string name, double delay, double repeat, std::function<void()> fn) {
  // A negative delay counts as zero, but the call still waits for runInvokes. A negative repeat
  // means the call happens once.
  invokes_.push_back({&c, std::move(name), time_.time + std::max(delay, 0.0), repeat, ++invokeSeq_, std::move(fn)});
}

void World::cancelInvokes(const Component& c, std::string_view name, bool all) {
  // Entries are only marked, because a call made by runInvokes may cancel others; runInvokes
  // erases them when it finishes.
  for (auto& inv : invokes_)
    if (inv.target == &c && (all || inv.name == name)) inv.cancelled = true;
}

bool World::isInvoking(const Component& c, std::string_view name, bool any) const {
  // Inside its own callback a one-off call no longer counts, since runInvokes marks it cancelled
  // first; a repeating one still does.
  for (auto& inv : invokes_)
    if (!inv.cancelled && inv.target == &c && (any || inv.name == name)) return true;
  return false;
}

void World::runInvokes() {
  if (invokes_.empty()) return;
  const double now = time_.time + 1e-6;
  // Due calls are noted by sequence number before any runs, so calls added meanwhile wait for the
  // next frame. Sorting the pairs orders them by due time, then by the order they were added.
  std::vector<std::pair<double, std::uint64_t>> due;
  for (auto& inv : invokes_)
    if (!inv.cancelled && inv.due <= now) due.push_back({inv.due, inv.seq});
  std::sort(due.begin(), due.end());
  for (auto& [when, seq] : due) {
    auto it = std::find_if(invokes_.begin(), invokes_.end(), [seq = seq](const Invocation& i) { return i.seq == seq; });
    if (it == invokes_.end() || it->cancelled) continue;
    // Copied because the call may add invokes and reallocate invokes_ under the stored function.
    std::function<void()> fn = it->fn;
    // Counts on from the due time, not from now, so repeats do not drift, and at most one call
    // runs per frame. Due at 1.00 with repeat 0.1, a frame at 1.35 calls once and sets 1.10; later
    // frames catch up. The minimum keeps a zero repeat moving forward.
    if (it->repeat >= 0)
      it->due += std::max(it->repeat, 1e-4);
    else
      it->cancelled = true;
    fn();
  }
  std::erase_if(invokes_, [](const Invocation& i) { return i.cancelled; });
}

// ---- objects

void World::registerObject(GameObject* g) {
  // owned_ takes ownership, and ownedSlot_ must match the position there, because destroyNow frees
  // by that index.
  g->ownedSlot_ = owned_.size();
  owned_.emplace_back(g);
  g->creationIndex_ = nextCreation_++;
  g->sceneHandle_ = sceneHandle_;
}

// Empty slots are destroyed objects not yet compacted away. The result is a snapshot in creation
// order, so callers may create objects while walking it.
std::vector<GameObject*> World::objects() const {
  std::vector<GameObject*> out;
  out.reserve(owned_.size());
  for (auto& g : owned_)
    if (g) out.push_back(g.get());
  return out;
}

std::vector<GameObject*> World::rootObjects() const {
  std::vector<GameObject*> out;
  for (auto& g : owned_)
    if (g && !g->transform().parent()) out.push_back(g.get());
  return out;
}

// The filter looks at whether the object is active, not the component, so disabled components on
// active objects are included.
std::vector<Component*> World::componentsOfType(std::string_view typeName, bool includeInactive) const {
  std::vector<Component*> out;
  for (auto& g : owned_)
    if (g && (includeInactive || g->activeInHierarchy()))
      for (auto& c : g->components())
        if (c->type_->is(typeName)) out.push_back(c.get());
  return out;
}

void World::BeginBuild() { ++buildDepth_; }

void World::EndBuild() {
  // Builds nest, and only the outermost end activates. An unmatched call is ignored.
  if (buildDepth_ == 0 || --buildDepth_ > 0) return;
  std::vector<Ref<GameObject>> built;
  // Swapped out first, since an Awake may start another build that fills built_ again.
  built.swap(built_);
  for (auto& r : built)
    if (GameObject* g = r.get()) activateTree(*g);
}

void World::activateTree(GameObject& g) {
  if (buildDepth_ > 0) {
    // While a build is open, activation is put off so that no Awake runs on a half-built tree.
    built_.push_back(&g);
    return;
  }
  if (!g.activeSelf_ || g.activeInHierarchy_) return;
  Transform* p = g.transform_.parent_;
  if (p && !p->gameObject().activeInHierarchy_) return;
  g.activeInHierarchy_ = true;
  // An object's components come before its children. Size and flag are read each time, as an Awake
  // may add components or deactivate the object.
  for (std::size_t i = 0; i < g.components_.size() && g.activeInHierarchy_; ++i) activateComponent(*g.components_[i]);
  if (!g.activeInHierarchy_) return;
  // Copied because callbacks may reparent children during the walk.
  std::vector<Transform*> children = g.transform_.children_;
  for (Transform* c : children) activateTree(c->gameObject());
}

void World::deactivateTree(GameObject& g) {
  if (!g.activeInHierarchy_) return;
  // Cleared before the callbacks, so an OnDisable cannot enable a component here again:
  // activateComponent refuses on an inactive object.
  g.activeInHierarchy_ = false;
  for (std::size_t i = 0; i < g.components_.size(); ++i) {
    Component& c = *g.components_[i];
    // Done here because deactivateComponent does not stop coroutines, and returns early for
    // components already disabled.
    c.StopAllCoroutines();
    deactivateComponent(c);
  }
  std::vector<Transform*> children = g.transform_.children_;
  for (Transform* c : children) deactivateTree(c->gameObject());
}

void World::activateComponent(Component& c) {
  GameObject& g = *c.gameObject_;
  if (!g.activeInHierarchy_ || c.destroyed_) return;
  // Awake runs once, on first activation, even for a component whose enabled_ is false.
  if (!c.awoken_) {
    c.awoken_ = true;
    c.Awake();
    if (!g.activeInHierarchy_) return;
  }
  // enabled_ is the wanted setting, enabledState_ the one in effect; comparing them prevents a
  // second OnEnable.
  if (!c.enabled_ || c.enabledState_) return;
  c.enabledState_ = true;
  c.enableSeq_ = ++nextEnableSeq_;
  for (int k = 0; k < 4; ++k)
    if (wants(*c.type_, k)) lists_[k].add(c, k);
  // The flag prevents a double entry when a component is disabled and enabled again before its
  // Start.
  if (!c.started_ && !c.pendingStart_) {
    c.pendingStart_ = true;
    pendingStart_.push_back(&c);
  }
  c.BeforeEnable();
  c.OnEnable();
}

void World::deactivateComponent(Component& c) {
  if (!c.enabledState_) return;
  // State and lists are updated before OnDisable, so a handler that disables the component again
  // returns at once.
  c.enabledState_ = false;
  for (int k = 0; k < 4; ++k) lists_[k].remove(c, k);
  c.OnDisable();
  c.AfterDisable();
}

void World::requestDestroy(Object* o, float delay) {
  if (!o || o->destroyRequested_) return;
  // A delayed request does not mark the object, so an immediate one can still overtake it. The
  // delay runs on scaled time and stands still at time scale 0.
  if (delay > 0) {
    delayedDestroy_.push_back({o, time_.time + delay});
    return;
  }
  o->destroyRequested_ = true;
  destroyQueue_.push_back(o);
}

void World::markPersistent(GameObject* g) {
  std::vector<GameObject*> stack{g};
  while (!stack.empty()) {
    GameObject* x = stack.back();
    stack.pop_back();
    x->persistent_ = true;
    // -1 detaches the object from its scene. Children attached later are not marked by this call.
    x->sceneHandle_ = -1;
    for (Transform* c : x->transform_.children_) stack.push_back(&c->gameObject());
  }
}

void World::processDestroyQueue() {
  for (int round = 0; round < 100 && !destroyQueue_.empty(); ++round) {
    std::vector<Ref<Object>> batch;
    batch.swap(destroyQueue_);
    for (auto& r : batch) {
      Object* o = r.get();
      // Null when an earlier entry of the batch already took the object, for example as part of
      // its parent's tree.
      if (!o) continue;
      if (auto* g = dynamic_cast<GameObject*>(o))
        destroyNow(*g);
      else if (auto* c = dynamic_cast<Component*>(o))
        destroyComponentNow(*c);
    }
  }
  // Compacts only when over 64 slots are empty and they make up more than half: 70 of 130
  // qualifies, 70 of 200 does not. Slots are then renumbered to match.
  if (freedSlots_ > 64 && freedSlots_ * 2 > owned_.size()) {
    std::erase(owned_, nullptr);
    for (std::size_t i = 0; i < owned_.size(); ++i) owned_[i]->ownedSlot_ = i;
    freedSlots_ = 0;
  }
}

void World::destroyNow(GameObject& root) {
  std::vector<GameObject*> tree;
  auto collect = [&] {
    tree.clear();
    std::vector<GameObject*> stack{&root};
    while (!stack.empty()) {
      GameObject* g = stack.back();
      stack.pop_back();
      tree.push_back(g);
      // Pushed in reverse so siblings come off the stack in order: a root with children A (holding
      // A1) and B gives root, A, A1, B.
      for (auto it = g->transform_.children_.rbegin(); it != g->transform_.children_.rend(); ++it)
        stack.push_back(&(*it)->gameObject());
    }
  };
  // Each round tears down what the tree holds now. Children that an OnDisable or OnDestroy adds
  // to the tree are torn down by the next round, so nothing is freed under a live child.
  for (int round = 0; round < 100; ++round) {
    collect();
    std::vector<GameObject*> fresh;
    for (GameObject* g : tree)
      if (!g->tornDown_) fresh.push_back(g);
    if (fresh.empty()) break;
    for (GameObject* g : fresh) {
      g->tornDown_ = true;
      g->destroyRequested_ = true;
    }
    // Disables the whole tree first, so these objects' OnDisable calls precede the OnDestroy calls
    // below.
    deactivateTree(root);
    for (GameObject* g : fresh)
      for (std::size_t i = 0; i < g->components_.size(); ++i) {
        Component& c = *g->components_[i];
        c.StopAllCoroutines();
        cancelInvokes(c, {}, true);
        // A component that never woke gets no OnDestroy.
        if (c.awoken_ && !c.destroyed_) {
          c.destroyed_ = true;
          c.OnDestroy();
        }
      }
  }
  // Without this a surviving parent would keep a pointer to a freed transform.
  if (Transform* p = root.transform_.parent_) std::erase(p->children_, &root.transform_);
  root.transform_.parent_ = nullptr;
  // Free children before parents, so no transform points at a freed parent.
  for (auto it = tree.rbegin(); it != tree.rend(); ++it) {
    GameObject* g = *it;
    // Handles are cleared before the memory goes, so a Ref reads null even while destructors run.
    for (auto& c : g->components_) c->life_->object = nullptr;
    g->life_->object = nullptr;
    // The slot is only emptied; erasing it would shift the ownedSlot_ of later objects.
    owned_[g->ownedSlot_].reset();
    ++freedSlots_;
  }
}

void World::destroyComponentNow(Component& c) {
  GameObject& g = *c.gameObject_;
  deactivateComponent(c);
  c.StopAllCoroutines();
  cancelInvokes(c, {}, true);
  if (c.awoken_ && !c.destroyed_) {
    c.destroyed_ = true;
    c.OnDestroy();
  }
  // Looked up after the callbacks, which may have changed the vector. Erasing frees the component,
  // so c must not be used afterwards.
  auto it = std::find_if(g.components_.begin(), g.components_.end(), [&](const auto& p) { return p.get() == &c; });
  if (it != g.components_.end()) g.components_.erase(it);
}

void World::destroyRoots(bool keepPersistent) {
  // OnDisable and OnDestroy may leave new objects behind (an effect, a carcass): they go too.
  for (int round = 0; round < 100; ++round) {
    std::vector<GameObject*> doomed;
    for (GameObject* g : rootObjects())
      if (!keepPersistent || !g->persistent_) doomed.push_back(g);
    // Persistence is judged on the root alone: a persistent child under an ordinary root goes with
    // it.
    if (doomed.empty()) return;
    for (GameObject* g : doomed) destroyNow(*g);
  }
}

void World::destroySceneObjects() {
  unloading_ = true;
  destroyRoots(/*keepPersistent=*/true);
  unloading_ = false;
  // Pending destruction of the old scene's objects is moot now.
  std::erase_if(destroyQueue_, [](const Ref<Object>& r) { return !r; });
}

void* World::localSlot(std::size_t slot, void* (*create)(), void (*destroy)(void*)) {
  if (slot >= locals_.size()) locals_.resize(slot + 1);
  LocalSlot& l = locals_[slot];
  // Created on first use in this world. The destroy function is kept with the pointer because
  // Shutdown sees only a void pointer.
  if (!l.ptr) {
    l.ptr = create();
    l.destroy = destroy;
  }
  return l.ptr;
}

// ---- static entry points of the current world

TimeState& Time::state() { return World::Current().time(); }
// The world is looked up on each call, so the same static call acts on whichever world is current
// at that moment.
DebugLog& Debug::log() { return World::Current().log(); }
RandomSource& Random::source() { return World::Current().random(); }
ApplicationState& Application::state() { return World::Current().application(); }
Resources& ResourcesApi::get() { return World::Current().resources(); }

void Application::OpenURL(std::string_view url) {
  ApplicationState& s = state();
  // Recorded even when no opener is set, so the last request can still be read.
  s.lastOpenedUrl = std::string(url);
  Debug::Log(fmt::format("Opening URL: {}", url));
  if (s.urlOpener) s.urlOpener(s.lastOpenedUrl);
}

// Only raises a flag: the current frame runs to its end before quit handlers are called, and
// RunFor then stops.
void Application::Quit() { state().quitRequested = true; }

// Preferences belong to the current world's store, so what one world reads depends on the store it
// was given.
int PlayerPrefs::GetInt(std::string_view key, int def) { return World::Current().prefs().GetInt(key, def); }
float PlayerPrefs::GetFloat(std::string_view key, float def) { return World::Current().prefs().GetFloat(key, def); }
std::string PlayerPrefs::GetString(std::string_view key, std::string_view def) {
  return World::Current().prefs().GetString(key, def);
}
void PlayerPrefs::SetInt(std::string_view key, int v) { World::Current().prefs().SetInt(key, v); }
void PlayerPrefs::SetFloat(std::string_view key, float v) { World::Current().prefs().SetFloat(key, v); }
void PlayerPrefs::SetString(std::string_view key, std::string_view v) { World::Current().prefs().SetString(key, v); }
bool PlayerPrefs::HasKey(std::string_view key) { return World::Current().prefs().HasKey(key); }
void PlayerPrefs::DeleteKey(std::string_view key) { World::Current().prefs().DeleteKey(key); }
void PlayerPrefs::DeleteAll() { World::Current().prefs().DeleteAll(); }
void PlayerPrefs::Save() { World::Current().prefs().Save(); }

}  // namespace engine
