// hunt-server and hunt-load on two network namespaces joined by a virtual cable whose both
// ends drop a share of the UDP datagrams at random (nftables): nobody is dropped and nothing
// is lost, only slower. Needs root (or CAP_NET_ADMIN), iproute2 and nftables; skipped otherwise.

#include "tests/net/executables/Processes.h"

namespace net::testing {
namespace {

/// Two namespaces, "server" at 10.213.0.1 and "clients" at 10.213.0.2, with `lossPercent` of
/// the UDP datagrams arriving at either one dropped. Removed again on destruction.
class LossyCable {
 public:
  explicit LossyCable(int lossPercent) {
    const std::string tag = std::to_string(getpid());
    server_ = "hunt-srv-" + tag;
    clients_ = "hunt-cli-" + tag;
    // Without the right to make namespaces the test cannot run here at all.
    if (RunToEnd({"ip", "netns", "add", server_}, 10, &why_) != 0) return;
    possible_ = made_ = true;
    const std::string rules = dir_.Write("loss.nft",
                                         "table inet loss {\n  chain input {\n"
                                         "    type filter hook input priority 0;\n"
                                         "    meta l4proto udp numgen random mod 100 < " +
                                             std::to_string(lossPercent) + " drop\n  }\n}\n");
    const std::vector<std::vector<std::string>> steps = {
        {"ip", "netns", "add", clients_},
        {"ip", "link", "add", "hs", "netns", server_, "type", "veth", "peer", "name", "hc", "netns", clients_},
        {"ip", "-n", server_, "addr", "add", "10.213.0.1/24", "dev", "hs"},
        {"ip", "-n", clients_, "addr", "add", "10.213.0.2/24", "dev", "hc"},
        {"ip", "-n", server_, "link", "set", "hs", "up"},
        {"ip", "-n", clients_, "link", "set", "hc", "up"},
        {"ip", "-n", server_, "link", "set", "lo", "up"},
        {"ip", "-n", clients_, "link", "set", "lo", "up"},
        {"ip", "netns", "exec", server_, "nft", "-f", rules},
        {"ip", "netns", "exec", clients_, "nft", "-f", rules},
    };
    for (const auto& step : steps)
      if (RunToEnd(step, 10, &why_) != 0) {
        for (const std::string& word : step) why_ = word + " " + why_;
        return;
      }
    ok_ = true;
  }
  ~LossyCable() {
    if (!made_) return;
    RunToEnd({"ip", "netns", "del", server_}, 10);
    RunToEnd({"ip", "netns", "del", clients_}, 10);
  }
  /// False when namespaces cannot be made here at all (no right to); then nothing else holds.
  bool possible() const { return possible_; }
  bool ok() const { return ok_; }
  const std::string& why() const { return why_; }
  std::vector<std::string> InServer() const { return {"ip", "netns", "exec", server_}; }
  std::vector<std::string> InClients() const { return {"ip", "netns", "exec", clients_}; }

 private:
  TempDir dir_;
  std::string server_, clients_, why_;
  bool possible_ = false, made_ = false, ok_ = false;
};

struct LossCase {
  const char* name;
  int lossPercent;
  int rooms;
};

class LossyNetwork : public ::testing::TestWithParam<LossCase> {};

TEST_P(LossyNetwork, NobodyIsDroppedAndNothingIsLost) {
  LossyCable cable(GetParam().lossPercent);
  if (!cable.possible())
    GTEST_SKIP() << "cannot make network namespaces here (needs root or CAP_NET_ADMIN and iproute2): " << cable.why();
  ASSERT_TRUE(cable.ok()) << "setting up the lossy link failed (nftables installed?): " << cable.why();
  // One address holds every client: the per-address caps are an attacker's, not this test's.
  ServerProcess server(R"(
[transport]
max_peers_per_address = 1000
connects_per_address_per_second = 10000
max_handshaking_peers_per_address = 1000
)",
                       "10.213.0.1:5055", cable.InServer());
  ASSERT_TRUE(server.ok()) << server.Log();
  std::vector<std::string> load = cable.InClients();
  for (const std::string& a :
       {std::string(HUNT_LOAD_EXE), std::string("--server"), std::string("10.213.0.1:5055"), std::string("--rooms"),
        std::to_string(GetParam().rooms), std::string("--rate"), std::string("20"), std::string("--bytes"),
        std::string("64"), std::string("--seconds"), std::string("2"), std::string("--drain"), std::string("10")})
    load.push_back(a);
  std::string err, out;
  const int st = RunToEnd(load, 90, &err, &out);
  EXPECT_EQ(st, 0) << err << out;
  EXPECT_NE(out.find("\"lost\":0,"), std::string::npos) << out;
  EXPECT_NE(out.find("\"disconnects\":0,"), std::string::npos) << out;
  EXPECT_EQ(server.Stop(), 0) << server.Log();
}

const LossCase kLosses[] = {
    {"TenPercentEachWay", 10, 10},
    {"TwentyFivePercentEachWay", 25, 5},
};
INSTANTIATE_TEST_SUITE_P(Cases, LossyNetwork, ::testing::ValuesIn(kLosses),
                         [](const ::testing::TestParamInfo<LossCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace net::testing
