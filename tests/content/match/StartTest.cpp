// The match starts as the match controller says, in each kind of room: the local hunter's
// avatar at its spawn point with its team and starting weapon, remote copies initialised 3 s
// after they appear, the creatures of a hunt, the late-join snapshot, and the "D av Arozure"
// timed start with its bots and the conversion of the master into the creature.

#include <set>

#include "kits/fps/WeaponBehavior.h"
#include "kits/fps/WeaponPickup.h"
#include "tests/content/match/MatchFixture.h"

namespace match_test {
namespace {

using engine::Vector3;

// Entries are counted from zero and read from the device's own match controller, so every device
// is compared with its own copy of the map. at() throws on an index past the end instead of
// reading stray memory.
Vector3 HunterSpawn(const Device& d, int index) {
  return d.gm()->FPSSpawnPoint.at(static_cast<std::size_t>(index))->transform().position();
}
Vector3 CreatureSpawn(const Device& d, int index) {
  return d.gm()->ruzEzuvSpawnPoint.at(static_cast<std::size_t>(index))->transform().position();
}
float Distance(Vector3 a, Vector3 b) { return Vector3::Distance(a, b); }

// A null player, a missing property and a property that is not a string all give "(none)", so a
// failed comparison prints a readable value instead of crashing the test.
std::string TeamProperty(net::Player* p) {
  const net::Value* v = p ? p->CustomProperties().Find(PropertiesKeys::TeamKey) : nullptr;
  return v && v->isString() ? v->asString() : "(none)";
}

// The spawn entry follows the number of players in the room: one player offline takes entry 1, and
// in the co-op test below Ben, the second, takes entry 2 and Carl, the third, entry 3.
TEST_F(MatchTest, OfflineHuntStartsWithTheHunterAtSpawnPointOneArmedAfterHalfASecond) {
  Device solo = Add("Solo");
  Offline(solo);
  NetworkPlayer* me = solo.me();
  ASSERT_NE(me, nullptr);
  EXPECT_LT(Distance(me->transform().position(), HunterSpawn(solo, 1)), 0.2f) << "one player in the room: entry 1";
  EXPECT_EQ(me->myTeam, Team::FPS);
  EXPECT_EQ(TeamProperty(solo.local()), "FPS");
  EXPECT_TRUE(me->fpsPlayer->activeSelf()) << "the owner's rig is on";
  EXPECT_EQ(me->name(), "Solo(Local)");

  kits::PlayerWeapons* weapons = me->Weapons();
  ASSERT_NE(weapons, nullptr);
  EXPECT_FALSE(weapons->WeaponAt(1)->haveWeapon) << "nothing is equipped before 0.5 s";
  // The two steps bracket the half second: at 0.4 s the rifle must still be missing, at 0.6 s it
  // must be there. One longer step would not notice a weapon that came too early.
  Advance(0.4);
  EXPECT_FALSE(weapons->WeaponAt(1)->haveWeapon);
  Advance(0.2);
  EXPECT_TRUE(weapons->WeaponAt(1)->haveWeapon) << "the profile's weapon, slot 1";
  EXPECT_EQ(weapons->currentWeapon, 1);
  EXPECT_EQ(weapons->totalWeapons, 1);
  EXPECT_TRUE(solo.LoggedContaining("1 : weapon exists, equipping it : Rifle"));
}

TEST_F(MatchTest, TheMasterSpawnsThreeNamedCreaturesAndTheStartWeapons) {
  Device solo = Add("Solo");
  Offline(solo);
  h.Frames(2);
  std::vector<kits::CreatureAI*> creatures = solo.creatures();
  ASSERT_EQ(creatures.size(), 3u);
  const kits::RuzEzuvType types[] = {kits::RuzEzuvType::Small, kits::RuzEzuvType::Medium, kits::RuzEzuvType::Big};
  // Index i ties three things together: the creature's place in the list, its type and its spawn
  // point. Entry 0 is the Small one at spawn point 0, entry 2 the Big one at spawn point 2.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(creatures[i]->ruzEzuvType, types[i]);
    EXPECT_LT(Distance(creatures[i]->transform().position(), CreatureSpawn(solo, i)), 1.0f) << "creature " << i;
  }
  const auto& roster = solo.ai()->BotsStatistics;
  ASSERT_EQ(roster.size(), 3u);
  // A set drops repeats, so three records giving three entries proves that no two creatures share
  // a name.
  std::set<std::string> names;
  for (const AIManager::BotsStats& r : roster) {
    // rfind with start position 0 can only match at the very beginning, which makes this a prefix
    // test.
    EXPECT_EQ(r.Name.rfind("RuzEzuv ", 0), 0u) << r.Name;
    EXPECT_EQ(r.Team, Team::RUZEZUV);
    names.insert(r.Name);
  }
  EXPECT_EQ(names.size(), 3u) << "names are drawn without replacement";
  EXPECT_EQ(solo.ai()->BotsNames.size(), 84u);
  EXPECT_EQ(solo.w().FindObjectsOfType<kits::WeaponPickup>().size(), 3u)
      << "the two start weapons and the ad-locked sniper";
}

TEST_F(MatchTest, CoopPlayersTakeSpawnPointsByCountAndSeeEachOtherAfterThreeSeconds) {
  Device a = Add("Anna"), b = Add("Ben"), c = Add("Carl");
  Host(a, "Hall", GameMode::COOPS);
  Join(b, "Hall");
  EXPECT_LT(Distance(b.me()->transform().position(), HunterSpawn(b, 2)), 0.2f);

  // Ben's copy on Anna's device: nothing of it is shown until 3 s after it appeared.
  NetworkPlayer* benOnAnna = nullptr;
  // The predicate stores the avatar as it polls, so the pointer is ready for the checks below once
  // the wait succeeds. The 3 s are measured from about this moment: 2.5 s stays short of them, and
  // the further 0.6 s makes 3.1 s.
  ASSERT_TRUE(Until([&] { return (benOnAnna = a.avatarOf("Ben")) != nullptr; }, 2));
  EXPECT_FALSE(benOnAnna->fpsPlayer->activeSelf());
  EXPECT_FALSE(benOnAnna->SelectedBody()->activeSelf());
  Advance(2.5);
  EXPECT_FALSE(benOnAnna->SelectedNameLabel()->gameObject().activeSelf());
  Advance(0.6);
  EXPECT_TRUE(benOnAnna->SelectedBody()->activeSelf());
  EXPECT_TRUE(benOnAnna->SelectedNameLabel()->gameObject().activeSelf());
  EXPECT_EQ(benOnAnna->SelectedNameLabel()->text, "Ben");
  EXPECT_EQ(benOnAnna->myTeam, Team::FPS);

  // A later joiner gets the earlier players' buffered model index and team in order.
  Join(c, "Hall");
  EXPECT_LT(Distance(c.me()->transform().position(), HunterSpawn(c, 3)), 0.2f);
  // Anna's and Ben's copies are new on Carl's device, however long the two have been playing, so
  // their 3 s run from his arrival and have to pass before the bodies can be checked.
  Advance(3.2);
  for (const char* nick : {"Anna", "Ben"}) {
    NetworkPlayer* copy = c.avatarOf(nick);
    ASSERT_NE(copy, nullptr) << nick;
    EXPECT_EQ(copy->myTeam, Team::FPS) << nick;
    EXPECT_EQ(copy->selectedModelIndex, 0) << nick;
    EXPECT_EQ(copy->SelectedNameLabel()->text, nick);
    EXPECT_TRUE(copy->SelectedBody()->activeSelf()) << nick;
  }
  for (const Device* d : {&a, &b, &c}) EXPECT_EQ(d->gm()->playersList.size(), 3u) << d->w().name();
  EXPECT_EQ(c.creatures().size(), 3u) << "the creatures reach a late joiner";
  EXPECT_TRUE(a.Logged("Player connected: Carl"));
}

// The creature dies before Ben enters, so his count of 1 can only come from state sent to him on
// joining. Two sources report the same death, the buffered health and the later snapshot, and only
// the first may raise the count.
TEST_F(MatchTest, ALateJoinerCountsACreatureThatDiedBeforeOnceAndLosesItSevenSecondsAfterJoining) {
  Device a = Add("Anna"), b = Add("Ben");
  Host(a, "Hall", GameMode::COOPS);
  h.Frames(2);
  kits::CreatureAI* first = a.creatures().at(0);
  KillCreature(a, first, a.local());
  h.Frames(2);
  ASSERT_EQ(a.hud()->ruzEzuvKilled, 1);

  Join(b, "Hall");
  const double joined = h.Now();
  h.Frames(3);
  EXPECT_EQ(b.hud()->ruzEzuvKilled, 1) << "the buffered health counts it at once";
  EXPECT_EQ(b.creatures().size(), 3u);
  // 3 s until the master sends the snapshot, 4 s until the joiner applies it.
  ASSERT_TRUE(Until([&] { return b.creatures().size() == 2u; }, 10));
  // The wait allows 10 s so that a late removal ends here with the measured time: 3 s plus 4 s
  // gives 7 s.
  EXPECT_NEAR(h.Now() - joined, 7.0, 0.2);
  EXPECT_EQ(b.hud()->ruzEzuvKilled, 1) << "the snapshot does not count it again";
  // The log line is written once over both reports, which shows that the snapshot did not take the
  // counting step a second time.
  EXPECT_EQ(b.Count("ruzezuv Small, incrementing count"), 1);
  EXPECT_EQ(a.creatures().size(), 3u) << "only the joiner removes the object";
}

// Timeline from entering the room: at 5 s the room closes and bots fill the free places, at 7 s
// the master is converted. With one player in a room for four, three places remain, hence three
// bots, the log text "Remaining Player 3" and the display going from "1/4" to "4/4".
TEST_F(MatchTest, DavArozureStartsAfterFiveSecondsInAPublicRoomWithBotsAndConvertsTheMaster) {
  Device a = Add("Anna");
  Host(a, "Den", GameMode::IAMRUZEZUV, 4);
  const double entered = h.Now();
  EXPECT_TRUE(a.hud()->playerCountDisplayer->gameObject().activeSelf());
  EXPECT_EQ(a.hud()->playerCountDisplayer->text, "1/4");
  EXPECT_TRUE(a.creatures().empty()) << "no creature bots in this mode";

  ASSERT_TRUE(Until([&] { return !a.bots().empty(); }, 6));
  // The wait above only rejects a start later than 6 s; this check also rejects one that comes too
  // early.
  EXPECT_NEAR(h.Now() - entered, 5.0, 0.1);
  EXPECT_FALSE(a.client().CurrentRoom()->IsOpen());
  EXPECT_FALSE(a.client().CurrentRoom()->IsVisible());
  h.Frames(1);
  std::vector<kits::SoldierAI*> bots = a.bots();
  ASSERT_EQ(bots.size(), 3u) << "three free places";
  for (int i = 0; i < 3; ++i) {
    // Bots start from entry 1, not 0: bot 0 stands at entry 1 and bot 2 at entry 3.
    EXPECT_LT(Distance(bots[i]->transform().position(), HunterSpawn(a, i + 1)), 1.0f) << "bot " << i;
    EXPECT_EQ(bots[i]->team, static_cast<int>(Team::FPS));
    EXPECT_FALSE(bots[i]->botName.empty());
    EXPECT_NE(a.ai()->FindRecord(bots[i]->botName), nullptr);
  }
  EXPECT_EQ(a.hud()->playerCountDisplayer->text, "4/4");
  EXPECT_TRUE(a.Logged("Remaining Player 3"));

  // 2 s later the master becomes the creature, at a creature spawn point.
  ASSERT_TRUE(Until([&] { return a.me() && a.me()->IsRuzezuv; }, 3));
  EXPECT_NEAR(h.Now() - entered, 7.0, 0.1);
  h.Frames(2);
  EXPECT_EQ(TeamProperty(a.local()), "RUZEZUV");
  EXPECT_EQ(a.me()->myTeam, Team::RUZEZUV);
  // Any of the three creature spawn points is accepted, so the smallest distance is what counts.
  // The start value is far larger than any distance on the map.
  float nearest = 1e9f;
  for (int i = 0; i < 3; ++i)
    nearest = std::min(nearest, Distance(a.me()->transform().position(), CreatureSpawn(a, i)));
  EXPECT_LT(nearest, 0.5f);
  EXPECT_EQ(a.w().FindObjectsOfType<NetworkPlayer>(true).size(), 1u) << "the hunter avatar was replaced";
  EXPECT_FALSE(a.hud()->playerCountDisplayer->gameObject().activeSelf());
  EXPECT_TRUE(a.hud()->goggleButtton->activeSelf());
  EXPECT_FALSE(a.hud()->placeTrapButton->activeSelf());
  EXPECT_TRUE(a.Logged("Anna is converted in ruzezuv"));
}

TEST_F(MatchTest, DavArozureStartsOnlyWhenItShould) {
  struct Case {
    const char* name;
    int maxPlayers;
    std::string password;
    bool guest;     // a second player joins
    double waited;  // seconds after the last player entered
    bool started;
  };
  // The waits are chosen around the five-second start: 8 s is well past it, so only the password
  // can explain a room that has not started; 0.3 s is far too short for it, so only the full room
  // can explain a start; 4.5 s falls just before it.
  const std::vector<Case> cases = {
      {"a password room of one never starts on its own", 4, "wolf", false, 8, false},
      {"a full room starts when the last player enters", 2, "", true, 0.3, true},
      {"a public room waits for its five seconds", 4, "", true, 4.5, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case number keeps rooms and nicknames apart, since all cases run in the same test and a
    // later one must not meet an earlier one's room.
    const std::string room = "Den" + std::to_string(n);
    Device host = Add("Host" + std::to_string(n));
    Host(host, room, GameMode::IAMRUZEZUV, c.maxPlayers, c.password);
    if (c.guest) Join(Add("Guest" + std::to_string(n)), room, c.password);
    ++n;
    Advance(c.waited);
    // The number is the places left after the people are counted: 4 - 1 = 3, 2 - 2 = 0 and 4 - 2 =
    // 2. Comparing with the expected flag makes one line check both that the start was logged and
    // that it was not.
    EXPECT_EQ(host.Logged("Remaining Player " + std::to_string(c.maxPlayers - (c.guest ? 2 : 1))), c.started);
    EXPECT_EQ(host.client().CurrentRoom()->IsOpen(), !c.started);
  }
}

}  // namespace
}  // namespace match_test
