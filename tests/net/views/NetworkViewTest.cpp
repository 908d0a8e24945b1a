// Network views: remote calls and their targets, argument types, order, buffering for late
// joiners, network objects and their cleanup, room objects and the master client.

#include <gtest/gtest.h>

#include "tests/net/harness/NetTestSupport.h"

namespace net::testing {
namespace {

using engine::GameObject;

class NetworkViewTest : public ::testing::Test {
 protected:
  explicit NetworkViewTest(HarnessOptions o = RoomyOptions()) : h(std::move(o)) {}
  Harness h;
  std::vector<Device> ds;

  /// n devices A, B, C... in room "R", every one in the scene "GamePlay" (scene view 1).
  void Room(int n, std::vector<std::optional<LinkConditions>> conditions = {}) {
    for (int i = 0; i < n; ++i) {
      const std::string name(1, static_cast<char>('A' + i));
      ds.push_back(AddDevice(h, name, i < static_cast<int>(conditions.size()) ? conditions[i] : std::nullopt));
    }
    for (int i = 0; i < n; ++i) JoinAndLoad(ds[i], i == 0);
  }
  void JoinAndLoad(Device& d, bool create) {
    d.rec->loadOnJoin = "GamePlay";
    ASSERT_TRUE(h.Connect(d.w(), d.w().name()));
    if (create)
      ASSERT_TRUE(h.CreateRoom(d.w(), "R"));
    else
      ASSERT_TRUE(h.JoinRoom(d.w(), "R"));
    h.Frames(2);
    ASSERT_NE(d.client().FindView(1), nullptr);
  }
  /// Joins and loads the scene, which (here) loses its scene object to a cached destruction.
  void JoinAndLoadWithout(Device& d) {
    d.rec->loadOnJoin = "GamePlay";
    ASSERT_TRUE(h.Connect(d.w(), d.w().name()));
    ASSERT_TRUE(h.JoinRoom(d.w(), "R"));
    h.Frames(2);
  }
  Device& D(int i) { return ds[i]; }
  NetworkView* SceneView(int i) { return D(i).client().FindView(1); }
  int Calls(int device, int view, const std::string& name) {
    Receiver* r = ReceiverOf(D(device), view);
    return r ? r->Count(name) : -1;
  }
  void Settle() { h.Frames(6); }
};

// Who runs a call, right after the sending operation returns and once the traffic settled.
TEST_F(NetworkViewTest, TargetsRunWhereTheySay) {
  Room(3);
  struct Case {
    RpcTarget target;
    int sender;
    std::vector<int> atOnce;   // calls per device A, B, C right after RPC returned
    std::vector<int> settled;  // and later
  };
  const std::vector<Case> cases = {
      {RpcTarget::All, 1, {0, 1, 0}, {1, 1, 1}},          {RpcTarget::AllBuffered, 1, {0, 1, 0}, {1, 1, 1}},
      {RpcTarget::Others, 1, {0, 0, 0}, {1, 0, 1}},       {RpcTarget::OthersBuffered, 1, {0, 0, 0}, {1, 0, 1}},
      {RpcTarget::AllViaServer, 1, {0, 0, 0}, {1, 1, 1}}, {RpcTarget::AllBufferedViaServer, 1, {0, 0, 0}, {1, 1, 1}},
      {RpcTarget::MasterClient, 1, {0, 0, 0}, {1, 0, 0}},  // from a non-master: to A only
      {RpcTarget::MasterClient, 0, {1, 0, 0}, {1, 0, 0}},  // from the master: at once, locally
  };
  for (const Case& c : cases) {
    for (int i = 0; i < 3; ++i) ReceiverOf(D(i), 1)->calls.clear();
    h.On(D(c.sender).w(), [&] { SceneView(c.sender)->RPC("Hit", c.target, 5); });
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(Calls(i, 1, "Hit"), c.atOnce[i]) << RpcTargetName(c.target) << " device " << i;
    Settle();
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(Calls(i, 1, "Hit"), c.settled[i]) << RpcTargetName(c.target) << " device " << i;
  }
  // One player: the call reaches that player's client only, at once when it is the sender's.
  for (int i = 0; i < 3; ++i) ReceiverOf(D(i), 1)->calls.clear();
  h.On(D(0).w(), [&] {
    SceneView(0)->RPC("Hit", D(0).client().GetPlayer(3), 1);
    SceneView(0)->RPC("Hit", D(0).client().LocalPlayer(), 1);
  });
  EXPECT_EQ(Calls(0, 1, "Hit"), 1);
  Settle();
  EXPECT_EQ(Calls(1, 1, "Hit"), 0);
  EXPECT_EQ(Calls(2, 1, "Hit"), 1);
  EXPECT_EQ(ReceiverOf(D(2), 1)->calls[0].sender, 1);
}

TEST_F(NetworkViewTest, ArgumentsKeepTheirTypes) {
  Room(2);
  h.On(D(0).w(), [&] {
    SceneView(0)->RPC("Mixed", RpcTarget::All, 7, 1.5f, true, "text", uint8_t{200}, Vector3{1, 2, 3},
                      Quaternion::Euler(0, 90, 0), D(0).client().GetPlayer(2), IntArray{1, 2, 3},
                      StringArray{"a", "b"});
  });
  Settle();
  for (int i = 0; i < 2; ++i) {
    const Receiver::Mix& m = ReceiverOf(D(i), 1)->mix;
    EXPECT_EQ(m.i, 7);
    EXPECT_FLOAT_EQ(m.f, 1.5f);
    EXPECT_TRUE(m.b);
    EXPECT_EQ(m.s, "text");
    EXPECT_EQ(m.by, 200);
    EXPECT_EQ(m.v, (Vector3{1, 2, 3}));
    EXPECT_NEAR(m.q.y, Quaternion::Euler(0, 90, 0).y, 1e-6);
    // The player arrives as that client's own object for actor 2.
    ASSERT_NE(m.p, nullptr);
    EXPECT_EQ(m.p, D(i).client().GetPlayer(2));
    EXPECT_EQ(m.p->IsLocal(), i == 1);
    EXPECT_EQ(m.ia, (IntArray{1, 2, 3}));
    EXPECT_EQ(m.sa, (StringArray{"a", "b"}));
  }
}

TEST_F(NetworkViewTest, CallsThatDoNotFitAreLoggedAndDropped) {
  Room(2);
  struct Case {
    std::function<void(NetworkView*)> send;
    std::string logPart;
  };
  const std::vector<Case> cases = {
      {[](NetworkView* v) { v->RPC("Hit", RpcTarget::All, "five"); }, "argument 1 is string (\"five\"), expected int"},
      {[](NetworkView* v) { v->RPC("Hit", RpcTarget::All, 5.0f); }, "argument 1 is float (5f), expected int"},
      {[](NetworkView* v) { v->RPC("Hit", RpcTarget::All, 1, 2); }, "expects 1 argument(s), got 2"},
      {[](NetworkView* v) { v->RPC("Who", RpcTarget::All, 2); }, "argument 1 is int (2), expected player"},
      {[](NetworkView* v) { v->RPC("Nope", RpcTarget::All); }, "Remote call \"Nope\" not found on network view 1"},
  };
  for (const Case& c : cases) {
    for (int i = 0; i < 2; ++i) {
      D(i).w().log().ClearCaptured();
      ReceiverOf(D(i), 1)->calls.clear();
    }
    h.On(D(0).w(), [&] { c.send(SceneView(0)); });
    Settle();
    for (int i = 0; i < 2; ++i) {
      EXPECT_TRUE(D(i).w().log().ContainsText(c.logPart)) << c.logPart << " on device " << i;
      EXPECT_TRUE(ReceiverOf(D(i), 1)->calls.empty());
    }
  }
  // A call for a view that does not exist on the receiver.
  h.On(D(0).w(), [&] {
    GameObject* g = engine::GameObject::Create("LocalOnly");
    g->AddComponent<NetworkView>()->SetSceneViewId(99);
    g->AddComponent<Receiver>();
    D(0).client().FindView(99)->RPC("Hit", RpcTarget::All, 1);
  });
  Settle();
  EXPECT_EQ(Calls(0, 99, "Hit"), 1);
  EXPECT_TRUE(
      D(1).w().log().ContainsText("Remote call \"Hit\" for network view 99, which does not exist here; dropped"));
}

TEST_F(NetworkViewTest, CallsFromOneSenderArriveInSendingOrderUnderJitterAndLoss) {
  // Every transmission, reliable ones included, may be lost, doubled or held back: the calls
  // are sent again until acknowledged and come out once each, in order.
  const LinkConditions bumpy = Link(0.03, 0.08, 0.3, 0.2, 0.3);
  Room(3, {std::nullopt, bumpy, bumpy});
  std::vector<int> expectB, expectC;
  for (int frame = 0; frame < 40; ++frame) {
    for (int k = 0; k < 3; ++k) {
      const int n = frame * 3 + k;
      h.On(D(1).w(), [&] { SceneView(1)->RPC("Seq", RpcTarget::Others, n); });
      h.On(D(2).w(), [&] { SceneView(2)->RPC("Seq", RpcTarget::Others, 1000 + n); });
      expectB.push_back(n);
      expectC.push_back(1000 + n);
    }
    h.Frame();
  }
  Receiver* atA = ReceiverOf(D(0), 1);
  Receiver* atB = ReceiverOf(D(1), 1);
  Receiver* atC = ReceiverOf(D(2), 1);
  ASSERT_TRUE(h.Until(
      [&] {
        return atA->calls.size() >= expectB.size() + expectC.size() && atB->calls.size() >= expectC.size() &&
               atC->calls.size() >= expectB.size();
      },
      20));
  h.Advance(0.5);  // nothing more (no copies) comes
  // A receives both senders' calls, each sender's in order.
  std::vector<int> gotB, gotC;
  for (const auto& c : atA->calls) (c.sender == 2 ? gotB : gotC).push_back(c.value);
  EXPECT_EQ(gotB, expectB);
  EXPECT_EQ(gotC, expectC);
  EXPECT_GT(h.Server().Hub().counters().retransmitted, 0u) << "the links lost reliable traffic";
  // A call made while running a call goes out after it.
  atC->calls.clear();
  h.On(D(1).w(), [&] { SceneView(1)->RPC("Chain", RpcTarget::All, 50); });
  ASSERT_TRUE(h.Until(
      [&] {
        for (const auto& c : atC->calls)
          if (c.name == "Seq" && c.sender == 2) return true;
        return false;
      },
      20));
  // On C: B's "Chain", then the "Seq" that B's own run of it sent (C's run sends to the others).
  const auto& got = ReceiverOf(D(2), 1)->calls;
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].name, "Chain");
  auto fromB =
      std::find_if(got.begin(), got.end(), [](const Receiver::Call& c) { return c.name == "Seq" && c.sender == 2; });
  ASSERT_NE(fromB, got.end());
  EXPECT_EQ(fromB->value, 51);
}

