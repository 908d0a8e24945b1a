// The version check against a configuration service on a port chosen at run time.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/World.h"
#include "game/ads/ConfigSetting.h"
#include "game/ads/RemoteConfig_Keys.h"
#include "services/remoteconfig/RemoteConfig.h"

namespace {

using engine::GameObject;

// Serves the game's configuration protocol with `configs` as the document of every environment.
struct ConfigService {
  // The listening thread and the config route reach this object through its address, so it must
  // stay where it was built. The popup test therefore constructs it in place with emplace.
  httplib::Server server;
  std::thread thread;
  int port = 0;
  // Pasted as it stands into the JSON answer, so it must be a complete JSON value itself.
  std::string configs;

  // The routes are registered before the socket is bound and the thread starts, so the first
  // request already finds all of them. A client passes through them in turn: status, anonymous
  // sign-in, then the configuration with the token it was given.
  explicit ConfigService(std::string document) : configs(std::move(document)) {
    server.Get("/v1/status", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"status":"ok"})", "application/json");
    });
    server.Post("/v1/auth/anonymous", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"playerId":"p1","token":"t1"})", "application/json");
    });
    server.Get("/v1/config", [this](const httplib::Request& req, httplib::Response& res) {
      // Only the token handed out by the sign-in route is accepted. A client that skips signing in
      // gets a 401 and no values.
      if (req.get_header_value("Authorization") != "Bearer t1") {
        res.status = 401;
        return;
      }
      // The requested environment is echoed back. For production and version 1.0.10 the body reads
      // {"environment":"production","configs":{"version":"1.0.10"}}.
      res.set_content(R"({"environment":")" + req.get_param_value("environment") + R"(","configs":)" + configs + "}",
                      "application/json");
    });
    // Binding happens here and not on the thread, so port is known, and Url() correct, as soon as
    // the constructor returns.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
  }
  // The listen loop has to be told to stop before join(), which waits for it to return. Without
  // the join, destroying a running std::thread would terminate the whole test program.
  ~ConfigService() {
    server.stop();
    thread.join();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port); }
};

