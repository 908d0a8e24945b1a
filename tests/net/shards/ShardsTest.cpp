// Several room cores sharing one region through a LocalRoomDirectory, the way hunt-server's
// shards do: matchmaking and joins by name across shards, the lobby over all of them, seats
// kept for joiners on their way, and the directory under concurrent callers.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <thread>

#include "net/LoopbackLink.h"
#include "net/RoomDirectory.h"
#include "net/ServerCore.h"
#include "tests/net/server/TestClient.h"

namespace net::testing {
namespace {

constexpr int kShards = 4;

std::string ShardAddress(int i) { return "shard-" + std::to_string(i); }

/// One region of kShards room cores, each behind its own loopback hub, sharing a directory.
class Region {
 public:
  explicit Region(double holdSeconds = 10) : directory([this] { return now; }, holdSeconds) {
    for (int i = 0; i < kShards; ++i) {
      auto s = std::make_unique<Shard>();
      s->core.SetDirectory(&directory.dir, static_cast<uint32_t>(i), ShardAddress(i));
      s->hub.AttachServer(s->core);
      shards.push_back(std::move(s));
    }
  }

  struct Player {
    std::string nick;
    int shard = 0;
    std::unique_ptr<TestClient> client;
    int redirects = 0;
  };

  /// A connected player on `shard`.
  Player& Join(const std::string& nick, int shard) {
    players.push_back(std::make_unique<Player>());
    Player& p = *players.back();
    p.nick = nick;
    Attach(p, shard);
    return p;
  }

  /// Pumps every shard and follows redirects (connect to the room's shard, join with the
  /// ticket), until nothing moves.
  void Settle() {
    for (int round = 0; round < 20; ++round) {
      Step();
      bool moved = false;
      for (auto& p : players) {
        const auto* r = p->client->Last<ev::RoomRedirect>();
        if (!r) continue;
        ev::RoomRedirect redirect = *r;
        p->redirects++;
        const int target = std::stoi(redirect.address.substr(6));
        Attach(*p, target);
        p->client->Send(op::JoinRoom{redirect.roomName, std::nullopt, redirect.ticket});
        moved = true;
      }
      if (!moved) return;
    }
  }

  void Step() {
    now += 0.01;
    for (auto& s : shards) s->hub.Pump(now);
    for (auto& p : players) p->client->Drain();
  }

  /// Players in `room` on the shard that holds it (-1: no shard holds it).
  int Count(const std::string& room) const {
    for (const auto& s : shards)
      if (auto r = s->core.FindRoom(room)) return r->activePlayers + r->inactivePlayers;
    return -1;
  }

  struct Clocked {
    Clocked(LocalRoomDirectory::Clock clock, double hold) : dir(hold, std::move(clock)) {}
    LocalRoomDirectory dir;
  };
  struct Shard {
    LoopbackHub hub{3};
    ServerCore core{hub};
  };

  double now = 0;
  Clocked directory;
  std::vector<std::unique_ptr<Shard>> shards;
  std::vector<std::unique_ptr<Player>> players;

