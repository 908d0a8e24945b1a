/*
 * Records named events in memory and, when a folder or an upload address is configured, passes
 * them as JSON lines to one background thread. LogEvent fills two queues, one for the file and one
 * for the upload. Run drains them through WriteLines, which appends and rotates, and Upload, which
 * posts batches and backs off on failure. The queues, counters and reports are shared under
 * mutex_, while options_ changes only while the thread is stopped. The thread's messages wait in
 * reports_ until the frame-start hook logs them.
 */
#include "services/analytics/Analytics.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <random>
#include <system_error>

#include <fmt/core.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "services/HttpUrl.h"

namespace services {

namespace fs = std::filesystem;

namespace {

double SystemNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Upload scheduling uses the steady clock, so a change of the system time can neither stall nor
// hurry a retry. Event times use the system clock instead.
double SteadyNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Four 32-bit draws of eight hex digits each give an id of 32 characters.
std::string NewSessionId() {
  std::random_device rd;
  std::string out;
  for (int i = 0; i < 4; ++i) out += fmt::format("{:08x}", static_cast<std::uint32_t>(rd()));
  return out;
}

// RFC 3339 in UTC with milliseconds: 2024-05-01T12:00:00.125Z.
std::string FormatTime(double seconds) {
  // A time that is not finite or lies before 1970 is written as the epoch, since converting it to
  // time_t could be undefined or give a negative millisecond part.
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  auto whole = static_cast<std::time_t>(seconds);
  int ms = static_cast<int>(std::lround((seconds - static_cast<double>(whole)) * 1000));
  // Rounding can reach a full second: 1.9996 gives whole = 1 and ms = 1000, which becomes 2 s and
  // 0 ms.
  if (ms >= 1000) {
    ++whole;
    ms -= 1000;
  }
  std::tm tm{};
  gmtime_r(&whole, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
}

}  // namespace

Analytics::Analytics(engine::World& world) : world_(world), session_(NewSessionId()) {
  hook_ = world_.AddHook(engine::Phase::FrameStart, [this] {
    std::vector<std::string> reports;
    {
      std::lock_guard lock(mutex_);
      // Swapping keeps the lock short; the log is written after it is released.
      reports.swap(reports_);
    }
    for (const std::string& r : reports) world_.log().Write(engine::LogLevel::Warning, r);
  });
}

Analytics::~Analytics() {
  // The hook captures this, so it must be gone before the members are destroyed.
  world_.RemoveHook(hook_);
  StopThread();
}

double Analytics::WallNow() const { return options_.clock ? options_.clock() : SystemNow(); }

const std::string& Analytics::AppVersion() const { return world_.application().version; }

// The old thread is joined first because it reads options_ without the lock in WriteLines. Lines
// it had not yet uploaded stay in toUpload_ and go out under the new options if these have an
// address.
void Analytics::Configure(AnalyticsOptions options) {
  StopThread();
  options_ = std::move(options);
  options_.keepFiles = std::max(0, options_.keepFiles);
  // A batch of 0 would post an empty body and remove nothing from the queue.
  options_.maxBatch = std::max(1, options_.maxBatch);
  if (!options_.uploadUrl.empty() && !ParseHttpUrl(options_.uploadUrl)) {
    world_.log().Write(
        engine::LogLevel::Error,
        fmt::format("analytics: \"{}\" is not an http:// or https:// address; no upload", options_.uploadUrl));
    // Upload dereferences the parsed address unchecked, so one that does not parse must never
    // reach the thread.
    options_.uploadUrl.clear();
  }
  if (!options_.folder.empty() || !options_.uploadUrl.empty()) StartThread();
}

void Analytics::LogEvent(std::string_view name, AnalyticsParams parameters) {
  if (name.empty() || name.size() > kMaxNameLength) {
    world_.log().Write(
        engine::LogLevel::Warning,
        fmt::format("analytics: event name of {} bytes refused (1 to {} allowed)", name.size(), kMaxNameLength));
    return;
  }
  AnalyticsEvent e;
  e.time = WallNow();
  e.frame = world_.time().frameCount;
  e.gameTime = world_.time().time;
  e.name = std::string(name);
  e.parameters = std::move(parameters);
  // The event is kept in memory even when no thread runs, so Logged and Count work without a
  // folder or address.
  events_.push_back(e);
  std::lock_guard lock(mutex_);
  stats_.logged++;
  if (!thread_.joinable()) return;
  std::string line = FormatLine(e);
  if (!options_.folder.empty()) {
    toWrite_.push_back(line);
    // Counts file lines only; Flush compares it with done_ to learn whether everything queued so
    // far was handled.
    ++queued_;
  }
  if (!options_.uploadUrl.empty()) {
    toUpload_.push_back(std::move(line));
    // Over the cap the oldest lines go first. uploadBase_ advances with each line taken from the
    // front, which lets a running Upload see how much of its batch was dropped.
    while (toUpload_.size() > options_.maxPendingUploads) {
      toUpload_.pop_front();
      ++uploadBase_;
      stats_.droppedUploads++;
    }
  }
  wake_.notify_one();
}

bool Analytics::Logged(std::string_view name) const {
  return std::any_of(events_.begin(), events_.end(), [&](const AnalyticsEvent& e) { return e.name == name; });
}

int Analytics::Count(std::string_view name) const {
  return static_cast<int>(
      std::count_if(events_.begin(), events_.end(), [&](const AnalyticsEvent& e) { return e.name == name; }));
}

std::string Analytics::FormatLine(const AnalyticsEvent& e) const {
  nlohmann::ordered_json params = nlohmann::ordered_json::object();
  // Parameters are keyed by name, so a repeated name keeps only its last value.
  for (const AnalyticsParam& p : e.parameters) std::visit([&](const auto& v) { params[p.name] = v; }, p.value);
  nlohmann::ordered_json j;
  j["time"] = FormatTime(e.time);
  j["event"] = e.name;
  j["parameters"] = std::move(params);
  j["session"] = session_;
  j["app_version"] = AppVersion();
  // Bytes that are not UTF-8 become U+FFFD instead of failing the whole line.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Analytics::Stats Analytics::stats() const {
  std::lock_guard lock(mutex_);
  Stats s = stats_;
  s.retryDelay = retryDelay_;
  return s;
}

// Waits until the file lines queued before the call are handled and, with uploads on, the queue is
// empty or one more attempt has ended. A failed attempt counts too, so true does not mean the
// server accepted anything; false means the time ran out.
bool Analytics::Flush(double timeoutSeconds) {
  std::unique_lock lock(mutex_);
  if (!thread_.joinable()) return true;
  const std::uint64_t target = queued_;
  const std::uint64_t attempts = uploadAttempts_;
  nextUpload_ = 0;  // try an upload now rather than at the next interval
  wake_.notify_one();
  return idle_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), [&] {
    const bool written = done_ >= target;
    const bool uploaded = options_.uploadUrl.empty() || toUpload_.empty() || uploadAttempts_ > attempts;
    return written && uploaded && !uploading_;
  });
}

