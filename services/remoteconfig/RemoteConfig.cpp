/*
 * Fetches settings over HTTP and answers typed lookups from them. Request numbers each call and
 * queues it for one worker thread, which sends it, updates the disk cache for a fetch, and hands
 * the result to the world's dispatcher. Arrive then runs on the main thread, telling the recorder
 * first and the caller's callback second. In a replay the worker is bypassed and Answer feeds
 * Arrive directly. The mutex guards just the job queue and its flags; values, sign-in state and
 * listeners belong to the main thread, so worker code must not touch them.
 */
#include "services/remoteconfig/RemoteConfig.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

#include <fmt/core.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "services/HttpUrl.h"

namespace services {

namespace fs = std::filesystem;
using nlohmann::json;

const char* ConfigOriginName(ConfigOrigin origin) {
  switch (origin) {
    case ConfigOrigin::Remote: return "remote";
    case ConfigOrigin::Cached: return "cached";
    case ConfigOrigin::Default: return "default";
  }
  return "?";
}

std::string StorePageUrl(std::string_view storeAddress, std::string_view appIdentifier) {
  while (!storeAddress.empty() && storeAddress.back() == '/') storeAddress.remove_suffix(1);
  std::string out = std::string(storeAddress) + "/store/apps/details?id=";
  // The unsigned type keeps bytes above 127 valid for isalnum and two hex digits long when
  // escaped.
  for (unsigned char c : appIdentifier) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

struct RemoteConfig::Values {
  json defaults = json::object();
  json remote = json::object();

  // Fetched values shadow defaults by key, whatever their type. With default 3 and fetched "3",
  // GetFloat finds the text and returns its fallback, not the default. The pointer is good until
  // either document changes.
  const json* Find(std::string_view key) const {
    const std::string k(key);
    if (auto it = remote.find(k); it != remote.end()) return &*it;
    if (auto it = defaults.find(k); it != defaults.end()) return &*it;
    return nullptr;
  }
};

namespace {

struct HttpAnswer {
  int status = 0;  // 0: no answer
  std::string body;
  std::string error;
};

// The name is put unescaped into a query string and also becomes a file name, which is why the
// character set is narrow and the two directory names are excluded.
bool ValidEnvironment(std::string_view name) {
  return !name.empty() && name.size() <= 64 &&
         std::all_of(name.begin(), name.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_' || c == '.'; }) &&
         name != "." && name != "..";
}

// Runs on the worker with its own copy of the options. On failure error is filled in; status stays
// 0 unless an HTTP answer was received in full and within the size limit.
HttpAnswer Send(const RemoteConfigOptions& o, const std::string& method, const std::string& path,
                const std::string& token) {
  HttpAnswer a;
  const auto url = ParseHttpUrl(o.serverUrl);
  if (!url) {
    a.error = o.serverUrl.empty() ? "no remote configuration server is configured"
                                  : fmt::format("\"{}\" is not an http:// or https:// address", o.serverUrl);
    return a;
  }
  // A base path of "/api/" becomes "/api", so adding "/v1/status" does not double the slash.
  std::string base = url->path;
  while (!base.empty() && base.back() == '/') base.pop_back();
  httplib::Client client(url->origin);
  // Fractions of a second survive the conversion: 0.25 becomes 250000 microseconds. The limit
  // applies to connecting, reading and writing separately, so a whole request may last longer.
  const auto timeout = std::chrono::microseconds(static_cast<std::int64_t>(o.timeoutSeconds * 1e6));
  client.set_connection_timeout(timeout);
  client.set_read_timeout(timeout);
  client.set_write_timeout(timeout);
  httplib::Headers headers;
  if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
  bool tooLarge = false;
  httplib::Result res = method == "POST" ? client.Post(base + path, headers, "{}", "application/json")
                                         : client.Get(base + path, headers, [&](const char* data, std::size_t len) {
                                             a.body.append(data, len);
                                             tooLarge = a.body.size() > o.maxDocumentBytes;
                                             return !tooLarge;
                                           });
  // Checked before the transport error, because a cancelled transfer also reports one and would
  // hide the real reason. A POST body is measured here, after it has arrived.
  if (tooLarge || (res && res->body.size() > o.maxDocumentBytes)) {
    a.error = fmt::format("the answer is larger than {} bytes", o.maxDocumentBytes);
    return a;
  }
  if (!res) {
    a.error = httplib::to_string(res.error());
    return a;
  }
  a.status = res->status;
  if (method == "POST") a.body = res->body;
  if (a.status != 200) a.error = fmt::format("HTTP {}", a.status);
  return a;
}

std::optional<json> ParseObject(const std::string& text) {
  // With exceptions off, broken text parses to a discarded value, which is not an object either,
  // so one test covers both cases.
  json j = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return std::nullopt;
  return j;
}

fs::path CacheFile(const std::string& folder, const std::string& environment) {
  return fs::path(folder) / (environment + ".json");
}

// The settings document of a fetch's answer, when it is one.
std::optional<std::string> ConfigsOf(const RemoteAnswer& a) {
  if (a.status != 200) return std::nullopt;
  auto j = ParseObject(a.body);
  if (!j || !j->contains("configs") || !(*j)["configs"].is_object()) return std::nullopt;
  return (*j)["configs"].dump();
}

// The worker's part of a fetch: a document that came is cached on disk; when none came, the
// cached one is read.
void KeepCache(const RemoteConfigOptions& o, const std::string& environment, RemoteAnswer& a) {
  if (o.cacheFolder.empty()) return;
  const fs::path file = CacheFile(o.cacheFolder, environment);
  std::error_code ec;
  if (std::optional<std::string> document = ConfigsOf(a)) {
    // Written whole, then renamed over the old one: a crash never leaves half a cache.
    fs::create_directories(o.cacheFolder, ec);
    const fs::path tmp = file.string() + ".tmp";
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out << *document;
      if (!out) a.cacheError = fmt::format("cannot write {}", tmp.string());
    }
    // The stream has been closed by the end of its block, so the rename moves a finished file.
    // After a write error the old cache stays in place.
    if (a.cacheError.empty()) fs::rename(tmp, file, ec);
    if (ec) a.cacheError = fmt::format("cannot write {}: {}", file.string(), ec.message());
  } else if (fs::exists(file, ec)) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // Text that is not a JSON object is left out, and the fetch then falls back as if no file
    // existed.
    if (ParseObject(text.str())) a.cached = text.str();
  }
}

}  // namespace

RemoteConfig::RemoteConfig(engine::World& world)
    : world_(world), values_(std::make_unique<Values>()), alive_(std::make_shared<bool>(true)) {}

// Runs on the main thread. Lowering the flag disarms results already in the dispatcher, and
// clearing the queue drops unsent requests. The join waits for a request in progress, since that
// job uses this object.
RemoteConfig::~RemoteConfig() {
  *alive_ = false;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    jobs_.clear();
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void RemoteConfig::Configure(RemoteConfigOptions options) { options_ = std::move(options); }

void RemoteConfig::Post(std::function<void()> request) {
  std::lock_guard lock(mutex_);
  // The thread starts with the first request, so a device that makes none has no worker.
  if (!worker_.joinable()) worker_ = std::thread([this] { RunWorker(); });
  jobs_.push_back(std::move(request));
  wake_.notify_one();
}

void RemoteConfig::Deliver(std::function<void()> onMain) {
  // The lambda shares ownership of the flag, so it can still be read after this object is gone.
  world_.dispatcher().Enqueue([alive = alive_, fn = std::move(onMain)] {
    if (*alive) fn();
  });
}

void RemoteConfig::RunWorker() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
    if (stop_) return;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    // Marks the time when the queue may be empty but a request is still in progress; WaitIdle
    // needs both conditions. The lock is released during the job so the main thread can keep
    // posting.
    running_ = true;
    lock.unlock();
    job();
    // Destroys the captured callbacks before the lock is taken again, so their destructors do not
    // run under it.
    job = nullptr;
    lock.lock();
    running_ = false;
    // The job has queued its result by now, so a waiter that wakes can count on the dispatcher
    // having it.
    if (jobs_.empty()) idle_.notify_all();
  }
}

