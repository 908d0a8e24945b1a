/*
 * Filters each line by the log's own switches, then sends it to the capture, the console or both.
 * The spdlog logger is shared by the whole process, so lines carry the device name to tell logs
 * apart.
 */
#include "engine/core/Log.h"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace engine {

namespace {
std::shared_ptr<spdlog::logger> console() {
  // The static is built on first use, so the logger is registered under its name once.
  static std::shared_ptr<spdlog::logger> logger = [] {
    auto l = spdlog::stderr_color_mt("hunt");
    l->set_pattern("%Y-%m-%dT%H:%M:%S.%e %^%l%$ %v");
    l->set_level(spdlog::level::debug);
    return l;
  }();
  return logger;
}
spdlog::level::level_enum toSpd(LogLevel l) {
  switch (l) {
    case LogLevel::Debug: return spdlog::level::debug;
    case LogLevel::Info: return spdlog::level::info;
    case LogLevel::Warning: return spdlog::level::warn;
    default: return spdlog::level::err;
  }
}
}  // namespace

DebugLog::DebugLog(std::string device) : device_(std::move(device)) {}

void DebugLog::Write(LogLevel level, std::string_view text) {
  if (!logEnabled || level < minimumLevel) return;
  if (captureEnabled) captured_.push_back({level, std::string(text)});
  if (consoleEnabled) console()->log(toSpd(level), "[{}] {}", device_, text);
}

bool DebugLog::Contains(std::string_view exactLine) const {
  for (auto& l : captured_)
    if (l.text == exactLine) return true;
  return false;
}

bool DebugLog::ContainsText(std::string_view part) const {
  for (auto& l : captured_)
    if (l.text.find(part) != std::string::npos) return true;
  return false;
}

bool SetConsoleLevel(std::string_view name) {
  auto lvl = spdlog::level::from_str(std::string(name == "warning" ? "warn" : name));
  // from_str answers off for a name it doesn't know, so off is accepted only when it was asked for
  // by name.
  if (lvl == spdlog::level::off && name != "off") return false;
  console()->set_level(lvl);
  return true;
}

}  // namespace engine