TEST_F(NetworkViewTest, InstantiateBuildsTheSameViewsEverywhere) {
  Room(2);
  GameObject* mine = nullptr;
  h.On(D(1).w(), [&] {
    mine = Network::Instantiate("Rig", Vector3{1, 0, 2}, Quaternion::Euler(0, 45, 0), 0, Value::Int(9));
  });
  ASSERT_NE(mine, nullptr);
  NetworkView* v = mine->GetComponent<NetworkView>();
  const int id = v->ViewID();
  EXPECT_EQ(id / kViewIdsPerActor, 2);  // from the creator's range
  EXPECT_TRUE(v->IsMine());
  const int child = mine->transform().GetChild(0)->gameObject().GetComponent<NetworkView>()->ViewID();
  EXPECT_NE(child, id);
  Settle();
  NetworkView* copy = D(0).client().FindView(id);
  ASSERT_NE(copy, nullptr);
  EXPECT_FALSE(copy->IsMine());
  EXPECT_EQ(copy->OwnerActorNr(), 2);
  EXPECT_EQ(copy->InstantiationData(), Value::Int(9));
  EXPECT_EQ(copy->TemplateName(), "Rig");
  EXPECT_EQ(copy->transform().position(), (Vector3{1, 0, 2}));
  ASSERT_NE(D(0).client().FindView(child), nullptr);
  EXPECT_EQ(&D(0).client().FindView(child)->transform().root(), &copy->transform());
  // Calls on the child view reach the child.
  h.On(D(0).w(), [&] { D(0).client().FindView(child)->RPC("Hit", RpcTarget::Others, 3); });
  Settle();
  EXPECT_EQ(Calls(1, child, "Hit"), 1);
  EXPECT_EQ(Calls(1, id, "Hit"), 0);

  // Refusals, each with a log line: a template without a view, an unknown one, a room object
  // from a non-master.
  h.On(D(1).w(), [&] {
    EXPECT_EQ(Network::Instantiate("NoView", {}, {}), nullptr);
    EXPECT_EQ(Network::Instantiate("Missing", {}, {}), nullptr);
    EXPECT_EQ(Network::InstantiateRoomObject("Avatar", {}, {}), nullptr);
  });
  EXPECT_TRUE(D(1).w().log().ContainsText("the template has no network view"));
  EXPECT_TRUE(D(1).w().log().ContainsText("\"Missing\": no such template"));
  EXPECT_TRUE(D(1).w().log().ContainsText("only the master client creates room objects"));
}