bool RemoteConfig::WaitIdle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, timeout, [this] { return stop_ || (jobs_.empty() && !running_); });
}

void RemoteConfig::Request(std::string method, std::string path, std::string token,
                           std::optional<std::string> cacheEnvironment, OnAnswer onMain) {
  // Counted in a replay too, so the same order of calls gives the numbers the recording used.
  const std::uint64_t number = ++requests_;
  if (replaying_) {
    waiting_[number] = std::move(onMain);
    return;
  }
  // The options are copied here, on the main thread; a later Configure affects new requests and
  // not those already queued.
  Post([this, number, o = options_, method = std::move(method), path = std::move(path), token = std::move(token),
        cacheEnvironment = std::move(cacheEnvironment), onMain = std::move(onMain)] {
    HttpAnswer h = Send(o, method, path, token);
    RemoteAnswer a{number, h.status, std::move(h.body), std::move(h.error), {}, {}};
    if (cacheEnvironment) KeepCache(o, *cacheEnvironment, a);
    Deliver([this, a = std::move(a), onMain] { Arrive(a, onMain); });
  });
}

void RemoteConfig::Arrive(const RemoteAnswer& answer, const OnAnswer& onMain) {
  if (answerListener_) answerListener_->OnRemoteAnswer(answer);
  onMain(answer);
}

