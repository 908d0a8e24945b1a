#pragma once
// Headless devices of the game side by side in one process, with an optional in-process room
// server, stepped in lock-step: what `hunt scenario` and `hunt play --headless` run on.
//
// Every device is a world with an in-memory profile, a virtual clock of fixed steps (1/60 s by
// default) and a seeded random source, prepared for the game by the session's prepare function
// (scenes and templates registered). Its room client is set up for the session's server address
// with the device's name as nick name and the game configuration's version, whether or not the
// server has been started yet: until it is, connecting fails as an unreachable server would.
//
// One frame: the session clock advances one step; the server (when started) delivers what is
// due; then every device steps one frame, in the order they were added. Devices added later
// start their own clock at 0.
//
// A device's link can be cut (`CutLink`): its connection drops at once, as a network failure
// would, and every new connection attempt from it fails until the link is restored.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/World.h"

namespace net {
class LocalServer;
}

namespace frontend {

class HeadlessSession {
 public:
  /// Prepares a new device world for the game (runs with the world current).
  using Prepare = std::function<void(engine::World&)>;

  explicit HeadlessSession(Prepare prepare, double frameStep = 1.0 / 60.0);
  ~HeadlessSession();
  HeadlessSession(const HeadlessSession&) = delete;
  HeadlessSession& operator=(const HeadlessSession&) = delete;

  /// A new device; null when the name is taken. Without a seed, one derived from the name.
  engine::World* AddDevice(const std::string& name, std::optional<std::uint64_t> seed = std::nullopt);
  engine::World* FindDevice(std::string_view name) const;
  const std::vector<engine::World*>& Devices() const { return devices_; }

  /// Starts the in-process room server; false when it already runs.
  bool StartServer();
  net::LocalServer* Server() const { return server_.get(); }
  /// The address every device's client is set up with ("inproc:NAME").
  std::string ServerAddress() const;

  /// Cuts (or restores) the device's link to the server.
  void CutLink(engine::World& device, bool cut);
  bool LinkCut(const engine::World& device) const;

  void Frame();
  void Frames(long count);
  /// Frames until `seconds` have passed on the session clock.
  void Advance(double seconds);
  /// Frames until `condition` holds (checked before each frame); false when `seconds` pass first.
  bool Until(const std::function<bool()>& condition, double seconds);

  double Now() const { return now_; }
  long FrameCount() const { return frames_; }
  double FrameStep() const { return step_; }

 private:
  Prepare prepare_;
  double step_;
  std::string name_;
  std::unique_ptr<net::LocalServer> server_;
  std::vector<std::unique_ptr<engine::World>> owned_;
  std::vector<engine::World*> devices_;
  std::vector<const engine::World*> cut_;
  double now_ = 0;
  long frames_ = 0;
};

}  // namespace frontend
