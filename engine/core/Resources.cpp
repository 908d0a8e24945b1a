/*
 * Finds assets by name, first in memory and then as files under one assets folder. Load answers at
 * once; LoadAsync only queues a request, and ProcessPending later runs the same Load for it on its
 * caller's thread, so a large file holds up that call.
 */
#include "engine/core/Resources.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace engine {

namespace fs = std::filesystem;

namespace {
fs::path executableDir() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p.parent_path();
}

// Asset names are relative paths inside the assets folder; anything else is refused.
bool acceptableName(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return false;
  // Compares whole path parts, so "a/../b" is refused while "a..b" passes.
  for (const auto& part : fs::path(std::string(name)))
    if (part == ".." || part == ".") return false;
  return true;
}

std::optional<std::string> readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}
}  // namespace

std::string Resources::AssetsDirectory() {
  // Worked out once, on the first call; later changes to the environment variable have no effect.
  static const std::string dir = [] {
    std::vector<fs::path> candidates;
    if (const char* env = std::getenv("HUNT_ASSETS_DIR"); env && *env) candidates.emplace_back(env);
    fs::path exe = executableDir();
    if (!exe.empty()) {
      candidates.push_back(exe / ".." / "share" / "hunt" / "assets");
      fs::path up = exe;
      // For an executable in /p/build/bin this adds /p/build/bin/assets, /p/build/assets,
      // /p/assets and /assets.
      for (int i = 0; i < 4; ++i) {
        candidates.push_back(up / "assets");
        up = up.parent_path();
      }
    }
    candidates.emplace_back(HUNT_SOURCE_ASSETS_DIR);
    for (auto& c : candidates) {
      std::error_code ec;
      if (fs::is_directory(c, ec)) return fs::weakly_canonical(c, ec).string();
    }
    return std::string(HUNT_SOURCE_ASSETS_DIR);
  }();
  return dir;
}

void Resources::Register(std::string name, std::string contents) { registered_[std::move(name)] = std::move(contents); }

std::optional<std::string> Resources::Load(std::string_view name) {
  // Registered names are looked up before the name check, so they need not be acceptable paths.
  if (auto it = registered_.find(name); it != registered_.end()) return it->second;
  if (!acceptableName(name)) return std::nullopt;
  const fs::path base = fs::path(AssetsDirectory()) / std::string(name);
  for (const char* ext : {"", ".json", ".txt", ".toml", ".csv", ".pgm"}) {
    fs::path p = base;
    p += ext;
    std::error_code ec;
    // A file that cannot be opened does not end the search; the next extension is tried.
    if (fs::is_regular_file(p, ec))
      if (auto s = readFile(p)) return s;
  }
  return std::nullopt;
}

std::shared_ptr<ResourceRequest> Resources::LoadAsync(std::string_view name) {
  auto req = std::make_shared<ResourceRequest>();
  pending_.emplace_back(req, std::string(name));
  return req;
}

void Resources::ProcessPending() {
  if (pending_.empty()) return;
  // The queue is emptied before the loop, so a LoadAsync made while a request finishes waits for
  // the next call instead of disturbing the iteration.
  auto batch = std::move(pending_);
  pending_.clear();
  for (auto& [req, name] : batch) {
    req->asset = Load(name);
    req->Finish(req->asset ? AsyncStatus::Succeeded : AsyncStatus::Failed);
  }
}

}  // namespace engine
