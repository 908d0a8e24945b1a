#pragma once
// Remote configuration of one device: cloud-services start-up, anonymous sign-in, and a fetch of
// a JSON document of settings over HTTP, with a cache and defaults.
//
//   auto& rc = world.system<services::RemoteConfig>();
//   rc.Configure({.serverUrl = "http://127.0.0.1:8080"});
//   rc.SetDefault("version", "0.0.0");
//   rc.InitializeAsync([&](const services::RemoteResult& r) { ... });
//   rc.SignInAnonymouslyAsync(...);
//   rc.AddFetchCompletedListener([&](const services::FetchResponse& f) { rc.GetString("version"); });
//   rc.SetEnvironmentId("production");
//   rc.FetchConfigs();
//
// Every request runs on a background thread; every result (the callbacks and the fetch-completed
// listeners) is delivered on the world's main thread, through its dispatcher, at the start of a
// frame after the answer arrived. Values are read on the main thread.
//
// The service speaks this protocol (hunt-server serves it, see docs/services.md):
//   GET  /v1/status                     -> 200 {"status":"ok"}
//   POST /v1/auth/anonymous             -> 200 {"playerId":"...","token":"..."}
//   GET  /v1/config?environment=NAME    (Authorization: Bearer TOKEN)
//                                       -> 200 {"environment":"NAME","configs":{...}}
//
// A fetch answered by the server replaces the values and is cached (in memory, and in
// `cacheFolder/<environment>.json` when one is configured). A fetch that fails (no server, not
// signed in, refused, a broken document) falls back to the cached document of the environment
// when one exists, else to the defaults alone; FetchResponse::origin says which.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/core/World.h"

namespace services {

struct RemoteConfigOptions {
  /// "http://host:port" of the service; empty: none (start-up fails, fetches give defaults).
  std::string serverUrl;
  /// Folder of the cached documents; empty: the cache lives in memory only.
  std::string cacheFolder;
  double timeoutSeconds = 5;
  /// Largest document accepted.
  std::size_t maxDocumentBytes = 1024 * 1024;
};

struct RemoteResult {
  bool ok = false;
  std::string error;  ///< why it failed
};

enum class ConfigOrigin { Remote, Cached, Default };
/// "remote", "cached", "default".
const char* ConfigOriginName(ConfigOrigin origin);

struct FetchResponse {
  ConfigOrigin origin = ConfigOrigin::Default;
  std::string environment;
  /// Why the server's answer was not used (origin Cached or Default).
  std::string error;
  /// The document's settings as JSON text ("{}" for defaults only).
  std::string configJson = "{}";
};

/// One answer of the service as it reached the device: what a recording keeps and a replay gives
/// back. Requests are numbered 1, 2, ... in the order the device made them.
struct RemoteAnswer {
  std::uint64_t request = 0;
  int status = 0;          ///< the HTTP status; 0 when no answer came
  std::string body;        ///< the answer's body
  std::string error;       ///< why no usable answer came
  std::string cached;      ///< a fetch: the document cached on disk, read when the answer was not used
  std::string cacheError;  ///< a fetch: why the answer could not be cached
};

/// Hears each answer as it reaches the device, on the main thread, before it takes effect.
class RemoteAnswerListener {
 public:
  virtual ~RemoteAnswerListener() = default;
  virtual void OnRemoteAnswer(const RemoteAnswer& answer) = 0;
};

class RemoteConfig : public engine::WorldSystem {
 public:
  /// The environment used when none is set.
  static constexpr std::string_view kDefaultEnvironment = "production";

  explicit RemoteConfig(engine::World& world);
  ~RemoteConfig() override;
  RemoteConfig(const RemoteConfig&) = delete;
  RemoteConfig& operator=(const RemoteConfig&) = delete;

  void Configure(RemoteConfigOptions options);
  const RemoteConfigOptions& options() const { return options_; }

  // ---- cloud services
  /// Checks that the service answers; `done` runs on the main thread.
  void InitializeAsync(std::function<void(const RemoteResult&)> done);
  bool IsInitialized() const { return initialized_; }

