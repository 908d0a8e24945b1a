// The room client against the in-process server: connection, lobby, matchmaking, the room's
// players and master, properties, offline mode and scene loading.

#include <gtest/gtest.h>

#include "tests/net/harness/NetTestSupport.h"
#include "tests/net/views/RawPeer.h"

namespace net::testing {
namespace {

using S = NetworkClientState;

class RoomClientTest : public ::testing::Test {
 protected:
  Harness h{RoomyOptions()};
  /// Connects and creates / joins `room` for every device in order; the first creates it.
  void Room4(std::vector<Device>& ds, const std::string& room, RoomOptions options = {}) {
    for (std::size_t i = 0; i < ds.size(); ++i) {
      ASSERT_TRUE(h.Connect(ds[i].w(), ds[i].w().name()));
      if (i == 0)
        ASSERT_TRUE(h.CreateRoom(ds[i].w(), room, options));
      else
        ASSERT_TRUE(h.JoinRoom(ds[i].w(), room));
    }
    h.Frames(2);
  }
};

TEST_F(RoomClientTest, ConnectLobbyCreateAndJoinReportInOrder) {
  Device a = AddDevice(h, "A"), b = AddDevice(h, "B");
  ASSERT_TRUE(h.Connect(a.w(), "Anna", /*joinLobby=*/true));
  ASSERT_TRUE(h.Connect(b.w(), "Ben", true));
  EXPECT_EQ(a.client().State(), S::JoinedLobby);
  EXPECT_EQ(a.client().CloudRegion(), "eu");
  EXPECT_FALSE(a.client().AuthUserId().empty());

  ASSERT_TRUE(h.CreateRoom(a.w(), "R1", Options(4), Hashtable{{"GameMode", "COOPS"}}));
  h.Frames(2);
  // B, still in the lobby, sees the new room.
  ASSERT_EQ(b.client().RoomList().size(), 1u);
  EXPECT_EQ(b.client().RoomList()[0].name, "R1");
  EXPECT_EQ(b.client().RoomList()[0].playerCount, 1);

  ASSERT_TRUE(h.JoinRoom(b.w(), "R1"));
  h.Frames(2);
  EXPECT_EQ(a.rec->Only({"On"}),
            (std::vector<std::string>{"OnConnected", "OnConnectedToMaster", "OnJoinedLobby", "OnRoomListUpdate",
                                      "OnCreatedRoom", "OnJoinedRoom", "OnPlayerEnteredRoom Ben"}));
  EXPECT_EQ(b.rec->Only({"OnJoined", "OnCreated", "OnPlayerEntered"}),
            (std::vector<std::string>{"OnJoinedLobby", "OnJoinedRoom"}));
  // Both see the same room.
  for (Device* d : {&a, &b}) {
    Room* r = d->client().CurrentRoom();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Name(), "R1");
    EXPECT_EQ(r->PlayerCount(), 2);
    EXPECT_EQ(r->MaxPlayers(), 4);
    EXPECT_EQ(r->CustomProperties().Find("GameMode")->asString(), "COOPS");
    EXPECT_EQ(d->client().MasterClient()->NickName(), "Anna");
  }
  EXPECT_TRUE(a.client().IsMasterClient());
  EXPECT_FALSE(b.client().IsMasterClient());
  EXPECT_EQ(b.client().PlayerListOthers().size(), 1u);
  EXPECT_EQ(b.client().PlayerListOthers()[0]->NickName(), "Anna");
  EXPECT_TRUE(b.client().LocalPlayer()->IsLocal());
  EXPECT_EQ(b.client().LocalPlayer()->ActorNumber(), 2);
}

TEST_F(RoomClientTest, JoinRandomMatchesPropertiesAndMaxPlayers) {
  Device a = AddDevice(h, "A"), b = AddDevice(h, "B");
  ASSERT_TRUE(h.Connect(a.w(), "Anna"));
  ASSERT_TRUE(h.Connect(b.w(), "Ben"));
  const Hashtable props{{"GameMode", "COOPS"}, {true, true}, {"RoomPassworld", ""}, {"withbots", true}};
  ASSERT_TRUE(h.CreateRoom(a.w(), "[PUBLIC] An1", Options(4), props));

  struct Case {
    Hashtable expected;
    int maxPlayers;
    std::string result;
  };
  const std::vector<Case> cases = {
      {Hashtable{{"GameMode", "IAMRUZEZUV"}, {true, true}}, 4, "OnJoinRandomFailed NoMatchFound"},
      {Hashtable{{"GameMode", "COOPS"}}, 8, "OnJoinRandomFailed NoMatchFound"},
      {Hashtable{{"GameMode", "COOPS"}, {true, true}, {"RoomPassworld", ""}, {"withbots", true}}, 4, "OnJoinedRoom"},
  };
  for (const Case& c : cases) {
    b.rec->lines.clear();
    ASSERT_TRUE(h.On(b.w(), [&] { return Network::JoinRandomRoom(c.expected, c.maxPlayers); }));
    ASSERT_TRUE(h.Until([&] { return b.client().State() != S::Joining; }, 2));
    h.Frames(1);
    EXPECT_EQ(b.rec->Only({"OnJoinRandomFailed", "OnJoinedRoom"}), std::vector<std::string>{c.result})
        << c.expected.ToString();
  }
  EXPECT_EQ(b.client().CurrentRoom()->Name(), "[PUBLIC] An1");
}

TEST_F(RoomClientTest, JoinFailuresCarryTheServersCode) {
  Device a = AddDevice(h, "A"), b = AddDevice(h, "B"), c = AddDevice(h, "C");
  for (Device* d : {&a, &b, &c}) ASSERT_TRUE(h.Connect(d->w(), d->w().name()));
  ASSERT_TRUE(h.CreateRoom(a.w(), "Friends", Options(2), Hashtable{{"RoomPassworld", "secret"}}));
  ASSERT_TRUE(h.CreateRoom(b.w(), "Closed", Options(0, true, false)));

  struct Case {
    std::string room;
    std::optional<std::string> password;
    std::string result;
  };
  const std::vector<Case> cases = {
      {"Nowhere", std::nullopt, "OnJoinRoomFailed RoomNotFound"},
      {"Friends", std::string("wrong"), "OnJoinRoomFailed WrongPassword"},
      {"Friends", std::nullopt, "OnJoinRoomFailed WrongPassword"},
      {"Closed", std::nullopt, "OnJoinRoomFailed RoomClosed"},
      {"Friends", std::string("secret"), "OnJoinedRoom"},
  };
  for (const Case& k : cases) {
    c.rec->lines.clear();
    EXPECT_EQ(h.JoinRoom(c.w(), k.room, k.password), k.result == "OnJoinedRoom") << k.room;
    h.Frames(1);
    EXPECT_EQ(c.rec->Only({"OnJoin"}), std::vector<std::string>{k.result}) << k.room;
    // A failed join leaves the client ready for the next attempt.
    if (k.result != "OnJoinedRoom") {
      EXPECT_EQ(c.client().State(), S::ConnectedToMasterServer);
    }
  }
  // The room is now full: a fourth device is refused.
  Device d = AddDevice(h, "D");
  ASSERT_TRUE(h.Connect(d.w(), "D"));
  EXPECT_FALSE(h.JoinRoom(d.w(), "Friends", std::string("secret")));
  h.Frames(1);
  EXPECT_TRUE(d.rec->Has("OnJoinRoomFailed RoomFull"));
}

TEST_F(RoomClientTest, PasswordRoomShowsOnlyAMarkerInTheLobbyAndIsNeverPickedAtRandom) {
  Device a = AddDevice(h, "A"), b = AddDevice(h, "B");
  ASSERT_TRUE(h.Connect(a.w(), "Anna"));
  ASSERT_TRUE(h.Connect(b.w(), "Ben", true));
  RoomOptions o;
  o.lobbyPropertyKeys = {"GameMode", "RoomPassworld"};
  ASSERT_TRUE(h.CreateRoom(a.w(), "Friends", o, Hashtable{{"GameMode", "COOPS"}, {"RoomPassworld", "secret"}}));
  h.Frames(3);
  ASSERT_EQ(b.client().RoomList().size(), 1u);
  const Hashtable& listed = b.client().RoomList()[0].customProperties;
  EXPECT_EQ(listed.Find("RoomPassworld")->asString(), "*");
  EXPECT_EQ(listed.Find("GameMode")->asString(), "COOPS");
  // Random matchmaking passes it by; by name with the password it is joined, and members see
  // the real value.
  ASSERT_TRUE(h.On(b.w(), [] { return Network::JoinRandomRoom(Hashtable{{"GameMode", "COOPS"}}); }));
  h.Frames(3);
  EXPECT_TRUE(b.rec->Has("OnJoinRandomFailed NoMatchFound"));
  ASSERT_TRUE(h.JoinRoom(b.w(), "Friends", std::string("secret")));
  EXPECT_EQ(b.client().CurrentRoom()->CustomProperties().Find("RoomPassworld")->asString(), "secret");
}

TEST_F(RoomClientTest, MasterLeavesLowestActiveActorBecomesMasterEverywhere) {
  std::vector<Device> ds = {AddDevice(h, "A"), AddDevice(h, "B"), AddDevice(h, "C"), AddDevice(h, "D")};
  Room4(ds, "R");
  EXPECT_TRUE(ds[0].client().IsMasterClient());
  // The first master (actor 1) leaves: actor 2 takes over.
  ASSERT_TRUE(h.LeaveRoom(ds[0].w()));
  h.Frames(2);
  EXPECT_TRUE(ds[0].rec->Has("OnLeftRoom"));
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(ds[i].client().MasterClient()->NickName(), "B") << i;
    EXPECT_EQ(ds[i].client().CurrentRoom()->PlayerCount(), 3);
    // Left first, then switched: the new master is known when the departure is reported.
    EXPECT_EQ(ds[i].rec->Only({"OnPlayerLeftRoom", "OnMasterClientSwitched"}),
              (std::vector<std::string>{"OnPlayerLeftRoom A", "OnMasterClientSwitched B"}));
  }
  EXPECT_TRUE(ds[1].client().IsMasterClient());
  // A non-master leaving changes nothing about the master.
  ASSERT_TRUE(h.LeaveRoom(ds[2].w()));
  h.Frames(2);
  EXPECT_EQ(ds[3].client().MasterClient()->NickName(), "B");
  EXPECT_EQ(ds[3].rec->Only({"OnMasterClientSwitched"}).size(), 1u);
}