bool RemoteConfig::Answer(const RemoteAnswer& answer) {
  auto it = waiting_.find(answer.request);
  if (it == waiting_.end()) return false;
  // Taken out of the map before it runs, as the callback may make another request and change the
  // map. A second answer with this number returns false.
  const OnAnswer onMain = std::move(it->second);
  waiting_.erase(it);
  Arrive(answer, onMain);
  return true;
}

void RemoteConfig::InitializeAsync(std::function<void(const RemoteResult&)> done) {
  Request("GET", "/v1/status", "", std::nullopt, [this, done = std::move(done)](const RemoteAnswer& a) {
    RemoteResult r;
    if (a.status == 200) {
      auto j = ParseObject(a.body);
      r.ok = j && j->value("status", "") == "ok";
      if (!r.ok) r.error = "the service's status is not \"ok\"";
    } else {
      r.error = a.error;
    }
    // Set on success and not cleared on failure, so a later failed check leaves the service
    // initialized.
    if (r.ok) initialized_ = true;
    if (done) done(r);
  });
}

void RemoteConfig::SignInAnonymouslyAsync(std::function<void(const RemoteResult&)> done) {
  Request("POST", "/v1/auth/anonymous", "", std::nullopt, [this, done = std::move(done)](const RemoteAnswer& a) {
    RemoteResult r;
    std::string player, token;
    if (a.status == 200) {
      auto j = ParseObject(a.body);
      // Gives empty text for a missing or non-string member, which the check below then refuses.
      auto text = [&](const char* key) {
        return j && j->contains(key) && (*j)[key].is_string() ? (*j)[key].get<std::string>() : std::string();
      };
      player = text("playerId");
      token = text("token");
      // A token goes into a header: printable ASCII only.
      const bool clean = std::all_of(token.begin(), token.end(), [](unsigned char c) { return c > 32 && c < 127; });
      r.ok = !player.empty() && !token.empty() && token.size() <= 512 && clean;
      if (!r.ok) r.error = "the sign-in answer has no usable player id and token";
    } else {
      r.error = a.error;
    }
    // A failed sign-in keeps the previous player and token.
    if (r.ok) {
      playerId_ = player;
      token_ = token;
    }
    if (done) done(r);
  });
}

void RemoteConfig::SignOut() {
  playerId_.clear();
  token_.clear();
}

void RemoteConfig::SetEnvironmentId(std::string environment) {
  if (!ValidEnvironment(environment)) {
    world_.log().Write(
        engine::LogLevel::Error,
        fmt::format("remote config: environment \"{}\" refused (1 to 64 letters, digits, '-', '_' or '.')",
                    environment));
    return;
  }
  environment_ = std::move(environment);
}

void RemoteConfig::SetDefault(const std::string& key, std::string value) { values_->defaults[key] = std::move(value); }
void RemoteConfig::SetDefault(const std::string& key, double value) { values_->defaults[key] = value; }
void RemoteConfig::SetDefault(const std::string& key, bool value) { values_->defaults[key] = value; }

