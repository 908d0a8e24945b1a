#pragma once
// Scenes and templates.
//
// A scene is a builder function registered under a name and a build index (0 is the splash
// scene the game starts with). Loading a scene takes effect at the end of the frame: every
// object that does not survive scene loads is destroyed, the new scene is built, its objects
// are awoken (Awake, OnEnable) once the whole scene exists, and the active-scene-changed event
// runs with the old and the new scene. Start follows at the beginning of the next frame. The
// asynchronous form completes one frame later and reports its progress in the meantime; an
// asynchronous load asked for while another is pending replaces it, and both operations complete
// when the later scene is switched to. A load asked for at once wins over the asynchronous ones
// pending when it is asked: they never switch, and complete as cancelled when the immediate load
// switches. An unknown scene is logged; its asynchronous operation is failed from the start.
//
// A template (prefab) is a builder function that fills a new root object with children and
// components; instantiating it awakes the tree once it is complete.

#include <coroutine>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/Event.h"
#include "engine/math/Math.h"

namespace engine {

class GameObject;
class World;

struct Scene {
  std::string name;
  int buildIndex = -1;
  bool isValid() const { return buildIndex >= 0; }
  bool operator==(const Scene&) const = default;
};

/// How an asynchronous operation ended (or that it has not yet).
enum class AsyncStatus { InProgress, Succeeded, Failed, Cancelled };

/// Progress of an asynchronous operation; routines can `co_await` it. It is done once it ended
/// in any way; progress reaches 1 only when it succeeded.
class AsyncOperation {
 public:
  float progress() const { return progress_; }
  bool isDone() const { return status_ != AsyncStatus::InProgress; }
  AsyncStatus status() const { return status_; }
  /// While false, a scene load stops at 0.9 and does not switch scenes.
  bool allowSceneActivation = true;
  Event<> completed;

  bool await_ready() const noexcept { return isDone(); }
  void await_suspend(std::coroutine_handle<> h) const;
  void await_resume() const noexcept {}

  void setProgress(float p) { progress_ = p; }
  /// Ends the operation (once; later calls do nothing) and raises `completed`.
  void Finish(AsyncStatus status = AsyncStatus::Succeeded);

 private:
  float progress_ = 0;
  AsyncStatus status_ = AsyncStatus::InProgress;
};

class SceneManager {
 public:
  using Builder = std::function<void(World&)>;
  explicit SceneManager(World& w) : world_(w) {}

  /// Registers (or replaces) a scene.
  void Register(std::string name, int buildIndex, Builder builder);
  bool Has(std::string_view name) const;
  int sceneCountInBuildSettings() const { return static_cast<int>(byIndex_.size()); }

  void LoadScene(std::string_view name);
  void LoadScene(int buildIndex);
  /// Never null: an unknown scene gives an operation that is already done, as failed.
  std::shared_ptr<AsyncOperation> LoadSceneAsync(std::string_view name);
  std::shared_ptr<AsyncOperation> LoadSceneAsync(int buildIndex);

  Scene activeScene() const { return active_; }
  bool loading() const { return pending_.has_value() || pendingAsync_ != nullptr; }

  /// Raised with (old scene, new scene) once the new scene's objects are awoken.
  Event<Scene, Scene> activeSceneChanged;
  /// Raised with the new scene just before activeSceneChanged.
  Event<Scene> sceneLoaded;

  /// Called by the world at the end of each frame.
  void ProcessPending();

 private:
  struct Entry {
    std::string name;
    int buildIndex;
    Builder builder;
  };
  const Entry* find(std::string_view name) const;
  const Entry* find(int index) const;
  void switchTo(const Entry& e);
  void requestNow(const Entry& e);
  std::shared_ptr<AsyncOperation> requestAsync(const Entry& e);
  static std::shared_ptr<AsyncOperation> FailedOperation();

  World& world_;
  std::map<std::string, Entry, std::less<>> byName_;
  std::map<int, std::string> byIndex_;
  Scene active_;
  std::optional<std::string> pending_;
  std::shared_ptr<AsyncOperation> pendingAsync_;
  /// Earlier asynchronous loads that a later one replaced; they complete with it.
  std::vector<std::shared_ptr<AsyncOperation>> superseded_;
  /// Asynchronous loads that the pending immediate load replaced; cancelled when it switches.
  std::vector<std::shared_ptr<AsyncOperation>> cancelled_;
  std::string pendingAsyncName_;
  int pendingAsyncFramesLeft_ = 0;
  int nextHandle_ = 0;
};

class Templates {
 public:
  using Builder = std::function<void(GameObject& root)>;
  explicit Templates(World& w) : world_(w) {}

  void Register(std::string name, Builder builder);
  bool Has(std::string_view name) const;
  /// Builds the template as a new root object (named like the template) at a position and
  /// rotation, awakes it, and returns it; nullptr (with a log line) for an unknown name.
  GameObject* Instantiate(std::string_view name, Vector3 position = {}, Quaternion rotation = {},
                          GameObject* parent = nullptr);

 private:
  World& world_;
  std::map<std::string, Builder, std::less<>> builders_;
};

}  // namespace engine
