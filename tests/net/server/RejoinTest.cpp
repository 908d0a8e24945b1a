// Taking a place back after a lost connection, at the protocol level: the token, what is
// replayed, and every way a rejoin is refused.

#include <gtest/gtest.h>

#include "tests/net/server/TestClient.h"

namespace net::testing {
namespace {

// Marks the events the tests count: Calls() skips every other code, so room traffic of other kinds
// cannot disturb a comparison.
constexpr uint8_t kCall = 7;

// The members are public because the Refusal functions below get a Rejoin& from outside the class.
// They need aToken, Connect and Step, which the using lines open up, and the server through
// Server().
class Rejoin : public ServerFixture {
 public:
  explicit Rejoin(ServerConfig config = {}) : ServerFixture(std::move(config)) {}
  using ServerFixture::Connect;
  using ServerFixture::Step;
  ServerCore& Server() { return server_; }

  /// a creates "R" (places kept for `ttlMs`), b joins; both inboxes cleared.
  void Room(int32_t ttlMs = 10'000) {
    RoomOptions o;
    o.playerTtlMs = ttlMs;
    Create(a, "R", o);
    // Tokens have to be taken before ClearAll empties the inboxes that hold them. a creates the
    // room and b joins it, so b is actor 2 in the rejoins below.
    aToken = a.Last<ev::JoinedRoom>()->rejoinToken;
    ASSERT_TRUE(Join(b, "R"));
    bToken = b.Last<ev::JoinedRoom>()->rejoinToken;
    ClearAll();
  }
  void Call(TestClient& from, int n) {
    from.Send(op::RaiseEvent{kCall, Value(int32_t{n}), ReceiverGroup::Others, {}, EventCaching::DoNotCache, 0});
  }
  // Keeps order and repeats, so comparing with a list shows a lost, doubled or swapped call.
  static std::vector<int> Calls(const TestClient& c) {
    std::vector<int> out;
    for (const ev::Event& e : c.Events())
      if (e.code == kCall) out.push_back(e.data.asInt());
    return out;
  }
  /// A new connection for b's place (the old one is gone or about to be).
  TestClient& Back() { return Connect("b2"); }

  TestClient& a = Connect("a");
  TestClient& b = Connect("b");
  std::string aToken, bToken;
};

TEST_F(Rejoin, TokensAreGivenOnlyWherePlacesAreKeptAndDifferPerPlayer) {
  Create(a, "plain");
  EXPECT_TRUE(a.Last<ev::JoinedRoom>()->rejoinToken.empty());
  a.Send(op::LeaveRoom{});
  Step();
  Room();
  EXPECT_EQ(bToken.size(), 32u);
  EXPECT_NE(bToken, aToken);
}

TEST_F(Rejoin, WhatWasMissedComesOnceAndInOrderAndTheOthersSeeThePlayerComeBack) {
  Room();
  Call(a, 1);
  Step();
  b.Drain();
  ASSERT_EQ(Calls(b), std::vector<int>{1});
  b.Send(op::Acknowledge{1});
  Call(a, 2);
  Step();
  // b has taken in 2 room messages but acknowledged only 1; then its connection drops and
  // calls go on while it is away.
  b.link().Disconnect();
  Step();
  ASSERT_NE(a.Last<ev::PlayerInactive>(), nullptr);
  Call(a, 3);
  a.Send(op::SetProperties{0, Hashtable{{PropertyKey("round"), Value(int32_t{2})}}, {}, {}, {}});
  Step();

  TestClient& back = Back();
  // Actor 2 says it has taken in 2 messages, one more than it acknowledged. That count decides the
  // replay: calls 1 and 2 are skipped, and call 3 and the property change follow.
  back.Send(op::RejoinRoom{"R", 2, bToken, 2});
  Step();
  const auto* r = back.Last<ev::Rejoined>();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->localActor, 2);
  EXPECT_EQ(r->replayFrom, 2);
  // A rejoin hands out a new token; the spent one no longer works, as ATokenUsedBefore checks.
  EXPECT_NE(r->rejoinToken, bToken);
  EXPECT_EQ(Calls(back), std::vector<int>{3}) << "1 and 2 were taken in before, 3 was missed";
  EXPECT_EQ(back.Count<ev::PropertiesChanged>(), 1u);
  ASSERT_NE(a.Last<ev::PlayerActive>(), nullptr);
  EXPECT_EQ(a.Last<ev::PlayerActive>()->actorNumber, 2);
  EXPECT_EQ(server_.FindRoom("R")->inactivePlayers, 0);