TEST_F(RoomClientTest, LostConnectionInARoomReportsLeftRoomThenDisconnected) {
  std::vector<Device> ds = {AddDevice(h, "A"), AddDevice(h, "B")};
  Room4(ds, "R");
  h.DropLink(ds[1].w());
  h.Frames(3);
  EXPECT_EQ(ds[1].rec->Only({"OnLeftRoom", "OnDisconnected"}),
            (std::vector<std::string>{"OnLeftRoom", "OnDisconnected ClientTimeout"}));
  EXPECT_FALSE(ds[1].client().InRoom());
  EXPECT_FALSE(ds[1].client().IsConnected());
  EXPECT_TRUE(ds[0].rec->Has("OnPlayerLeftRoom B"));
  // Asked-for disconnects say so; while disconnecting the client still counts as connected.
  h.On(ds[0].w(), [] { Network::Disconnect(); });
  EXPECT_TRUE(h.On(ds[0].w(), [] { return Network::IsConnected(); }));
  EXPECT_EQ(ds[0].client().State(), S::Disconnecting);
  h.Frames(1);
  EXPECT_EQ(ds[0].rec->Only({"OnLeftRoom", "OnDisconnected"}),
            (std::vector<std::string>{"OnLeftRoom", "OnDisconnected ClientRequest"}));
  EXPECT_EQ(ds[0].client().State(), S::Disconnected);
}

