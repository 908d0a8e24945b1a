/*
 * Runs the remote configuration client against an HTTP service inside the test process, against
 * servers that are missing or slow, and, when HUNT_SERVER_BINARY is defined, against that program
 * as a child process. A Device owns a world with the client in it, and results reach their
 * callbacks only while its frames step, so Await and Fetch start a request and then step frames
 * until the answer is in. The usual order is Configure, initialize, sign in, fetch. A fetch then
 * tells by its origin whether the values are remote, cached or defaults.
 */
#include "services/remoteconfig/RemoteConfig.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "engine/core/World.h"

namespace {

namespace fs = std::filesystem;
using services::ConfigOrigin;
using services::FetchResponse;
using services::RemoteConfig;
using services::RemoteResult;

// A configuration service on a port chosen at run time, speaking the game's protocol.
struct FakeService {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  // Guards the fields below, since the handlers run on server threads while the test changes the
  // answers.
  std::mutex mutex;
  std::string document = R"({"version":"1.2.0","spawns":3})";
  int configStatus = 200;
  std::string configBody;  // replaces the whole answer when set
  std::string lastAuthorization;
  std::string issued = "secret-token";  // the token sign-in hands out; only "secret-token" is valid

  FakeService() {
    server.Get("/v1/status", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"status":"ok"})", "application/json");
    });
    // Hands out whatever token is in issued, even one that the config route refuses. That is how a
    // test gets a device that is signed in with a bad token.
    server.Post("/v1/auth/anonymous", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex);
      res.set_content(R"({"playerId":"p1","token":")" + issued + R"("})", "application/json");
    });
    server.Get("/v1/config", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      // Stored before the check, so a test can also see what a refused request carried. A request
      // without the header leaves an empty string.
      lastAuthorization = req.get_header_value("Authorization");
      if (lastAuthorization != "Bearer secret-token") {
        res.status = 401;
        return;
      }
      res.status = configStatus;
      const std::string env = req.get_param_value("environment");
      // The document is pasted in unquoted and so has to be valid JSON itself. For staging the
      // default answer is {"environment":"staging","configs":{"version":"1.2.0","spawns":3}}.
      res.set_content(
          configBody.empty() ? R"({"environment":")" + env + R"(","configs":)" + document + "}" : configBody,
          "application/json");
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
  }
  // The server has to stop before the join, because the thread stays in listen_after_bind until
  // then.
  ~FakeService() {
    server.stop();
    thread.join();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port); }
  // Changes only the config route; status and sign-in go on working. An empty body brings back the
  // generated document, so Answer(200, "") undoes an earlier failure.
  void Answer(int status, std::string body) {
    std::lock_guard lock(mutex);
    configStatus = status;
    configBody = std::move(body);
  }
  void SetDocument(std::string text) {
    std::lock_guard lock(mutex);
    document = std::move(text);
  }
  // Returns a copy made under the lock, so the caller can compare it while requests go on.
  std::string Authorization() {
    std::lock_guard lock(mutex);
    return lastAuthorization;
  }
};

services::RemoteConfigOptions At(std::string url, std::string cacheFolder = "", double timeout = 5) {
  services::RemoteConfigOptions o;
  o.serverUrl = std::move(url);
  o.cacheFolder = std::move(cacheFolder);
  o.timeoutSeconds = timeout;
  return o;
}

// mkdtemp fills in the X characters in the buffer itself and creates the folder; the destructor
// removes it with everything the cache wrote there.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "hunt-rc-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

// One device whose results arrive through its frames.
struct Device {
  engine::World world;
  std::vector<FetchResponse> fetches;
  // Holds the thread of each listener call, at the same index as the response in fetches.
  std::vector<std::thread::id> fetchThreads;