  // The room goes on with b as it was.
  Call(a, 4);
  Step();
  EXPECT_EQ(Calls(back), (std::vector<int>{3, 4}));
}

TEST_F(Rejoin, ARejoinBeforeTheOldConnectionWasSeenToDropTakesThePlaceOver) {
  Room();
  Call(a, 1);
  Step();
  // b's old connection still looks alive to the server (nothing was acknowledged).
  TestClient& back = Back();
  // A count of 0 asks for the room messages from the start, so call 1 is replayed though the old
  // connection may have received it.
  back.Send(op::RejoinRoom{"R", 2, bToken, 0});
  Step();
  ASSERT_NE(back.Last<ev::Rejoined>(), nullptr);
  EXPECT_EQ(Calls(back), std::vector<int>{1});
  EXPECT_FALSE(b.link().IsConnected()) << "the old connection is closed";
  EXPECT_EQ(a.Count<ev::PlayerInactive>(), 0u);
  EXPECT_EQ(server_.FindRoom("R")->activePlayers, 2);
}

struct Refusal {
  const char* name;
  // Makes test output show the name; without it googletest would print the bytes of the struct.
  friend void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }
  /// Prepares the refused rejoin: returns the operation b's new connection sends.
  std::function<op::RejoinRoom(Rejoin&, const std::string& token)> make;
};

class RejoinRefusals : public Rejoin, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RejoinRefusals, AreRefusedAndLeaveThePlaceAsItWas) {
  // Shorter than the default 10 s, so the expiry case gets past it in 250 steps.
  Room(/*ttlMs=*/2'000);
  b.link().Disconnect();
  Step();
  // Has to run before a.Clear(): ATokenUsedBefore performs a rejoin that succeeds and shows a
  // PlayerActive to the other player, which would spoil the zero count below.
  const op::RejoinRoom rejoin = GetParam().make(*this, bToken);
  a.Clear();
  TestClient& back = Back();
  back.Send(rejoin);
  Step();
  const auto* f = back.Last<ev::JoinRoomFailed>();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->code, ErrorCode::RejoinRefused);
  EXPECT_EQ(back.Count<ev::Rejoined>(), 0u);
  EXPECT_EQ(a.Count<ev::PlayerActive>(), 0u);
  EXPECT_EQ(server_.Stats().rejoinsRefused, 1u);
}

INSTANTIATE_TEST_SUITE_P(Rejoin, RejoinRefusals,
                         ::testing::Values(Refusal{"AnotherPlayersToken",
                                                   [](Rejoin& t, const std::string&) {
                                                     return op::RejoinRoom{"R", 2, t.aToken, 0};
                                                   }},
                                           Refusal{"AGuessedToken",
                                                   [](Rejoin&, const std::string& token) {
                                                     std::string guess = token;
                                                     // Swaps the last character for one sure to differ: 0
                                                     // becomes 1, anything else becomes 0. The guess
                                                     // keeps the right length and misses by one
                                                     // character.
                                                     guess.back() = guess.back() == '0' ? '1' : '0';
                                                     return op::RejoinRoom{"R", 2, guess, 0};
                                                   }},
                                           Refusal{"AnExpiredPlace",
                                                   [](Rejoin& t, const std::string& token) {
                                                     for (int i = 0; i < 250; ++i)
                                                       t.Step();  // 2.5 s: past the 2 s time to live
                                                     // a keeps the room alive, so the room is still found
                                                     // while b's place in it is gone.
                                                     EXPECT_EQ(t.Server().FindRoom("R")->inactivePlayers, 0);
                                                     return op::RejoinRoom{"R", 2, token, 0};
                                                   }},
                                           Refusal{"ATokenUsedBefore",
                                                   [](Rejoin& t, const std::string& token) {
                                                     TestClient& first = t.Connect("b1");
                                                     first.Send(op::RejoinRoom{"R", 2, token, 0});
                                                     t.Step();
                                                     EXPECT_NE(first.Last<ev::Rejoined>(), nullptr);
                                                     // Frees the place again, so the refusal is due to
                                                     // the old token and not to someone sitting in it.
                                                     first.link().Disconnect();
                                                     t.Step();
                                                     return op::RejoinRoom{"R", 2, token, 0};
                                                   }},
                                           Refusal{"MoreTakenInThanWasSent",
                                                   [](Rejoin&, const std::string& token) {
                                                     return op::RejoinRoom{"R", 2, token, 5};
                                                   }},
                                           Refusal{"AnotherRoom",
                                                   [](Rejoin&, const std::string& token) {
                                                     // No room S exists, yet the code is RejoinRefused
                                                     // and not RoomNotFound as for a plain join.
                                                     return op::RejoinRoom{"S", 2, token, 0};
                                                   }}),
                         [](const ::testing::TestParamInfo<Refusal>& i) { return std::string(i.param.name); });

