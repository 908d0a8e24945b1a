/*
 * Runs an in-process room server and a set of device worlds on one simulated clock, so that
 * several clients can be driven frame by frame. Attach points a world's client at the server, and
 * each Frame pumps the server and then steps the worlds in the order they were attached. The
 * connect and room helpers issue a request through On, then run frames until the client's state
 * shows the outcome or the simulated time is up.
 */
#include "net/Harness.h"

#include <fmt/format.h>

#include <atomic>

namespace net {

namespace {
std::atomic<int> g_harnessSerial{0};
}

Harness::Harness(HarnessOptions options) : options_(std::move(options)), step_(options_.frameStep) {
  std::string name = options_.serverName.empty() ? fmt::format("harness-{}", ++g_harnessSerial) : options_.serverName;
  server_ = std::make_unique<LocalServer>(name, options_.server);
}

Harness::~Harness() {
  // The raw pointers go first, as those to owned worlds would dangle once owned_ is cleared.
  devices_.clear();
  owned_.clear();  // clients disconnect while the hub still exists
  server_.reset();
}

engine::World& Harness::AddDevice(const std::string& name, std::optional<LinkConditions> conditions, uint64_t seed) {
  engine::WorldOptions o;
  o.name = name;
  // Seed 0 derives one from the worlds owned so far: 1000 for the first device, 1001 for the
  // second.
  o.seed = seed != 0 ? seed : 1000 + owned_.size();
  o.frameStep = step_;
  owned_.push_back(std::make_unique<engine::World>(std::move(o)));
  engine::World& w = *owned_.back();
  // Must precede any connect, because conditions apply only to links opened afterwards.
  if (conditions) server_->SetConditionsFor(name, *conditions);
  Attach(w);
  return w;
}

void Harness::Attach(engine::World& world) {
  devices_.push_back(&world);
  AppSettings& s = Client(world).Settings();
  s.server = server_->Address();
  s.appVersion = options_.appVersion;
  s.fixedRegion = options_.region;
}

engine::World& Harness::Device(std::string_view name) {
  for (engine::World* w : devices_)
    if (w->name() == name) return *w;
  std::fprintf(stderr, "hunt: no device named %.*s in the harness\n", static_cast<int>(name.size()), name.data());
  std::abort();
}

void Harness::Frame() {
  now_ = static_cast<double>(++frames_) * step_;  // no drift from repeated addition
  server_->Pump(now_);
  for (engine::World* w : devices_) w->Step(step_);
}

void Harness::Frames(int n) {
  for (int i = 0; i < n; ++i) Frame();
}

void Harness::Advance(double seconds) {
  // The thousandth of a step absorbs rounding, which could otherwise cost an extra frame. With a
  // step of 0.02, Advance(0.1) from 0 stops at 0.09998, so exactly five frames run.
  const double end = now_ + seconds - step_ * 1e-3;
  while (now_ < end) Frame();
}

bool Harness::Until(const std::function<bool()>& condition, double maxSeconds) {
  const double end = now_ + maxSeconds;
  // Tested before the first frame, so a condition that already holds costs no time.
  while (!condition()) {
    if (now_ >= end) return false;
    Frame();
  }
  return true;
}

bool Harness::Connect(engine::World& device, const std::string& nickName, bool joinLobby, double timeout) {
  RoomClient& c = Client(device);
  bool ok = On(device, [&] {
    c.SetNickName(nickName);
    return c.ConnectUsingSettings();
  });
  if (!ok) return false;
  // Disconnected also ends the wait, so a refused connection fails early; the state is then
  // checked again to tell the two apart.
  if (!Until(
          [&] {
            return c.State() == NetworkClientState::ConnectedToMasterServer ||
                   c.State() == NetworkClientState::Disconnected;
          },
          timeout) ||
      c.State() != NetworkClientState::ConnectedToMasterServer)
    return false;
  if (!joinLobby) return true;
  if (!On(device, [&] { return c.JoinLobby(); })) return false;
  return Until([&] { return c.InLobby(); }, timeout);
}

bool Harness::CreateRoom(engine::World& device, const std::string& room, const RoomOptions& options,
                         const Hashtable& properties, double timeout) {
  RoomClient& c = Client(device);
  if (!On(device, [&] { return c.CreateRoom(room, options, properties); })) return false;
  // The result is ignored because leaving Joining can also mean failure; after a timeout the state
  // is still Joining, which returns false.
  Until([&] { return c.State() != NetworkClientState::Joining; }, timeout);
  return c.State() == NetworkClientState::Joined;
}

bool Harness::JoinRoom(engine::World& device, const std::string& room, std::optional<std::string> password,
                       double timeout) {
  RoomClient& c = Client(device);
  if (!On(device, [&] { return c.JoinRoom(room, password); })) return false;
  Until([&] { return c.State() != NetworkClientState::Joining; }, timeout);
  return c.State() == NetworkClientState::Joined;
}

bool Harness::LeaveRoom(engine::World& device, double timeout) {
  RoomClient& c = Client(device);
  if (!On(device, [&] { return c.LeaveRoom(); })) return false;
  return Until([&] { return !c.InRoom(); }, timeout);
}

void Harness::DropLink(engine::World& device) {
  On(device, [&] { Client(device).SimulateConnectionLoss(); });
}

}  // namespace net