TEST(VersionCheck, VersionsCompareAsNumbersPartByPart) {
  struct Case {
    const char *a, *b;
    int order;  // of a against b
  };
  // 1.0.10 against 1.0.9 would come out the other way round as text. 1.2 against 1.2.0 fixes a
  // less obvious rule: when the shared parts are equal, the version with fewer parts is the older
  // one.
  for (const Case& c : std::vector<Case>{{"1.0.10", "1.0.9", 1},
                                         {"1.0.9", "1.0.9", 0},
                                         {"1.2", "1.2.0", -1},
                                         {"2.0", "1.99.99.99", 1},
                                         {"0.0.0", "0.1.0", -1},
                                         {"1.2.3.4", "1.2.3.5", -1}}) {
    const auto a = ConfigSetting::ParseVersion(c.a), b = ConfigSetting::ParseVersion(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    const int order = ConfigSetting::CompareVersions(*a, *b);
    // Reduces the result to -1, 0 or 1, so CompareVersions may return a difference of any size.
    EXPECT_EQ((order > 0) - (order < 0), c.order) << c.a << " against " << c.b;
  }
  // A version has two to four parts made of digits only. One part, five parts, an empty part, a
  // sign, a trailing space and a number too large for 32 bits are each refused.
  for (const char* bad : {"1", "1.2.3.4.5", "1..2", "1.x", "", "1.2.", "-1.2", "1.2 ", "99999999999.1"})
    EXPECT_FALSE(ConfigSetting::ParseVersion(bad).has_value()) << '"' << bad << '"';
}

// A device entering the menu: the configuration is fetched, then (5 s after it is created) the
// check compares the newest version with the app's own.
TEST(VersionCheck, TheUpdatePopupShowsOnlyForANewerPublishedVersion) {
  struct Case {
    const char* name;
    std::string document;  // the service's configs; empty: no service
    bool online;
    std::string appVersion;
    // What versionCode must hold after the check. It stays 0.0.0 when no version arrived, which is
    // older than the app's 1.0.9 and so opens nothing.
    const char* remoteVersion;
    bool popup;
    const char* logged;
  };
  const std::vector<Case> cases = {
      {"newer", R"({"version":"1.0.10"})", true, "1.0.9", "1.0.10", true, "Upgrade Game "},
      {"equal", R"({"version":"1.0.9"})", true, "1.0.9", "1.0.9", false, "EveryThing Is Cool No need To upgrade Game"},
      {"older", R"({"version":"1.0"})", true, "1.0.0", "1.0", false, "EveryThing Is Cool No need To upgrade Game"},
      {"no version key", R"({"sale":true})", true, "1.0.9", "0.0.0", false,
       "EveryThing Is Cool No need To upgrade Game"},
      {"service down", "", true, "1.0.9", "0.0.0", false, "EveryThing Is Cool No need To upgrade Game"},
      {"offline", R"({"version":"9.0.0"})", false, "1.0.9", "0.0.0", false, "Default values will be returned"},
      {"unreadable", R"({"version":"latest"})", true, "1.0.9", "latest", true, "Version check skipped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the device, so it is destroyed after it and outlives any request the device
    // still has open.
    std::optional<ConfigService> service;
    if (!c.document.empty()) service.emplace(c.document);
    engine::World device;
    engine::WorldScope scope(device);
    device.application().version = c.appVersion;
    if (!c.online) device.application().internetReachability = engine::NetworkReachability::NotReachable;
    services::RemoteConfigOptions options;
    // Without a service the address points at a loopback port where normally nothing listens, so
    // the fetch fails instead of finding an answer.
    options.serverUrl = service ? service->Url() : "http://127.0.0.1:1";
    device.system<services::RemoteConfig>().Configure(options);

    GameObject* root = GameObject::Create("VersionCheck");
    root->AddComponent<RemoteConfig_Keys>()->enviromentId = "production";
    // The limit is in real time because the HTTP exchange runs on real threads, while the device's
    // clock moves only when the test steps it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Any one of three log texts counts as the end of the fetch. The last matches every line with
    // an opening brace.
    auto settled = [&] {
      return device.log().ContainsText("Remote configuration:") || device.log().ContainsText("Default values") ||
             device.log().ContainsText("{");
    };
    // Each turn runs one game frame and then sleeps for a real millisecond, which gives the
    // service's thread time to answer.
    while (!settled() && std::chrono::steady_clock::now() < end) {
      device.Frames(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(settled()) << "the start-up and fetch never finished; last line: "
                           << (device.log().captured().empty() ? "" : device.log().captured().back().text);

    // The popup starts hidden except in the unreadable case. There it starts shown, so a check
    // that leaves it alone can be told from one that hides it.
    GameObject* popup = GameObject::Create("UpdatePopup");
    popup->SetActive(std::string(c.name) == "unreadable");  // an unreadable version leaves it as it is
    // Added only once the fetch has settled, so its 5 s start here. The steps of 4.9 s and 0.2 s
    // bracket that moment, at 4.9 s and 5.1 s.
    auto* check = root->AddComponent<ConfigSetting>();
    check->PopUp = popup;
    device.Advance(4.9);
    EXPECT_EQ(check->versionCode, "") << "the check waits 5 s";
    device.Advance(0.2);
    EXPECT_EQ(check->versionCode, c.remoteVersion);
    EXPECT_EQ(popup->activeSelf(), c.popup);
    EXPECT_TRUE(device.log().ContainsText(c.logged));
    device.Shutdown();
  }
}

// Where a fetch's values came from decides what happens to the known version.
TEST(VersionCheck, ACachedAnswerKeepsTheVersionAndDefaultsForgetIt) {
  engine::World device;
  engine::WorldScope scope(device);
  auto* keys = GameObject::Create("VersionCheck")->AddComponent<RemoteConfig_Keys>();
  EXPECT_EQ(RemoteConfig_Keys::version->text, "0.0.0") << "a fresh start";
  services::FetchResponse cached;
  cached.origin = services::ConfigOrigin::Cached;
  keys->ApplyRemoteSettings(cached);
  EXPECT_EQ(RemoteConfig_Keys::version->text, "0.0.0");
  EXPECT_TRUE(device.log().Contains("Cached values loaded"));

  // A value other than 0.0.0 is needed here, since keeping the version and resetting it would
  // otherwise look the same.
  RemoteConfig_Keys::version->text = "2.1.0";  // known from an earlier fetch of this run
  keys->ApplyRemoteSettings(cached);
  EXPECT_EQ(RemoteConfig_Keys::version->text, "2.1.0");
  services::FetchResponse defaults;
  defaults.origin = services::ConfigOrigin::Default;
  keys->ApplyRemoteSettings(defaults);
  EXPECT_EQ(RemoteConfig_Keys::version->text, "0.0.0");
  EXPECT_TRUE(device.log().Contains("Default values will be returned"));
  device.Shutdown();
}

TEST(VersionCheck, UpdateOpensTheStorePageOfTheApp) {
  engine::World device;
  engine::WorldScope scope(device);
  std::string opened;
  device.application().urlOpener = [&](const std::string& url) { opened = url; };
  auto* check = GameObject::Create("VersionCheck")->AddComponent<ConfigSetting>();
  // With storeAddress still empty the opener must not be called at all, so opened keeps its
  // initial empty text.
  check->UpdateGame();
  EXPECT_EQ(opened, "") << "no store address configured";
  // Written without a trailing slash, because UpdateGame appends a path that begins with one.
  check->storeAddress = "https://store.example";
  check->UpdateGame();
  EXPECT_EQ(opened, "https://store.example/store/apps/details?id=" + device.application().identifier);
}

}  // namespace