  Device() : world(Options()) {
    rc().SetDefault("version", "0.0.0");
    rc().SetDefault("volume", 0.5);
    // The listener keeps a pointer to this device, so a Device must stay where it was built and
    // not be copied or moved.
    rc().AddFetchCompletedListener([this](const FetchResponse& f) {
      fetches.push_back(f);
      fetchThreads.push_back(std::this_thread::get_id());
    });
  }
  static engine::WorldOptions Options() {
    engine::WorldOptions o;
    o.name = "phone";
    return o;
  }
  RemoteConfig& rc() { return world.system<RemoteConfig>(); }
  // Steps frames until `done` holds; false after 10 s of wall time.
  template <class F>
  bool Until(F done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The condition is tested before each step, so one that already holds steps no frame. The
    // short sleep gives the network side time to work between frames.
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      world.Frames(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  // Takes any client operation that reports through a single callback, as a pointer to member. If
  // no result comes in time, the expectation fails and the caller gets a default result.
  RemoteResult Await(void (RemoteConfig::*op)(std::function<void(const RemoteResult&)>)) {
    std::optional<RemoteResult> r;
    (rc().*op)([&](const RemoteResult& x) { r = x; });
    EXPECT_TRUE(Until([&] { return r.has_value(); }));
    return r.value_or(RemoteResult{});
  }
  FetchResponse Fetch() {
    // The count from before the request tells the new response from earlier ones, so a device can
    // fetch many times.
    const std::size_t before = fetches.size();
    rc().FetchConfigs();
    EXPECT_TRUE(Until([&] { return fetches.size() > before; }));
    return fetches.empty() ? FetchResponse{} : fetches.back();
  }
  // ASSERT_TRUE needs a function that returns nothing, and on failure it leaves only this helper,
  // not the test that called it.
  void StartAndSignIn() {
    ASSERT_TRUE(Await(&RemoteConfig::InitializeAsync).ok);
    ASSERT_TRUE(Await(&RemoteConfig::SignInAnonymouslyAsync).ok);
  }
};

// WaitIdle holds the caller until every request asked for is answered, so the next frame
// delivers all of them; a service that does not answer in time makes it give up.
TEST(RemoteConfigThreads, WaitIdleHoldsUntilTheAnswersAreQueuedForTheNextFrame) {
  FakeService service;
  Device d;
  d.rc().Configure(At(service.Url()));
  EXPECT_TRUE(d.rc().WaitIdle(std::chrono::milliseconds(0))) << "nothing asked for";
  std::optional<RemoteResult> started, signedIn;
  d.rc().InitializeAsync([&](const RemoteResult& r) { started = r; });
  d.rc().SignInAnonymouslyAsync([&](const RemoteResult& r) { signedIn = r; });
  d.rc().FetchConfigs();
  ASSERT_TRUE(d.rc().WaitIdle(std::chrono::seconds(10)));
  // The wait stepped no frame, so the answer is queued but its callback has not run yet.
  EXPECT_FALSE(started.has_value()) << "answers wait for the main thread";
  d.world.Frames(1);
  ASSERT_TRUE(started && signedIn);
  EXPECT_TRUE(started->ok && signedIn->ok);
  ASSERT_EQ(d.fetches.size(), 1u);

  // A status answer held back by the service: WaitIdle gives up after its time.
  std::mutex gate;
  // Locked before the server starts, so the status handler is sure to block on it.
  std::unique_lock held(gate);
  httplib::Server slow;
  slow.Get("/v1/status", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard wait(gate);
    res.set_content(R"({"status":"ok"})", "application/json");
  });
  const int port = slow.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { slow.listen_after_bind(); });
  Device late;
  late.rc().Configure(At("http://127.0.0.1:" + std::to_string(port)));
  late.rc().InitializeAsync(nullptr);
  EXPECT_FALSE(late.rc().WaitIdle(std::chrono::milliseconds(100)));
  // The handler must get the lock before the server stops, or joining its thread would never end.
  held.unlock();
  EXPECT_TRUE(late.rc().WaitIdle(std::chrono::seconds(10)));
  slow.stop();
  serving.join();
}

TEST(RemoteConfigThreads, StartSignInAndFetchDeliverResultsOnTheMainThread) {
  FakeService service;
  Device d;
  d.rc().Configure(At(service.Url()));
  EXPECT_FALSE(d.rc().IsInitialized());
  d.StartAndSignIn();
  EXPECT_TRUE(d.rc().IsInitialized());
  EXPECT_TRUE(d.rc().IsSignedIn());
  EXPECT_EQ(d.rc().PlayerId(), "p1");

  d.rc().SetEnvironmentId("staging");
  const FetchResponse f = d.Fetch();
  EXPECT_EQ(f.origin, ConfigOrigin::Remote);
  EXPECT_EQ(f.environment, "staging");
  // The listener ran on the thread that steps the frames, which here is the test's own.
  EXPECT_EQ(d.fetchThreads.back(), std::this_thread::get_id());
  EXPECT_EQ(d.rc().GetString("version"), "1.2.0");
  EXPECT_EQ(d.rc().GetInt("spawns"), 3);
  // The document holds the number 3, and reading it as text gives its digits. The other way round,
  // the text 1.2.0 read as an integer gives the fallback.
  EXPECT_EQ(d.rc().GetString("spawns"), "3");
  EXPECT_EQ(d.rc().GetFloat("volume"), 0.5) << "a key the document lacks keeps its default";
  EXPECT_EQ(d.rc().GetInt("version", -1), -1) << "text read as a number gives the fallback";
  EXPECT_EQ(d.rc().GetString("missing", "x"), "x");
  EXPECT_EQ(nlohmann::json::parse(f.configJson)["spawns"], 3);
}