TEST_F(RoomClientTest, UnknownServerAddressIsReportedAsADisconnect) {
  Device a = AddDevice(h, "A");
  a.client().Settings().server = "inproc:nobody-here";
  EXPECT_FALSE(h.On(a.w(), [] { return Network::ConnectUsingSettings(); }));
  h.Frames(1);
  EXPECT_EQ(a.rec->lines, std::vector<std::string>{"OnDisconnected ExceptionOnConnect"});
  EXPECT_TRUE(a.w().log().ContainsText("no in-process server named \"nobody-here\""));
  // It can connect once the address is right.
  a.client().Settings().server = h.Server().Address();
  EXPECT_TRUE(h.Connect(a.w(), "Anna"));
}

TEST_F(RoomClientTest, BestRegionIsTheLowestPingUnlessTheStoredOneIsServed) {
  HarnessOptions o;
  o.server.regions = {{"eu", 80}, {"au", 20}, {"us", 40}};
  Harness hr(o);
  Device a = AddDevice(hr, "A");
  a.client().Settings().fixedRegion.clear();
  EXPECT_FALSE(a.client().BestRegionSummaryInPreferences().has_value());
  ASSERT_TRUE(hr.Connect(a.w(), "Anna"));
  EXPECT_EQ(a.client().CloudRegion(), "au");
  EXPECT_EQ(*a.client().BestRegionSummaryInPreferences(), "au;au:20;us:40;eu:80");
  EXPECT_TRUE(a.rec->Has("OnRegionListReceived 3"));
  // A stored preference for a served region wins on the next connection.
  a.client().SetBestRegionSummaryInPreferences(std::string("us;us:40;au:20;eu:80"));
  hr.On(a.w(), [] { Network::Disconnect(); });
  hr.Frames(2);
  ASSERT_TRUE(hr.Connect(a.w(), "Anna"));
  EXPECT_EQ(a.client().CloudRegion(), "us");
  // ConnectToRegion goes where it is told.
  hr.On(a.w(), [] { Network::Disconnect(); });
  hr.Frames(2);
  ASSERT_TRUE(hr.On(a.w(), [] { return Network::ConnectToRegion("jp"); }));
  EXPECT_EQ(a.client().CloudRegion(), "jp");
}