// A component that notes every hook it gets.
class HookNotes : public engine::Component {
  HUNT_COMPONENT(HookNotes)
 public:
  static inline std::vector<std::string> notes;
  void Awake() override { notes.push_back("Awake"); }
  void OnEnable() override { notes.push_back("OnEnable"); }
  void Start() override { notes.push_back("Start"); }
  void OnDisable() override { notes.push_back("OnDisable"); }
  void OnDestroy() override { notes.push_back("OnDestroy"); }
};

TEST_F(NetworkViewTest, ARefusedInstantiationRunsNoHookOfItsComponents) {
  Room(1);
  HookNotes::notes.clear();
  D(0).w().templates().Register("Unviewed", [](GameObject& root) {
    root.AddComponent<HookNotes>();
    GameObject::Create("Child", &root)->AddComponent<HookNotes>();
  });
  h.On(D(0).w(), [&] { EXPECT_EQ(Network::Instantiate("Unviewed", {}, {}), nullptr); });
  Settle();
  EXPECT_TRUE(D(0).w().log().ContainsText("the template has no network view"));
  EXPECT_EQ(HookNotes::notes, std::vector<std::string>{});
  EXPECT_TRUE(D(0).w().FindObjectsOfType<HookNotes>(true).empty());
}

TEST_F(NetworkViewTest, LateJoinerGetsBufferedCallsAndObjectsInOrder) {
  Room(2);
  int avatar = 0, crate = 0;
  h.On(D(1).w(), [&] {
    NetworkView* v = Network::Instantiate("Avatar", {}, {})->GetComponent<NetworkView>();
    avatar = v->ViewID();
    for (int i = 0; i < 3; ++i) v->RPC("Seq", RpcTarget::AllBuffered, i);
    v->RPC("Seq", RpcTarget::All, 100);  // not kept
    SceneView(1)->RPC("Seq", RpcTarget::OthersBuffered, 50);
  });
  h.On(D(0).w(), [&] {
    NetworkView* v = Network::InstantiateRoomObject("Avatar", {}, {})->GetComponent<NetworkView>();
    crate = v->ViewID();
    v->RPC("Seq", RpcTarget::AllBuffered, 7);
  });
  h.On(D(1).w(), [&] { D(1).client().FindView(avatar)->RPC("Seq", RpcTarget::AllBuffered, 3); });
  Settle();
  ds.push_back(AddDevice(h, "C"));
  JoinAndLoad(ds[2], false);
  Settle();
  ASSERT_NE(ReceiverOf(D(2), avatar), nullptr);
  ASSERT_NE(ReceiverOf(D(2), crate), nullptr);
  EXPECT_EQ(ReceiverOf(D(2), avatar)->seq, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(ReceiverOf(D(2), crate)->seq, (std::vector<int>{7}));
  EXPECT_EQ(ReceiverOf(D(2), 1)->seq, (std::vector<int>{50}));
  EXPECT_FALSE(D(2).w().log().ContainsText("does not exist"));
  EXPECT_TRUE(D(2).client().FindView(crate)->IsRoomView());
}

TEST_F(NetworkViewTest, DestroyRemovesTheObjectEverywhereAndItsCacheEntries) {
  Room(2);
  const std::size_t before = h.Core().FindRoom("R")->cachedEvents;
  int id = 0;
  GameObject* g = nullptr;
  h.On(D(1).w(), [&] {
    g = Network::Instantiate("Rig", {}, {});
    id = g->GetComponent<NetworkView>()->ViewID();
    g->GetComponent<NetworkView>()->RPC("Seq", RpcTarget::AllBuffered, 1);
    g->transform().GetChild(0)->gameObject().GetComponent<NetworkView>()->RPC("Seq", RpcTarget::OthersBuffered, 2);
  });
  Settle();
  EXPECT_EQ(h.Core().FindRoom("R")->cachedEvents, before + 3);
  ASSERT_NE(D(0).client().FindView(id), nullptr);
  h.On(D(1).w(), [&] { Network::Destroy(g); });
  // At once on the caller: its views are gone before the end of the frame.
  EXPECT_EQ(D(1).client().FindView(id), nullptr);
  Settle();
  EXPECT_EQ(D(0).client().FindView(id), nullptr);
  EXPECT_EQ(h.Core().FindRoom("R")->cachedEvents, before);
  EXPECT_TRUE(D(0).w().FindObjectsOfType<NetworkView>().size() == 1u);  // the scene view only
  ds.push_back(AddDevice(h, "C"));
  JoinAndLoad(ds[2], false);
  Settle();
  EXPECT_EQ(D(2).client().FindView(id), nullptr);
  EXPECT_FALSE(D(2).w().log().ContainsText("does not exist"));
}

TEST_F(NetworkViewTest, ADestroyedSceneObjectIsGoneForLateJoinersToo) {
  Room(2);
  h.On(D(0).w(), [&] { Network::Destroy(&SceneView(0)->gameObject()); });
  Settle();
  EXPECT_EQ(SceneView(1), nullptr);
  // Even after the master who destroyed it has left.
  ASSERT_TRUE(h.LeaveRoom(D(0).w()));
  ds.push_back(AddDevice(h, "C"));
  JoinAndLoadWithout(ds[2]);
  Settle();
  EXPECT_EQ(SceneView(2), nullptr);
  EXPECT_EQ(D(2).w().FindObjectsOfType<Receiver>().size(), 0u);
}

TEST_F(NetworkViewTest, OnlyTheControllerOrTheMasterDestroys) {
  Room(3);
  GameObject* g = nullptr;
  h.On(D(1).w(), [&] { g = Network::Instantiate("Avatar", {}, {}); });
  Settle();
  const int id = g->GetComponent<NetworkView>()->ViewID();
  h.On(D(2).w(), [&] { Network::Destroy(&D(2).client().FindView(id)->gameObject()); });
  EXPECT_TRUE(D(2).w().log().ContainsText("neither its controller nor the master client"));
  Settle();
  EXPECT_NE(D(0).client().FindView(id), nullptr);
  // The master may.
  h.On(D(0).w(), [&] { Network::Destroy(&D(0).client().FindView(id)->gameObject()); });
  Settle();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(D(i).client().FindView(id), nullptr) << i;
}

TEST_F(NetworkViewTest, LeaversObjectsAreCleanedUpAndRoomObjectsChangeController) {
  Room(3);
  int avatarB = 0, crate = 0;
  h.On(D(1).w(), [&] {
    NetworkView* v = Network::Instantiate("Avatar", {}, {})->GetComponent<NetworkView>();
    avatarB = v->ViewID();
    v->RPC("Seq", RpcTarget::AllBuffered, 1);
  });
  h.On(D(0).w(),
       [&] { crate = Network::InstantiateRoomObject("Avatar", {}, {})->GetComponent<NetworkView>()->ViewID(); });
  Settle();
  EXPECT_TRUE(D(0).client().FindView(crate)->IsMine());
  EXPECT_FALSE(D(1).client().FindView(crate)->IsMine());
  EXPECT_EQ(D(2).client().FindView(crate)->Controller()->NickName(), "A");

  // B leaves: its avatar goes on A and C, with its cache entries.
  ASSERT_TRUE(h.LeaveRoom(D(1).w()));
  Settle();
  EXPECT_EQ(D(0).client().FindView(avatarB), nullptr);
  EXPECT_EQ(D(2).client().FindView(avatarB), nullptr);
  // The leaver itself keeps no network object of the room.
  EXPECT_EQ(D(1).client().Views().size(), 1u);  // the scene's view

  // The master (A, the creator of the crate) leaves: the crate stays, C now controls it.
  ASSERT_TRUE(h.LeaveRoom(D(0).w()));
  Settle();
  NetworkView* c = D(2).client().FindView(crate);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->IsMine());
  EXPECT_EQ(c->Controller(), D(2).client().LocalPlayer());
  // And a newcomer still gets it from the room's cache, without B's avatar.
  ds.push_back(AddDevice(h, "D"));
  JoinAndLoad(ds[3], false);
  Settle();
  EXPECT_NE(D(3).client().FindView(crate), nullptr);
  EXPECT_EQ(D(3).client().FindView(avatarB), nullptr);
  EXPECT_FALSE(D(3).client().FindView(crate)->IsMine());
}