TEST(RemoteConfigThreads, AFailedFetchFallsBackToTheCacheThenToTheDefaults) {
  struct Case {
    const char* what;
    int status;
    std::string body;
  };
  const std::vector<Case> failures = {
      {"server error", 500, ""},
      {"not a document", 200, R"({"configs":"nope"})"},
      {"not json", 200, "<html>"},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.what);
    // A new service and device for each case, so the values cached in one case cannot help the
    // next.
    FakeService service;
    Device d;
    d.rc().Configure(At(service.Url()));
    d.StartAndSignIn();
    // Changed only after signing in, so the fetch is the first step that can fail. Nothing has
    // been cached yet, which leaves only the defaults.
    service.Answer(c.status, c.body);
    FetchResponse f = d.Fetch();
    EXPECT_EQ(f.origin, ConfigOrigin::Default);
    EXPECT_FALSE(f.error.empty());
    EXPECT_EQ(d.rc().GetString("version"), "0.0.0");

    // One good fetch fills the cache, so the same failure repeated below now ends at Cached
    // instead of Default.
    service.Answer(200, "");
    EXPECT_EQ(d.Fetch().origin, ConfigOrigin::Remote);
    service.Answer(c.status, c.body);
    f = d.Fetch();
    EXPECT_EQ(f.origin, ConfigOrigin::Cached);
    EXPECT_EQ(d.rc().GetString("version"), "1.2.0") << "the cached values are in use";
  }
}

TEST(RemoteConfigThreads, WithoutAServerStartUpFailsAndTheFetchGivesDefaults) {
  Device d;
  const RemoteResult r = d.Await(&RemoteConfig::InitializeAsync);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "no remote configuration server is configured");
  EXPECT_FALSE(d.rc().IsInitialized());
  EXPECT_EQ(d.Fetch().origin, ConfigOrigin::Default);
  EXPECT_EQ(d.rc().GetString("version"), "0.0.0");

  // A server that is not there at all.
  d.rc().Configure(At("http://127.0.0.1:1", "", 2));
  EXPECT_FALSE(d.Await(&RemoteConfig::SignInAnonymouslyAsync).ok);
  EXPECT_FALSE(d.rc().IsSignedIn());
}

TEST(RemoteConfigThreads, AFetchWithoutSigningInIsRefusedAndARefusedTokenSignsOut) {
  FakeService service;
  Device d;
  d.rc().Configure(At(service.Url()));
  FetchResponse f = d.Fetch();
  EXPECT_EQ(f.origin, ConfigOrigin::Default);
  EXPECT_EQ(f.error, "HTTP 401");
  EXPECT_EQ(service.Authorization(), "") << "no token is sent before signing in";

  {
    std::lock_guard lock(service.mutex);
    // Sign-in will still succeed with this token, but the config route accepts only the other one
    // and answers 401.
    service.issued = "stale-token";
  }
  d.StartAndSignIn();
  EXPECT_TRUE(d.rc().IsSignedIn());
  EXPECT_EQ(d.Fetch().error, "HTTP 401");
  EXPECT_FALSE(d.rc().IsSignedIn()) << "a refused token is forgotten, so the game can sign in again";
  {
    std::lock_guard lock(service.mutex);
    service.issued = "secret-token";
  }
  service.SetDocument(R"({"version":"2.0.0"})");
  // Shows that the client recovers from a refused token without being configured again.
  d.StartAndSignIn();
  EXPECT_EQ(d.Fetch().origin, ConfigOrigin::Remote);
  EXPECT_EQ(d.rc().GetString("version"), "2.0.0");
}

TEST(RemoteConfigThreads, TheCacheOnDiskServesTheNextRun) {
  TempDir dir;
  {
    FakeService service;
    Device d;
    d.rc().Configure(At(service.Url(), dir.path.string()));
    d.StartAndSignIn();
    EXPECT_EQ(d.Fetch().origin, ConfigOrigin::Remote);
  }
  // The cache file is named after the environment, and production is the one used when none is
  // set.
  EXPECT_TRUE(fs::exists(dir.path / "production.json"));
  Device next;
  // The first service and device are gone by now, so the values can come only from the folder.
  next.rc().Configure(At("", dir.path.string()));
  EXPECT_EQ(next.Fetch().origin, ConfigOrigin::Cached);
  EXPECT_EQ(next.rc().GetString("version"), "1.2.0");
  next.rc().SetEnvironmentId("other");
  EXPECT_EQ(next.Fetch().origin, ConfigOrigin::Default) << "each environment has its own cache";
}

