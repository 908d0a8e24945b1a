// hunt-server: the room service (lobby, rooms, matchmaking) and the name server behind UDP.
//
//   hunt-server [--config FILE] [--listen HOST:PORT] [--advertise HOST[:PORT]]
//               [--role all|nameserver|game] [--log-level LEVEL] [--stats-interval SECONDS]
//               [--stats-json] [--print-config] [--shards N|auto] [--cluster redis://HOST:PORT]
//
// --shards N runs N room servers in this process, each on its own thread and port (the listen
// port and the N-1 after it), sharing one lobby; the name server hands joiners the shards in
// turn, and a join whose room is on another shard is sent there. --cluster keeps the lobby in
// Redis, shared with the other servers of the region on other machines.
//
// With no configuration file it listens on 127.0.0.1:5055 and is both the name server (every
// region code of the game pointing at itself) and the game server. SIGINT / SIGTERM tell every
// player ServerShutdown and exit 0. Exit 2 on a usage or configuration error (a name server
// reachable from other machines that would list a wildcard or loopback address among them),
// 1 when the socket cannot be opened (the message says why).

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include "apps/hunt-server/Cluster.h"
#include "apps/hunt-server/ConfigHttp.h"
#include "apps/hunt-server/ServerConfigFile.h"
#include "net/RoomDirectory.h"
#include "net/ServerCore.h"
#include "net/SharedLimits.h"
#include "net/udp/LogText.h"
#include "net/udp/UdpServer.h"