TEST_F(RoomClientTest, PropertiesReachEveryoneAndTheLeaverKeepsItsLastValues) {
  std::vector<Device> ds = {AddDevice(h, "A"), AddDevice(h, "B"), AddDevice(h, "C")};
  Room4(ds, "R");
  h.On(ds[1].w(), [] {
    Network::LocalPlayer()->SetCustomProperties(Hashtable{{"Team", "FPS"}, {"Kills", Value::Int(3)}});
    Network::CurrentRoom()->SetCustomProperties(Hashtable{{"GameMode", "IAMRUZEZUV"}});
  });
  // Not applied before the server's announcement.
  EXPECT_EQ(ds[1].client().LocalPlayer()->CustomProperties().Find("Team"), nullptr);
  h.Frames(2);
  for (Device& d : ds) {
    Player* b = d.client().GetPlayer(2);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->CustomProperties().Find("Kills")->asInt(), 3);
    EXPECT_TRUE(b->CustomProperties().Find("Kills")->isInt());
    EXPECT_EQ(d.client().CurrentRoom()->CustomProperties().Find("GameMode")->asString(), "IAMRUZEZUV");
    EXPECT_TRUE(d.rec->Has("OnPlayerPropertiesUpdate B {\"Kills\"=3, \"Team\"=\"FPS\"}"));
  }
  // Closing and hiding the room: the flag changes at once here and reaches the others.
  h.On(ds[0].w(), [] {
    Network::CurrentRoom()->SetIsOpen(false);
    Network::CurrentRoom()->SetIsVisible(false);
  });
  EXPECT_FALSE(ds[0].client().CurrentRoom()->IsOpen());
  h.Frames(2);
  EXPECT_FALSE(ds[2].client().CurrentRoom()->IsOpen());
  EXPECT_FALSE(ds[2].client().CurrentRoom()->IsVisible());

  Player* leaver = ds[2].client().GetPlayer(2);
  ASSERT_TRUE(h.LeaveRoom(ds[1].w()));
  h.Frames(2);
  EXPECT_EQ(ds[2].rec->leftNick, "B");
  EXPECT_EQ(ds[2].rec->leftProperties.Find("Team")->asString(), "FPS");
  // The object stays valid after the callback, out of the room.
  EXPECT_FALSE(leaver->IsInRoom());
  EXPECT_EQ(leaver->NickName(), "B");
  EXPECT_EQ(ds[2].client().GetPlayer(2), nullptr);
}

