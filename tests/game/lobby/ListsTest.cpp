// The simpler room list and the custom room panel.

#include <gtest/gtest.h>

#include "game/lobby/RoomLists.h"
#include "game/profile/PropertiesKeys.h"
#include "net/client/Network.h"
#include "tests/game/lobby/LobbyFixture.h"

namespace lobby_test {
namespace {

// Builds a listing by hand, so that a test can feed OnRoomListUpdate without any such room
// existing on the server. A listing with visible set to false makes no row, and takes away the row
// that its name already has.
net::RoomInfo Room(const std::string& name, int count, int max, bool visible = true) {
  net::RoomInfo r;
  r.name = name;
  r.playerCount = count;
  r.maxPlayers = max;
  r.isVisible = visible;
  return r;
}

class ListsTest : public LobbyTest {
 protected:
  // The members are initialised in the order of their declaration: the device, then its menu, then
  // the scope. The scope stays open for the constructor body and the test body, so the objects
  // created in both belong to device A.
  ListsTest() : a(Device("A")), ncm(ShowMenu(a)), scope(a) {
    a.templates().Register("ListRow", [](engine::GameObject& root) {
      auto* row = root.AddComponent<RoomListingItem>();
      row->roomName = engine::GameObject::Create("Name", &root)->AddComponent<engine::Text>();
      row->playersInRoom = engine::GameObject::Create("Players", &root)->AddComponent<engine::Text>();
      row->roomFulText = engine::GameObject::Create("Full", &root)->AddComponent<engine::Text>();
      row->thisButton = root.AddComponent<engine::Button>();
    });
    auto* panel = engine::GameObject::Create("Rooms");
    list = panel->AddComponent<RoomListingMenu>();
    list->Content = engine::GameObject::Create("Content", panel);
    // The list finds its row template by this name, so it has to match the name registered above.
    list->_roomListingItem = "ListRow";
  }
  engine::World& a;
  NetworkConnectionManager& ncm;
  engine::WorldScope scope;
  RoomListingMenu* list = nullptr;
};

TEST_F(ListsTest, TheSimpleListAddsRefreshesAndDropsRowsAndWillNotJoinAFullRoom) {
  list->OnRoomListUpdate({Room("Hall", 1, 2), Room("Attic", 0, 2, false)});
  ASSERT_EQ(list->roomlistningItemList.size(), 1u);
  // The reference is read again after the next update, which relies on Hall's row being refreshed
  // in place and not replaced by a new one.
  RoomListingItem& row = *list->roomlistningItemList[0];
  EXPECT_EQ(row.playersInRoom->text, "1/2");
  EXPECT_EQ(row.roomFulText->text, "Join");
  // The 2 at the end agrees with the two listings handed over, not with the single row that came
  // of them.
  EXPECT_TRUE(a.log().Contains("list changed check work  =======2"));

  list->OnRoomListUpdate({Room("Hall", 2, 2)});
  ASSERT_EQ(list->roomlistningItemList.size(), 1u);
  EXPECT_EQ(row.roomFulText->text, "Room Full");
  EXPECT_TRUE(a.log().Contains("somthing with existing room"));
  row.thisButton->Press();
  EXPECT_TRUE(a.log().Contains("Room is full"));
  EXPECT_FALSE(a.log().Contains("join room clicked "));

  // Hall has a free place again, 1 of 2, yet its row goes because the listing is no longer
  // visible.
  list->OnRoomListUpdate({Room("Hall", 1, 2, false)});
  EXPECT_TRUE(list->roomlistningItemList.empty());
  // Hall's row was dropped by the update before, so both listings make a new row and the clearing
  // below has two to remove.
  list->OnRoomListUpdate({Room("Hall", 1, 2), Room("Den", 0, 4)});
  EXPECT_EQ(list->roomlistningItemList.size(), 2u);
  list->ClearRoomListining();
  EXPECT_TRUE(list->roomlistningItemList.empty());
}

TEST_F(ListsTest, ARowOfTheSimpleListJoinsThroughTheController) {
  ASSERT_TRUE(UntilInLobby(a));
  // With 1 of 4 places taken the press gets past the check for a full room, so the request does go
  // out.
  list->OnRoomListUpdate({Room("Hall", 1, 4)});
  list->roomlistningItemList[0]->thisButton->Press();
  EXPECT_TRUE(a.log().Contains("join room clicked "));
  // The room does not exist: the service refuses, nothing else happens.
  h.Advance(0.5);
  EXPECT_FALSE(a.system<net::RoomClient>().InRoom());
}

TEST_F(ListsTest, TheCustomRoomPanelRefusesABlankNameAndCreatesWithTheChosenSize) {
  ASSERT_TRUE(UntilInLobby(a));
  auto* panel = engine::GameObject::Create("Custom")->AddComponent<CreateCustomRoom>();
  panel->roomName = engine::GameObject::Create("Name")->AddComponent<engine::InputField>();
  panel->ErrorMessage = engine::GameObject::Create("Error")->AddComponent<engine::Text>();
  panel->maxPlayer = engine::GameObject::Create("Max")->AddComponent<engine::Dropdown>();
  panel->maxPlayer->AddOptions({"2", "6", "10"});
  // The value is a position in the options: 1 picks "6", which is the MaxPlayers expected of the
  // room below.
  panel->maxPlayer->setValue(1);
  panel->setEnabled(false);
  panel->setEnabled(true);  // enabling the panel hides the error
  ASSERT_FALSE(panel->ErrorMessage->gameObject().activeSelf());

  // Three spaces are not an empty string, but the name still counts as blank and no room is asked
  // for.
  panel->roomName->setText("   ");
  panel->createRoom();
  EXPECT_TRUE(panel->ErrorMessage->gameObject().activeSelf());
  EXPECT_TRUE(a.log().Contains("room name is empty"));

  // The spaces around the name are cut off and the one inside stays, which gives "Deer Stand".
  panel->roomName->setText("  Deer Stand ");
  panel->createRoom();
  net::RoomClient& c = a.system<net::RoomClient>();
  // Creating the room needs an exchange with the server, so the harness runs for up to 5 seconds.
  // It is an ASSERT because CurrentRoom() is dereferenced right after.
  ASSERT_TRUE(h.Until([&] { return c.InRoom(); }, 5));
  EXPECT_EQ(c.CurrentRoom()->Name(), "Deer Stand");
  EXPECT_EQ(c.CurrentRoom()->MaxPlayers(), 6);
  EXPECT_TRUE(c.CurrentRoom()->CustomProperties().empty());
}

}  // namespace
}  // namespace lobby_test
