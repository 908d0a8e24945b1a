/*
 * Checks event logging in memory, in JSON line files that rotate by size, and in uploads to an
 * HTTP collector running inside the test process. Each test takes the system from a fresh world,
 * gives it a folder or an address through Configure when it needs one, and logs events; the tests
 * that read files call Flush first, so that the lines are there. The collector answers on its own
 * server threads, so the tests read its received names and its held flag under its mutex.
 */
#include "services/analytics/Analytics.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/World.h"

namespace {

namespace fs = std::filesystem;
using services::Analytics;
using services::AnalyticsOptions;

// A folder that lives as long as the object. mkdtemp overwrites the X characters in place with a
// unique ending, so it needs the writable buffer of a string, not a literal.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "hunt-analytics-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

// A file that cannot be opened gives an empty list, so a missing file shows up as a wrong line
// count. getline strips the newline, and the one that ends the file adds no empty entry.
std::vector<std::string> ReadLines(const fs::path& file) {
  std::vector<std::string> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class AnalyticsTest : public ::testing::Test {
 protected:
  // Members are built in the order they are declared, so the scope always gets a finished world,
  // and on destruction the scope goes first. Options is static because it runs before any member
  // exists.
  AnalyticsTest() : world_(Options()), scope_(world_) {}
  static engine::WorldOptions Options() {
    engine::WorldOptions o;
    o.name = "phone";
    return o;
  }
  Analytics& analytics() { return world_.system<Analytics>(); }
  engine::World world_;
  engine::WorldScope scope_;
};

TEST_F(AnalyticsTest, EventsAreObservableUntilClearedAndBadNamesAreRefused) {
  analytics().LogEvent("Match_Start", {{"mode", "coop"}});
  analytics().LogEvent("Kill");
  analytics().LogEvent("Kill");
  analytics().LogEvent("");
  // One byte over the limit. The log text expected below says 101 bytes, so the limit itself is
  // 100.
  analytics().LogEvent(std::string(Analytics::kMaxNameLength + 1, 'x'));
  EXPECT_TRUE(analytics().Logged("Match_Start"));
  EXPECT_EQ(analytics().Count("Kill"), 2);
  EXPECT_FALSE(analytics().Logged("Match_End"));
  // Five calls were made, but the empty name and the overlong one leave no event: one Match_Start
  // and two Kill remain.
  EXPECT_EQ(analytics().Events().size(), 3u);
  EXPECT_TRUE(world_.log().ContainsText("analytics: event name of 0 bytes refused"));
  EXPECT_TRUE(world_.log().ContainsText("analytics: event name of 101 bytes refused"));

  analytics().ClearEvents();
  EXPECT_FALSE(analytics().Logged("Kill"));
  analytics().LogEvent("Kill");
  // Counting starts again after the clear, so this is 1 and not 3.
  EXPECT_EQ(analytics().Count("Kill"), 1);
  EXPECT_EQ(analytics().SessionId().size(), 32u);
  EXPECT_TRUE(analytics().Flush()) << "in memory there is nothing to wait for";
}

TEST_F(AnalyticsTest, EachEventIsOneJsonLineWithTimeEventParametersSessionAndVersion) {
  TempDir dir;
  AnalyticsOptions o;
  // The test does not create this subfolder, so finding the file in it later also shows that
  // logging made the folder.
  o.folder = (dir.path / "analytics").string();
  // A fixed clock makes the time text predictable. The fraction .125 is exact in binary, so no
  // rounding can shift the milliseconds.
  o.clock = [] { return 1714564800.125; };  // 2024-05-01T12:00:00.125Z
  analytics().Configure(o);
  // The name holds quotes and a newline that must be escaped, or one event would spread over two
  // lines. The byte 0xff can never occur in valid UTF-8.
  analytics().LogEvent("Shop \"Buy\"\n", {{"coins", 250}, {"ratio", 0.5}, {"first", true}, {"item", "Medkit \xff"}});
  analytics().LogEvent("Kill");
  ASSERT_TRUE(analytics().Flush());

  const auto lines = ReadLines(dir.path / "analytics" / "events.jsonl");
  ASSERT_EQ(lines.size(), 2u);
  const auto j = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(j["time"], "2024-05-01T12:00:00.125Z");
  EXPECT_EQ(j["event"], "Shop \"Buy\"\n");
  EXPECT_EQ(j["parameters"]["coins"], 250);
  EXPECT_TRUE(j["parameters"]["coins"].is_number_integer());
  EXPECT_EQ(j["parameters"]["ratio"], 0.5);
  EXPECT_EQ(j["parameters"]["first"], true);
  EXPECT_EQ(j["parameters"]["item"], "Medkit \xef\xbf\xbd") << "a byte that is not UTF-8 becomes U+FFFD";
  EXPECT_EQ(j["session"], analytics().SessionId());
  EXPECT_EQ(j["app_version"], world_.application().version);
  // An event logged without parameters still carries an empty object, so readers need no special
  // case for a missing key.
  EXPECT_EQ(nlohmann::json::parse(lines[1])["parameters"], nlohmann::json::object());
  EXPECT_EQ(analytics().stats().written, 2u);
}

TEST_F(AnalyticsTest, FilesRotateBySizeAndOnlyTheNewestAreKept) {
  TempDir dir;
  AnalyticsOptions o;
  o.folder = dir.path.string();
  o.maxFileBytes = 1000;
  o.keepFiles = 2;
  analytics().Configure(o);
  // Each line holds at least a 24 character time and a 32 character session, so 100 lines exceed
  // 5600 bytes. Three files of 1000 bytes cannot hold that, and the oldest lines have to go.
  for (int i = 0; i < 100; ++i) analytics().LogEvent("Step", {{"n", i}});
  ASSERT_TRUE(analytics().Flush());

  EXPECT_TRUE(fs::exists(dir.path / "events.1.jsonl"));
  EXPECT_TRUE(fs::exists(dir.path / "events.2.jsonl"));
  EXPECT_FALSE(fs::exists(dir.path / "events.3.jsonl"));
  std::vector<int> kept;
  // Oldest file first: a higher number means an earlier rotation, and the file without a number is
  // the one being written. Reading in this order makes the numbers rise.
  for (const char* name : {"events.2.jsonl", "events.1.jsonl", "events.jsonl"}) {
    EXPECT_LE(fs::file_size(dir.path / name), 1000u) << name;
    for (const std::string& line : ReadLines(dir.path / name))
      kept.push_back(nlohmann::json::parse(line)["parameters"]["n"]);
  }
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept.back(), 99);
  // Each number must be one more than the last, also across file borders, so a rotation neither
  // loses nor repeats a line. The first number is left open because it depends on the line length.
  for (std::size_t i = 1; i < kept.size(); ++i) EXPECT_EQ(kept[i], kept[i - 1] + 1) << "the newest lines, in order";
  EXPECT_GE(analytics().stats().rotations, 2u);

  // A new run appends to the file it finds and keeps rotating from there.
  analytics().Configure(o);
  analytics().LogEvent("Step", {{"n", 100}});
  ASSERT_TRUE(analytics().Flush());
  EXPECT_EQ(nlohmann::json::parse(ReadLines(dir.path / "events.jsonl").back())["parameters"]["n"], 100);
}

// A local collector on a port chosen at run time that answers with the statuses it is given.
struct Collector {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  // Guards the fields below, which the handler on a server thread and the test both touch.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> statuses;          // answers to give, in order; then 200
  std::vector<std::string> received;  // event names of accepted lines
  int requests = 0;
  bool hold = false;  // keep requests waiting until released
  // hold is the test's request, held is the handler's report that an upload is now waiting inside
  // it.
  bool held = false;

