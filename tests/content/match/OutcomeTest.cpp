// How a match ends for each player: a hunter's death and the game-over screen 2 s later, the
// revive, the "D av Arozure" winner decided by the master client and announced to every client,
// and a master who leaves in the middle of a match.

#include "kits/fps/WeaponBehavior.h"
#include "tests/content/match/MatchFixture.h"

namespace match_test {
namespace {

// Reads the list kept by the given device's own GameManager, so asking two devices about the same
// nick shows whether a death or a revive has reached both. Null entries are skipped, and a nick
// that isn't found gives false.
bool KilledListHas(const Device& d, const std::string& nick) {
  for (net::Player* p : d.gm()->nameOfKilledPlayers)
    if (p && p->NickName() == nick) return true;
  return false;
}

/// A hit on the device's own hunter, as a creature's or a bot's blow would land (no attacker).
void Hurt(const Device& d, float amount) {
  // The blow lands on the owner's own avatar, not on another device's copy of it; the owner's new
  // health then travels to the copies.
  d.On([&] { d.me()->GetDamage(amount, nullptr); });
}

TEST_F(MatchTest, AHuntersDeathShowsTheGameOverScreenTwoSecondsLaterOnlyOnHisDevice) {
  Device a = Add("Anna"), b = Add("Ben");
  Host(a, "Hall", GameMode::COOPS);
  Join(b, "Hall");
  // Bodies of other players appear about 3 s after the start. With a shorter wait, the later check
  // that Anna's body is hidden on Ben's device could pass without her death having hidden it.
  Advance(3.2);
  NetworkPlayer* annaOnBen = b.avatarOf("Anna");
  ASSERT_NE(annaOnBen, nullptr);

  Hurt(a, 40);
  h.Frames(2);
  EXPECT_FLOAT_EQ(a.player()->hitPoints, 60);
  EXPECT_FLOAT_EQ(annaOnBen->_fpsPlayer->hitPoints, 60) << "the owner's health reaches the others";

  // No frame runs between this hit and the next two checks, so the dead flag and the hidden
  // controls must come from the damage call itself. The killed lists and Ben's copy get two frames
  // first.
  Hurt(a, 1000);
  EXPECT_TRUE(a.player()->dead);
  EXPECT_FALSE(a.hud()->controlsObj->activeSelf()) << "the controls go at once";
  h.Frames(2);
  EXPECT_TRUE(KilledListHas(a, "Anna"));
  EXPECT_TRUE(KilledListHas(b, "Anna"));
  EXPECT_EQ(annaOnBen->isDead, 1);
  EXPECT_FALSE(annaOnBen->SelectedBody()->activeSelf()) << "a dead player's body is hidden";
  EXPECT_EQ(a.local()->CustomProperties().Find(PropertiesKeys::KillsKey)->asInt(), 0) << "no attacker, no kill";

  // Together with the next advance this brackets the 2 s delay: a little over 1.8 s after the
  // death the panel is still hidden, and a little over 2.1 s after it the panel is up.
  Advance(1.8);
  EXPECT_FALSE(a.hud()->gameOverPanel->activeSelf());
  Advance(0.3);
  EXPECT_TRUE(a.hud()->gameOverPanel->activeSelf());
  EXPECT_FALSE(a.me()->gameObject().activeSelf()) << "the dead avatar is put away";
  EXPECT_TRUE(a.hud()->healthUiObj->activeSelf()) << "the objects hidden on success are shown on failure";
  EXPECT_FALSE(b.hud()->gameOverPanel->activeSelf());
  EXPECT_TRUE(a.Logged("RPC Player Killed AddMyNameToKilledPlayer"));
}

TEST_F(MatchTest, ARevivedHunterComesBackOnceWithTheWeaponHeCarriedBesides) {
  Device a = Add("Anna"), b = Add("Ben");
  Host(a, "Hall", GameMode::COOPS);
  Join(b, "Hall");
  Advance(0.6);
  // Anna carries the shotgun besides the rifle in her hands.
  kits::PlayerWeapons* weapons = a.me()->Weapons();
  // Slot 2 is carried while slot 1 stays in hand, so the two saved indices differ and the revive
  // shows which of them it used.
  weapons->SetCarried(2, true);
  ASSERT_EQ(weapons->currentWeapon, 1);
  Hurt(a, 1000);
  // Runs past the 2 s game-over delay, so the revive starts with the panel already shown and has
  // to hide it again.
  Advance(2.2);
  ASSERT_TRUE(KilledListHas(b, "Anna"));
  EXPECT_EQ(a.On([] { return GameManager::weaponIndex1.get(); }), 1);
  EXPECT_EQ(a.On([] { return GameManager::weaponIndex2.get(); }), 2);
  // Kept for its address alone, to tell the new avatar from the old one; it must not be
  // dereferenced after the revive.
  NetworkPlayer* dead = a.me();

  // No ads manager in this build: the revive button's rewarded ad counts as watched.
  a.On([&] { a.gm()->RewardedAd("continue"); });
  NetworkPlayer* revived = a.me();
  ASSERT_NE(revived, nullptr);
  EXPECT_NE(revived, dead);
  EXPECT_FALSE(a.On([] { return Constants::EnableRewardedBtn(); })) << "one revive until the menu again";
  EXPECT_FALSE(a.hud()->gameOverPanel->activeSelf());
  EXPECT_TRUE(a.hud()->controlsObj->activeSelf());
  // Two players are in the room, so the entry is 2, even though Anna was the first to enter.
  EXPECT_LT(
      engine::Vector3::Distance(revived->transform().position(), a.gm()->FPSSpawnPoint[2]->transform().position()),
      0.2f)
      << "the spawn point numbered by the room's player count";
  Advance(0.6);
  EXPECT_EQ(revived->Weapons()->currentWeapon, 2) << "the weapon carried besides the one in hand";
  EXPECT_FALSE(revived->_fpsPlayer->dead);
  EXPECT_FALSE(KilledListHas(a, "Anna"));
  EXPECT_FALSE(KilledListHas(b, "Anna"));
  EXPECT_EQ(b.avatarOf("Anna")->isDead, 0);
  // Ben's own avatar and Anna's new one make two; a leftover of the dead one would make three.
  EXPECT_EQ(b.w().FindObjectsOfType<NetworkPlayer>(true).size(), 2u) << "the old avatar is gone everywhere";
}

TEST_F(MatchTest, DavArozureIsDecidedByTheMasterAndAnnouncedToEveryone) {
  enum class End { CreatureDies, HuntersDie, CreatureLeaves };
  struct Case {
    const char* name;
    End end;
    Team winner;
  };
  const std::vector<Case> cases = {
      {"the creature player dies", End::CreatureDies, Team::FPS},
      {"every hunter dies", End::HuntersDie, Team::RUZEZUV},
      {"the creature player leaves", End::CreatureLeaves, Team::FPS},
  };
  int n = 0;
  // Devices of earlier cases stay in the same harness, so the counter gives each case its own
  // nicks and room: Rex0 in Den0, then Rex1 in Den1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string room = "Den" + std::to_string(n);
    // A full room of three humans: the master becomes the creature 2 s after the start.
    Device creature = Add("Rex" + std::to_string(n)), hunter1 = Add("Hana" + std::to_string(n)),
           hunter2 = Add("Hugo" + std::to_string(n));
    ++n;
    Host(creature, room, GameMode::IAMRUZEZUV, 3);
    Join(hunter1, room);
    Join(hunter2, room);
    // The role must be in place before the outcome is forced, or the blow would land on a player
    // who is still a hunter.
    ASSERT_TRUE(Until([&] { return creature.me() && creature.me()->IsRuzezuv; }, 4));
    EXPECT_TRUE(creature.bots().empty()) << "a full room gets no bot";
    Advance(0.2);
    const int coinsBefore = hunter1.On([] { return Constants::Coins(); });

    if (c.end == End::CreatureDies) {
      Hurt(creature, 10000);
    } else if (c.end == End::HuntersDie) {
      Hurt(hunter1, 10000);
      Advance(0.2);
      EXPECT_FALSE(creature.Logged("i won game ")) << "one hunter is still up";
      Hurt(hunter2, 10000);
    } else {
      ASSERT_TRUE(h.LeaveRoom(creature.w()));
    }
    Advance(0.3);

    // The creature player hosted the room, so when he leaves, the result has to be reached without
    // him, and only the two remaining hunters are checked.
    const std::vector<Device> everyone = c.end == End::CreatureLeaves ? std::vector<Device>{hunter1, hunter2}
                                                                      : std::vector<Device>{creature, hunter1, hunter2};
    for (const Device& d : everyone) {
      // The expectation follows each device's own team. When every hunter dies, the creature's
      // device must log the win and both hunters' devices must not.
      const bool won = d.gm()->myTeam() == TeamName(c.winner);
      EXPECT_EQ(d.Logged("i won game "), won) << d.w().name();
      EXPECT_EQ(d.hud()->firstSuccessfulldb->activeSelf(), won) << d.w().name();
      if (!won) {
        EXPECT_FALSE(d.hud()->spectateButton->activeSelf()) << d.w().name();
      }
    }
    // Read about 0.3 s after the end, so only the immediate 1000 coins are in; the results table
    // pays its own reward 4 s after the win.
    EXPECT_EQ(hunter1.On([] { return Constants::Coins(); }), coinsBefore + (c.winner == Team::FPS ? 1000 : 0));
    // With the 0.3 s above this makes 2.4 s, past the 2 s delay of the game-over screen.
    Advance(2.1);
    for (const Device& d : everyone) {
      if (d.gm()->myTeam() != TeamName(c.winner)) {
        EXPECT_TRUE(d.hud()->gameOverPanel->activeSelf()) << d.w().name();
      }
    }
  }
}

TEST_F(MatchTest, WhenTheMasterLeavesTheNextPlayerRunsTheCreatures) {
  Device a = Add("Anna"), b = Add("Ben");
  Host(a, "Hall", GameMode::COOPS);
  Join(b, "Hall");
  Advance(1);
  // The count comes first because the loop below would pass on an empty list without checking
  // anything.
  ASSERT_EQ(b.creatures().size(), 3u);
  for (kits::CreatureAI* c : b.creatures()) EXPECT_FALSE(c->HasAuthority());

  ASSERT_TRUE(h.LeaveRoom(a.w()));
  Advance(0.5);
  EXPECT_TRUE(b.client().IsMasterClient());
  EXPECT_TRUE(b.Logged("Player disconnected: Anna"));
  EXPECT_EQ(b.hud()->playerConnectingStatus->text, "Anna Disconnected");
  ASSERT_EQ(b.creatures().size(), 3u) << "room objects survive their creator";
  for (kits::CreatureAI* c : b.creatures()) EXPECT_TRUE(c->HasAuthority());
  EXPECT_EQ(b.gm()->playersList.size(), 1u) << "Anna's avatar is cleaned up";

  // The new master owns the creatures' health: a hit from its own hunter applies at once.
  kits::CreatureAI* first = b.creatures().front();
  const int before = first->CurrentHealth;
  // No frame runs before the health is read again, so the 10 points must come off inside this
  // call, with no round trip to another device.
  b.On([&] { first->GetComponent<RuzezuvHandler>()->SendDamage(10, b.local()); });
  EXPECT_EQ(first->CurrentHealth, before - 10);
  EXPECT_TRUE(a.Logged("-------OnLeftRoom---------"));
}

}  // namespace
}  // namespace match_test
