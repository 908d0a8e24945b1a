// The loopback link: reliable traffic stays complete and ordered under latency and jitter,
// unreliable traffic suffers the configured loss, duplication and reordering, the connection
// opens and closes in order, and everything is the same for the same seed.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/LoopbackLink.h"

namespace net {
namespace {

std::vector<uint8_t> Num(uint32_t n) {
  std::vector<uint8_t> b(4);
  std::memcpy(b.data(), &n, 4);
  return b;
}
uint32_t NumOf(std::span<const uint8_t> b) {
  uint32_t n = 0;
  if (b.size() == 4) std::memcpy(&n, b.data(), 4);
  return n;
}

struct Arrival {
  double time;
  uint32_t n;
  bool reliable;
  bool operator==(const Arrival&) const = default;
};

// A server that writes down what reaches it.
class Recorder : public ServerHandler {
 public:
  void OnConnect(PeerId peer, std::string_view address) override {
    log.push_back("connect " + std::to_string(peer) + " " + std::string(address));
    lastPeer = peer;
  }
  void OnMessage(PeerId, std::span<const uint8_t> bytes, bool reliable) override {
    arrivals.push_back({now, NumOf(bytes), reliable});
    log.push_back("message");
  }
  void OnDisconnect(PeerId peer) override { log.push_back("disconnect " + std::to_string(peer)); }
  void Tick(double t) override { now = t; }

