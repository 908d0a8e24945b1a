#include "frontend/headless/HeadlessSession.h"

#include <thread>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "game/profile/GameData.h"
#include "net/client/LinkFactory.h"
#include "net/client/LocalServer.h"
#include "net/client/RoomClient.h"
#include "services/remoteconfig/RemoteConfig.h"

namespace frontend {

namespace {
std::atomic<int> g_sessionSerial{0};
constexpr std::chrono::milliseconds kRemoteAnswerWait{10000};

// FNV-1a: a device's default seed depends on its name only, so adding a device never changes
// what another one rolls.
std::uint64_t SeedFromName(std::string_view name) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : name) h = (h ^ c) * 1099511628211ull;
  return h == 0 ? 1 : h;
}
}  // namespace

HeadlessSession::HeadlessSession(Prepare prepare, double frameStep)
    : prepare_(std::move(prepare)), step_(frameStep), name_(fmt::format("headless-{}", ++g_sessionSerial)) {
  std::vector<net::RegionInfo> regions;
  for (const std::string& code : net::StandardRegionCodes()) regions.push_back({code, 0});
  // Devices connect through this name; the server itself sits under another one, so that a
  // cut link or a server not yet started refuses the connection here.
  net::LinkFactory::RegisterInProc(
      name_,
      [this]() -> std::unique_ptr<net::ClientLink> {
        if (!server_) return nullptr;
        const engine::World* w = engine::World::CurrentOrNull();
        if (w && LinkCut(*w)) return nullptr;
        return server_->Hub().Connect();
      },
      std::move(regions));
}

HeadlessSession::~HeadlessSession() {
  devices_.clear();
  owned_.clear();  // clients disconnect while the server still exists
  net::LinkFactory::UnregisterInProc(name_);
  server_.reset();
}

engine::World* HeadlessSession::AddDevice(const std::string& name, std::optional<std::uint64_t> seed) {
  if (FindDevice(name)) return nullptr;
  engine::WorldOptions o;
  o.name = name;
  o.seed = seed.value_or(SeedFromName(name));
  o.frameStep = step_;
  o.prefs = engine::PrefsStore::InMemory();
  owned_.push_back(std::make_unique<engine::World>(std::move(o)));
  engine::World& w = *owned_.back();
  devices_.push_back(&w);
  engine::WorldScope scope(w);
  net::RoomClient& client = w.system<net::RoomClient>();
  client.Settings().server = ServerAddress();
  client.Settings().useNameServer = true;
  client.SetNickName(name);
  if (prepare_) prepare_(w);
  // Clients meet only clients of the same game version: the configuration's, as the menu sets it.
  client.SetGameVersion(GameData::Instance()->GameVersion);
  return &w;
}

engine::World* HeadlessSession::FindDevice(std::string_view name) const {
  for (engine::World* w : devices_)
    if (w->name() == name) return w;
  return nullptr;
}

bool HeadlessSession::StartServer() {
  if (server_) return false;
  net::LocalServerOptions options;
  options.seed = SeedFromName(name_);
  server_ = std::make_unique<net::LocalServer>(name_ + "-core", std::move(options));
  server_->Pump(now_);
  return true;
}

std::string HeadlessSession::ServerAddress() const { return "inproc:" + name_; }

void HeadlessSession::CutLink(engine::World& device, bool cut) {
  auto it = std::find(cut_.begin(), cut_.end(), &device);
  if (!cut) {
    if (it != cut_.end()) cut_.erase(it);
    return;
  }
  if (it == cut_.end()) cut_.push_back(&device);
  engine::WorldScope scope(device);
  device.system<net::RoomClient>().SimulateConnectionLoss();
}

bool HeadlessSession::LinkCut(const engine::World& device) const {
  return std::find(cut_.begin(), cut_.end(), &device) != cut_.end();
}

void HeadlessSession::SetPaced(bool paced, double speed) {
  paced_ = paced;
  speed_ = speed > 0 ? speed : 1.0;
  pacedFrom_ = now_;
  pacedStart_ = std::chrono::steady_clock::now();
}

void HeadlessSession::Frame() {
  now_ = static_cast<double>(++frames_) * step_;  // no drift from repeated addition
  if (paced_)
    std::this_thread::sleep_until(pacedStart_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                    std::chrono::duration<double>((now_ - pacedFrom_) / speed_)));
  if (server_) server_->Pump(now_);
  for (engine::World* w : devices_) {
    // The remote configuration answers over real HTTP on its own thread: each answer is in
    // before the device's next frame, so a headless run does not depend on how fast it came.
    if (auto* rc = w->findSystem<services::RemoteConfig>(); rc && !rc->WaitIdle(kRemoteAnswerWait))
      w->log().Write(engine::LogLevel::Warning, "headless: the remote configuration did not answer within 10 s");
    w->Step(step_);
  }
}

void HeadlessSession::Frames(long count) {
  for (long i = 0; i < count; ++i) Frame();
}

void HeadlessSession::Advance(double seconds) {
  const double end = now_ + seconds - step_ * 1e-3;
  while (now_ < end) Frame();
}

bool HeadlessSession::Until(const std::function<bool()>& condition, double seconds) {
  const double end = now_ + seconds - step_ * 1e-3;
  while (!condition()) {
    if (now_ >= end) return false;
    Frame();
  }
  return true;
}

}  // namespace frontend