// A room whose players carry as much as the server lets them (here well over 64 KB and 65,536
// items in all) still fits in the JoinedRoom a newcomer decodes.
TEST_F(RoomClientTest, ANewcomerDecodesARoomOfPlayersFullOfProperties) {
  Device a = AddDevice(h, "A"), b = AddDevice(h, "B");
  ASSERT_TRUE(h.Connect(a.w(), "A"));
  ASSERT_TRUE(h.CreateRoom(a.w(), "R"));
  std::vector<std::unique_ptr<RawPeer>> peers;
  for (int i = 0; i < 9; ++i) {
    peers.push_back(std::make_unique<RawPeer>(h, fmt::format("P{}", i)));
    ASSERT_TRUE(peers.back()->Join("R"));
  }
  h.Frames(2);
  // Two values of just under 4 KB per player: under 8 KB each, the server's per-player limit.
  const Value heavy(BoolArray(3900, true));
  ASSERT_LE(EncodedSize(heavy), 4096u);
  h.On(a.w(), [&] {
    for (Player* p : Network::PlayerList())
      ASSERT_TRUE(p->SetCustomProperties(Hashtable{{"Skin", heavy}, {"Loadout", heavy}}));
  });
  h.Frames(4);
  for (auto& p : peers) p->Drain();
  ASSERT_EQ(a.client().PlayerList().size(), 10u);
  for (Player* p : a.client().PlayerList()) ASSERT_EQ(p->CustomProperties().size(), 2u) << p->ToString();

  ASSERT_TRUE(h.Connect(b.w(), "B"));
  ASSERT_TRUE(h.JoinRoom(b.w(), "R"));
  EXPECT_EQ(b.client().State(), S::Joined);
  ASSERT_EQ(b.client().PlayerList().size(), 11u);
  EXPECT_EQ(*b.client().GetPlayer(5)->CustomProperties().Find("Loadout"), heavy);
  EXPECT_FALSE(b.w().log().ContainsText("does not decode"));
}

TEST_F(RoomClientTest, CompareAndSetRefusedWhenTheExpectedValueIsStale) {
  std::vector<Device> ds = {AddDevice(h, "A"), AddDevice(h, "B")};
  Room4(ds, "R");
  h.On(ds[0].w(), [] { Network::CurrentRoom()->SetCustomProperties(Hashtable{{"Round", Value::Int(1)}}); });
  h.Frames(2);
  h.On(ds[1].w(), [] {
    Network::CurrentRoom()->SetCustomProperties(Hashtable{{"Round", Value::Int(5)}},
                                                Hashtable{{"Round", Value::Int(0)}});
  });
  h.Frames(2);
  EXPECT_EQ(ds[0].client().CurrentRoom()->CustomProperties().Find("Round")->asInt(), 1);
  EXPECT_TRUE(ds[1].w().log().ContainsText("Property update refused (ExpectedValueMismatch)"));
}

