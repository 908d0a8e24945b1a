// From the menu's co-op start to the gameplay scene running, against a room server on the
// loopback (UDP, in this process, on its own thread), on a headless device that keeps to the
// wall clock: the time the player waits after pressing start, with the search's own 0.1 s.
//
//   coop_start_ms   wall time from the start button to the gameplay scene with its room
//                   traffic flowing (random matchmaking finds nothing, creates the public room)
//   join_start_ms   the same for a second player, whose search finds that room

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "engine/core/Scene.h"
#include "frontend/headless/GameDevice.h"
#include "frontend/headless/HeadlessSession.h"
#include "game/menu/MainMenuCntrollor.h"
#include "game/profile/Constants.h"
#include "net/ServerCore.h"
#include "net/client/RoomClient.h"
#include "net/udp/UdpServer.h"

namespace {

using Clock = std::chrono::steady_clock;

// A device at the menu, in the lobby of the server at `address`; false when it never gets there.
bool InLobby(frontend::HeadlessSession& session, engine::World& w, const std::string& address) {
  net::RoomClient& c = w.system<net::RoomClient>();
  c.Settings().server = "udp://" + address;
  c.Settings().useNameServer = false;
  {
    engine::WorldScope scope(w);
    Constants::SetIsGameplayTutorialComplete(true);
    Constants::SetIsTutorialTwoComplete(true);
    w.scenes().LoadScene("Menu");
  }
  return session.Until([&] { return c.InLobby(); }, 20);
}

// Presses co-op and the selection panel's start; the wall seconds until the match runs.
double StartCoop(frontend::HeadlessSession& session, engine::World& w) {
  net::RoomClient& c = w.system<net::RoomClient>();
  const auto start = Clock::now();
  {
    engine::WorldScope scope(w);
    MainMenuCntrollor* menu = MainMenuCntrollor::instance->get();
    if (!menu) return -1;
    menu->SelectGameMode(1);
    menu->StartMatch();
  }
  const bool in = session.Until(
      [&] {
        return c.InRoom() && c.IsMessageQueueRunning() && !w.scenes().loading() &&
               w.scenes().activeScene().name == "GamePlay";
      },
      20);
  return in ? std::chrono::duration<double>(Clock::now() - start).count() : -1;
}

void BM_CoopButtonToGameplay(benchmark::State& state) {
  double first = 0, second = 0;
  for (auto _ : state) {
    net::udp::UdpServerConfig cfg;
    cfg.port = 0;
    cfg.regions = {{"us", ""}};
    net::udp::UdpServer server(cfg);
    std::string error;
    if (!server.Start(&error)) return state.SkipWithError(("the room server does not start: " + error).c_str());
    net::ServerCore core(server, net::ServerConfig{});
    server.SetHandler(&core);
    std::atomic<bool> stop{false};
    std::thread loop([&] { server.Run(stop); });
    const std::string address = "127.0.0.1:" + std::to_string(server.Port());
    {
      frontend::HeadlessSession session(frontend::PrepareGameDevice);
      session.SetPaced(true);
      engine::World& a = *session.AddDevice("Anna");
      engine::World& b = *session.AddDevice("Ben");
      if (!InLobby(session, a, address) || !InLobby(session, b, address)) {
        stop = true;
        loop.join();
        return state.SkipWithError("the devices did not reach the lobby");
      }
      first = StartCoop(session, a);
      second = StartCoop(session, b);
    }
    stop = true;
    loop.join();
    if (first < 0 || second < 0) return state.SkipWithError("a device did not reach the gameplay scene");
  }
  state.counters["coop_start_ms"] = first * 1000;
  state.counters["join_start_ms"] = second * 1000;
}
BENCHMARK(BM_CoopButtonToGameplay)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
