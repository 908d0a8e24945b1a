#pragma once
// Analytics of one device: events by name with parameters.
//
//   auto& analytics = world.system<services::Analytics>();
//   analytics.LogEvent("Level_Complete", {{"kills", 3}, {"mode", "coop"}});
//   analytics.Logged("Level_Complete");       // what the scenario language's `expect event` reads
//
// Every event is kept in memory (Events(), since the start or the last ClearEvents()). A world
// starts in memory only: nothing touches the disk or the network until Configure() names a
// folder or an upload address (the game's own executable does; tests and the scenario runner's
// devices never do).
//
// On disk each event is one JSON line (JSON Lines) in `<folder>/events.jsonl`:
//   {"time":"2024-05-01T12:00:00.125Z","event":"Level_Complete","parameters":{"kills":3,
//    "mode":"coop"},"session":"3f2a...","app_version":"1.0.0"}
// When the file would grow past `maxFileBytes` it is renamed events.1.jsonl (older ones move up
// to events.N.jsonl; beyond `keepFiles` they are deleted) and a new one begins.
//
// With an upload address, events are also POSTed in batches (one JSON line each, content type
// application/x-ndjson). A failed upload is retried after a back-off that doubles from
// `retryDelay` up to `maxRetryDelay`; an answer 4xx other than 408 and 429 drops the batch
// (retrying cannot help). Writing and uploading happen on a background thread: LogEvent never
// waits for the disk or the network, so neither blocks a frame. Lines still waiting for upload
// when the world shuts down stay in the files only. The background thread's troubles are
// written to the world's log at the start of the next frame.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "engine/core/World.h"

namespace services {

/// A parameter's value: bool, whole number, number or text.
using AnalyticsValue = std::variant<bool, std::int64_t, double, std::string>;

struct AnalyticsParam {
  std::string name;
  AnalyticsValue value;
  AnalyticsParam(std::string n, bool v) : name(std::move(n)), value(v) {}
  AnalyticsParam(std::string n, int v) : name(std::move(n)), value(std::int64_t{v}) {}
  AnalyticsParam(std::string n, std::int64_t v) : name(std::move(n)), value(v) {}
  AnalyticsParam(std::string n, double v) : name(std::move(n)), value(v) {}
  AnalyticsParam(std::string n, std::string v) : name(std::move(n)), value(std::move(v)) {}
  AnalyticsParam(std::string n, const char* v) : name(std::move(n)), value(std::string(v)) {}
};
using AnalyticsParams = std::vector<AnalyticsParam>;

struct AnalyticsEvent {
  /// Wall-clock time, seconds since 1970 (UTC).
  double time = 0;
  /// The world's frame and game time when it was logged.
  int frame = 0;
  double gameTime = 0;
  std::string name;
  AnalyticsParams parameters;
};

struct AnalyticsOptions {
  /// Folder of the JSON Lines files; empty: nothing is written.
  std::string folder;
  std::size_t maxFileBytes = 1024 * 1024;
  int keepFiles = 5;
  /// "http://host:port/path" (or https) to POST batches to; empty: no upload.
  std::string uploadUrl;
  int maxBatch = 200;
  double uploadInterval = 5;
  double retryDelay = 1;
  double maxRetryDelay = 300;
  double timeoutSeconds = 5;
  /// Lines waiting for upload beyond this are dropped, oldest first (counted in stats).
  std::size_t maxPendingUploads = 10000;
  /// The wall clock (seconds since 1970); tests give their own.
  std::function<double()> clock;
};

class Analytics : public engine::WorldSystem {
 public:
  /// Event names are 1..kMaxNameLength bytes; longer or empty ones are refused with a warning.
  static constexpr std::size_t kMaxNameLength = 100;

  explicit Analytics(engine::World& world);
  ~Analytics() override;
  Analytics(const Analytics&) = delete;
  Analytics& operator=(const Analytics&) = delete;

  /// Where events go from now on (call it once at start-up, on the main thread).
  void Configure(AnalyticsOptions options);
  const AnalyticsOptions& options() const { return options_; }

  /// Logs an event (main thread).
  void LogEvent(std::string_view name, AnalyticsParams parameters = {});

  /// Events logged since the start or the last ClearEvents(), oldest first.
  const std::vector<AnalyticsEvent>& Events() const { return events_; }
  bool Logged(std::string_view name) const;
  int Count(std::string_view name) const;
  /// Forgets the events seen so far (the scenario language's `clear-log`); files and uploads
  /// are not touched.
  void ClearEvents() { events_.clear(); }

  /// This run's session: 32 hex digits, new for every world.
  const std::string& SessionId() const { return session_; }
  const std::string& AppVersion() const;

  /// The event as its JSON line (without the newline).
  std::string FormatLine(const AnalyticsEvent& event) const;

  /// Waits until every event logged so far is written to disk (and, with an upload address,
  /// uploaded or given up on for now). False when `timeoutSeconds` passed first.
  bool Flush(double timeoutSeconds = 10);

  struct Stats {
    std::uint64_t logged = 0, written = 0, rotations = 0, uploaded = 0, uploadFailures = 0, droppedUploads = 0,
                  writeErrors = 0;
    /// The back-off before the next upload attempt (0 while uploads succeed).
    double retryDelay = 0;
  };
  Stats stats() const;

 private:
  void StartThread();
  void StopThread();
  void Run();
  void WriteLines(const std::vector<std::string>& lines);
  bool Rotate();
  void Upload(double now);
  void Report(std::string text);
  double WallNow() const;

  engine::World& world_;
  std::uint64_t hook_ = 0;
  AnalyticsOptions options_;
  std::string session_;
  std::vector<AnalyticsEvent> events_;

  // Shared with the background thread.
  mutable std::mutex mutex_;
  std::condition_variable wake_, idle_;
  std::vector<std::string> toWrite_;
  std::deque<std::string> toUpload_;
  std::uint64_t uploadBase_ = 0;  // sequence number of toUpload_.front()
  std::vector<std::string> reports_;
  std::uint64_t queued_ = 0, done_ = 0;  // lines handed over / written
  std::uint64_t uploadAttempts_ = 0;
  bool uploading_ = false;
  bool failing_ = false;
  bool stop_ = false;
  double nextUpload_ = 0;  // steady-clock seconds
  double retryDelay_ = 0;
  Stats stats_;
  std::thread thread_;

  // Background thread only.
  std::size_t fileBytes_ = 0;
  bool fileSizeKnown_ = false;
};

}  // namespace services
