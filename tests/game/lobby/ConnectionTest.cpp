// The menu's connection controller: regions and their dropdown positions, the player's name,
// the kicked notice, reconnecting, and the lobby's room rows.

#include <gtest/gtest.h>

#include "engine/core/PlayerPrefs.h"
#include "game/profile/Constants.h"
#include "game/profile/PropertiesKeys.h"
#include "net/client/Network.h"
#include "tests/game/lobby/LobbyFixture.h"

namespace lobby_test {
namespace {

TEST(Regions, DropdownPositionsSkipTheRegionNone) {
  struct Case {
    int position;
    const char* code;
  };
  // Up to position 3 nothing is skipped. Position 4 gives au and not none, and the later regions
  // move up with it. Each pair is checked in both directions.
  for (const Case& c : {Case{0, "eu"}, {3, "jp"}, {4, "au"}, {5, "usw"}, {10, "ru"}, {11, "rue"}}) {
    EXPECT_EQ(RegionCodeName(RegionAtDropdownPosition(c.position)), c.code) << c.position;
    SeverRegionCode r{};
    ASSERT_TRUE(TryParseRegionCode(c.code, r));
    EXPECT_EQ(DropdownPositionOf(r), c.position) << c.code;
  }
  // none has no entry of its own and lands on 4, the position of au, so turning a position back
  // into a region never yields none.
  EXPECT_EQ(DropdownPositionOf(SeverRegionCode::none), 4);
  // Starts as a real region so that a failed parse can be seen to leave the output alone.
  SeverRegionCode untouched = SeverRegionCode::kr;
  EXPECT_FALSE(TryParseRegionCode("mars", untouched));
  EXPECT_EQ(untouched, SeverRegionCode::kr);
}

class ConnectionTest : public LobbyTest {};

TEST_F(ConnectionTest, TheStoredRegionPicksTheDropdownPositionOrLeavesItAlone) {
  engine::World& a = Device("A");
  NetworkConnectionManager& ncm = ShowMenu(a);
  engine::WorldScope scope(a);
  struct Case {
    const char* stored;
    int start, expected;
  };
  // An unknown code such as atlantis keeps the position the dropdown had. It starts at 7 because
  // the usual 0 could not be told from a reset to the first entry.
  for (const Case& c : {Case{"none", 0, 4}, {"rue", 0, 11}, {"jp", 0, 3}, {"atlantis", 7, 7}}) {
    engine::PlayerPrefs::SetString(PropertiesKeys::PreferredRegion, c.stored);
    // Sets the starting position without raising the change event, so only SetRegionDropdown()
    // acts on the menu.
    ncm.ServersDropdown->SetValueWithoutNotify(c.start);
    ncm.SetRegionDropdown();
    EXPECT_EQ(ncm.ServersDropdown->value(), c.expected) << c.stored;
  }
}

TEST_F(ConnectionTest, ANameIsStoredWithoutLineFeedsAndRefusedWithBracketsOrAsAStaffName) {
  engine::World& a = Device("A");
  NetworkConnectionManager& ncm = ShowMenu(a);
  engine::WorldScope scope(a);
  // The staff list lives in the game data, which is loaded while the device runs. The test waits
  // up to 2 s for it before adding to the list.
  ASSERT_TRUE(h.Until(
      [&] {
        engine::WorldScope inner(a);
        return *GameData::isDataCached;
      },
      2));
  // Puts one name on the staff list, so that entering it below meets the refusal.
  GameData::Instance()->GameTeam.push_back(
      GameTeamInfo{"Warden", GameTeamInfo::Role::Admin, "", engine::Color::white()});
  engine::InputField& field = *ncm.PlayerNameField;

  // Both line feeds go, the inner one and the last one, and the cleaned name reaches the stored
  // preference and the network nickname alike.
  field.setText("Old\nOak\n");
  ncm.EnterName(&field);
  EXPECT_EQ(engine::PlayerPrefs::GetString(PropertiesKeys::PlayerName), "OldOak");
  EXPECT_EQ(net::Network::NickName(), "OldOak");

  // A name in braces empties the field, and the name stored before stays.
  field.setText("{boss}");
  ncm.EnterName(&field);
  EXPECT_EQ(field.text(), "");
  EXPECT_EQ(engine::PlayerPrefs::GetString(PropertiesKeys::PlayerName), "OldOak");

  // A staff name opens the window at index 9 instead of being stored, but it is remembered in
  // CachePlayerName.
  field.setText("Warden");
  ncm.EnterName(&field);
  EXPECT_TRUE(ncm.MenusUI[9]->activeSelf());
  EXPECT_EQ(engine::PlayerPrefs::GetString(PropertiesKeys::PlayerName), "OldOak");

  // An empty field and a null field are both ignored, which shows in CachePlayerName still holding
  // the staff name.
  field.setText("");
  ncm.EnterName(&field);
  ncm.EnterName(nullptr);
  EXPECT_EQ(ncm.CachePlayerName, "Warden");
}

TEST_F(ConnectionTest, WithoutRememberingNamesEveryMenuMakesANewGuest) {
  engine::World& a = Device("A");
  {
    // Stored before the menu exists, in a scope of its own, so the menu starts with these
    // settings. The scope ends before ShowMenu is called.
    engine::WorldScope scope(a);
    engine::PlayerPrefs::SetString(PropertiesKeys::PlayerName, "Stored");
    GameData::Instance()->RememberPlayerName = false;
  }
  NetworkConnectionManager& ncm = ShowMenu(a);
  engine::WorldScope scope(a);
  // The guest name goes only into playerName. The stored name is not overwritten, so it returns
  // once remembering is switched on again.
  ncm.GeneratePlayerName();
  EXPECT_EQ(ncm.playerName.rfind("Guest ", 0), 0u) << ncm.playerName;
  EXPECT_TRUE(ncm.MenusUI[0]->activeSelf());
  GameData::Instance()->RememberPlayerName = true;
  ncm.GeneratePlayerName();
  EXPECT_EQ(ncm.playerName, "Stored");
}

TEST_F(ConnectionTest, TheKickedNoticeShowsOnceInTheNextMenu) {
  engine::World& a = Device("A");
  {
    engine::WorldScope scope(a);
    // The flag is static, so it can be raised before there is a menu and reaches the next one.
    // Showing the notice lowers it, and a second menu stays quiet.
    NetworkConnectionManager::iskicked = true;
  }
  NetworkConnectionManager& first = ShowMenu(a);
  EXPECT_TRUE(first.kickPanel->activeSelf());
  {
    engine::WorldScope scope(a);
    EXPECT_FALSE(*NetworkConnectionManager::iskicked);
  }
  NetworkConnectionManager& second = ShowMenu(a);
  EXPECT_FALSE(second.kickPanel->activeSelf());
}

TEST_F(ConnectionTest, ConnectingAgainInTheLobbyOnlyShowsTheLoadingScreen) {
  engine::World& a = Device("A");
  NetworkConnectionManager& ncm = ShowMenu(a);
  ASSERT_TRUE(UntilInLobby(a));
  // Gives the loading screen time to close, so that its being shown later is the work of the
  // second ConnectToServer().
  h.Advance(4);
  EXPECT_FALSE(ncm.LoadingScreen->gameObject().activeSelf());
  // The first connection may already have logged the message checked for below, so the log starts
  // empty here.
  a.log().ClearCaptured();
  h.On(a, [&] { ncm.ConnectToServer(); });
  h.Advance(1);
  EXPECT_TRUE(ncm.LoadingScreen->gameObject().activeSelf());
  EXPECT_FALSE(LoggedContaining(a, "Server connection established"));
  EXPECT_TRUE(a.system<net::RoomClient>().InLobby());
}

TEST_F(ConnectionTest, ANameEnteredBeforeTheLobbyStartsTheSinglePlayerRoom) {
  engine::World& a = Device("A");
  NetworkConnectionManager& ncm = ShowMenu(a);
  net::RoomClient& c = a.system<net::RoomClient>();
  // Stops in the short span after connecting has begun and before the lobby is reached. The
  // assertion after it makes sure the lobby has not been entered by then.
  ASSERT_TRUE(
      h.Until([&] { return c.State() == net::NetworkClientState::ConnectingToMasterServer || c.IsConnected(); }, 5));
  ASSERT_FALSE(c.InLobby());
  h.On(a, [&] {
    ncm.PlayerNameField->setText("Early");
    ncm.EnterName(ncm.PlayerNameField.get());
  });
  // Entering a name at this stage drops the connection attempt and opens a room in offline mode.
  ASSERT_TRUE(h.Until([&] { return c.InRoom(); }, 5));
  EXPECT_TRUE(c.OfflineMode());
  EXPECT_TRUE(Logged(a, "Disconnect from Server."));
}

TEST_F(ConnectionTest, ALostConnectionShowsTheFailureWindowAndDoesNotRetry) {
  engine::World& a = Device("A");
  NetworkConnectionManager& ncm = ShowMenu(a);
  ASSERT_TRUE(UntilInLobby(a));
  h.DropLink(a);
  // Leaves time for a new attempt or an offline room to appear. Neither may happen: the client
  // stays unconnected and outside any room.
  h.Advance(3);
  EXPECT_TRUE(ncm.DisconnectCauseUI->activeSelf());
  EXPECT_FALSE(a.system<net::RoomClient>().IsConnected());
  EXPECT_FALSE(a.system<net::RoomClient>().InRoom());
}

TEST_F(ConnectionTest, ASecondSearchInTheSameMenuOnlyShowsTheFade) {
  engine::World& a = Device("A");
  NetworkConnectionManager& ncm = ShowMenu(a);
  ASSERT_TRUE(UntilInLobby(a));
  h.On(a, [&] {
    // Both tutorials are marked complete first, so that the search is not replaced by a tutorial.
    Constants::SetIsGameplayTutorialComplete(true);
    Constants::SetIsTutorialTwoComplete(true);
    ncm.AutoMatch(1);
    // Hidden between the two calls, so that only the second one can have shown it again.
    ncm.FadeImage->SetActive(false);
    ncm.AutoMatch(1);
  });
  EXPECT_TRUE(ncm.FadeImage->activeSelf());
  net::RoomClient& c = a.system<net::RoomClient>();
  ASSERT_TRUE(h.Until([&] { return c.InRoom(); }, 5));
  h.Advance(1);
  int searches = 0;
  // Each search that finds no room logs one such line, and the comparison adds 1 for each. A total
  // of 1 means the second call started no search. The player then ends up in a new public room for
  // four.
  for (const engine::LogLine& l : a.log().captured()) searches += l.text.rfind("Room not joined: ", 0) == 0;
  EXPECT_EQ(searches, 1);
  EXPECT_EQ(c.CurrentRoom()->MaxPlayers(), 4);
  EXPECT_EQ(c.CurrentRoom()->Name().rfind("[PUBLIC] ", 0), 0u);
}

// ---- the lobby's rows, fed updates directly

net::RoomInfo Room(const std::string& name, int count, int max, bool visible = true, const char* password = "",
                   const char* mode = "COOPS") {
  net::RoomInfo r;
  r.name = name;
  r.playerCount = count;
  r.maxPlayers = max;
  r.isVisible = visible;
  // The password property is always set, and an empty text stands for an open room.
  r.customProperties.Set(PropertiesKeys::RoomPassworld, password);
  // A null mode leaves the key out altogether, which is not the same as an empty mode.
  if (mode) r.customProperties.Set(PropertiesKeys::GameModeKey, mode);
  return r;
}

class RoomRowsTest : public LobbyTest {
 protected:
  RoomRowsTest() : a(Device("A")), ncm(ShowMenu(a)), scope(a) {}
  // The members are initialised in this order: the menu needs the device, and the scope comes
  // last, after ShowMenu has finished. It then holds for the whole test, so the calls below need
  // no scope of their own.
  engine::World& a;
  NetworkConnectionManager& ncm;
  engine::WorldScope scope;
};

TEST_F(RoomRowsTest, ARoomHiddenAndShownAgainLosesAndRegainsItsRow) {
  ncm.ServerList({Room("Hall", 1, 4)});
  ASSERT_EQ(ncm.newRooms.size(), 1u);
  EXPECT_FALSE(ncm.NoRoomText->gameObject().activeSelf());
  EXPECT_EQ(ncm.newRooms[0]->PlayersText->text, "1/4");
  // A listed room that turns invisible loses its row, and with no rows left the "no room" text
  // comes back.
  ncm.ServerList({Room("Hall", 1, 4, false)});
  EXPECT_TRUE(ncm.newRooms.empty());
  EXPECT_TRUE(ncm.NoRoomText->gameObject().activeSelf());
  ncm.ServerList({Room("Shed", 0, 4, false)});  // never listed, not visible: nothing
  EXPECT_TRUE(ncm.newRooms.empty());
  ncm.ServerList({Room("Hall", 2, 4)});
  ASSERT_EQ(ncm.newRooms.size(), 1u);
  EXPECT_EQ(ncm.newRooms[0]->PlayersText->text, "2/4");
  // An update names only the rooms that changed. An empty one therefore removes nothing, and Hall
  // keeps its row.
  ncm.ServerList({});
  EXPECT_EQ(ncm.newRooms.size(), 1u);
}

TEST_F(RoomRowsTest, AFullRoomKeepsItsRowHiddenUntilAPlaceIsFree) {
  ncm.ServerList({Room("Hall", 4, 4)});
  ASSERT_EQ(ncm.newRooms.size(), 1u);
  // The reference is used again after the next update, so the row must be reused and not rebuilt
  // when a place becomes free.
  RoomInfoItem& row = *ncm.newRooms[0];
  EXPECT_FALSE(row.gameObject().activeSelf());
  EXPECT_TRUE(row.FullText->activeSelf());
  EXPECT_FALSE(row.JoinButton->activeSelf());
  ncm.ServerList({Room("Hall", 3, 4)});
  EXPECT_TRUE(row.gameObject().activeSelf());
  EXPECT_TRUE(row.JoinButton->activeSelf());
  EXPECT_FALSE(row.FullText->activeSelf());
}

TEST_F(RoomRowsTest, RowsShowTheModeAndLockAndRemovedRoomsGo) {
  // Has a password and no mode at all, so it covers the locked row and the text shown for a
  // missing mode.
  net::RoomInfo noMode = Room("Den", 1, 4, true, "*", nullptr);
  ncm.ServerList({Room("Hall", 1, 4), noMode});
  ASSERT_EQ(ncm.newRooms.size(), 2u);
  EXPECT_EQ(ncm.newRooms[0]->GameModeText->text, "CO-OP");
  EXPECT_FALSE(ncm.newRooms[0]->PrivateUI->activeSelf());
  EXPECT_EQ(ncm.newRooms[0]->lockImage->sprite, ncm.newRooms[0]->unlockSprite);
  EXPECT_EQ(ncm.newRooms[1]->GameModeText->text, "D Av Arozure");
  EXPECT_TRUE(ncm.newRooms[1]->PrivateUI->activeSelf());
  EXPECT_EQ(ncm.newRooms[1]->lockImage->sprite, ncm.newRooms[1]->lockSprite);

  // A protected row asks for the password instead of joining.
  ncm.newRooms[1]->JoinRoom();
  EXPECT_TRUE(ncm.EnterPasswordUI->activeSelf());
  // The room is kept here while the player types the password, so the later check knows which one
  // was meant.
  ASSERT_TRUE(ncm.checkingRoom.has_value());
  EXPECT_EQ(ncm.checkingRoom->name, "Den");

  net::RoomInfo gone = Room("Hall", 0, 4);
  // Removal is told by this flag and not by the player count. Den's row then moves from index 1 to
  // index 0.
  gone.removedFromList = true;
  ncm.ServerList({gone});
  ASSERT_EQ(ncm.newRooms.size(), 1u);
  EXPECT_EQ(ncm.newRooms[0]->cacheInfo->name, "Den");
  ncm.ClearRoomList();
  EXPECT_TRUE(ncm.newRooms.empty());
  EXPECT_TRUE(ncm.NoRoomText->gameObject().activeSelf());
}

TEST_F(RoomRowsTest, JoiningAFriendFailsWithoutRowsOrNameOrWithAPasswordForAnOpenRoom) {
  ncm.friendsRoomName->setText("Hall");
  ncm.JoinFriendRoom();
  EXPECT_TRUE(ncm.RoomJoinginFailed->activeSelf());
  EXPECT_TRUE(Logged(a, "No Room Available 0"));

  // Hidden again before each attempt, so the next failure has to open the window itself.
  ncm.RoomJoinginFailed->SetActive(false);
  ncm.ServerList({Room("Hall", 1, 4)});
  // Differs from the listed room only in its first letter, which shows that names are compared
  // with case.
  ncm.friendsRoomName->setText("hall");
  ncm.JoinFriendRoom();
  EXPECT_TRUE(ncm.RoomJoinginFailed->activeSelf());
  EXPECT_TRUE(Logged(a, "No Room with this name found"));

  ncm.RoomJoinginFailed->SetActive(false);
  ncm.friendsRoomName->setText("Hall");
  // Hall has no password, so any text entered here makes the attempt fail. matchText must not read
  // JOINING, which would mean that a join had begun.
  ncm.frienRoomPassword->setText("guess");
  ncm.JoinFriendRoom();
  EXPECT_TRUE(ncm.RoomJoinginFailed->activeSelf());
  EXPECT_NE(ncm.matchText->text, "JOINING");
}

TEST(FadeCurve, KeysAreInterpolatedAndClampedAndNoKeysMeanTheTimeItself) {
  EXPECT_FLOAT_EQ(NetworkConnectionManager::FadeAlphaOf({}, 0.25f), 0.25f);
  EXPECT_FLOAT_EQ(NetworkConnectionManager::FadeAlphaOf({}, -1.0f), 0.0f);
  // The keys are out of order on purpose and have to be sorted by x first. At 0.25, halfway from
  // (0, 0) to (0.5, 0.8), the result is 0.4. At 0.75, halfway from 0.8 to 1, it is 0.9. Past the
  // last key its value 1 holds.
  const std::vector<engine::Vector2> curve{{1, 1}, {0, 0}, {0.5f, 0.8f}};
  EXPECT_FLOAT_EQ(NetworkConnectionManager::FadeAlphaOf(curve, 0.25f), 0.4f);
  EXPECT_FLOAT_EQ(NetworkConnectionManager::FadeAlphaOf(curve, 0.75f), 0.9f);
  EXPECT_FLOAT_EQ(NetworkConnectionManager::FadeAlphaOf(curve, 2.0f), 1.0f);
}

}  // namespace
}  // namespace lobby_test
