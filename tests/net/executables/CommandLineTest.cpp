// hunt-server and hunt-load as an operator runs them: errors that name their cause, the sample
// configuration, log lines whose values cannot break the line, and exit statuses.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "tests/net/executables/Processes.h"
#include "tests/net/udp/UdpTestSupport.h"

namespace net::testing {
namespace {

using udp::testing::SyncClient;

/// A UDP port held by this process, so that another bind on it fails.
struct BusyPort {
  // Binding with port 0 lets the kernel pick a free port, and getsockname reads back which one.
  // The socket then stays open until the destructor, so the port remains taken for as long as the
  // object lives.
  BusyPort() {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~BusyPort() { close(fd); }
  int fd = -1;
  uint16_t port = 0;
};

// One command line that the server must refuse, with the exit status and a piece of the message it
// must give.
struct StartCase {
  const char* name;
  std::vector<std::string> args;  // "{busy}" stands for a port in use, "{config}" for a bad file
  int status;
  const char* says;  // on standard error
};

// Holds no state of its own; it only carries the StartCase to the test body, which makes a new
// busy port and directory for each case.
class ServerStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(ServerStart, RefusesWithTheRealCause) {
  BusyPort busy;
  TempDir dir;
  const std::string bad = dir.Write("bad.toml", "[limits]\nmax_romos = 3\n");
  std::vector<std::string> argv{HUNT_SERVER_EXE, "--stats-interval", "0"};
  // Each argument is copied because the parameter is const and the placeholders are filled in on
  // the copy.
  for (std::string a : GetParam().args) {
    if (const auto at = a.find("{busy}"); at != std::string::npos) a.replace(at, 6, std::to_string(busy.port));
    if (a == "{config}") a = bad;
    argv.push_back(a);
  }
  std::string err;
  EXPECT_EQ(RunToEnd(argv, 20, &err), GetParam().status) << err;
  EXPECT_NE(err.find(GetParam().says), std::string::npos) << err;
}

const StartCase kStarts[] = {
    {"PortInUse", {"--listen", "127.0.0.1:{busy}"}, 1, "is in use by another program"},
    {"NotAnAddressOfThisMachine", {"--listen", "192.0.2.1:5055"}, 1, "192.0.2.1 is not an address of this machine"},
    {"BracketedIPv6", {"--listen", "[::1]:5055"}, 1, "IPv6 address; this transport speaks IPv4 only"},
    {"BareIPv6", {"--listen", "::1:5055"}, 2, "looks like an IPv6 address"},
    {"UnresolvableName", {"--listen", "no-such-host.invalid:5055"}, 1, "cannot resolve \\\"no-such-host.invalid\\\""},
    {"WildcardNameServerWithoutAdvertisedAddress",
     {"--listen", "0.0.0.0:5055"},
     2,
     "would tell them that region \"eu\" is at 127.0.0.1:5055; set advertised_address"},
    {"WildcardNameServerAdvertisingLoopback",
     {"--listen", "0.0.0.0:5055", "--advertise", "127.0.0.7"},
     2,
     "is at 127.0.0.7:5055"},
    {"AdvertisingAWildcard", {"--listen", "0.0.0.0:5055", "--advertise", "0.0.0.0:5055"}, 2, "is a wildcard"},
    {"UnknownConfigurationKey", {"--config", "{config}"}, 2, "unknown key \"limits.max_romos\""},
};
INSTANTIATE_TEST_SUITE_P(Cases, ServerStart, ::testing::ValuesIn(kStarts),
                         [](const ::testing::TestParamInfo<StartCase>& i) { return std::string(i.param.name); });

// Takes the highest port that still needs a privilege: where the limit is 1024, the server is told
// to listen on 1023. With a limit of 1 or less there is no such port, as 0 would ask for any free
// one.
TEST(ServerStartAsUser, PrivilegedPortIsPermissionDenied) {
  const int unprivileged = std::atoi(ReadFile("/proc/sys/net/ipv4/ip_unprivileged_port_start").c_str());
  if (unprivileged <= 1)
    GTEST_SKIP() << "every port is unprivileged on this machine (net.ipv4.ip_unprivileged_port_start)";
  const std::string listen = "127.0.0.1:" + std::to_string(unprivileged - 1);
  std::vector<std::string> argv{HUNT_SERVER_EXE, "--listen", listen, "--stats-interval", "0"};
  if (geteuid() == 0) {
    // As root the port would open: run it as nobody.
    if (RunToEnd({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "true"}) != 0)
      GTEST_SKIP() << "cannot drop to an unprivileged user here (setpriv from util-linux)";
    // setpriv replaces itself with the command that follows, so the status checked below is the
    // server's own. The trial run with "true" comes first so that a machine where setpriv fails
    // skips the test instead of failing it.
    argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  }
  std::string err;
  EXPECT_EQ(RunToEnd(argv, 20, &err), 1) << err;
  EXPECT_NE(err.find("permission denied for " + listen), std::string::npos) << err;
  EXPECT_NE(err.find("CAP_NET_BIND_SERVICE"), std::string::npos) << err;
}

// Compares printed settings, not the files, so the sample may differ in comments and layout as
// long as it yields the same values.
TEST(ServerConfiguration, TheSampleIsTheDefaultsAndPrintsBackAsItself) {
  std::string defaults, sample, again, err;
  ASSERT_EQ(RunToEnd({HUNT_SERVER_EXE, "--print-config"}, 20, &err, &defaults), 0) << err;
  ASSERT_EQ(RunToEnd({HUNT_SERVER_EXE, "--config", HUNT_SAMPLE_CONFIG, "--print-config"}, 20, &err, &sample), 0) << err;
  EXPECT_EQ(sample, defaults);
  // Equality alone would also hold for two outputs that both lack the regions, so their codes are
  // looked for by name.
  for (const char* code : {"\"eu\"", "\"rue\"", "\"cae\""}) EXPECT_NE(defaults.find(code), std::string::npos) << code;
  // What it prints reads back as the same settings.
  TempDir dir;
  ASSERT_EQ(
      RunToEnd({HUNT_SERVER_EXE, "--config", dir.Write("printed.toml", defaults), "--print-config"}, 20, &err, &again),
      0)
      << err;
  EXPECT_EQ(again, defaults);
}

/// The value of `key="..."` in a log line, unescaped; nothing when the line has no such key
/// or the quoted value does not end exactly at the end of the line (a value that broke out).
std::optional<std::string> QuotedValueAtLineEnd(const std::string& line, const std::string& key) {
  // The leading space keeps the key from matching the tail of a longer one. The value starts after
  // the space, the key, the equals sign and the quote: for "reason" that is at + 6 + 3.
  const auto at = line.find(" " + key + "=\"");
  if (at == std::string::npos) return std::nullopt;
  std::string out;
  for (std::size_t i = at + key.size() + 3; i < line.size(); ++i) {
    const char c = line[i];
    // A quote reached here has no backslash before it, so it closes the value and must be the last
    // character of the line.
    if (c == '"') return i + 1 == line.size() ? std::optional<std::string>(out) : std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= line.size()) return std::nullopt;
    switch (line[i]) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'x':
        // At this point i is on the x and both hex digits must exist. For \x01 the digits "01"
        // give byte 1, and i moves to the second digit so that the loop's own step goes past it.
        if (i + 2 >= line.size()) return std::nullopt;
        out += static_cast<char>(std::stoi(line.substr(i + 1, 2), nullptr, 16));
        i += 2;
        break;
      // An escaped quote or backslash stands for itself.
      default: out += line[i];
    }
  }
  return std::nullopt;
}

// Splits at newlines, so a raw newline inside a logged value would cut its record in two and leave
// the quoted value unclosed for QuotedValueAtLineEnd.
std::vector<std::string> LinesWith(const std::string& log, const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);)
    if (line.find(text) != std::string::npos) out.push_back(line);
  return out;
}