TEST_F(RoomClientTest, TwoDevicesAddingToOnePlayersCounterBothCount) {
  std::vector<Device> ds = {AddDevice(h, "A"), AddDevice(h, "B"), AddDevice(h, "C")};
  Room4(ds, "R");
  // A and B credit C five times each, in the same frames, so most attempts collide.
  for (int i = 0; i < 5; ++i) {
    for (int d = 0; d < 2; ++d) h.On(ds[d].w(), [] { Network::Client().GetPlayer(3)->AddToIntProperty("Kills", 1); });
    h.Frame();
  }
  h.Frames(30);
  for (Device& d : ds)
    EXPECT_EQ(d.client().GetPlayer(3)->CustomProperties().Find("Kills")->asInt(), 10) << d.w().name();
  // Two additions from one client in one frame count too.
  h.On(ds[0].w(), [] {
    Network::Client().GetPlayer(3)->AddToIntProperty("Kills", 2);
    Network::Client().GetPlayer(3)->AddToIntProperty("Kills", 3);
  });
  h.Frames(10);
  EXPECT_EQ(ds[2].client().LocalPlayer()->CustomProperties().Find("Kills")->asInt(), 15);
}

TEST_F(RoomClientTest, OfflineRoomHasOneMasterPlayerAndNoRegion) {
  Device a = AddDevice(h, "A");
  h.On(a.w(), [] {
    Network::NickName("Solo");
    Network::OfflineMode(true);
    // Rooms can be created at once, before the connection is reported.
    EXPECT_TRUE(Network::IsConnected());
    EXPECT_TRUE(Network::CreateRoom("single", Options(1, false, false), Hashtable{{"Offline", true}}));
  });
  h.Frames(1);
  EXPECT_EQ(a.rec->lines, (std::vector<std::string>{"OnConnectedToMaster", "OnCreatedRoom", "OnJoinedRoom"}));
  h.On(a.w(), [] {
    EXPECT_TRUE(Network::OfflineMode());
    EXPECT_EQ(Network::CloudRegion(), "");
    EXPECT_TRUE(Network::InRoom());
    EXPECT_TRUE(Network::IsMasterClient());
    EXPECT_EQ(Network::CurrentRoom()->PlayerCount(), 1);
    EXPECT_EQ(Network::LocalPlayer()->NickName(), "Solo");
    EXPECT_TRUE(Network::LocalPlayer()->IsMasterClient());
    EXPECT_TRUE(Network::CurrentRoom()->CustomProperties().Find("Offline")->asBool());
  });
  // The offline server is nobody else's: the lobby server does not know the room.
  EXPECT_TRUE(h.Core().RoomNames().empty());
  // Leaving and disconnecting run the usual callbacks; offline mode ends with the disconnect.
  h.On(a.w(), [] { Network::Disconnect(); });
  h.Frames(1);
  EXPECT_TRUE(a.rec->Has("OnLeftRoom"));
  EXPECT_TRUE(a.rec->Has("OnDisconnected ClientRequest"));
  EXPECT_FALSE(a.client().OfflineMode());
}

TEST_F(RoomClientTest, OfflineModeCannotStartWhileConnected) {
  Device a = AddDevice(h, "A");
  ASSERT_TRUE(h.Connect(a.w(), "Anna"));
  h.On(a.w(), [] { Network::OfflineMode(true); });
  EXPECT_FALSE(a.client().OfflineMode());
  EXPECT_TRUE(a.w().log().Contains("Can't start offline mode while connected"));
}