  Collector() {
    server.Post("/events", [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock lock(mutex);
      ++requests;
      held = hold;
      changed.notify_all();
      // Waiting releases the mutex, so the test can look at held and clear hold meanwhile. The 20
      // s limit keeps a failed test from hanging forever.
      changed.wait_for(lock, std::chrono::seconds(20), [&] { return !hold; });
      held = false;
      const int status = statuses.empty() ? 200 : statuses.front();
      if (!statuses.empty()) statuses.erase(statuses.begin());
      // Names are recorded only for accepted batches, so a batch that is refused and sent again is
      // not counted twice.
      if (status == 200) {
        std::string line;
        // A name is taken when the newline of its line arrives, so text after the last newline
        // would not count.
        for (char c : req.body) {
          if (c != '\n') {
            line += c;
            continue;
          }
          received.push_back(nlohmann::json::parse(line)["event"]);
          line.clear();
        }
      }
      res.status = status;
      changed.notify_all();
    });
    // Binding happens before the thread starts, so the port is known as soon as the constructor
    // returns and Url can use it.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
  }
  // A waiting handler must be let go first, or join would last until its wait runs out. The lock
  // ends before the notify so the handler can take the mutex when it wakes.
  ~Collector() {
    {
      std::lock_guard lock(mutex);
      hold = false;
    }
    changed.notify_all();
    server.stop();
    thread.join();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port) + "/events"; }
};

// Delays of hundredths keep the retries quick; a test that studies the back-off sets its own.
AnalyticsOptions UploadTo(const Collector& c) {
  AnalyticsOptions o;
  o.uploadUrl = c.Url();
  o.retryDelay = 0.01;
  o.maxRetryDelay = 0.05;
  o.uploadInterval = 0.01;
  o.timeoutSeconds = 5;
  return o;
}