// ---- the background thread

void Analytics::StartThread() {
  std::lock_guard lock(mutex_);
  stop_ = false;
  nextUpload_ = 0;
  retryDelay_ = 0;
  // The folder may have changed, so WriteLines must measure the file again.
  fileSizeKnown_ = false;
  thread_ = std::thread([this] { Run(); });
}

void Analytics::StopThread() {
  {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) return;
    stop_ = true;
  }
  wake_.notify_all();
  // Joined without the lock, because Run needs it to finish. This can last as long as a request in
  // progress.
  thread_.join();
}

// The caller must hold mutex_.
void Analytics::Report(std::string text) { reports_.push_back(std::move(text)); }

void Analytics::Run() {
  std::unique_lock lock(mutex_);
  if (!options_.folder.empty()) {
    std::error_code ec;
    fs::create_directories(options_.folder, ec);
    if (ec) Report(fmt::format("analytics: cannot create {}: {}", options_.folder, ec.message()));
  }
  for (;;) {
    const bool uploads = !options_.uploadUrl.empty();
    auto ready = [&] {
      return stop_ || !toWrite_.empty() || (uploads && !toUpload_.empty() && SteadyNow() >= nextUpload_);
    };
    if (uploads && !toUpload_.empty())
      wake_.wait_for(lock, std::chrono::duration<double>(std::max(0.0, nextUpload_ - SteadyNow())), ready);
    else
      wake_.wait(lock, ready);

    if (!toWrite_.empty()) {
      std::vector<std::string> lines;
      lines.swap(toWrite_);
      lock.unlock();
      WriteLines(lines);
      lock.lock();
      // Lines that failed to write count as well, otherwise Flush would wait for them until its
      // timeout.
      done_ += lines.size();
      idle_.notify_all();
    }
    // Checked after the write, so a stop still puts the queued lines in the file, but starts no
    // further upload.
    if (stop_) break;
    if (uploads && !toUpload_.empty() && SteadyNow() >= nextUpload_) Upload(SteadyNow());
  }
}