namespace {

// Set by the signal handler and polled by each shard's loop. The handler does nothing else,
// because logging, locking or allocating is not allowed in a signal handler. It is never cleared,
// so a second signal changes nothing.
std::atomic<bool> gStop{false};
extern "C" void OnSignal(int) { gStop.store(true); }

// Picks the element at index floor(q * n), capped at n - 1, or 0 when there are no samples. Of ten
// samples, q = 0.50 takes index 5 and q = 0.99 index 9, the largest. nth_element reorders `v` but
// keeps its contents, so the same vector can be asked again.
double Percentile(std::vector<float>& v, double q) {
  if (v.empty()) return 0;
  const std::size_t k = std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

// Prints one shard's statistics, turning running totals into rates by comparing them with the
// previous print. Each shard's loop owns one and calls it from its own thread.
struct StatsPrinter {
  net::udp::UdpServer& server;
  // Null for a pure name server, which has no room core; the room figures then print as zeros.
  net::ServerCore* core;
  bool json;
  int shard = -1;  // >= 0 when the machine runs several shards
  // The loop sets this to the server's clock before the first print; left at 0, the first rates
  // could be spread over time in which this loop was not running.
  double last = 0;
  net::udp::TransportStats prev;

  void Print(double now) {
    // The floor keeps two prints at the same instant from dividing by zero. With 500 new messages
    // over 10 seconds, the rate printed is 50.0.
    const double dt = std::max(1e-6, now - last);
    last = now;
    net::udp::TransportStats t = server.Stats();
    net::ServerStats c = core ? core->Stats() : net::ServerStats{};
    std::vector<float> relay = server.TakeRelaySamples();
    // Dividing by 1000 turns the samples into the milliseconds the output names.
    const double p50 = Percentile(relay, 0.50) / 1000.0, p99 = Percentile(relay, 0.99) / 1000.0;
    const double msgIn = (t.messagesIn - prev.messagesIn) / dt, msgOut = (t.messagesOut - prev.messagesOut) / dt;
    const double bytesIn = (t.datagramBytesIn - prev.datagramBytesIn) / dt;
    const double bytesOut = (t.datagramBytesOut - prev.datagramBytesOut) / dt;
    // A count since the last print, not a rate; the handshake timeouts and refusals below work the
    // same way.
    const uint64_t dropped = t.droppedPeers - prev.droppedPeers;
    const double loops = (t.loops - prev.loops) / dt, flushes = (t.flushes - prev.flushes) / dt;
    const double datagramsIn = (t.datagramsIn - prev.datagramsIn) / dt;
    const uint64_t handshakeTimeouts = t.handshakeTimeouts - prev.handshakeTimeouts;
    const uint64_t refusedHandshakes = t.refusedHandshakes - prev.refusedHandshakes;
    // Has to follow all the differences above, or they would come out as zero.
    prev = t;
    // uint64_t may be unsigned long, while %llu wants unsigned long long.
    const auto u = [](uint64_t v) { return static_cast<unsigned long long>(v); };
    if (json) {
      // The line is put together from two calls, so the lock on stdout is held from the opening
      // brace to the flush; without it another shard's text could land in between.
      flockfile(stdout);  // shards print from their own threads: one object a line
      if (shard >= 0)
        std::printf("{\"shard\":%d,", shard);
      else
        std::fputs("{", stdout);
      std::printf(
          "\"time_s\":%.1f,\"peers\":%u,\"rooms\":%u,\"max_rooms\":%u,\"players\":%u,\"msgs_in_per_s\":%.1f,"
          "\"msgs_out_per_s\":%.1f,\"bytes_in_per_s\":%.0f,\"bytes_out_per_s\":%.0f,\"relay_p50_ms\":%.3f,"
          "\"relay_p99_ms\":%.3f,\"dropped_peers\":%llu,\"rate_limited\":%llu,\"loops_per_s\":%.0f,"
          "\"flushes_per_s\":%.0f,\"datagrams_in_per_s\":%.0f,\"handshaking\":%u,\"handshake_timeouts\":%llu,"
          "\"refused_handshakes\":%llu,\"cache_bytes\":%llu,\"max_cache_bytes\":%llu,\"room_creates_refused\":%llu,"
          "\"cache_refused\":%llu}\n",
          now, t.peers, c.rooms, c.maxRooms, c.players, msgIn, msgOut, bytesIn, bytesOut, p50, p99, u(dropped),
          u(c.rateLimited), loops, flushes, datagramsIn, t.handshaking, u(handshakeTimeouts), u(refusedHandshakes),
          u(c.cacheBytes), u(c.maxCacheBytesTotal), u(c.roomCreatesRefused), u(c.cacheRefused));
      std::fflush(stdout);
      funlockfile(stdout);
    } else {
      spdlog::info(
          "event=stats {}peers={} rooms={}/{} players={} msgs_in_per_s={:.0f} msgs_out_per_s={:.0f} "
          "bytes_in_per_s={:.0f} bytes_out_per_s={:.0f} relay_p50_ms={:.3f} relay_p99_ms={:.3f} dropped_peers={} "
          "loops_per_s={:.0f} flushes_per_s={:.0f} datagrams_in_per_s={:.0f} handshaking={} handshake_timeouts={} "
          "refused_handshakes={} cache_bytes={}/{} room_creates_refused={} cache_refused={}",
          shard >= 0 ? fmt::format("shard={} ", shard) : std::string(), t.peers, c.rooms, c.maxRooms, c.players, msgIn,
          msgOut, bytesIn, bytesOut, p50, p99, dropped, loops, flushes, datagramsIn, t.handshaking, handshakeTimeouts,
          refusedHandshakes, c.cacheBytes, c.maxCacheBytesTotal, c.roomCreatesRefused, c.cacheRefused);
    }
  }
};

}  // namespace

// Startup goes in stages, each relying on the one before: settings, shard count, directory,
// sockets, the HTTP service, room cores, signal handlers, then the loops. Shutdown takes the
// shared parts down after the shards that use them.
int main(int argc, char** argv) {
  CLI::App app{"hunt-server: the room service and name server of hunt, over UDP"};
  app.set_version_flag("--version", std::string("hunt-server ") + HUNT_VERSION);
  std::string configPath, listen, advertise, role, logLevel;
  // -1 stands for "not given", since 0 is a real value that turns the stats off.
  double statsInterval = -1;
  bool statsJson = false, printConfig = false;
  std::string shards, cluster;
  app.add_option("--config", configPath, "TOML configuration file")->check(CLI::ExistingFile);
  app.add_option("--listen", listen, "address to listen on, HOST:PORT (default 127.0.0.1:5055)");
  app.add_option("--advertise", advertise,
                 "address the name server lists for this server, HOST or HOST:PORT (needed when listening "
                 "on 0.0.0.0)");
  app.add_flag("--print-config", printConfig, "print the configuration in effect (every key) and exit");
  app.add_option("--role", role, "all (default), nameserver or game")
      ->check(CLI::IsMember({"all", "nameserver", "game"}));
  app.add_option("--log-level", logLevel, "trace, debug, info, warn, error, critical or off")
      ->check(CLI::IsMember({"trace", "debug", "info", "warn", "error", "critical", "off"}));
  app.add_option("--stats-interval", statsInterval, "seconds between two stats lines (0: none; default 10)")
      ->check(CLI::Range(0.0, 86400.0));
  app.add_flag("--stats-json", statsJson, "print the stats as one JSON object per line on stdout");
  app.add_option("--shards", shards,
                 "room servers in this process, one thread and port each (the listen port and the next ones): "
                 "a number up to the machine's cores, or \"auto\" for one per core (default 1)");
  app.add_option("--cluster", cluster,
                 "redis://HOST:PORT: share the region's rooms with other servers through Redis (default: none)");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 throws for --help and --version too, with exit code 0. app.exit prints the text in
    // each case; real usage errors all become 2.
    const int rc = app.exit(e);
    return e.get_exit_code() == 0 ? rc : 2;
  }