TEST_F(AnalyticsTest, AnAddressThatIsNotHttpIsRefusedAndNothingIsUploaded) {
  AnalyticsOptions o;
  o.uploadUrl = "ftp://example/upload";
  analytics().Configure(o);
  EXPECT_TRUE(analytics().options().uploadUrl.empty());
  EXPECT_TRUE(world_.log().ContainsText("is not an http:// or https:// address"));
}

TEST_F(AnalyticsTest, UploadThreadsRetryFailuresUntilEveryEventArrivesOnceInOrder) {
  Collector c;
  // Three answers are failures; once the list is empty the collector answers 200.
  c.statuses = {503, 500, 503};
  analytics().Configure(UploadTo(c));
  for (int i = 0; i < 5; ++i) analytics().LogEvent("E" + std::to_string(i));
  std::vector<std::string> got;
  for (int tries = 0; tries < 50 && got.size() < 5; ++tries) {
    analytics().Flush(5);
    // The lock is taken after Flush and not around it, because the handler needs the same mutex to
    // answer the upload.
    std::lock_guard lock(c.mutex);
    got = c.received;
  }
  EXPECT_EQ(got, (std::vector<std::string>{"E0", "E1", "E2", "E3", "E4"}));
  const auto s = analytics().stats();
  EXPECT_EQ(s.uploadFailures, 3u);
  EXPECT_EQ(s.uploaded, 5u);
  world_.Frames(1);  // the background thread's report reaches the log
  EXPECT_TRUE(world_.log().ContainsText("analytics: upload failed (HTTP 503)"));
  EXPECT_TRUE(world_.log().ContainsText("analytics: uploads work again"));
}

TEST_F(AnalyticsTest, UploadThreadsBackOffDoublesUpToItsCapAndResetsOnSuccess) {
  Collector c;
  c.statuses = {503, 503, 503, 503, 503};
  auto o = UploadTo(c);
  o.retryDelay = 1;
  o.maxRetryDelay = 4;
  analytics().Configure(o);
  analytics().LogEvent("E");
  std::vector<double> delays;
  for (int i = 0; i < 6; ++i) {
    analytics().Flush(5);  // one attempt now, whatever the back-off says
    delays.push_back(analytics().stats().retryDelay);
  }
  // Five failures give 1, 2, 4 and then stay at 4 where doubling would give 8; the sixth attempt
  // gets 200 and sets the delay to 0. These values are exact as doubles, so plain equality works.
  EXPECT_EQ(delays, (std::vector<double>{1, 2, 4, 4, 4, 0}));
  EXPECT_EQ(analytics().stats().uploaded, 1u);
}

TEST_F(AnalyticsTest, UploadThreadsDropABatchTheServerRefuses) {
  Collector c;
  c.statuses = {400};
  analytics().Configure(UploadTo(c));
  analytics().LogEvent("Bad");
  // Sends Bad in a batch of its own. Without this step Good could share the batch and be refused
  // with it.
  analytics().Flush(5);
  analytics().LogEvent("Good");
  analytics().Flush(5);
  std::lock_guard lock(c.mutex);
  EXPECT_EQ(c.received, (std::vector<std::string>{"Good"}));
  EXPECT_EQ(analytics().stats().droppedUploads, 1u);
}

TEST_F(AnalyticsTest, UploadThreadsNeverHoldUpAFrame) {
  Collector c;
  // Set before Configure, while no request can arrive yet, so no lock is needed.
  c.hold = true;
  analytics().Configure(UploadTo(c));
  analytics().LogEvent("First");
  {
    std::unique_lock lock(c.mutex);
    // Waits until the first upload really sits in the handler; otherwise the frames below might
    // run before it starts and prove nothing.
    ASSERT_TRUE(c.changed.wait_for(lock, std::chrono::seconds(10), [&] { return c.held; }));
  }
  // The upload is stuck on the server; the game goes on logging and stepping frames.
  for (int i = 0; i < 100; ++i) {
    analytics().LogEvent("During");
    world_.Frames(1);
  }
  {
    std::lock_guard lock(c.mutex);
    EXPECT_TRUE(c.held) << "the frames ran while the upload was still waiting";
    c.hold = false;
  }
  c.changed.notify_all();
  // One event logged before the loop and 100 within it make 101.
  for (int tries = 0; tries < 50 && analytics().stats().uploaded < 101; ++tries) analytics().Flush(5);
  EXPECT_EQ(analytics().stats().uploaded, 101u);
}

}  // namespace