  // ---- authentication
  bool IsSignedIn() const { return !token_.empty(); }
  const std::string& PlayerId() const { return playerId_; }
  void SignInAnonymouslyAsync(std::function<void(const RemoteResult&)> done);
  void SignOut();

  // ---- configuration
  void SetEnvironmentId(std::string environment);
  const std::string& EnvironmentId() const { return environment_; }
  void SetDefault(const std::string& key, std::string value);
  void SetDefault(const std::string& key, const char* value) { SetDefault(key, std::string(value)); }
  void SetDefault(const std::string& key, double value);
  void SetDefault(const std::string& key, bool value);
  /// Runs for every completed fetch, on the main thread; returns a token for removal.
  std::uint64_t AddFetchCompletedListener(std::function<void(const FetchResponse&)> listener);
  void RemoveFetchCompletedListener(std::uint64_t token);
  /// Requests the document of the environment; the listeners follow.
  void FetchConfigs();

  /// Waits (on the calling thread, at most `timeout`) until every request asked for so far has
  /// been answered and its result queued for the main thread; false when the time ran out. A
  /// headless device stepped by a test calls it before a frame, so answers arrive on the next
  /// frame whatever the virtual clock says.
  bool WaitIdle(std::chrono::milliseconds timeout);

  // ---- recording and replay
  /// Hears every answer (a recorder); null for none. Not owned.
  void SetAnswerListener(RemoteAnswerListener* listener) { answerListener_ = listener; }
  /// While replaying, requests are not sent: each waits for Answer() with its number.
  void SetReplaying(bool replaying) { replaying_ = replaying; }
  /// A replay's answer to a request made: it takes effect now (main thread). False when no
  /// request of that number waits.
  bool Answer(const RemoteAnswer& answer);

  /// Values of the last fetch, else the defaults, else `fallback`. A number asked as text
  /// gives its JSON text; text asked as a number gives `fallback`.
  std::string GetString(std::string_view key, std::string_view fallback = "") const;
  double GetFloat(std::string_view key, double fallback = 0) const;
  long long GetInt(std::string_view key, long long fallback = 0) const;
  bool GetBool(std::string_view key, bool fallback = false) const;
  bool HasKey(std::string_view key) const;
  /// The values in use, as JSON text.
  std::string ConfigJson() const;
  ConfigOrigin Origin() const { return origin_; }

 private:
  struct Values;
  using OnAnswer = std::function<void(const RemoteAnswer&)>;
  /// Sends a request on the worker thread (in a replay: waits for its answer); a fetch names its
  /// environment, whose disk cache the worker keeps. `onMain` takes the answer on the main thread.
  void Request(std::string method, std::string path, std::string token, std::optional<std::string> cacheEnvironment,
               OnAnswer onMain);
  void Arrive(const RemoteAnswer& answer, const OnAnswer& onMain);
  void Post(std::function<void()> request);
  void Deliver(std::function<void()> onMain);
  void RunWorker();
  void Complete(FetchResponse response, std::string document);

  engine::World& world_;
  RemoteConfigOptions options_;
  bool initialized_ = false;
  std::string playerId_, token_;
  std::string environment_{kDefaultEnvironment};
  std::unique_ptr<Values> values_;
  ConfigOrigin origin_ = ConfigOrigin::Default;
  std::map<std::uint64_t, std::function<void(const FetchResponse&)>> listeners_;
  std::uint64_t nextListener_ = 0;
  std::map<std::string, std::string> memoryCache_;  // environment -> document
  std::shared_ptr<bool> alive_;                     // false once destroyed: results still queued are dropped
  std::uint64_t requests_ = 0;
  std::map<std::uint64_t, OnAnswer> waiting_;  // replay: requests waiting for their answer
  RemoteAnswerListener* answerListener_ = nullptr;
  bool replaying_ = false;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  bool running_ = false;  // the worker runs a request
  std::deque<std::function<void()>> jobs_;
  bool stop_ = false;
  std::thread worker_;
};

/// The store page of an app: `storeAddress` + "/store/apps/details?id=" + the identifier
/// (URL-encoded). Used for the update popup and the rate-us dialog.
std::string StorePageUrl(std::string_view storeAddress, std::string_view appIdentifier);

}  // namespace services
