// Remote calls live in the type table: inherited with the rest of a base's table, callable by
// name on this client like any bound operation, and callbacks of network behaviours that
// override OnEnable / OnDisable.

#include <gtest/gtest.h>

#include "tests/net/harness/NetTestSupport.h"

namespace net::testing {
namespace {

/// A base with remote calls, as a game's creature or avatar base class would have.
class Quarry : public NetworkBehaviour {
  HUNT_COMPONENT(Quarry)
 public:
  std::vector<std::string> got;
  void TakeHit(int amount, const RpcInfo& info) {
    got.push_back("hit " + std::to_string(amount) + " from #" +
                  std::to_string(info.sender ? info.sender->ActorNumber() : 0));
  }
  void Flee() { got.push_back("flee"); }
  void Mark(Player* by) { got.push_back("marked by " + (by ? by->NickName() : std::string("nobody"))); }
  static void Reflect(engine::TypeBuilder<Quarry>& t) {
    net::Rpc(t, "TakeHit", &Quarry::TakeHit);
    net::Rpc(t, "Flee", &Quarry::Flee);
    net::Rpc(t, "Mark", &Quarry::Mark);
  }
};

/// Inherits the remote calls and overrides OnEnable / OnDisable without calling the base.
class Ruzezuv : public Quarry {
  HUNT_COMPONENT(Ruzezuv)
 public:
  int enables = 0;
  std::vector<std::string> callbacks;
  void OnEnable() override { ++enables; }
  void OnDisable() override {}
  void OnJoinedRoom() override { callbacks.push_back("OnJoinedRoom"); }
  void OnPlayerEnteredRoom(Player* p) override { callbacks.push_back("entered " + p->NickName()); }
  void Roar(std::string what) { got.push_back("roar " + what); }
  static void Reflect(engine::TypeBuilder<Ruzezuv>& t) {
    t.inherit<Quarry>();
    net::Rpc(t, "Roar", &Ruzezuv::Roar);
  }
};

class TypeTableRpcTest : public ::testing::Test {
 protected:
  TypeTableRpcTest() {
    for (const char* name : {"A", "B"}) {
      Device d = AddDevice(h, name);
      engine::WorldScope scope(d.w());
      d.w().scenes().Register("Den", 5, [](engine::World&) {
        engine::GameObject* g = engine::GameObject::Create("Creature");
        g->AddComponent<NetworkView>()->SetSceneViewId(7);
        g->AddComponent<Ruzezuv>();
      });
      ds.push_back(d);
    }
  }
  /// Both devices in room "R" with the scene "Den" loaded.
  void Room() {
    for (int i = 0; i < 2; ++i) {
      ds[i].rec->loadOnJoin = "Den";
      ASSERT_TRUE(h.Connect(ds[i].w(), ds[i].w().name()));
      ASSERT_TRUE(i == 0 ? h.CreateRoom(ds[i].w(), "R") : h.JoinRoom(ds[i].w(), "R"));
      h.Frames(3);
    }
  }
  Ruzezuv* Creature(int i) {
    NetworkView* v = ds[i].client().FindView(7);
    return v ? v->GetComponent<Ruzezuv>() : nullptr;
  }
  Harness h{RoomyOptions()};
  std::vector<Device> ds;
};

TEST_F(TypeTableRpcTest, InheritedRemoteCallsReachTheDerivedComponent) {
  Room();
  ASSERT_NE(Creature(0), nullptr);
  ASSERT_NE(Creature(1), nullptr);
  h.On(ds[1].w(), [&] {
    Creature(1)->networkView()->RPC("TakeHit", RpcTarget::Others, 25);
    Creature(1)->networkView()->RPC("Roar", RpcTarget::Others, std::string("loud"));
  });
  h.Frames(6);
  EXPECT_EQ(Creature(0)->got, (std::vector<std::string>{"hit 25 from #2", "roar loud"}));
  const engine::MethodInfo* m = Creature(0)->typeInfo().findMethod("TakeHit");
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(m->remotelyCallable());
  EXPECT_FALSE(engine::TypeOf<Ruzezuv>().findMethod("Roar") == nullptr);
  EXPECT_EQ(engine::TypeOf<Quarry>().findMethod("Roar"), nullptr);
}

// The same operation serves delayed calls, the table's calls by name (widgets, data) with this
// client's player as the sender, and remote calls: it is bound once.
TEST_F(TypeTableRpcTest, RemoteCallsAreOrdinaryOperationsHere) {
  Room();
  Ruzezuv* c = Creature(0);
  ASSERT_NE(c, nullptr);
  engine::WorldScope scope(ds[0].w());
  const engine::TypeInfo& type = c->typeInfo();
  std::string error;
  ASSERT_TRUE(type.Invoke(*c, "TakeHit", {40}, nullptr, &error)) << error;
  ASSERT_TRUE(type.Invoke(*c, "Mark", {engine::PlayerId{2}}, nullptr, &error)) << error;
  ASSERT_TRUE(type.Invoke(*c, "Mark", {engine::Variant()}, nullptr, &error)) << error;
  EXPECT_FALSE(type.Invoke(*c, "TakeHit", {"lots"}, nullptr, &error));
  EXPECT_EQ(error,
            "Ruzezuv.TakeHit: no overload takes (string); it takes TakeHit(int) (argument 1: expects int, got string "
            "\"lots\")");
  c->Invoke("Flee", 0.05f);
  ds[0].w().Frames(6);
  EXPECT_EQ(c->got, (std::vector<std::string>{"hit 40 from #1", "marked by B", "marked by nobody", "flee"}));
}

// A network behaviour that overrides OnEnable and OnDisable without calling the base still gets
// the room's callbacks while it is enabled, and none once disabled.
TEST_F(TypeTableRpcTest, CallbacksDoNotDependOnTheSubclassCallingItsBase) {
  ds[0].rec->loadOnJoin = "Den";
  ASSERT_TRUE(h.Connect(ds[0].w(), "A"));
  ASSERT_TRUE(h.CreateRoom(ds[0].w(), "R"));
  h.Frames(3);
  Ruzezuv* c = Creature(0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->enables, 1);
  ASSERT_TRUE(h.Connect(ds[1].w(), "B"));
  ASSERT_TRUE(h.JoinRoom(ds[1].w(), "R"));
  h.Frames(6);
  EXPECT_EQ(c->callbacks, (std::vector<std::string>{"entered B"}));
  c->setEnabled(false);
  ASSERT_TRUE(h.LeaveRoom(ds[1].w()));
  ASSERT_TRUE(h.JoinRoom(ds[1].w(), "R"));
  h.Frames(6);
  EXPECT_EQ(c->callbacks, (std::vector<std::string>{"entered B"}));
  c->setEnabled(true);
  ASSERT_TRUE(h.LeaveRoom(ds[1].w()));
  ASSERT_TRUE(h.JoinRoom(ds[1].w(), "R"));
  h.Frames(6);
  EXPECT_EQ(c->callbacks, (std::vector<std::string>{"entered B", "entered B"}));
}

}  // namespace
}  // namespace net::testing
