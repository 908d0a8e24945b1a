// A recorded match plays again to the same state: the offline hunt with the autopilot, every
// device of a four-player co-op match on its own recording, and a replay made to go wrong on
// purpose is caught at the first check after the fault, naming the object.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/World.h"
#include "engine/prefs/PrefsStore.h"
#include "frontend/autopilot/Autopilot.h"
#include "frontend/headless/GameDevice.h"
#include "frontend/headless/HeadlessSession.h"
#include "frontend/headless/MatchShortcuts.h"
#include "frontend/headless/PlayCommand.h"
#include "frontend/replay/Recorder.h"
#include "frontend/replay/Replayer.h"
#include "game/hud/UIManager.h"
#include "game/profile/Constants.h"
#include "game/profile/GameData.h"
#include "kits/creature/CreatureAI.h"
#include "services/remoteconfig/RemoteConfig.h"

namespace {

using frontend::replay::CheckRecord;
using frontend::replay::Recording;
using frontend::replay::Replayer;

int Checks(const Recording& r) {
  int n = 0;
  for (const auto& record : r.records) n += std::holds_alternative<CheckRecord>(record) ? 1 : 0;
  return n;
}

// An offline hunt played by the autopilot to its end, recorded in memory (one per seed).
struct RecordedHunt {
  std::shared_ptr<Recording> recording = std::make_shared<Recording>();
  frontend::PlayReport report;
};

const RecordedHunt& Hunt() {
  static const RecordedHunt hunt = [] {
    RecordedHunt h;
    frontend::replay::MemorySink sink(*h.recording);
    frontend::PlayOptions o;
    o.mode = "offline";
    o.seed = 7;
    o.autopilot = true;
    o.untilEnd = true;
    o.seconds = 900;
    o.checkEvery = 60;
    o.recordInto = &sink;
    h.report = frontend::PlayHeadless(o, frontend::PrepareGameDevice);
    return h;
  }();
  return hunt;
}

TEST(Replay, TheAutopilotsOfflineHuntReplaysToTheSameOutcomeAndState) {
  const RecordedHunt& hunt = Hunt();
  ASSERT_EQ(hunt.report.error, "");
  ASSERT_EQ(hunt.report.outcome, "win");
  ASSERT_GT(Checks(*hunt.recording), 10);

  Replayer replay(hunt.recording, frontend::PrepareGameDevice);
  const bool whole = replay.PlayToEnd();
  ASSERT_FALSE(replay.divergence().has_value())
      << replay.divergence()->what << " at frame " << replay.divergence()->frame;
  EXPECT_TRUE(whole);
  EXPECT_TRUE(replay.finished());
  EXPECT_EQ(replay.checksPassed(), Checks(*hunt.recording));
  EXPECT_EQ(static_cast<long>(replay.frame()), hunt.report.frames);
  EXPECT_GT(replay.inputsFed(), 100u);

  engine::WorldScope scope(replay.world());
  EXPECT_EQ(UIManager::instance->get()->ruzEzuvKilled, hunt.report.creaturesKilled);
  EXPECT_EQ(Constants::Coins(), hunt.report.coinsAfter);
}

TEST(Replay, AFaultMadeOnPurposeIsCaughtAtTheFirstCheckAfterIt) {
  const RecordedHunt& hunt = Hunt();
  ASSERT_EQ(hunt.report.error, "");
  frontend::replay::ReplayOptions options;
  std::string moved;
  // Test-only: a creature loses half a point of health after frame 1250 (in the match), as a
  // non-deterministic step would have it; the checks come every 60 frames.
  constexpr int kFault = 1250;
  options.afterFrame = [&moved](engine::World& w) {
    if (w.time().frameCount != kFault) return;
    for (kits::CreatureAI* c : w.FindObjectsOfType<kits::CreatureAI>()) {
      if (c->IsDead) continue;
      c->CurrentHealth -= 0.5f;
      moved = c->gameObject().name();
      return;
    }
  };
  Replayer replay(hunt.recording, frontend::PrepareGameDevice, options);
  EXPECT_FALSE(replay.PlayToEnd());
  ASSERT_FALSE(moved.empty());
  ASSERT_TRUE(replay.divergence().has_value());
  EXPECT_EQ(replay.divergence()->frame, 1260u);
  EXPECT_EQ(replay.checksPassed(), kFault / 60);  // frames 60 to 1200
  bool named = false;
  for (const std::string& o : replay.divergence()->objects) named = named || o.rfind(moved + " #", 0) == 0;
  EXPECT_TRUE(named) << replay.divergence()->what;
}

// The windowed game's device loads its game configuration in its first scenes; recording it
// must not load it earlier (the menu would then take another path than the replay does).
TEST(Replay, AWorldRecordedBeforeItsConfigurationIsLoadedReplaysTheSame) {
  engine::WorldOptions o;
  o.name = "window-like";
  o.prefs = engine::PrefsStore::InMemory();
  engine::World world(std::move(o));
  frontend::PrepareGameDevice(world);
  frontend::PrepareReturningPlayer(world, false);
  auto recording = std::make_shared<Recording>();
  frontend::replay::MemorySink sink(*recording);
  {
    engine::WorldScope scope(world);
    ASSERT_FALSE(*GameData::isDataCached);
  }
  frontend::replay::Recorder recorder(world, sink, frontend::replay::Recorder::HeaderOf(world, "test", 30));
  {
    engine::WorldScope scope(world);
    EXPECT_FALSE(*GameData::isDataCached) << "the recorder loaded the configuration";
  }
  frontend::LoadFirstScene(world);
  world.Advance(20);
  ASSERT_EQ(world.scenes().activeScene().name, frontend::kMenuScene);
  recorder.Finish();
  world.Shutdown();

  Replayer replay(recording, frontend::PrepareGameDevice);
  EXPECT_TRUE(replay.PlayToEnd()) << replay.divergence()->what;
  EXPECT_EQ(replay.checksPassed(), Checks(*recording));
}

// The remote configuration answers over HTTP from its own thread, in whatever frame the answer
// happens to come; the recording keeps each answer with its frame, and the replay (with the
// service gone) gets the same answers in the same frames.
TEST(Replay, TheRemoteConfigurationsAnswersComeFromTheRecording) {
  httplib::Server service;
  service.Get("/v1/status", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"status":"ok"})", "application/json");
  });
  service.Post("/v1/auth/anonymous", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"playerId":"p1","token":"t1"})", "application/json");
  });
  service.Get("/v1/config", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"environment":"production","configs":{"version":"0.0.1"}})", "application/json");
  });
  const int port = service.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { service.listen_after_bind(); });

  engine::WorldOptions o;
  o.name = "remote";
  o.prefs = engine::PrefsStore::InMemory();
  auto recording = std::make_shared<Recording>();
  {
    engine::World world(std::move(o));
    frontend::PrepareGameDevice(world);
    frontend::PrepareReturningPlayer(world, false);
    services::RemoteConfigOptions remote;
    remote.serverUrl = "http://127.0.0.1:" + std::to_string(port);
    world.system<services::RemoteConfig>().Configure(remote);
    frontend::replay::MemorySink sink(*recording);
    frontend::replay::Recorder recorder(world, sink, frontend::replay::Recorder::HeaderOf(world, "test", 30));
    frontend::LoadFirstScene(world);
    // Frames run on without waiting for the service, as in the window.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (world.system<services::RemoteConfig>().Origin() != services::ConfigOrigin::Remote &&
           std::chrono::steady_clock::now() < deadline)
      world.Step(1.0 / 60);
    ASSERT_EQ(world.system<services::RemoteConfig>().Origin(), services::ConfigOrigin::Remote);
    world.Frames(30);
    recorder.Finish();
    world.Shutdown();
  }
  service.stop();
  serving.join();
  int answers = 0;
  for (const auto& r : recording->records) answers += std::holds_alternative<frontend::replay::RemoteRecord>(r);
  EXPECT_GE(answers, 3);  // status, sign-in, configuration

  Replayer replay(recording, frontend::PrepareGameDevice);
  EXPECT_TRUE(replay.PlayToEnd()) << replay.divergence()->what;
  engine::WorldScope scope(replay.world());
  auto& rc = replay.world().system<services::RemoteConfig>();
  EXPECT_EQ(rc.Origin(), services::ConfigOrigin::Remote);
  EXPECT_EQ(rc.GetString("version"), "0.0.1");
}