  hunt_server::Settings settings = hunt_server::DefaultSettings();
  hunt_server::ConfigHttpSettings httpSettings;
  if (!configPath.empty()) {
    std::string error;
    // Both read the same file. The first accepts [http] and [remote_config] without looking inside
    // and refuses other unknown tables; the second reads just those two.
    if (!hunt_server::LoadConfigFile(configPath, settings, error) ||
        !hunt_server::LoadConfigHttp(configPath, httpSettings, error)) {
      std::fprintf(stderr, "hunt-server: %s\n", error.c_str());
      return 2;
    }
  }
  if (!listen.empty() && !hunt_server::SetListen(listen, settings)) {
    // Text such as "::1:5055" has several colons where HOST:PORT has one, so it gets a message of
    // its own.
    if (std::count(listen.begin(), listen.end(), ':') > 1)
      std::fprintf(stderr, "hunt-server: --listen \"%s\" looks like an IPv6 address; this transport speaks IPv4 only\n",
                   listen.c_str());
    else
      std::fprintf(stderr, "hunt-server: --listen wants HOST:PORT, got \"%s\"\n", listen.c_str());
    return 2;
  }
  if (!advertise.empty()) settings.transport.advertisedAddress = advertise;
  // The result can be ignored: the IsMember check has already limited the text to the three names
  // ParseRole knows.
  if (!role.empty()) hunt_server::ParseRole(role, settings.transport.role);
  if (!logLevel.empty()) settings.logLevel = logLevel;
  if (statsInterval >= 0) settings.statsInterval = statsInterval;
  if (statsJson) settings.statsJson = true;
  // The app id is bound to the file through the core's settings and exempt_loopback through the
  // transport's. Each is copied to the other side here, once the file and the command line have
  // had their say.
  settings.transport.appId = settings.core.appId;
  settings.core.exemptLoopback = settings.transport.limits.exemptLoopback;
  // Comes before the checks below, so a configuration that would be refused for its advertised
  // address or log level can still be printed.
  if (printConfig) {
    std::fputs(hunt_server::PrintConfig(settings).c_str(), stdout);
    return 0;
  }
  if (std::string problem = net::udp::AdvertisingProblem(settings.transport); !problem.empty()) {
    std::fprintf(stderr, "hunt-server: %s\n", problem.c_str());
    return 2;
  }

  // Logs go to stderr, which leaves stdout to the JSON stats.
  auto logger = spdlog::stderr_color_mt("hunt-server");
  spdlog::set_default_logger(logger);
  spdlog::set_pattern("%Y-%m-%dT%H:%M:%S.%e level=%l %v");
  const auto level = spdlog::level::from_str(settings.logLevel);
  // from_str returns off for a name it does not know, so off counts only when it was asked for.
  // This matters for the file's log.level, which no command-line check has seen.
  if (level == spdlog::level::off && settings.logLevel != "off") {
    std::fprintf(stderr, "hunt-server: unknown log level \"%s\"\n", settings.logLevel.c_str());
    return 2;
  }
  spdlog::set_level(level);

