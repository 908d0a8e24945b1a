// The loopback link: every transmission suffers the configured latency, jitter, loss,
// duplication and reordering; reliable traffic is sent again until acknowledged and comes out
// once, complete and in order, unreliable traffic as it comes; a link that loses everything ends;
// the connection opens and closes in order, and everything is the same for the same seed.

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

/// Pumps until `link` is connected (the opening may be lost and sent again), at most 5 s.
bool PumpUntilConnected(LoopbackHub& hub, ClientLink& link, double& now) {
  for (const double end = now + 5; !link.IsConnected() && now < end;) PumpUntil(hub, now, now + 0.005);
  return link.IsConnected();
}

TEST(Loopback, ReliableTrafficIsResentUntilItArrivesOnceAndInOrderBothWays) {
  Recorder server;
  LoopbackHub hub(server, 42);
  auto link = hub.Connect(Rough());
  double now = 0;
  ASSERT_TRUE(PumpUntilConnected(hub, *link, now));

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
  PumpUntil(hub, now, now + 5);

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
  // It got there the hard way: transmissions were lost and sent again, copies were dropped.
  const auto c = hub.counters();
  EXPECT_GT(c.retransmitted, 50u);
  EXPECT_GT(c.duplicatesDropped, 20u);
  // Head-of-line delay: a message waits for a lost earlier one, so some take far longer than
  // the link's worst latency and jitter.
  double slowest = 0;
  for (uint32_t i = 0; i < 300; ++i) slowest = std::max(slowest, server.arrivals[i].time - sentAt[i]);
  EXPECT_GT(slowest, 0.2);
}

TEST(Loopback, ALinkThatLosesEverythingIsGivenUpAtBothEnds) {
  Recorder server;
  LoopbackHub hub(server, 5);
  LinkConditions clean;
  clean.latency = 0.01;
  auto link = hub.Connect(clean);
  double now = 0;
  ASSERT_TRUE(PumpUntilConnected(hub, *link, now));
  const PeerId lostPeer = server.lastPeer;
  auto healthy = hub.Connect(clean);
  ASSERT_TRUE(PumpUntilConnected(hub, *healthy, now));

  // The network goes: everything is lost from now on, both ways.
  LinkConditions dead = clean;
  dead.loss = 1.0;
  dead.giveUpAfter = 2.0;
  hub.SetConditions(lostPeer, dead);
  ASSERT_TRUE(link->Send(Num(1), true));
  PumpUntil(hub, now, now + 1.0);
  EXPECT_TRUE(link->IsConnected()) << "not given up before its time";
  EXPECT_GT(hub.counters().retransmitted, 3u);
  EXPECT_TRUE(server.arrivals.empty());
  PumpUntil(hub, now, now + 1.5);
  EXPECT_EQ(link->State(), LinkState::Disconnected);
  EXPECT_EQ(server.log.back(), "disconnect " + std::to_string(lostPeer));
  EXPECT_EQ(hub.counters().timedOut, 1u);
  EXPECT_TRUE(healthy->IsConnected()) << "only the lost link is given up";

  // An opening that never gets through ends the same way, unseen by the server.
  auto unreachable = hub.Connect(dead);
  const std::size_t logged = server.log.size();
  PumpUntil(hub, now, now + 2.5);
  EXPECT_EQ(unreachable->State(), LinkState::Disconnected);
  EXPECT_EQ(server.log.size(), logged);
}

TEST(Loopback, UnreliableTrafficIsImpairedAsConfigured) {
  Recorder server;
  LoopbackHub hub(server, 7);
  auto link = hub.Connect(Rough());
  double now = 0;
  ASSERT_TRUE(PumpUntilConnected(hub, *link, now));
  while (hub.InFlight() > 0) PumpUntil(hub, now, now + 0.005);  // the opening settled
  const auto c0 = hub.counters();
  const int sent = 4000;
  for (int i = 0; i < sent; ++i) {
    link->Send(Num(static_cast<uint32_t>(i)), false);
    if (i % 4 == 3) {
      now += 0.002;
      hub.Pump(now);
    }
  }
  PumpUntil(hub, now, now + 0.5);

  const auto c1 = hub.counters();
  const uint64_t lost = c1.lost - c0.lost, duplicated = c1.duplicated - c0.duplicated;
  EXPECT_EQ(c1.sent - c0.sent, static_cast<uint64_t>(sent));
  EXPECT_EQ(c1.retransmitted, c0.retransmitted) << "unreliable traffic is never sent again";
  EXPECT_NEAR(static_cast<double>(lost) / sent, 0.3, 0.04);
  EXPECT_NEAR(static_cast<double>(duplicated) / (sent - lost), 0.2, 0.04);
  EXPECT_EQ(server.arrivals.size(), sent - lost + duplicated);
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
  hub.Pump(0.45);                // the server opens
  hub.Pump(0.55);                // the answer arrives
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
  PumpUntilConnected(hub, *a, now);
  PumpUntilConnected(hub, *b, now);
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
  PumpUntil(hub, now, now + 5);
  std::vector<uint8_t> msg;
  while (a->Poll(msg)) trace.push_back({now, NumOf(msg), false});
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