TEST(RemoteConfigTest, EnvironmentNamesThatCouldLeaveTheCacheFolderAreRefused) {
  engine::WorldOptions o;
  engine::World world(std::move(o));
  auto& rc = world.system<RemoteConfig>();
  // These names hold path parts, a space or query characters. Each refusal leaves the earlier
  // environment in place, so the check sees production every time.
  for (const char* bad : {"", "..", "a/b", "x y", "env?x=1"}) {
    rc.SetEnvironmentId(bad);
    EXPECT_EQ(rc.EnvironmentId(), "production") << bad;
  }
  rc.SetEnvironmentId("staging-2");
  EXPECT_EQ(rc.EnvironmentId(), "staging-2");
}

TEST(RemoteConfigTest, StorePageAddressCarriesTheEncodedIdentifier) {
  // The base address ends in a slash here and in the next check it does not; neither result has a
  // doubled or missing one.
  EXPECT_EQ(services::StorePageUrl("https://play.example.com/", "com.ruzezuvstudio.hunt"),
            "https://play.example.com/store/apps/details?id=com.ruzezuvstudio.hunt");
  // The characters & and = and the space become %26, %3D and %20, so they stay part of the id
  // instead of starting a new parameter.
  EXPECT_EQ(services::StorePageUrl("https://s", "a&b=c d"), "https://s/store/apps/details?id=a%26b%3Dc%20d");
}

#ifdef HUNT_SERVER_BINARY
// Binding to port 0 lets the system pick a free port, getsockname reads which one it was, and
// closing the socket frees it for the server. The type selects TCP or UDP, whose port numbers are
// separate.
int FreePort(int type) {
  const int s = socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

// hunt-server serves the document of its TOML file; the game's client fetches it.
TEST(RemoteConfigThreads, HuntServerServesTheDocumentOfItsConfiguration) {
  TempDir dir;
  const int httpPort = FreePort(SOCK_STREAM), udpPort = FreePort(SOCK_DGRAM);
  const fs::path config = dir.path / "server.toml";
  // The unnamed stream closes at the end of this statement, so the file is complete before the
  // child reads it.
  std::ofstream(config) << "listen = \"127.0.0.1:" << udpPort << "\"\n"
                        << "[log]\nlevel = \"warn\"\n"
                        << "[http]\nlisten = \"127.0.0.1:" << httpPort << "\"\n"
                        << "[remote_config.production]\nversion = \"1.0.10\"\nbots = [1, 2]\n"
                        << "[remote_config.production.shop]\nsale = true\n";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // On success this call does not return, as the server replaces the child's copy of the test.
    // The null pointer ends the argument list.
    execl(HUNT_SERVER_BINARY, HUNT_SERVER_BINARY, "--config", config.c_str(), "--stats-interval", "0", nullptr);
    // Reached only when the program could not be started. _exit skips the exit handlers copied
    // from the parent, which must not run twice.
    _exit(127);
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(httpPort);
  Device d;
  d.rc().Configure(At(url, "", 2));
  bool up = false;
  // The server needs time to open its port, so failed attempts are repeated up to 100 times with a
  // pause of 100 ms after each.
  for (int i = 0; i < 100 && !up; ++i) {
    up = d.Await(&RemoteConfig::InitializeAsync).ok;
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(up) << "hunt-server answered no status on " << url;
  ASSERT_TRUE(d.Await(&RemoteConfig::SignInAnonymouslyAsync).ok);
  EXPECT_EQ(d.rc().PlayerId().size(), 32u);
  const FetchResponse f = d.Fetch();
  EXPECT_EQ(f.origin, ConfigOrigin::Remote) << f.error;
  EXPECT_EQ(d.rc().GetString("version"), "1.0.10");
  EXPECT_EQ(nlohmann::json::parse(f.configJson)["shop"]["sale"], true);
  EXPECT_EQ(nlohmann::json::parse(f.configJson)["bots"], nlohmann::json::parse("[1,2]"));

  // A forged token and an unknown environment are refused.
  httplib::Client raw(url);
  // A real player id with an invented ending, so the id alone must not be enough to get the
  // document.
  auto forged = raw.Get("/v1/config", {{"Authorization", "Bearer " + d.rc().PlayerId() + ".00"}});
  ASSERT_TRUE(forged);
  EXPECT_EQ(forged->status, 401);
  d.rc().SetEnvironmentId("staging");
  // The configuration file written above describes only production.
  EXPECT_EQ(d.Fetch().error, "HTTP 404");

  kill(pid, SIGTERM);
  int status = 0;
  // Collects the child, so it does not remain as a zombie, and fetches its exit status.
  waitpid(pid, &status, 0);
  // Being killed by the signal would fail this check: the server has to handle SIGTERM and exit
  // with 0.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
#endif

}  // namespace