  // Shards: one ENet host and room core per thread, on consecutive ports, sharing the rooms of
  // the region through a directory (this machine's, or the cluster's in Redis).
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  unsigned shardCount = 1;
  if (!shards.empty()) {
    if (shards == "auto") {
      shardCount = cores;
    } else {
      char* end = nullptr;
      const unsigned long n = std::strtoul(shards.c_str(), &end, 10);
      // `end` must reach the end of the text, so "4x" is refused, and n < 1 refuses "0".
      if (shards.empty() || *end != '\0' || n < 1) {
        std::fprintf(stderr, "hunt-server: --shards wants a number of at least 1 or \"auto\", got \"%s\"\n",
                     shards.c_str());
        return 2;
      }
      // A number too large for strtoul comes back as ULONG_MAX and is refused here as well.
      if (n > cores) {
        std::fprintf(stderr, "hunt-server: --shards %lu: this machine has %u cores, and a shard wants one of its own\n",
                     n, cores);
        return 2;
      }
      shardCount = static_cast<unsigned>(n);
    }
  }
  if (shardCount > 1 && settings.transport.role == net::udp::ServerRole::NameServer) {
    std::fprintf(stderr, "hunt-server: --shards is for room servers; a name server runs alone\n");
    return 2;
  }
  // The last port used is port + shardCount - 1: from 65534, two shards fit and three do not. Port
  // 0 skips the test because the shards then do not count up from it.
  if (settings.transport.port != 0 && settings.transport.port + shardCount - 1 > 65535) {
    std::fprintf(stderr, "hunt-server: %u shards from port %u would pass port 65535\n", shardCount,
                 settings.transport.port);
    return 2;
  }
  // Both are declared before the shard list so that an early return destroys them after it: the
  // servers and cores hold plain pointers to them.
  std::unique_ptr<net::RoomDirectory> directory;
  std::unique_ptr<net::SharedAddressLimits> sharedLimits;
  // A cluster needs a directory even for one shard. Without a cluster, several shards share one in
  // memory, and a single shard has none.
  if (!cluster.empty()) {
    std::string problem;
    directory = hunt_server::OpenClusterDirectory(cluster, problem);
    if (!directory) {
      std::fprintf(stderr, "hunt-server: --cluster %s: %s\n", cluster.c_str(), problem.c_str());
      return 2;
    }
  } else if (shardCount > 1) {
    directory = std::make_unique<net::LocalRoomDirectory>();
  }
  if (shardCount > 1) sharedLimits = std::make_unique<net::SharedAddressLimits>();

  struct Shard {
    // The order matters: members are destroyed last to first, so the core goes before the server
    // it refers to.
    std::unique_ptr<net::udp::UdpServer> server;
    std::unique_ptr<net::ServerCore> core;
    std::thread thread;
  };
  // Sized once and never resized, because the threads and `server` below refer to its elements.
  std::vector<Shard> shardList(shardCount);
  std::string error;
  for (unsigned i = 0; i < shardCount; ++i) {
    net::udp::UdpServerConfig cfg = settings.transport;
    // Only the first shard keeps the configured role, so at most one answers as name server. With
    // port 5055, shard 2 listens on 5057; port 0 is passed on unchanged.
    if (i > 0) cfg.role = net::udp::ServerRole::Game;
    if (cfg.port != 0) cfg.port = static_cast<uint16_t>(cfg.port + i);
    shardList[i].server = std::make_unique<net::udp::UdpServer>(cfg);
    if (sharedLimits) shardList[i].server->SetSharedLimits(sharedLimits.get());
    if (!shardList[i].server->Start(&error)) {
      spdlog::critical("event=start_failed reason={}",
                       net::udp::Quoted(shardCount > 1 ? fmt::format("shard {}: {}", i, error) : error, 1024));
      return 1;
    }
  }
  net::udp::UdpServer& server = *shardList[0].server;
  // Done after the loop above, when every server has started and can give its address.
  if (shardCount > 1) {
    std::vector<std::string> addresses;
    for (const Shard& sh : shardList) addresses.push_back(sh.server->Address());
    server.SetShardAddresses(addresses);
  }
  // The remote configuration service, when the file gives it an HTTP port.
  hunt_server::ConfigHttpServer http(httpSettings);
  if (httpSettings.enabled) {
    if (!http.Start(error)) {
      spdlog::critical("event=start_failed reason={}", net::udp::Quoted(error, 1024));
      return 1;
    }
    spdlog::info("event=http_listening addr={} environments={}", http.Address(), httpSettings.environments.size());
  }
  // A pure name server gets no cores, and the code below copes with a null one.
  if (settings.transport.role != net::udp::ServerRole::NameServer) {
    for (unsigned i = 0; i < shardCount; ++i) {
      Shard& sh = shardList[i];
      sh.core = std::make_unique<net::ServerCore>(*sh.server, settings.core);
      // Adding the index to one base gives each shard of this process a different server id.
      if (directory) sh.core->SetDirectory(directory.get(), directory->ServerIdBase() + i, sh.server->Address());
      if (sharedLimits) sh.core->SetSharedLimits(sharedLimits.get());
      // Attached last, once the core has its directory and limits; no loop is running yet.
      sh.server->SetHandler(sh.core.get());
    }
  }

