#pragma once
// The debug log of a world (one per device). Lines are plain text with a level. The log can be
// switched off for the whole game (as a release build does); switched off, it drops lines.
// Sinks: the console (stderr, through spdlog, prefixed with the device name) and an in-memory
// capture that tests read.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>

namespace engine {

enum class LogLevel { Debug = 0, Info = 1, Warning = 2, Error = 3 };

struct LogLine {
  LogLevel level;
  std::string text;
};

class DebugLog {
 public:
  explicit DebugLog(std::string device = "device");

  bool logEnabled = true;
  /// Lines below this level are dropped.
  LogLevel minimumLevel = LogLevel::Debug;
  bool consoleEnabled = false;
  bool captureEnabled = true;

  void Write(LogLevel level, std::string_view text);
  const std::vector<LogLine>& captured() const { return captured_; }
  void ClearCaptured() { captured_.clear(); }
  bool Contains(std::string_view exactLine) const;
  bool ContainsText(std::string_view part) const;
  const std::string& device() const { return device_; }

 private:
  std::string device_;
  std::vector<LogLine> captured_;
};

/// The current world's log, with the usual game-side entry points.
struct Debug {
  static DebugLog& log();
  static void Log(std::string_view text) { log().Write(LogLevel::Info, text); }
  static void LogWarning(std::string_view text) { log().Write(LogLevel::Warning, text); }
  static void LogError(std::string_view text) { log().Write(LogLevel::Error, text); }
  template <class... A>
  static void Logf(fmt::format_string<A...> f, A&&... a) {
    Log(fmt::format(f, std::forward<A>(a)...));
  }
  template <class... A>
  static void LogWarningf(fmt::format_string<A...> f, A&&... a) {
    LogWarning(fmt::format(f, std::forward<A>(a)...));
  }
  template <class... A>
  static void LogErrorf(fmt::format_string<A...> f, A&&... a) {
    LogError(fmt::format(f, std::forward<A>(a)...));
  }
};

/// Sets the level of the process's console logger from a name ("debug", "info", "warning",
/// "error", "off"); false for an unknown name.
bool SetConsoleLevel(std::string_view name);

}  // namespace engine
