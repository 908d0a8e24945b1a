/*
 * Switches scenes at a fixed point and builds objects from registered functions. The load calls
 * only record a request, the immediate one by name and the asynchronous one with an operation and
 * a countdown; ProcessPending acts on them later, an immediate request first. switchTo then tears
 * down the old objects, runs the builder and raises the events, after which the operations
 * affected are finished. Templates work at once, building a single object tree in the same begin
 * and end bracket.
 */
#include "engine/core/Scene.h"

#include <fmt/core.h>

#include "engine/core/Routine.h"
#include "engine/core/World.h"

namespace engine {

// The wait polls isDone() through the scheduler, so Finish does not resume the routine itself. The
// operation's address is the test context, so the operation must outlive the wait.
void AsyncOperation::await_suspend(std::coroutine_handle<> h) const {
  detail::WaitCondition(
      h, [](const void* op) { return static_cast<const AsyncOperation*>(op)->isDone(); }, this);
}

// The status is set before `completed` is raised, so handlers see the final state, and a nested
// Finish returns at once. Failed and cancelled operations keep the progress they had.
void AsyncOperation::Finish(AsyncStatus status) {
  if (isDone() || status == AsyncStatus::InProgress) return;
  if (status == AsyncStatus::Succeeded) progress_ = 1;
  status_ = status;
  completed.Invoke();
}

// ---- scenes

void SceneManager::Register(std::string name, int buildIndex, Builder builder) {
  // These two erasures keep names and indices paired one to one. Moving "A" from index 1 to 2
  // frees index 1, and if "B" held index 2, "B" is dropped.
  if (auto old = byName_.find(name); old != byName_.end()) byIndex_.erase(old->second.buildIndex);
  if (auto clash = byIndex_.find(buildIndex); clash != byIndex_.end()) byName_.erase(clash->second);
  byIndex_[buildIndex] = name;
  byName_[name] = Entry{name, buildIndex, std::move(builder)};
}

bool SceneManager::Has(std::string_view name) const { return find(name) != nullptr; }

const SceneManager::Entry* SceneManager::find(std::string_view name) const {
  auto it = byName_.find(name);
  return it == byName_.end() ? nullptr : &it->second;
}

const SceneManager::Entry* SceneManager::find(int index) const {
  auto it = byIndex_.find(index);
  return it == byIndex_.end() ? nullptr : find(it->second);
}

namespace {
std::string UnknownScene(std::string_view name) {
  return fmt::format("Scene '{}' couldn't be loaded because it has not been added to the build settings", name);
}
std::string UnknownScene(int buildIndex) {
  return fmt::format("Scene with build index {} couldn't be loaded because it has not been added to the build settings",
                     buildIndex);
}
}  // namespace

void SceneManager::LoadScene(std::string_view name) {
  InputScope input(world_);
  // Noted before the lookup, so a request for an unknown scene is noted too.
  if (input.observed()) input.Note(InputKind::LoadScene, {}, {Variant(name)});
  const Entry* e = find(name);
  if (!e) {
    world_.log().Write(LogLevel::Error, UnknownScene(name));
    return;
  }
  requestNow(*e);
}

void SceneManager::LoadScene(int buildIndex) {
  InputScope input(world_);
  if (input.observed()) input.Note(InputKind::LoadScene, {}, {Variant(buildIndex)});
  const Entry* e = find(buildIndex);
  if (!e) {
    world_.log().Write(LogLevel::Error, UnknownScene(buildIndex));
    return;
  }
  requestNow(*e);
}

// Nothing switches yet, and a second call before ProcessPending replaces the name. The operations
// are parked in `cancelled_` so that they finish only after the switch. An asynchronous load asked
// for after this call stays pending and follows in a later ProcessPending.
void SceneManager::requestNow(const Entry& e) {
  pending_ = e.name;
  // The immediate load wins: the asynchronous loads pending now never switch.
  if (pendingAsync_) cancelled_.push_back(std::move(pendingAsync_));
  pendingAsync_.reset();
  for (auto& op : superseded_) cancelled_.push_back(std::move(op));
  superseded_.clear();
}

std::shared_ptr<AsyncOperation> SceneManager::LoadSceneAsync(std::string_view name) {
  const Entry* e = find(name);
  if (!e) {
    world_.log().Write(LogLevel::Error, UnknownScene(name));
    return FailedOperation();
  }
  return requestAsync(*e);
}

std::shared_ptr<AsyncOperation> SceneManager::LoadSceneAsync(int buildIndex) {
  const Entry* e = find(buildIndex);
  if (!e) {
    world_.log().Write(LogLevel::Error, UnknownScene(buildIndex));
    return FailedOperation();
  }
  return requestAsync(*e);
}

std::shared_ptr<AsyncOperation> SceneManager::FailedOperation() {
  auto op = std::make_shared<AsyncOperation>();
  op->Finish(AsyncStatus::Failed);
  return op;
}

std::shared_ptr<AsyncOperation> SceneManager::requestAsync(const Entry& e) {
  auto op = std::make_shared<AsyncOperation>();
  // The replaced operation is kept, not finished, and the countdown restarts at 2 for the new one.
  // From then on only the newest operation's allowSceneActivation is consulted.
  if (pendingAsync_) superseded_.push_back(std::move(pendingAsync_));
  pendingAsync_ = op;
  pendingAsyncName_ = e.name;
  pendingAsyncFramesLeft_ = 2;
  return op;
}

void SceneManager::ProcessPending() {
  if (pending_) {
    // The request is taken out before the switch, so a LoadScene made by the builder or an event
    // handler is kept for the next call.
    std::string name = *pending_;
    pending_.reset();
    if (const Entry* e = find(name)) switchTo(*e);
    auto cancelled = std::move(cancelled_);
    cancelled_.clear();
    for (auto& o : cancelled) o->Finish(AsyncStatus::Cancelled);
    return;
  }
  if (pendingAsync_) {
    // The end of the frame that asked: loaded to 90%. The end of the next one: switched.
    if (--pendingAsyncFramesLeft_ > 0 || !pendingAsync_->allowSceneActivation) {
      pendingAsync_->setProgress(0.9f);
      // Holds the countdown at 1 while activation is not allowed. The next call brings it to 0
      // again and tests the flag anew, so the switch happens in the first call that finds it true.
      if (pendingAsyncFramesLeft_ < 1) pendingAsyncFramesLeft_ = 1;
      return;
    }
    auto op = std::move(pendingAsync_);
    pendingAsync_.reset();
    if (const Entry* e = find(pendingAsyncName_)) switchTo(*e);
    auto earlier = std::move(superseded_);
    superseded_.clear();
    for (auto& o : earlier) o->Finish();
    op->Finish();
  }
}

void SceneManager::switchTo(const Entry& e) {
  // Copied before `active_` is overwritten, because activeSceneChanged reports both scenes.
  Scene old = active_;
  world_.destroySceneObjects();
  world_.setSceneHandle(++nextHandle_);
  active_ = Scene{e.name, e.buildIndex};
  world_.BeginBuild();
  e.builder(world_);
  // Must come before the events, whose handlers expect the finished scene.
  world_.EndBuild();
  sceneLoaded.Invoke(active_);
  activeSceneChanged.Invoke(old, active_);
}

// ---- templates

void Templates::Register(std::string name, Builder builder) { builders_[std::move(name)] = std::move(builder); }

bool Templates::Has(std::string_view name) const { return builders_.find(name) != builders_.end(); }

GameObject* Templates::Instantiate(std::string_view name, Vector3 position, Quaternion rotation, GameObject* parent) {
  auto it = builders_.find(name);
  if (it == builders_.end()) {
    world_.log().Write(LogLevel::Error, fmt::format("The template '{}' does not exist", name));
    return nullptr;
  }
  WorldScope scope(world_);
  world_.BeginBuild();
  GameObject* root = GameObject::Create(std::string(name), parent);
  // The root is placed before the builder runs, so the builder sees its final position and
  // rotation.
  root->transform().setPosition(position);
  root->transform().setRotation(rotation);
  // Runs a copy, so that registering the same template name during the build does not replace the
  // function being executed.
  Builder build = it->second;
  build(*root);
  world_.EndBuild();
  return root;
}

}  // namespace engine