  // The flags stay zero, so without SA_RESTART a signal can cut a blocking call short. Loops on
  // other threads notice gStop when their current RunOnce returns.
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // Writing to a closed socket or pipe then fails with an error instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);

  std::string regions;
  for (const auto& r : server.Regions())
    regions += fmt::format("{}{}={}", regions.empty() ? "" : ",", r.code, r.address);
  spdlog::info("event=listening addr={} role={} app_id={} versions={} regions={}", server.Address(),
               net::udp::ServerRoleName(settings.transport.role), net::udp::Quoted(settings.core.appId),
               settings.transport.gameVersions.empty()
                   ? std::string("any")
                   : fmt::format("{}", fmt::join(settings.transport.gameVersions, ",")),
               settings.transport.role == net::udp::ServerRole::Game ? std::string("-") : regions);
  if (shardCount > 1 || directory) {
    std::string addrs;
    for (const Shard& sh : shardList) addrs += fmt::format("{}{}", addrs.empty() ? "" : ",", sh.server->Address());
    spdlog::info("event=shards count={} addrs={} directory={}", shardCount, addrs,
                 cluster.empty() ? std::string("machine") : net::udp::Quoted(cluster));
  }

  // One loop per shard; the first runs on this thread, so that one shard is the plain server.
  auto loop = [&settings, shardCount](Shard& sh, int index) {
    StatsPrinter stats{*sh.server, sh.core.get(), settings.statsJson, shardCount > 1 ? index : -1, 0, {}};
    stats.last = sh.server->Now();
    // With an interval of 0 the next print is set at a time the clock will not reach.
    double nextStats = settings.statsInterval > 0 ? sh.server->Now() + settings.statsInterval : 1e300;
    while (!gStop.load()) {
      sh.server->RunOnce(settings.transport.serviceTimeoutMs);
      const double now = sh.server->Now();
      if (now >= nextStats) {
        stats.Print(now);
        // Counted from now, not from the missed mark, so a delay causes no burst of prints: due at
        // 10 and printed at 10.4, the next comes at 20.4.
        nextStats = now + settings.statsInterval;
      }
    }
  };
  // On a signal every shard's loop ends; once all have, the peers are counted and every shard
  // says goodbye to its players at the same time.
  std::latch loopsDone(static_cast<std::ptrdiff_t>(shardCount));
  // Holds the worker threads between the end of their loops and their Shutdown calls, so the main
  // thread can read every server's peer count while none of them is being changed.
  std::latch shutDown(1);
  for (unsigned i = 1; i < shardCount; ++i)
    shardList[i].thread = std::thread([&, i] {
      loop(shardList[i], static_cast<int>(i));
      loopsDone.count_down();
      shutDown.wait();
      shardList[i].server->Shutdown("the server is shutting down", 1.0);
    });
  // The main thread serves shard 0 itself and gets past this line only after a signal.
  loop(shardList[0], 0);
  // Counts this thread's own arrival and waits for the others; from here on no loop is running.
  loopsDone.arrive_and_wait();
  uint32_t peers = 0;
  for (const Shard& sh : shardList) peers += sh.server->Stats().peers;
  spdlog::info("event=stopping peers={}", peers);
  // Releases the workers just before shard 0 shuts down here, so the goodbyes overlap instead of
  // adding up shard by shard.
  shutDown.count_down();
  server.Shutdown("the server is shutting down", 1.0);
  // Shard 0 has no thread of its own, hence the joinable test. All threads must be done before the
  // cores they use are destroyed.
  for (Shard& sh : shardList)
    if (sh.thread.joinable()) sh.thread.join();
  // Every room of this server leaves the cluster's list at once, not when its keys expire.
  for (Shard& sh : shardList) sh.core.reset();
  // Only after the cores, which hold a plain pointer to it.
  directory.reset();
  // Does nothing when the HTTP service was not enabled.
  http.Stop();
  spdlog::info("event=stopped");
  // Drops the loggers, so nothing may be logged after this.
  spdlog::shutdown();
  return 0;
}