 private:
  void Attach(Player& p, int shard) {
    p.shard = shard;
    p.client = std::make_unique<TestClient>(shards[static_cast<std::size_t>(shard)]->hub, p.nick);
    Step();
    p.client->Send(op::Connect{"", "1.0", "", p.nick});
    Step();
    ASSERT_EQ(p.client->Count<ev::ConnectedToMaster>(), 1u) << p.nick;
    p.client->Clear();
  }
};

RoomOptions OfFour() {
  RoomOptions o;
  o.maxPlayers = 4;
  return o;
}

TEST(Shards, RandomJoinersFromEveryShardFillTheOldestRoomsAndNeverOverfillOne) {
  Region region;
  // Eight rooms of four, two created on each shard, oldest first.
  std::vector<std::string> rooms;
  for (int i = 0; i < 8; ++i) {
    Region::Player& opener = region.Join("opener" + std::to_string(i), i % kShards);
    rooms.push_back("r" + std::to_string(i));
    opener.client->Send(op::CreateRoom{rooms.back(), OfFour(), {}});
    region.Settle();
    ASSERT_NE(opener.client->Last<ev::JoinedRoom>(), nullptr) << rooms.back();
  }
  // Fourteen joiners spread over the shards ask at once: the directory hands out the oldest
  // places first, whichever shard they asked.
  std::vector<Region::Player*> joiners;
  for (int i = 0; i < 14; ++i) joiners.push_back(&region.Join("j" + std::to_string(i), (i * 3) % kShards));
  for (Region::Player* j : joiners) j->client->Send(op::JoinRandomRoom{{}, 4});
  region.Settle();
  int redirected = 0;
  for (Region::Player* j : joiners) {
    const auto* joined = j->client->Last<ev::JoinedRoom>();
    ASSERT_NE(joined, nullptr) << j->nick << " did not get in";
    EXPECT_LE(joined->players.size(), 4u);
    redirected += j->redirects;
  }
  EXPECT_GT(redirected, 0) << "every joiner found its room on its own shard: nothing crossed";
  // 14 = 4 rooms x 3 + 2: r0..r3 full, r4 has its opener and two, the rest their openers.
  const std::map<std::string, int> want = {{"r0", 4}, {"r1", 4}, {"r2", 4}, {"r3", 4},
                                           {"r4", 3}, {"r5", 1}, {"r6", 1}, {"r7", 1}};
  for (const auto& [room, n] : want) EXPECT_EQ(region.Count(room), n) << room;

  // The ten places left go to the next ten; the one after them finds nothing.
  std::vector<Region::Player*> more;
  for (int i = 0; i < 11; ++i) more.push_back(&region.Join("k" + std::to_string(i), i % kShards));
  for (Region::Player* j : more) j->client->Send(op::JoinRandomRoom{{}, 4});
  region.Settle();
  int in = 0, none = 0;
  for (Region::Player* j : more) {
    if (j->client->Last<ev::JoinedRoom>()) in++;
    if (const auto* f = j->client->Last<ev::JoinRandomFailed>()) none += f->code == ErrorCode::NoMatchFound;
  }
  EXPECT_EQ(in, 10);
  EXPECT_EQ(none, 1);
  for (const std::string& room : rooms) EXPECT_EQ(region.Count(room), 4) << room;
}

TEST(Shards, AJoinByNameReachesTheRoomOnAnotherShard) {
  Region region;
  Region::Player& host = region.Join("host", 0);
  RoomOptions o = OfFour();
  o.lobbyPropertyKeys = {std::string(kRoomPasswordKey), "GameMode"};
  host.client->Send(
      op::CreateRoom{"friends", o, {{std::string(kRoomPasswordKey), Value("wolf")}, {"GameMode", Value("COOPS")}}});
  region.Settle();
  ASSERT_NE(host.client->Last<ev::JoinedRoom>(), nullptr);

  // The lobby of another shard lists it, with the password hidden.
  Region::Player& watcher = region.Join("watcher", 3);
  watcher.client->Send(op::JoinLobby{});
  region.Settle();
  const auto* list = watcher.client->Last<ev::RoomListUpdate>();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->changed.size(), 1u);
  EXPECT_EQ(list->changed[0].name, "friends");
  EXPECT_EQ(list->changed[0].playerCount, 1);
  EXPECT_EQ(*list->changed[0].properties.Find(PropertyKey(std::string(kRoomPasswordKey))), Value("*"));

  // A wrong password is refused where the joiner is; no seat is kept for it.
  Region::Player& guest = region.Join("guest", 2);
  guest.client->Send(op::JoinRoom{"friends", std::string("fox")});
  region.Settle();
  ASSERT_NE(guest.client->Last<ev::JoinRoomFailed>(), nullptr);
  EXPECT_EQ(guest.client->Last<ev::JoinRoomFailed>()->code, ErrorCode::WrongPassword);
  EXPECT_EQ(region.directory.dir.Places("friends"), 1);

  guest.client->Clear();
  guest.client->Send(op::JoinRoom{"friends", std::string("wolf")});
  region.Settle();
  EXPECT_EQ(guest.redirects, 1);
  EXPECT_EQ(guest.shard, 0);
  const auto* joined = guest.client->Last<ev::JoinedRoom>();
  ASSERT_NE(joined, nullptr);
  EXPECT_EQ(joined->roomName, "friends");
  EXPECT_EQ(joined->players.size(), 2u);
  EXPECT_EQ(host.client->Count<ev::PlayerEntered>(), 1u);