  double now = 0;
  PeerId lastPeer = 0;
  std::vector<std::string> log;
  std::vector<Arrival> arrivals;
};

LinkConditions Rough() {
  LinkConditions c;
  c.latency = 0.05;
  c.jitter = 0.04;
  c.loss = 0.3;
  c.duplicate = 0.2;
  c.reorder = 0.3;
  c.reorderDelay = 0.03;
  return c;
}

void PumpUntil(LoopbackHub& hub, double& now, double until, double step = 0.005) {
  while (now < until) {
    now += step;
    hub.Pump(now);
  }
}

TEST(Loopback, ReliableTrafficStaysCompleteAndOrderedBothWays) {
  Recorder server;
  LoopbackHub hub(server, 42);
  auto link = hub.Connect(Rough());
  double now = 0;
  PumpUntil(hub, now, 0.2);
  ASSERT_TRUE(link->IsConnected());

  std::vector<double> sentAt;
  for (uint32_t i = 0; i < 300; ++i) {
    ASSERT_TRUE(link->Send(Num(i), true));
    hub.Send(server.lastPeer, Num(1000 + i), true);
    sentAt.push_back(now);
    if (i % 3 == 2) {
      now += 0.005;
      hub.Pump(now);
    }
  }
  PumpUntil(hub, now, now + 0.5);

  ASSERT_EQ(server.arrivals.size(), 300u);
  for (uint32_t i = 0; i < 300; ++i) {
    EXPECT_EQ(server.arrivals[i].n, i);
    EXPECT_GE(server.arrivals[i].time, sentAt[i] + 0.05 - 1e-9) << "latency applies";
  }
  std::vector<uint8_t> msg;
  for (uint32_t i = 0; i < 300; ++i) {
    ASSERT_TRUE(link->Poll(msg)) << i;
    EXPECT_EQ(NumOf(msg), 1000 + i);
  }
  EXPECT_FALSE(link->Poll(msg));
  EXPECT_EQ(hub.InFlight(), 0u);
}

TEST(Loopback, UnreliableTrafficIsImpairedAsConfigured) {
  Recorder server;
  LoopbackHub hub(server, 7);
  auto link = hub.Connect(Rough());
  double now = 0;
  PumpUntil(hub, now, 0.2);
  const int sent = 4000;
  for (int i = 0; i < sent; ++i) {
    link->Send(Num(static_cast<uint32_t>(i)), false);
    if (i % 4 == 3) {
      now += 0.002;
      hub.Pump(now);
    }
  }
  PumpUntil(hub, now, now + 0.5);

  const auto c = hub.counters();
  EXPECT_NEAR(static_cast<double>(c.lost) / sent, 0.3, 0.04);
  EXPECT_NEAR(static_cast<double>(c.duplicated) / (sent - c.lost), 0.2, 0.04);
  EXPECT_EQ(server.arrivals.size(), sent - c.lost + c.duplicated);
  int outOfOrder = 0;
  for (std::size_t i = 1; i < server.arrivals.size(); ++i)
    if (server.arrivals[i].n < server.arrivals[i - 1].n) ++outOfOrder;
  EXPECT_GT(outOfOrder, 100);
  for (const auto& a : server.arrivals) EXPECT_FALSE(a.reliable);
}

TEST(Loopback, CleanLinkDeliversUnreliableInOrder) {
  Recorder server;
  LoopbackHub hub(server, 1);
  LinkConditions c;
  c.latency = 0.02;
  auto link = hub.Connect(c);
  double now = 0;
  PumpUntil(hub, now, 0.1);
  for (uint32_t i = 0; i < 100; ++i) link->Send(Num(i), false);
  PumpUntil(hub, now, now + 0.1);
  ASSERT_EQ(server.arrivals.size(), 100u);
  for (uint32_t i = 0; i < 100; ++i) EXPECT_EQ(server.arrivals[i].n, i);
}

TEST(Loopback, ConnectionOpensAndClosesInOrder) {
  Recorder server;
  LoopbackHub hub(server, 1);
  LinkConditions c;
  c.latency = 0.1;
  auto link = hub.Connect(c);
  EXPECT_EQ(link->State(), LinkState::Connecting);
  EXPECT_FALSE(link->Send(Num(1), true)) << "nothing is sent before the link is open";
  hub.Pump(0.05);
  EXPECT_TRUE(server.log.empty());
  hub.Pump(0.1);
  ASSERT_EQ(server.log.size(), 1u);
  EXPECT_EQ(server.log[0], "connect 1 loopback:1");
  EXPECT_EQ(link->State(), LinkState::Connecting) << "the answer is still on its way";
  hub.Pump(0.2);
  EXPECT_EQ(link->State(), LinkState::Connected);

  // Client closes: the server gets the earlier reliable messages first.
  link->Send(Num(1), true);
  link->Send(Num(2), true);
  link->Disconnect();
  EXPECT_EQ(link->State(), LinkState::Disconnected);
  EXPECT_FALSE(link->Send(Num(3), true));
  hub.Pump(0.35);
  EXPECT_EQ(server.log, (std::vector<std::string>{"connect 1 loopback:1", "message", "message", "disconnect 1"}));

  // Server closes: the client gets what was sent before, and can still read it after.
  auto second = hub.Connect(c);  // at 0.35
  hub.Pump(0.45);                 // the server opens
  hub.Pump(0.55);                 // the answer arrives
  ASSERT_TRUE(second->IsConnected());
  hub.Send(2, Num(77), true);
  hub.Close(2);
  hub.Send(2, Num(78), true);  // after closing: never arrives
  hub.Pump(0.6);
  EXPECT_TRUE(second->IsConnected());
  hub.Pump(0.8);
  EXPECT_EQ(second->State(), LinkState::Disconnected);
  std::vector<uint8_t> msg;
  ASSERT_TRUE(second->Poll(msg));
  EXPECT_EQ(NumOf(msg), 77u);
  EXPECT_FALSE(second->Poll(msg));
  EXPECT_EQ(server.log.back(), "connect 2 loopback:2") << "a server-side close is not reported back";
}

// Mixed traffic over rough links in both directions, as the server and the client see it.
std::vector<Arrival> Scenario(uint64_t seed) {
  Recorder server;
  LoopbackHub hub(server, seed);
  auto a = hub.Connect(Rough());
  auto b = hub.Connect(Rough());
  double now = 0;
  PumpUntil(hub, now, 0.2);
  std::vector<Arrival> trace;
  for (uint32_t i = 0; i < 400; ++i) {
    a->Send(Num(i), i % 2 == 0);
    b->Send(Num(10000 + i), i % 3 == 0);
    hub.Send(1, Num(20000 + i), i % 2 == 1);
    now += 0.003;
    hub.Pump(now);
    std::vector<uint8_t> msg;
    while (a->Poll(msg)) trace.push_back({now, NumOf(msg), false});
  }
  PumpUntil(hub, now, now + 0.5);
  trace.insert(trace.end(), server.arrivals.begin(), server.arrivals.end());
  return trace;
}

TEST(Loopback, SameSeedSameTraffic) {
  std::vector<Arrival> first = Scenario(99);
  std::vector<Arrival> again = Scenario(99);
  std::vector<Arrival> other = Scenario(100);
  EXPECT_GT(first.size(), 1000u);
  EXPECT_EQ(first, again);
  EXPECT_NE(first, other);
}

TEST(Loopback, LinkMayOutliveItsHub) {
  std::unique_ptr<ClientLink> link;
  {
    Recorder server;
    LoopbackHub hub(server, 1);
    link = hub.Connect();
    hub.Pump(0.01);
    ASSERT_TRUE(link->IsConnected());
  }
  EXPECT_EQ(link->State(), LinkState::Disconnected);
  EXPECT_FALSE(link->Send(Num(1), true));
  link.reset();
}

}  // namespace
}  // namespace net