std::uint64_t RemoteConfig::AddFetchCompletedListener(std::function<void(const FetchResponse&)> listener) {
  listeners_[++nextListener_] = std::move(listener);
  return nextListener_;
}

void RemoteConfig::RemoveFetchCompletedListener(std::uint64_t token) { listeners_.erase(token); }

void RemoteConfig::FetchConfigs() {
  // Environment and token are fixed at the time of the call, so changing either while the fetch is
  // under way does not relabel its answer.
  const std::string env = environment_, token = token_;
  Request("GET", "/v1/config?environment=" + env, token, env, [this, env, token](const RemoteAnswer& a) {
    FetchResponse f;
    f.environment = env;
    std::string document;
    if (std::optional<std::string> configs = ConfigsOf(a)) {
      f.origin = ConfigOrigin::Remote;
      document = std::move(*configs);
    } else {
      f.error = a.status == 200 ? "the answer is not a configuration document" : a.error;
    }
    // A refused token is dropped, so IsSignedIn() turns false before the listeners run.
    if (a.status == 401 && !token.empty()) SignOut();
    if (!a.cacheError.empty()) world_.log().Write(engine::LogLevel::Warning, "remote config: " + a.cacheError);
    Complete(f, f.origin == ConfigOrigin::Remote ? document : a.cached);
  });
}

// Picks the document in order: the server's, this run's memory copy, the disk copy, then none. The
// text passed in must be empty or a JSON object, because it is parsed and dereferenced without a
// check.
void RemoteConfig::Complete(FetchResponse f, std::string document) {
  if (f.origin == ConfigOrigin::Remote) {
    memoryCache_[f.environment] = document;
  } else if (auto it = memoryCache_.find(f.environment); it != memoryCache_.end()) {
    document = it->second;  // this run's own copy is the newest
    f.origin = ConfigOrigin::Cached;
  } else if (!document.empty()) {
    f.origin = ConfigOrigin::Cached;
  }
  // The fetched layer is replaced whole, not merged: a key absent from the new document goes back
  // to its default.
  values_->remote = f.origin == ConfigOrigin::Default ? json::object() : *ParseObject(document);
  f.configJson = values_->remote.dump();
  origin_ = f.origin;
  // A listener may add or remove listeners.
  auto listeners = listeners_;
  // Walks the copy but looks each token up in the live map, so a listener removed by an earlier
  // one is skipped and a newly added one waits for the next fetch.
  for (auto& [token, fn] : listeners)
    if (listeners_.count(token) && fn) fn(f);
}

std::string RemoteConfig::GetString(std::string_view key, std::string_view fallback) const {
  const json* v = values_->Find(key);
  if (!v) return std::string(fallback);
  if (v->is_string()) return v->get<std::string>();
  return v->dump();
}

double RemoteConfig::GetFloat(std::string_view key, double fallback) const {
  const json* v = values_->Find(key);
  return v && v->is_number() ? v->get<double>() : fallback;
}

long long RemoteConfig::GetInt(std::string_view key, long long fallback) const {
  const json* v = values_->Find(key);
  if (!v || !v->is_number()) return fallback;
  if (v->is_number_integer()) return v->get<long long>();
  const double d = v->get<double>();
  // The bounds lie just inside the 64-bit range, since converting a double beyond it is undefined;
  // NaN fails both comparisons. In range the fraction is cut: 2.9 gives 2.
  return d > -9.2e18 && d < 9.2e18 ? static_cast<long long>(d) : fallback;
}

bool RemoteConfig::GetBool(std::string_view key, bool fallback) const {
  const json* v = values_->Find(key);
  return v && v->is_boolean() ? v->get<bool>() : fallback;
}

bool RemoteConfig::HasKey(std::string_view key) const { return values_->Find(key) != nullptr; }

// Overlays fetched values on a copy of the defaults, matching the precedence in Find.
std::string RemoteConfig::ConfigJson() const {
  json all = values_->defaults;
  for (auto& [k, v] : values_->remote.items()) all[k] = v;
  return all.dump();
}

}  // namespace services