TEST(ServerLog, EveryRefusalIsLoggedWithItsCauseInValuesThatCannotBreakTheLine) {
  ServerProcess server("app_id = \"hunt\"\ngame_versions = [\"1.0\"]\n");
  ASSERT_TRUE(server.ok()) << server.Log();
  struct Refused {
    std::string appId, version, cause, reason;
  };
  // Each entry breaks one check and passes the other: a wrong app id with an accepted version,
  // then the reverse. Reasons are written unescaped, since QuotedValueAtLineEnd undoes the log's
  // escaping.
  const std::vector<Refused> refused = {
      {"evil\"app\\", "1.0", "InvalidAppId", "app id \"evil\"app\\\" is not served here"},
      {"hunt", "0.1 \"beta\"\n\x01", "InvalidGameVersion", "game version \"0.1 \"beta\"\n\x01\" is not accepted"},
  };
  for (const Refused& r : refused) {
    SyncClient c(server.address());
    ASSERT_TRUE(c.WaitConnected());
    // The connect is sent by hand because the app id and version have to be chosen here.
    c.Op(op::Connect{r.appId, r.version, "u", "nick"});
    auto bye = c.Wait<ev::Disconnect>(5);
    ASSERT_TRUE(bye) << r.cause;
    EXPECT_STREQ(DisconnectCauseName(bye->cause), r.cause.c_str());
  }
  ASSERT_EQ(server.Stop(), 0);
  const std::string log = server.Log();
  for (const Refused& r : refused) {
    const auto lines = LinesWith(log, "cause=" + r.cause);
    ASSERT_EQ(lines.size(), 1u) << log;
    EXPECT_EQ(QuotedValueAtLineEnd(lines[0], "reason"), r.reason) << lines[0];
  }
  // Every line is one record: the control bytes never reach the log raw.
  EXPECT_EQ(log.find('\x01'), std::string::npos);
  // rfind from position 0 matches only at the start of the line, where the year of the time stamp
  // stands.
  for (const std::string& line : LinesWith(log, "event="))
    EXPECT_EQ(line.rfind("20", 0), 0u) << "a line that does not start with a time stamp: " << line;
}