// A scene view's buffered call waits while the scene that holds the view loads, and reaches it
// before the view's first Update.
TEST_F(RoomClientTest, SceneLoadPausesTheQueueUntilTheNewSceneExists) {
  std::vector<Device> ds = {AddDevice(h, "A"), AddDevice(h, "B")};
  ASSERT_TRUE(h.Connect(ds[0].w(), "A"));
  ASSERT_TRUE(h.CreateRoom(ds[0].w(), "R"));
  h.On(ds[0].w(), [] { Network::LoadLevel("GamePlay"); });
  h.Frames(2);
  h.On(ds[0].w(), [&] { ds[0].client().FindView(1)->RPC("Seq", RpcTarget::AllBuffered, 7); });
  h.On(ds[0].w(), [&] { ds[0].client().FindView(1)->RPC("Seq", RpcTarget::AllBuffered, 8); });
  h.Frames(2);

  // B loads the scene on joining, as the game does.
  struct LoadOnJoin : IMatchmakingCallbacks {
    RoomClient* c = nullptr;
    bool pausedRightAfter = false;
    void OnJoinedRoom() override {
      c->LoadLevel("GamePlay");
      pausedRightAfter = !c->IsMessageQueueRunning();
    }
  } loader;
  loader.c = &ds[1].client();
  ds[1].client().AddCallbackTarget(&loader);
  ASSERT_TRUE(h.Connect(ds[1].w(), "B"));
  ASSERT_TRUE(h.On(ds[1].w(), [] { return Network::JoinRoom("R"); }));
  ASSERT_TRUE(h.Until([&] { return ds[1].client().InRoom(); }, 2));
  EXPECT_TRUE(loader.pausedRightAfter);
  EXPECT_FALSE(ds[1].w().log().ContainsText("does not exist here"));
  h.Frames(2);
  ds[1].client().RemoveCallbackTarget(&loader);
  EXPECT_TRUE(ds[1].client().IsMessageQueueRunning());
  Receiver* r = ReceiverOf(ds[1], 1);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->seq, (std::vector<int>{7, 8}));
  ASSERT_FALSE(r->updatesSeen.empty());
  EXPECT_EQ(r->updatesSeen.front(), 2);  // both calls were in before its first Update
  EXPECT_FALSE(ds[1].w().log().ContainsText("does not exist here"));
}

TEST_F(RoomClientTest, GameEventsReachTheirReceivers) {
  std::vector<Device> ds = {AddDevice(h, "A"), AddDevice(h, "B"), AddDevice(h, "C")};
  Room4(ds, "R");
  h.On(ds[0].w(), [] {
    EXPECT_TRUE(Network::RaiseEvent(7, Value::Int(42), To(ReceiverGroup::All)));
    EXPECT_TRUE(Network::RaiseEvent(8, Value("x"), To(ReceiverGroup::Targets, {3})));
    EXPECT_FALSE(Network::RaiseEvent(200, Value()));  // reserved for network views
  });
  h.Frames(2);
  EXPECT_EQ(ds[0].rec->Only({"OnEvent"}), std::vector<std::string>{"OnEvent 7"});
  EXPECT_EQ(ds[1].rec->Only({"OnEvent"}), std::vector<std::string>{"OnEvent 7"});
  EXPECT_EQ(ds[2].rec->Only({"OnEvent"}), (std::vector<std::string>{"OnEvent 7", "OnEvent 8"}));
  EXPECT_EQ(ds[2].rec->events[0].sender, 1);
  EXPECT_TRUE(ds[2].rec->events[0].data.isInt());
}

TEST_F(RoomClientTest, PingAndServerTimeFollowTheLink) {
  Device a = AddDevice(h, "A", Link(0.05));
  ASSERT_TRUE(h.Connect(a.w(), "Anna"));
  h.Advance(0.5);
  // 50 ms each way, plus up to a frame on each side for the lock-step.
  EXPECT_GE(a.client().GetPing(), 100);
  EXPECT_LE(a.client().GetPing(), 140);
  EXPECT_NEAR(a.client().ServerTime(), h.Now(), 0.05);
}

}  // namespace
}  // namespace net::testing
