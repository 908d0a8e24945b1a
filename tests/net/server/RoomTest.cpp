// Inside a room: the event cache, master selection, inactive players and time to live,
// compare-and-set properties and event receivers.

#include <gtest/gtest.h>

#include "tests/net/server/TestClient.h"

namespace net::testing {
namespace {

// These codes only label the events. What is cached or removed is requested through the caching
// mode and the cache key given to Raise.
constexpr uint8_t kCreate = 202, kRpc = 200, kDestroy = 204;

// With the defaults the event goes to the others in the room and is not kept. targetActors stays
// empty, so a caller that wants ReceiverGroup::Targets fills it in itself.
op::RaiseEvent Raise(uint8_t code, const std::string& what, EventCaching caching = EventCaching::DoNotCache,
                     int32_t key = 0, ReceiverGroup to = ReceiverGroup::Others) {
  op::RaiseEvent e;
  e.code = code;
  e.data = Value(what);
  e.caching = caching;
  e.cacheKey = key;
  e.receivers = to;
  return e;
}

// Comparing the result with a list checks content, order and number of events at once. It needs
// string payloads, which is what Raise puts in.
std::vector<std::string> Texts(const std::vector<ev::Event>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.data.asString());
  return out;
}

// GoogleTest builds a new fixture for every test, so each starts with its own server and clock.
// That is why they can all call their room "R" and count actor numbers from 1.
class Room : public ServerFixture {
 protected:
  /// a creates "R" and caches: its avatar and a buffered call on it (its own), a creature and a
  /// call on the creature (the room's), with one uncached call in between.
  void CreateAndCache(TestClient& a, bool cleanup) {
    RoomOptions o;
    o.cleanupCacheOnLeave = cleanup;
    Create(a, "R", o);
    a.Send(Raise(kCreate, "avatar 1001", EventCaching::AddToRoomCache, 1001));
    // The one event of the five that comes back to a: the rest go to Others, and a is still alone
    // in the room.
    a.Send(Raise(kRpc, "rpc on 1001", EventCaching::AddToRoomCache, 1001, ReceiverGroup::All));
    a.Send(Raise(kCreate, "creature 2001", EventCaching::AddToRoomCacheGlobal, 2001));
    // Sits between two cached entries, so a replay that wrongly included it, or lost the order
    // around it, would show up in the list a joiner gets.
    a.Send(Raise(kRpc, "not cached"));
    a.Send(Raise(kRpc, "rpc on 2001", EventCaching::AddToRoomCacheGlobal, 2001));
    Step();
  }
};

TEST_F(Room, LateJoinerGetsTheCacheInOrderRightAfterJoining) {
  TestClient& a = Connect("a");
  CreateAndCache(a, true);
  EXPECT_EQ(Texts(a.Events()), std::vector<std::string>{"rpc on 1001"}) << "All includes the sender";

  TestClient& b = Connect("b");
  ASSERT_TRUE(Join(b, "R"));
  // One JoinedRoom and four cached events make five. The assertion also keeps the indexes 0 to 4
  // used below inside the inbox.
  ASSERT_GE(b.inbox.size(), 5u);
  EXPECT_TRUE(std::holds_alternative<ev::JoinedRoom>(b.inbox[0])) << "the snapshot comes first";
  EXPECT_EQ(Texts(b.Events()),
            (std::vector<std::string>{"avatar 1001", "rpc on 1001", "creature 2001", "rpc on 2001"}));
  for (std::size_t i = 1; i < 5; ++i) EXPECT_TRUE(std::holds_alternative<ev::Event>(b.inbox[i])) << i;
  // A replayed event still names the player who raised it, and that holds for the room's entries
  // as well as for a's own.
  for (const auto& e : b.Events()) EXPECT_EQ(e.sender, a.actor);
  EXPECT_EQ(b.Events()[0].code, kCreate);
  EXPECT_EQ(a.Count<ev::PlayerEntered>(), 1u);
}

TEST_F(Room, LeavingPlayersEntriesGoWhenTheRoomCleansUpAndRoomEntriesStay) {
  for (bool cleanup : {true, false}) {
    SCOPED_TRACE(cleanup ? "cleanup on leave" : "no cleanup");
    TestClient& a = Connect("a");
    TestClient& b = Connect("b");
    CreateAndCache(a, cleanup);
    // b has to be in before a leaves, otherwise the room would be empty at that moment and c might
    // find nothing to join.
    ASSERT_TRUE(Join(b, "R"));
    a.Send(op::LeaveRoom{});
    Step();
    TestClient& c = Connect("c");
    ASSERT_TRUE(Join(c, "R"));
    if (cleanup) {
      EXPECT_EQ(Texts(c.Events()), (std::vector<std::string>{"creature 2001", "rpc on 2001"}));
    } else {
      EXPECT_EQ(Texts(c.Events()),
                (std::vector<std::string>{"avatar 1001", "rpc on 1001", "creature 2001", "rpc on 2001"}));
    }
    // Both passes share one server, so the room must be emptied and gone before the next pass can
    // create "R" again.
    b.Send(op::LeaveRoom{});
    c.Send(op::LeaveRoom{});
    Step();
  }
}

TEST_F(Room, RemoveByKeyDropsThatObjectsEntries) {
  TestClient& a = Connect("a");
  TestClient& b = Connect("b");
  Create(a, "R");
  ASSERT_TRUE(Join(b, "R"));
  a.Send(Raise(kCreate, "trap 5", EventCaching::AddToRoomCacheGlobal, 5));
  // Shares key 5 with the trap but is cached as a's own entry, not the room's. One removal by a,
  // who is both its owner and the master, has to take both.
  a.Send(Raise(kRpc, "rpc on 5", EventCaching::AddToRoomCache, 5));
  a.Send(Raise(kCreate, "bait 6", EventCaching::AddToRoomCacheGlobal, 6));
  a.Send(Raise(kCreate, "avatar 7", EventCaching::AddToRoomCache, 7));
  b.Send(Raise(kCreate, "b's avatar 8", EventCaching::AddToRoomCache, 8));
  Step();
  // From here b's inbox holds only what the removals cause. Its own destroy events go to Others,
  // so they do not come back to it.
  b.Clear();
  a.Send(Raise(kDestroy, "destroy 5", EventCaching::RemoveFromRoomCache, 5));
  // b is not the master: it may remove neither the room's entries (6), which belong to the
  // master's room objects, nor a's own (7).
  b.Send(Raise(kDestroy, "destroy 6", EventCaching::RemoveFromRoomCache, 6));
  b.Send(Raise(kDestroy, "destroy 7", EventCaching::RemoveFromRoomCache, 7));
  Step();
  EXPECT_EQ(Texts(b.Events()), std::vector<std::string>{"destroy 5"}) << "the destroy is relayed";
  // Five entries were cached and key 5 took two of them, leaving 6, 7 and 8. Had either of b's
  // attempts worked, the count would be lower.
  EXPECT_EQ(server_.FindRoom("R")->cachedEvents, 3u);

  TestClient& c = Connect("c");
  ASSERT_TRUE(Join(c, "R"));
  EXPECT_EQ(Texts(c.Events()), (std::vector<std::string>{"bait 6", "avatar 7", "b's avatar 8"}));

  // b removes its own entry; the master removes a room entry and another player's.
  b.Send(Raise(kDestroy, "destroy 8", EventCaching::RemoveFromRoomCache, 8));
  Step();
  EXPECT_EQ(server_.FindRoom("R")->cachedEvents, 2u);
  b.Send(Raise(kCreate, "b's avatar 9", EventCaching::AddToRoomCache, 9));
  // Entry 9 must be in the cache before a asks for its removal. The two come over different links,
  // so a step of its own fixes the order.
  Step();
  a.Send(Raise(kDestroy, "destroy 6", EventCaching::RemoveFromRoomCache, 6));
  a.Send(Raise(kDestroy, "destroy 9", EventCaching::RemoveFromRoomCache, 9));
  Step();
  TestClient& d = Connect("d");
  ASSERT_TRUE(Join(d, "R"));
  EXPECT_EQ(Texts(d.Events()), std::vector<std::string>{"avatar 7"});
}

TEST_F(Room, MasterLeavesAndTheLowestActivePlayerTakesOverForAll) {
  RoomOptions o;
  // Ten seconds is far longer than this test runs on the virtual clock, where a plain Step adds
  // 0.01 s, so b stays inactive to the end.
  o.playerTtlMs = 10'000;
  TestClient& a = Connect("a");
  Create(a, "R", o);
  TestClient& b = Connect("b");
  TestClient& c = Connect("c");
  TestClient& d = Connect("d");
  // Joining one after another fixes the actor numbers the checks rely on: a is 1, b is 2, c is 3
  // and d is 4.
  for (TestClient* t : {&b, &c, &d}) ASSERT_TRUE(Join(*t, "R"));
  EXPECT_EQ(c.Last<ev::JoinedRoom>()->masterActor, 1);

  b.Send(op::LeaveRoom{true});  // b (2) stays as inactive
  Step();
  EXPECT_EQ(a.Count<ev::MasterSwitched>(), 0u);
  ASSERT_NE(a.Last<ev::PlayerInactive>(), nullptr);
  EXPECT_EQ(a.Last<ev::PlayerInactive>()->actorNumber, 2);

  ClearAll();
  // Without the flag a leaves for good although the room has a player time to live, so the others
  // get PlayerLeft and not PlayerInactive.
  a.Send(op::LeaveRoom{});
  Step();
  for (TestClient* t : {&c, &d}) {
    ASSERT_EQ(t->Count<ev::MasterSwitched>(), 1u) << t->nick();
    EXPECT_EQ(t->Last<ev::MasterSwitched>()->newMaster, 3) << "inactive 2 is skipped";
    EXPECT_EQ(t->Last<ev::PlayerLeft>()->actorNumber, 1);
  }
  EXPECT_EQ(server_.FindRoom("R")->master, 3);

  TestClient& e = Connect("e");
  ASSERT_TRUE(Join(e, "R"));
  const auto* j = e.Last<ev::JoinedRoom>();
  EXPECT_EQ(j->masterActor, 3);
  EXPECT_EQ(j->localActor, 5) << "actor numbers are never reused";
  // Inactive b, then c, d and e: an inactive player is still listed in the snapshot, and a is gone
  // from it.
  ASSERT_EQ(j->players.size(), 4u);
  EXPECT_TRUE(j->players[0].isInactive);  // b
  EXPECT_EQ(j->players[0].actorNumber, 2);
}

TEST_F(Room, InactivePlayersKeepTheirPlaceForTheirTimeToLive) {
  RoomOptions o;
  // With two places, a and the inactive b fill the room, so c's attempt shows whether b's place is
  // really held.
  o.maxPlayers = 2;
  o.playerTtlMs = 2000;
  TestClient& a = Connect("a");
  TestClient& b = Connect("b");
  TestClient& c = Connect("c");
  Create(a, "R", o);
  ASSERT_TRUE(Join(b, "R"));
  b.link().Disconnect();  // losing the connection makes b inactive too
  Step();
  ASSERT_NE(a.Last<ev::PlayerInactive>(), nullptr);
  EXPECT_EQ(server_.FindRoom("R")->inactivePlayers, 1);
  EXPECT_FALSE(Join(c, "R")) << "the inactive player still holds a place";
  EXPECT_EQ(c.Last<ev::JoinRoomFailed>()->code, ErrorCode::RoomFull);

  // With the 0.01 s spent in c's join, b has now been inactive for about 1.51 s, short of the 2 s
  // limit. The next step takes it to about 2.11 s, past it.
  Step(1.5);
  EXPECT_EQ(a.Count<ev::PlayerLeft>(), 0u);
  Step(0.6);
  ASSERT_EQ(a.Count<ev::PlayerLeft>(), 1u);
  EXPECT_EQ(a.Last<ev::PlayerLeft>()->actorNumber, 2);
  EXPECT_TRUE(Join(c, "R"));
}

TEST_F(Room, WithoutPlayerTimeToLiveLeavingIsFinal) {
  TestClient& a = Connect("a");
  TestClient& b = Connect("b");
  Create(a, "R");
  ASSERT_TRUE(Join(b, "R"));
  // The same request that made b inactive in the master test. Here the room was created with
  // default options, so there is no time for which to keep the place.
  b.Send(op::LeaveRoom{true});
  Step();
  EXPECT_EQ(b.Count<ev::LeftRoom>(), 1u);
  EXPECT_EQ(a.Count<ev::PlayerInactive>(), 0u);
  ASSERT_EQ(a.Count<ev::PlayerLeft>(), 1u);
  EXPECT_EQ(server_.FindRoom("R")->activePlayers, 1);
}

TEST_F(Room, EmptyRoomLivesForItsTimeToLive) {
  RoomOptions o;
  o.emptyRoomTtlMs = 1000;
  TestClient& a = Connect("a");
  TestClient& b = Connect("b");
  Create(a, "R", o, {{"GameMode", Value("COOPS")}});
  a.Send(op::LeaveRoom{});
  Step(0.5);
  ASSERT_TRUE(server_.FindRoom("R"));
  ASSERT_TRUE(Join(b, "R"));
  EXPECT_EQ(b.Last<ev::JoinedRoom>()->masterActor, 2) << "the joiner of an empty room is its master";
  EXPECT_EQ(*b.Last<ev::JoinedRoom>()->properties.Find("GameMode"), Value("COOPS"));
  b.Send(op::LeaveRoom{});
  // Delivering the leave in a short step of its own makes the countdown start at a known moment.
  // After 0.9 s the room is still within its 1 s, and after 1.1 s it is past it.
  Step();  // empty from here
  Step(0.9);
  EXPECT_TRUE(server_.FindRoom("R"));
  Step(0.2);
  EXPECT_FALSE(server_.FindRoom("R"));
  EXPECT_FALSE(Join(b, "R"));
}

// Two players each add 1 to a counter five times, racing: with compare-and-set and retry on
// refusal, all ten increments count.
TEST_F(Room, CompareAndSetFromTwoClientsCountsEveryIncrement) {
  TestClient& a = Connect("a");
  TestClient& b = Connect("b");
  Create(a, "R");
  ASSERT_TRUE(Join(b, "R"));
  const ActorNumber target = a.actor;  // a player's "Kills", credited by both

  struct Counter {
    TestClient* c;
    int known = 0;  // last value seen; 0 = absent
    int pending = 5;
    // Set while a request is unanswered and cleared by the player's own accepted change or by a
    // refusal, so each player has at most one request under way.
    bool waiting = false;
  };
  std::vector<Counter> counters{{&a}, {&b}};
  auto sendIncrement = [&](Counter& k) {
    op::SetProperties set;
    set.targetActor = target;
    set.properties.Set("Kills", Value(k.known + 1));
    // A null expectation stands for "the key is absent", which is the state before the first
    // increment. With known at 3, the request sets 4 and expects 3.
    set.expectedValues.Set("Kills", k.known == 0 ? Value() : Value(k.known));
    k.c->Send(set);
    k.waiting = true;
  };
  int refusals = 0;
  // The limit makes a count that gets stuck end in the check on pending below instead of looping
  // forever. One success per round would need ten rounds.
  for (int round = 0; round < 40; ++round) {
    // Both requests go out before the server runs, so they can build on the same value. In the
    // first round both ask for 1 and expect no key: one wins, the other is refused and retries
    // with 2, expecting 1.
    for (auto& k : counters)
      if (k.pending > 0 && !k.waiting) sendIncrement(k);
    // The last round's messages have been read by now and this round's replies come only with
    // Step. Clearing after Step would throw the replies away, and not clearing would count old
    // ones again.
    ClearAll();
    Step();
    for (auto& k : counters) {
      // Track the value announced to everyone; a refusal carries the value to retry from.
      for (const auto& ch : k.c->All<ev::PropertiesChanged>()) {
        if (ch.targetActor != target) continue;
        k.known = ch.changed.Find("Kills")->asInt();
        // The other player's change only updates known. Counting it here would mark an increment
        // as done that this player has not made.
        if (ch.sender == k.c->actor && k.waiting) {
          k.waiting = false;
          --k.pending;
        }
      }
      for (const auto& r : k.c->All<ev::PropertiesRefused>()) {
        EXPECT_EQ(r.code, ErrorCode::ExpectedValueMismatch);
        // The key is present here, because a request that expected it to be absent is refused only
        // once somebody's increment is in.
        k.known = r.current.Find("Kills")->asInt();
        k.waiting = false;
        ++refusals;
      }
    }
  }
  EXPECT_EQ(counters[0].pending + counters[1].pending, 0);
  EXPECT_GT(refusals, 0) << "the race never happened; the test proves nothing";

  TestClient& c = Connect("c");
  ASSERT_TRUE(Join(c, "R"));
  const auto& players = c.Last<ev::JoinedRoom>()->players;
  ASSERT_FALSE(players.empty());
  // The first player listed is a, the target of both counters, and 5 + 5 increments give 10.
  EXPECT_EQ(*players[0].properties.Find("Kills"), Value(10));
}

TEST_F(Room, RefusedUpdateChangesNothing) {
  TestClient& a = Connect("a");
  TestClient& b = Connect("b");
  Create(a, "R", {}, {{"round", Value(1)}, {"phase", Value("warmup")}});
  ASSERT_TRUE(Join(b, "R"));
  b.Clear();
  // Only "round" carries an expectation, and it is wrong: 5 against the stored 1. The update is
  // refused as a whole, so "phase" must keep its value too.
  a.Send(op::SetProperties{0, {{"round", Value(2)}, {"phase", Value("hunt")}}, {{"round", Value(5)}}, {}, {}});
  Step();
  EXPECT_EQ(b.Count<ev::PropertiesChanged>(), 0u);
  ASSERT_NE(a.Last<ev::PropertiesRefused>(), nullptr);
  // The refusal returns the current value of the key that was compared, not of the other key in
  // the update.
  EXPECT_EQ(a.Last<ev::PropertiesRefused>()->current, (Hashtable{{"round", Value(1)}}));
  EXPECT_EQ(*server_.FindRoom("R")->properties.Find("phase"), Value("warmup"));

  a.Send(op::SetProperties{0, {{"phase", Value()}}, {}, {}, {}});  // null removes
  Step();
  EXPECT_FALSE(server_.FindRoom("R")->properties.Contains("phase"));
  ASSERT_NE(b.Last<ev::PropertiesChanged>(), nullptr);
  // The others learn of a removal as a change to null, so the key is present in the announcement
  // while it is gone from the room.
  EXPECT_TRUE(b.Last<ev::PropertiesChanged>()->changed.Find("phase")->isNull());
  EXPECT_EQ(b.Last<ev::PropertiesChanged>()->sender, a.actor);
}

TEST_F(Room, ReceiversAndStampedSender) {
  TestClient& a = Connect("a");
  TestClient& b = Connect("b");
  TestClient& c = Connect("c");
  Create(a, "R");
  ASSERT_TRUE(Join(b, "R"));
  ASSERT_TRUE(Join(c, "R"));
  ClearAll();
  c.Send(Raise(1, "others"));
  c.Send(Raise(1, "all", EventCaching::DoNotCache, 0, ReceiverGroup::All));
  c.Send(Raise(1, "master", EventCaching::DoNotCache, 0, ReceiverGroup::MasterClient));
  op::RaiseEvent targeted = Raise(1, "to b");
  targeted.receivers = ReceiverGroup::Targets;
  // b is named twice and 99 is nobody in the room: b must get the event once, and the unknown
  // number must not stop the delivery.
  targeted.targetActors = {b.actor, b.actor, 99};
  c.Send(targeted);
  Step();
  EXPECT_EQ(Texts(a.Events()), (std::vector<std::string>{"others", "all", "master"}));
  EXPECT_EQ(Texts(b.Events()), (std::vector<std::string>{"others", "all", "to b"}));
  EXPECT_EQ(Texts(c.Events()), std::vector<std::string>{"all"});
  for (TestClient* t : {&a, &b, &c})
    for (const auto& e : t->Events()) EXPECT_EQ(e.sender, c.actor);

  // Caching needs receivers that a joiner could be among.
  c.Send(Raise(1, "cached for master", EventCaching::AddToRoomCache, 0, ReceiverGroup::MasterClient));
  Step();
  ASSERT_NE(c.Last<ev::Error>(), nullptr);
  EXPECT_EQ(c.Last<ev::Error>()->code, ErrorCode::InvalidOperation);
  EXPECT_EQ(server_.FindRoom("R")->cachedEvents, 0u);
}

TEST_F(Room, RoomOperationsNeedARoomAndAConnection) {
  TestClient& a = Connect("a");
  a.Send(Raise(1, "nowhere"));
  a.Send(op::LeaveRoom{});
  Step();
  auto errors = a.All<ev::Error>();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].code, ErrorCode::NotInRoom);
  // Errors come in the order of the requests, and opKind tells the client which one failed.
  EXPECT_EQ(errors[0].opKind, static_cast<int32_t>(OpKind::RaiseEvent));

  // Connect is bypassed on purpose: the link is open, but op::Connect is never sent. Keeping the
  // client in clients_ lets Step drain it, and the reference stays valid because the vector holds
  // pointers.
  clients_.push_back(std::make_unique<TestClient>(hub_, "raw"));
  TestClient& raw = *clients_.back();
  Step();
  raw.Send(op::JoinLobby{});
  raw.Send(op::Ping{4.0});
  Step();
  auto rawErrors = raw.All<ev::Error>();
  // One error for each request: before op::Connect even a ping is refused.
  ASSERT_EQ(rawErrors.size(), 2u);
  EXPECT_EQ(rawErrors[0].code, ErrorCode::NotConnected);
  EXPECT_EQ(raw.Count<ev::LobbyJoined>(), 0u);
}

}  // namespace
}  // namespace net::testing
