#pragma once
// Several device worlds and one in-process room server in lock-step, for tests:
//
//   net::Harness h;
//   engine::World& a = h.AddDevice("A");
//   engine::World& b = h.AddDevice("B", net::LinkConditions{.latency = 0.05, .jitter = 0.02});
//   h.Connect(a, "Anna"); h.Connect(b, "Ben");
//   h.CreateRoom(a, "R"); h.JoinRoom(b, "R");
//   h.Advance(2.0);
//
// One frame: the server's clock advances by the frame step and everything due is delivered,
// then every device steps one frame, in the order they were added. A message sent during a
// frame reaches the server at the next frame (plus the link's latency). Everything is
// deterministic for the seeds given.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/World.h"
#include "net/LoopbackLink.h"
#include "net/client/LocalServer.h"
#include "net/client/RoomClient.h"

namespace net {

struct HarnessOptions {
  LocalServerOptions server;
  /// Registered as "inproc:NAME"; empty: a name unique in the process.
  std::string serverName;
  std::string appVersion = "1";
  std::string region = "eu";
  double frameStep = 1.0 / 60.0;
};

class Harness {
 public:
  explicit Harness(HarnessOptions options = {});
  /// Device worlds go first, then the server.
  ~Harness();
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  /// A new device world whose client is set up for this server (and, optionally, its own link
  /// conditions). Seed 0: derived from the device's position.
  engine::World& AddDevice(const std::string& name, std::optional<LinkConditions> conditions = std::nullopt,
                           uint64_t seed = 0);
  /// A world made elsewhere, stepped with the others from now on (not owned).
  void Attach(engine::World& world);
  engine::World& Device(std::string_view name);
  const std::vector<engine::World*>& Devices() const { return devices_; }
  static RoomClient& Client(engine::World& world) { return world.system<RoomClient>(); }
  /// Runs `f` with `world` current (how test code calls the game's static entry points).
  template <class F>
  decltype(auto) On(engine::World& world, F&& f) {
    engine::WorldScope scope(world);
    return f();
  }

  LocalServer& Server() { return *server_; }
  ServerCore& Core() { return server_->Core(); }
  double Now() const { return now_; }
  double FrameStep() const { return step_; }

  void Frame();
  void Frames(int n);
  void Advance(double seconds);
  /// Frames until `condition` holds (checked before each frame); false when `maxSeconds` pass.
  bool Until(const std::function<bool()>& condition, double maxSeconds);

  // Shortcuts; each steps until the client reached the state (false on a timeout or failure).
  bool Connect(engine::World& device, const std::string& nickName, bool joinLobby = false, double timeout = 5);
  bool CreateRoom(engine::World& device, const std::string& room, const RoomOptions& options = {},
                  const Hashtable& properties = {}, double timeout = 5);
  bool JoinRoom(engine::World& device, const std::string& room, std::optional<std::string> password = std::nullopt,
                double timeout = 5);
  bool LeaveRoom(engine::World& device, double timeout = 5);
  /// Cuts the device's link as a network failure would.
  void DropLink(engine::World& device);
  /// Nothing passes the device's link either way, and it cannot connect again, until given
  /// back (see LocalServer::CutLink).
  void CutLink(engine::World& device, bool cut) { server_->CutLink(device.name(), cut); }

 private:
  HarnessOptions options_;
  std::unique_ptr<LocalServer> server_;
  std::vector<std::unique_ptr<engine::World>> owned_;
  std::vector<engine::World*> devices_;
  double now_ = 0;
  long frames_ = 0;
  double step_;
};

}  // namespace net