// Runs on the background thread without the lock, which is taken only at the end for the counters.
void Analytics::WriteLines(const std::vector<std::string>& lines) {
  if (options_.folder.empty()) return;
  const fs::path file = fs::path(options_.folder) / "events.jsonl";
  if (!fileSizeKnown_) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    fileBytes_ = ec ? 0 : static_cast<std::size_t>(size);
    fileSizeKnown_ = true;
  }
  std::FILE* f = nullptr;
  std::uint64_t written = 0, rotations = 0, errors = 0;
  for (const std::string& line : lines) {
    const std::size_t bytes = line.size() + 1;
    // With a limit of 1000, a file of 980 bytes and a line of 30 rotate first, as 1010 is over. An
    // empty file takes a line of any length, so an oversized line does not cause endless rotation.
    if (fileBytes_ > 0 && fileBytes_ + bytes > options_.maxFileBytes) {
      if (f) std::fclose(f);
      f = nullptr;
      if (Rotate()) ++rotations;
      fileBytes_ = 0;
    }
    if (!f) f = std::fopen(file.c_str(), "ab");
    if (!f || std::fwrite(line.data(), 1, line.size(), f) != line.size() || std::fputc('\n', f) == EOF) {
      ++errors;
      continue;
    }
    fileBytes_ += bytes;
    ++written;
  }
  if (f && std::fclose(f) != 0) ++errors;
  std::lock_guard lock(mutex_);
  stats_.written += written;
  stats_.rotations += rotations;
  if (errors) {
    stats_.writeErrors += errors;
    Report(fmt::format("analytics: {} event line(s) could not be written to {}", errors, file.string()));
  }
}

bool Analytics::Rotate() {
  const fs::path dir(options_.folder);
  auto name = [&](int k) { return dir / (k == 0 ? std::string("events.jsonl") : fmt::format("events.{}.jsonl", k)); };
  std::error_code ec;
  fs::remove(name(options_.keepFiles), ec);
  for (int k = options_.keepFiles - 1; k >= 0; --k) {
    if (fs::exists(name(k), ec)) fs::rename(name(k), name(k + 1), ec);
    if (ec) return false;
  }
  if (options_.keepFiles == 0) fs::remove(name(1), ec);
  return true;
}

void Analytics::Upload(double now) {
  // Called with the lock held; the request itself runs without it.
  const std::size_t n = std::min<std::size_t>(toUpload_.size(), static_cast<std::size_t>(options_.maxBatch));
  std::string body;
  for (std::size_t i = 0; i < n; ++i) {
    body += toUpload_[i];
    body += '\n';
  }
  const std::uint64_t firstSeq = uploadBase_;
  const HttpUrl url = *ParseHttpUrl(options_.uploadUrl);
  const double timeout = options_.timeoutSeconds;
  // Tells Flush that a request is in flight while the lock is released.
  uploading_ = true;
  mutex_.unlock();

  int status = 0;
  std::string error;
  {
    httplib::Client client(url.origin);
    client.set_connection_timeout(std::chrono::microseconds(static_cast<std::int64_t>(timeout * 1e6)));
    client.set_read_timeout(std::chrono::microseconds(static_cast<std::int64_t>(timeout * 1e6)));
    client.set_write_timeout(std::chrono::microseconds(static_cast<std::int64_t>(timeout * 1e6)));
    httplib::Headers headers{{"X-Session", session_}};
    if (auto res = client.Post(url.path, headers, body, "application/x-ndjson"))
      status = res->status;
    else
      error = httplib::to_string(res.error());
  }

  mutex_.lock();
  uploading_ = false;
  ++uploadAttempts_;
  // Lines dropped for the cap while the request ran were taken from the front of this batch.
  const std::uint64_t droppedMeanwhile = uploadBase_ - firstSeq;
  // If 3 lines of a batch of 50 were dropped meanwhile, only 47 are still at the front; removing
  // 50 would discard 3 that were never sent.
  const std::size_t sent = n > droppedMeanwhile ? n - static_cast<std::size_t>(droppedMeanwhile) : 0;
  const bool ok = status >= 200 && status < 300;
  // Sending the same batch again would not help after most 4xx answers, so it is dropped. 408
  // (timeout) and 429 (too many requests) are temporary and are retried.
  const bool refused = status >= 400 && status < 500 && status != 408 && status != 429;
  if (ok || refused) {
    for (std::size_t i = 0; i < sent && !toUpload_.empty(); ++i) {
      toUpload_.pop_front();
      ++uploadBase_;
    }
    retryDelay_ = 0;
    // A remaining backlog is due at once, batch after batch; the interval applies only when the
    // queue is empty.
    nextUpload_ = toUpload_.empty() ? now + options_.uploadInterval : now;
    if (ok) {
      stats_.uploaded += sent;
      if (failing_) Report("analytics: uploads work again");
      failing_ = false;
    } else {
      stats_.droppedUploads += sent;
      Report(fmt::format("analytics: the upload address refused {} event(s) with HTTP {}; dropped", sent, status));
    }
  } else {
    stats_.uploadFailures++;
    // The delay doubles per failure: from 5 s it goes to 10, 20 and so on up to maxRetryDelay. The
    // batch stays queued.
    retryDelay_ = retryDelay_ <= 0 ? options_.retryDelay : std::min(options_.maxRetryDelay, retryDelay_ * 2);
    nextUpload_ = now + retryDelay_;
    // One line when uploads start failing, not one per retry.
    if (!failing_)
      Report(fmt::format("analytics: upload failed ({}); retrying with back-off up to {} s",
                         status ? fmt::format("HTTP {}", status) : error, options_.maxRetryDelay));
    failing_ = true;
  }
  idle_.notify_all();
}

}  // namespace services