TEST_F(NetworkViewTest, OfflineCallsRunLocally) {
  Device a = AddDevice(h, "Solo");
  h.On(a.w(), [] {
    Network::OfflineMode(true);
    Network::CreateRoom("single", Options(1));
  });
  h.Frames(1);
  h.On(a.w(), [] { Network::LoadLevel("GamePlay"); });
  h.Frames(2);
  NetworkView* scene = a.client().FindView(1);
  ASSERT_NE(scene, nullptr);
  EXPECT_TRUE(scene->IsMine());
  GameObject* g = nullptr;
  h.On(a.w(), [&] {
    scene->RPC("Hit", RpcTarget::All, 1);
    scene->RPC("Hit", RpcTarget::MasterClient, 2);
    scene->RPC("Hit", RpcTarget::AllViaServer, 3);
    scene->RPC("Hit", RpcTarget::Others, 4);
    g = Network::InstantiateRoomObject("Avatar", {}, {});
  });
  Receiver* r = scene->GetComponent<Receiver>();
  EXPECT_EQ(r->calls.size(), 2u);  // All and MasterClient at once
  ASSERT_NE(g, nullptr);
  EXPECT_TRUE(g->GetComponent<NetworkView>()->IsMine());
  h.Frames(2);
  ASSERT_EQ(r->calls.size(), 3u);  // the server's echo of AllViaServer; Others has nobody
  EXPECT_EQ(r->calls[2].value, 3);
}

}  // namespace
}  // namespace net::testing
