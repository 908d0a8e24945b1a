// What honest devices make of view events from a player who does not follow the rules: who may
// destroy an object (live and from the room's cache), and which instantiations are built.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "tests/net/harness/NetTestSupport.h"
#include "tests/net/views/RawPeer.h"

namespace net::testing {
namespace {

class TrustTest : public ::testing::Test {
 protected:
  TrustTest() : h(RoomyOptions()) {}
  Harness h;
  std::vector<Device> ds;
  std::unique_ptr<RawPeer> rogue;  // joins third: actor 3

  /// Devices A (creator and master) and B in room "R" with the scene "GamePlay", then the rogue.
  void Room(RoomOptions options = {}) {
    for (const char* name : {"A", "B"}) ds.push_back(AddDevice(h, name));
    JoinAndLoad(ds[0], true, options);
    JoinAndLoad(ds[1], false);
    rogue = std::make_unique<RawPeer>(h, "Rogue");
    ASSERT_TRUE(rogue->Join("R"));
    ASSERT_EQ(rogue->actor, 3);
    Settle();
  }
  Device& JoinLate(const std::string& name) {
    ds.push_back(AddDevice(h, name));
    JoinAndLoad(ds.back(), false);
    Settle();
    return ds.back();
  }
  void JoinAndLoad(Device& d, bool create, RoomOptions options = {}) {
    d.rec->loadOnJoin = "GamePlay";
    ASSERT_TRUE(h.Connect(d.w(), d.w().name()));
    if (create)
      ASSERT_TRUE(h.CreateRoom(d.w(), "R", options));
    else
      ASSERT_TRUE(h.JoinRoom(d.w(), "R"));
    h.Frames(2);
  }
  Device& D(int i) { return ds[i]; }
  int Instantiate(int device, const char* templateName) {
    return h.On(D(device).w(),
                [&] { return Network::Instantiate(templateName, {}, {})->GetComponent<NetworkView>()->ViewID(); });
  }
  void Settle() {
    for (int i = 0; i < 6; ++i) {
      h.Frame();
      if (rogue) rogue->Drain();
    }
  }
};

// Only the controller (the owner, or the master for room objects and for objects whose owner is
// inactive) or the master client destroys an object.
TEST_F(TrustTest, ADestroyCountsOnlyFromTheControllerOrTheMaster) {
  RoomOptions keepInactive;
  keepInactive.playerTtlMs = 60000;
  Room(keepInactive);
  const int avatarA = Instantiate(0, "Avatar");
  const int avatarB = Instantiate(1, "Avatar");
  Settle();
  // A goes inactive: B is master and controls A's avatar.
  h.On(D(0).w(), [] { Network::LeaveRoom(true); });
  Settle();
  ASSERT_TRUE(D(1).client().IsMasterClient());
  ASSERT_TRUE(D(1).client().FindView(avatarA)->IsMine());

  struct Case {
    int view;
    const char* what;
  };
  for (const Case& c : {Case{avatarA, "an inactive owner's object"}, Case{1, "a scene object"},
                        Case{avatarB, "another player's object"}}) {
    D(1).w().log().ClearCaptured();
    rogue->Destroy({c.view});
    Settle();
    EXPECT_NE(D(1).client().FindView(c.view), nullptr) << c.what;
    EXPECT_TRUE(D(1).w().log().ContainsText(fmt::format(
        "Ignored the destruction of network view {} by actor 3, who neither controls it nor is the master client",
        c.view)))
        << c.what;
  }
  // The master, who controls the inactive owner's object, destroys it.
  h.On(D(1).w(), [&] { Network::Destroy(&D(1).client().FindView(avatarA)->gameObject()); });
  Settle();
  EXPECT_EQ(D(1).client().FindView(avatarA), nullptr);
  EXPECT_EQ(JoinLate("C").client().FindView(avatarA), nullptr);
}

// A destruction replayed from the room's cache counts only when its sender controls the object or
// is the master now; the master who takes over records the scene objects destroyed before.
TEST_F(TrustTest, CachedDestroysFromTheRogueDoNotReachLateJoiners) {
  Room();
  const int avatarB = Instantiate(1, "Avatar");
  Settle();
  rogue->Destroy({1}, EventCaching::AddToRoomCacheGlobal);
  rogue->Destroy({avatarB}, EventCaching::AddToRoomCacheGlobal);
  Settle();
  for (int i = 0; i < 2; ++i) {
    EXPECT_NE(D(i).client().FindView(1), nullptr) << i;
    EXPECT_NE(D(i).client().FindView(avatarB), nullptr) << i;
  }
  rogue->Leave();
  Settle();
  Device& late = JoinLate("C");
  EXPECT_NE(late.client().FindView(1), nullptr);
  EXPECT_NE(late.client().FindView(avatarB), nullptr);
  EXPECT_TRUE(late.w().log().ContainsText("Ignored the destruction of network view 1 by actor 3"));

  // The master destroys the scene object and leaves: B takes over and keeps it destroyed for
  // newcomers, under its own name.
  h.On(D(0).w(), [&] { Network::Destroy(&D(0).client().FindView(1)->gameObject()); });
  Settle();
  ASSERT_TRUE(h.LeaveRoom(D(0).w()));
  Settle();
  ASSERT_TRUE(D(1).client().IsMasterClient());
  ds.push_back(AddDevice(h, "E"));
  Device& e = ds.back();
  e.rec->loadOnJoin = "GamePlay";
  ASSERT_TRUE(h.Connect(e.w(), "E"));
  ASSERT_TRUE(h.JoinRoom(e.w(), "R"));
  Settle();
  EXPECT_EQ(e.client().FindView(1), nullptr);
  EXPECT_FALSE(e.w().log().ContainsText("Ignored the destruction of network view 1 "));
  EXPECT_NE(e.client().FindView(avatarB), nullptr);
}

// Every view id of an instantiation is checked; one bad id, a count that does not fit the
// template, or a room object from a non-master drops the whole message, live and from the cache.
TEST_F(TrustTest, InstantiationsAreCheckedIdByIdAndRoomObjectsComeFromTheMaster) {
  Room();
  const int avatarB = Instantiate(1, "Avatar");
  rogue->Instantiate("Avatar", {3005}, false);  // by the rules: built everywhere, owned by the rogue
  Settle();
  ASSERT_NE(D(0).client().FindView(3005), nullptr);
  EXPECT_EQ(D(0).client().FindView(3005)->OwnerActorNr(), 3);

  struct Case {
    const char* templateName;
    IntArray ids;
    bool roomObject;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"Rig", {3001, 1}, false, "view id 1 is outside its range 3001..3999"},  // a scene id
      {"Rig", {3001, 2001}, false, "view id 2001 is outside its range 3001..3999"},
      {"Avatar", {3000}, false, "view id 3000 is outside its range 3001..3999"},
      {"Rig", {3001, 3005}, false, "view id 3005 is already in use"},
      {"Rig", {3002, 3002}, false, "view id 3002 is named twice"},
      {"Rig", {3003}, false, "the template has 2 network views, the message names 1"},
      {"Avatar", {3004}, true, "actor 3 is not the master client and cannot create room objects"},
  };
  for (const Case& c : cases)
    rogue->Instantiate(c.templateName, c.ids, c.roomObject,
                       c.roomObject ? EventCaching::AddToRoomCacheGlobal : EventCaching::AddToRoomCache);
  Settle();
  Device& late = JoinLate("C");
  for (Device* d : {&D(0), &D(1), &late}) {
    for (const Case& c : cases) {
      EXPECT_TRUE(d->w().log().ContainsText(
          fmt::format("Dropped the network instantiation of \"{}\" from actor 3: {}", c.templateName, c.why)))
          << d->w().name() << ": " << c.why;
      for (int id : {3001, 3002, 3003, 3004})
        EXPECT_EQ(d->client().FindView(id), nullptr) << d->w().name() << " " << id;
    }
    // Nothing half-built: the scene object, B's avatar and the rogue's valid one.
    EXPECT_EQ(d->w().FindObjectsOfType<Receiver>().size(), 3u) << d->w().name();
    EXPECT_NE(d->client().FindView(avatarB), nullptr);
    EXPECT_NE(d->client().FindView(3005), nullptr);
  }
  // The rogue leaves; its room object stays in the cache but was never the master's.
  rogue->Leave();
  Settle();
  Device& later = JoinLate("D");
  EXPECT_EQ(later.client().FindView(3004), nullptr);
  EXPECT_TRUE(later.w().log().ContainsText("actor 3 is not the master client and cannot create room objects"));
}

}  // namespace
}  // namespace net::testing