// --- hunt-load --------------------------------------------------------------------------------

TEST(LoadGenerator, ACleanRunExitsZeroAndReportsItsFigures) {
  ServerProcess server("");
  ASSERT_TRUE(server.ok()) << server.Log();
  std::string err, out;
  // The server's pid is passed so that its processor use can be reported; the last check expects a
  // figure there and not null.
  const int st = RunToEnd({HUNT_LOAD_EXE, "--server", server.address(), "--rooms", "2", "--rate", "10", "--bytes", "64",
                           "--seconds", "1", "--drain", "5", "--server-pid", std::to_string(server.pid())},
                          60, &err, &out);
  EXPECT_EQ(st, 0) << err;
  EXPECT_NE(out.find("\"lost\":0,"), std::string::npos) << out;
  EXPECT_NE(out.find("\"disconnects\":0,"), std::string::npos) << out;
  EXPECT_EQ(out.find("\"server_cpu_percent\":null"), std::string::npos) << "the server's figures are read" << out;
}

TEST(LoadGenerator, ARunWithDisconnectsAndLossesExitsOne) {
  ServerProcess server("");
  ASSERT_TRUE(server.ok()) << server.Log();
  // Started as a Child, not through RunToEnd, because the server has to be stopped while the load
  // is still running.
  Child load({HUNT_LOAD_EXE, "--server", server.address(), "--rooms", "2", "--rate", "20", "--bytes", "64", "--seconds",
              "4", "--drain", "1"});
  ASSERT_TRUE(load.WaitForErr("ready in", 30)) << load.Err();
  // Half a second after "ready in" falls well inside the 4 seconds of load, so the players are in
  // their rooms when the server goes.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_EQ(server.Stop(), 0);  // every player is told ServerShutdown in the middle of the run
  const std::optional<int> st = load.Wait(30);
  ASSERT_TRUE(st);
  EXPECT_EQ(*st, 1) << load.Err();
  EXPECT_NE(load.Err().find("FAILED"), std::string::npos) << load.Err();
  // Two rooms of four players make the 8.
  EXPECT_NE(load.Err().find("8 disconnected"), std::string::npos) << load.Err();
  EXPECT_NE(load.Out().find("\"lost\":"), std::string::npos) << "the figures are still printed";
}

TEST(LoadGenerator, AServerPidThatIsNoProcessIsAUsageError) {
  // A process that has ended and been reaped: its number names no process.
  const pid_t gone = fork();
  // _exit skips the exit handlers and buffered output that the child copied from the test process.
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  waitpid(gone, nullptr, 0);
  std::string err;
  // No server is started for this address: the run is expected to end on the pid alone.
  EXPECT_EQ(RunToEnd({HUNT_LOAD_EXE, "--server", "127.0.0.1:5055", "--rooms", "1", "--rate", "1", "--bytes", "24",
                      "--seconds", "1", "--server-pid", std::to_string(gone)},
                     20, &err),
            2);
  EXPECT_NE(err.find("no such process"), std::string::npos) << err;
}

TEST(LoadGenerator, VersionAndHelp) {
  std::string out;
  EXPECT_EQ(RunToEnd({HUNT_LOAD_EXE, "--version"}, 20, nullptr, &out), 0);
  // Compared whole, so nothing else may be printed on standard output with the version.
  EXPECT_EQ(out, std::string("hunt-load ") + HUNT_VERSION + "\n");
  EXPECT_EQ(RunToEnd({HUNT_LOAD_EXE, "--help"}, 20, nullptr, &out), 0);
  EXPECT_NE(out.find("Exit status"), std::string::npos) << out;
  EXPECT_EQ(RunToEnd({HUNT_LOAD_EXE, "--rooms", "x"}, 20), 2);
}

}  // namespace
}  // namespace net::testing