TEST(Replay, EveryDeviceOfAFourPlayerCoopMatchReplaysOnItsOwnRecording) {
  frontend::HeadlessSession session(frontend::PrepareGameDevice);
  frontend::MatchShortcuts shortcuts(session);
  session.StartServer();
  const std::vector<std::string> names{"Ana", "Bo", "Cy", "Di"};
  std::vector<std::unique_ptr<frontend::replay::MemoryRecorder>> recorders;
  std::vector<engine::World*> devices;
  for (const std::string& name : names) {
    engine::World& d = *session.AddDevice(name);
    frontend::PrepareReturningPlayer(d, true);
    recorders.push_back(std::make_unique<frontend::replay::MemoryRecorder>(d, "test co-op"));
    devices.push_back(&d);
  }
  ASSERT_TRUE(frontend::BootToMenu(session, devices));
  for (std::size_t i = 0; i < devices.size(); ++i) {
    ASSERT_EQ(shortcuts.Online(*devices[i], names[i]), std::nullopt);
    ASSERT_EQ(shortcuts.Random(*devices[i], frontend::OnlineMode::Coop), std::nullopt);
  }
  std::vector<frontend::Autopilot> pilots;
  for (std::size_t i = 0; i < devices.size(); ++i) pilots.emplace_back(*devices[i], 100 + i);
  for (int f = 0; f < 60 * 20; ++f) {  // 20 s of the hunt together
    for (std::size_t i = 0; i < devices.size(); ++i) {
      engine::WorldScope scope(*devices[i]);
      pilots[i].Step(session.FrameStep());
    }
    session.Frame();
  }
  for (auto& r : recorders) r->recorder().Finish();
  for (std::size_t i = 0; i < devices.size(); ++i) {
    // Each device played in the room, and its recording holds the room's traffic.
    ASSERT_EQ(devices[i]->scenes().activeScene().name, frontend::kGameplayScene);
    int messages = 0;
    for (const auto& record : recorders[i]->recording()->records)
      if (const auto* link = std::get_if<frontend::replay::LinkRecord>(&record))
        messages += link->call == frontend::replay::LinkCall::Poll && link->ok ? 1 : 0;
    EXPECT_GT(messages, 200) << names[i];
  }

  for (std::size_t i = 0; i < devices.size(); ++i) {
    SCOPED_TRACE(names[i]);
    Replayer replay(recorders[i]->recording(), frontend::PrepareGameDevice);
    replay.PlayToEnd();
    ASSERT_FALSE(replay.divergence().has_value())
        << replay.divergence()->what << " at frame " << replay.divergence()->frame;
    EXPECT_EQ(static_cast<long>(replay.frame()), devices[i]->time().frameCount);
    EXPECT_EQ(replay.checksPassed(), Checks(*recorders[i]->recording()));
  }
}

}  // namespace