TEST_F(Rejoin, LeavingOnPurposeGivesTheRejoinUp) {
  Room();
  b.Send(op::LeaveRoom{true});
  Step();
  TestClient& back = Back();
  // The 10 s for which places are kept have not run out, so the refusal comes from the leaving
  // itself.
  back.Send(op::RejoinRoom{"R", 2, bToken, 0});
  Step();
  ASSERT_NE(back.Last<ev::JoinRoomFailed>(), nullptr);
}

ServerConfig SmallRejoinCap() {
  ServerConfig config;
  config.limits.maxRejoinBytesPerPlayer = 4 * 1024;
  // The cap test raises 100 calls within one step; the event limits are lifted so that they all
  // count toward the cap instead of being held back by rate.
  config.limits.eventsPerSecond = 1000;
  config.limits.eventBurst = 1000;
  return config;
}

class RejoinCap : public Rejoin {
 public:
  RejoinCap() : Rejoin(SmallRejoinCap()) {}
};

TEST_F(RejoinCap, APlayerWhoMissedMoreThanIsKeptCannotRejoinAndNothingIsHeldForIt) {
  Room();
  b.link().Disconnect();
  Step();
  a.Send(op::Acknowledge{2});  // b's arrival and b's loss: nothing is kept for a
  Step();
  // rejoinBytes is a server-wide total, so a's share must be zero before it can tell anything
  // about b.
  ASSERT_EQ(server_.Stats().rejoinBytes, 0u);
  // 100 payloads of 100 bytes are 10,000 bytes against a cap of 4,096, which payload alone passes
  // at the 41st call.
  for (int i = 0; i < 100; ++i)
    a.Send(op::RaiseEvent{kCall, Value(ByteArray(100, 1)), ReceiverGroup::Others, {}, EventCaching::DoNotCache, 0});
  Step();
  // Zero and not 4,096: the whole backlog is dropped, since a replay with a gap would be of no
  // use.
  EXPECT_EQ(server_.Stats().rejoinBytes, 0u) << "over the cap, nothing is kept for b";
  TestClient& back = Back();
  back.Send(op::RejoinRoom{"R", 2, bToken, 0});
  Step();
  ASSERT_NE(back.Last<ev::JoinRoomFailed>(), nullptr);
  EXPECT_EQ(back.Last<ev::JoinRoomFailed>()->code, ErrorCode::RejoinRefused);
}

TEST_F(Rejoin, AcknowledgedMessagesAreNotKept) {
  Room();
  const std::size_t before = server_.Stats().rejoinBytes;  // what a has not acknowledged
  for (int i = 0; i < 10; ++i) Call(a, i);
  Step();
  EXPECT_GT(server_.Stats().rejoinBytes, before);
  // The acknowledgement is a running count, so 10 releases all ten calls at once; 11 below is one
  // more than b was sent.
  b.Send(op::Acknowledge{10});
  Step();
  EXPECT_EQ(server_.Stats().rejoinBytes, before);
  b.Send(op::Acknowledge{11});
  Step();
  ASSERT_NE(b.Last<ev::Error>(), nullptr) << "acknowledging more than was sent is an error";
  EXPECT_EQ(b.Last<ev::Error>()->code, ErrorCode::InvalidOperation);
}

}  // namespace
}  // namespace net::testing