  // The watcher's lobby follows the count, and the room's departure.
  region.Step();
  const auto* delta = watcher.client->Last<ev::RoomListUpdate>();
  ASSERT_NE(delta, nullptr);
  ASSERT_EQ(delta->changed.size(), 1u);
  EXPECT_EQ(delta->changed[0].playerCount, 2);
  watcher.client->Clear();
  host.client->Send(op::LeaveRoom{});
  guest.client->Send(op::LeaveRoom{});
  region.Settle();
  region.Step();
  const auto* gone = watcher.client->Last<ev::RoomListUpdate>();
  ASSERT_NE(gone, nullptr);
  EXPECT_EQ(gone->removed, std::vector<std::string>{"friends"});
  EXPECT_EQ(region.directory.dir.Places("friends"), -1);
}

TEST(Shards, AnUnclaimedSeatIsGivenBackAndANameIsTakenOnce) {
  Region region(/*holdSeconds=*/1);
  Region::Player& host = region.Join("host", 1);
  RoomOptions two;
  two.maxPlayers = 2;
  host.client->Send(op::CreateRoom{"duel", two, {}});
  region.Settle();
  // A name is the region's: the same name on another shard is taken.
  Region::Player& rival = region.Join("rival", 2);
  rival.client->Send(op::CreateRoom{"duel", two, {}});
  region.Settle();
  ASSERT_NE(rival.client->Last<ev::CreateRoomFailed>(), nullptr);
  EXPECT_EQ(rival.client->Last<ev::CreateRoomFailed>()->code, ErrorCode::RoomNameTaken);

  // A joiner sent to the room's shard never arrives: its seat holds the last place...
  Region::Player& ghost = region.Join("ghost", 3);
  ghost.client->Send(op::JoinRoom{"duel", std::nullopt});
  region.Step();
  ASSERT_NE(ghost.client->Last<ev::RoomRedirect>(), nullptr);
  ghost.client->Clear();  // and never follows it
  Region::Player& late = region.Join("late", 0);
  late.client->Send(op::JoinRoom{"duel", std::nullopt});
  region.Step();
  ASSERT_NE(late.client->Last<ev::JoinRoomFailed>(), nullptr);
  EXPECT_EQ(late.client->Last<ev::JoinRoomFailed>()->code, ErrorCode::RoomFull);
  // ... until the hold runs out.
  for (int i = 0; i < 120; ++i) region.Step();
  EXPECT_EQ(region.directory.dir.Places("duel"), 1);
  late.client->Clear();
  late.client->Send(op::JoinRoom{"duel", std::nullopt});
  region.Settle();
  ASSERT_NE(late.client->Last<ev::JoinedRoom>(), nullptr);
  EXPECT_EQ(region.Count("duel"), 2);
}

// Callers on many threads at once, as the shards are: no room ever holds more than its places,
// and every place of the older rooms goes before a younger room gets any.
TEST(Shards, ThreadsOfJoinersGetEachPlaceOfTheDirectoryOnce) {
  LocalRoomDirectory dir(10);
  constexpr int kRooms = 40, kThreads = 8, kJoinsPerThread = 50;  // 400 joins, 120 places
  for (int i = 0; i < kRooms; ++i) {
    DirectoryEntry e;
    e.name = "room" + std::to_string(i);
    e.gameVersion = "1.0";
    e.owner = static_cast<uint32_t>(i % kShards);
    e.maxPlayers = 4;
    e.listed.name = e.name;
    e.listed.maxPlayers = 4;
    ASSERT_EQ(dir.Add(e), ErrorCode::Ok);
  }
  std::atomic<int> seated{0}, refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kJoinsPerThread; ++i) {
        Seat s = dir.MatchRandom(MatchCriteria{"1.0", 4, {}});
        if (!s.ok()) {
          refused++;
          continue;
        }
        if (dir.Arrive(s.room, s.ticket)) seated++;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(seated.load(), kRooms * 3);
  EXPECT_EQ(refused.load(), kThreads * kJoinsPerThread - kRooms * 3);
  for (int i = 0; i < kRooms; ++i) EXPECT_EQ(dir.Places("room" + std::to_string(i)), 4) << i;
}

}  // namespace
}  // namespace net::testing
