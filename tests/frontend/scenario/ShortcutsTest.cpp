// Shortcuts into a match and the in-process server: what the menu would write, two devices and
// a server in one file, cut links, and the switch to the menu's own controller.

#include <gtest/gtest.h>

#include "frontend/headless/MatchShortcuts.h"
#include "game/lobby/NetworkConnectionManager.h"
#include "game/profile/GameData.h"
#include "net/client/Network.h"
#include "net/client/RoomClient.h"
#include "tests/frontend/scenario/TestScenes.h"

namespace {

// Enters rooms on the in-process server and checks what ends up in the room, the profile and the
// log. Most checks are scripts in RunCases tables; where a script can't show enough, the test
// drives HeadlessSession and MatchShortcuts itself and reads the room's options or name. Those
// direct tests keep an order: start the server, add the device, go online, then enter a room. The
// last test swaps in a menu with the game's connection controller and uses its log lines to show
// that it did the work.
struct Case {
  const char* what;
  std::string script;
  int failLine;
  std::string message;
};

// Each script is a run of its own: several cases create a room with the same name and none finds
// it taken. A new script therefore has to start its own server and devices.
void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const frontend::ScenarioResult r = scenario_test::RunText(c.script);
    if (c.failLine == 0) {
      EXPECT_TRUE(r.passed) << "line " << r.line << ": " << r.message;
    } else {
      EXPECT_FALSE(r.passed);
      EXPECT_EQ(r.line, c.failLine);
      EXPECT_EQ(r.message, c.message);
    }
  }
}

// Without these prefs a random co-op match turns into the tutorial hunt, an offline room. Creature
// mode does not need them. The text adds two lines to a script, which matters when counting
// failing lines.
const std::string kTutorialsDone = "pref GameplayTutorial int 1\npref TutorialTwo int 1\n";

TEST(ScenarioShortcuts, TwoDevicesAndAServerInOneFile) {
  // A device's own join or leave is checked with expect, as it holds when the command returns.
  // What the other device did is awaited with until, because that news needs frames to arrive. A
  // credits B with 2 kills, so B's property reads 2 on both devices while A's stays unset, which
  // is written as none.
  RunCases({{"create, join, see each other, leave",
             "server\n"
             "device A\n"
             "online A\n"
             "room create Hall coop max 3\n"
             "expect scene GamePlay\n"
             "expect room players 1\n"
             "expect master A\n"
             "device B\n"
             "online B\n"
             "room join Hall\n"
             "expect room players 2\n"
             "expect master A\n"
             "use A\n"
             "until room players 2 within 5\n"
             "call TestBoard.Credit @B 2\n"
             "until player B prop Kills 2 within 2\n"
             "use B\n"
             "expect player B prop Kills 2\n"
             "expect player A prop Kills none\n"
             "room leave\n"
             "expect scene Menu\n"
             "use A\n"
             "until room players 1 within 5\n"
             "expect master A\n",
             0, ""}});
}

TEST(ScenarioShortcuts, RoomsCarryWhatTheMenuWrites) {
  // Property names and values are compared as the game writes them, RoomPassworld and a key called
  // true included, so tidying their spelling here would break the checks. That key is true for the
  // custom room but false for the friend room, which also carries its password. In the last case
  // the device is online, yet the room has Offline set, because the tutorial prefs are missing.
  RunCases({
      {"single player",
       "device A\nroom offline\nexpect scene GamePlay\nexpect room players 1\nexpect master A\n"
       "expect room prop GameMode COOPS\nexpect room prop RoomPassworld \"\"\nexpect room prop true false\n"
       "expect room prop withbots true\nexpect room prop Offline true\nexpect pref isSinglePlayer 1",
       0, ""},
      {"custom room",
       "server\ndevice A\nonline A\nroom create R creature\nexpect room prop GameMode IAMRUZEZUV\n"
       "expect room prop true true\nexpect room prop Offline false\nexpect room prop RoomPassworld \"\"",
       0, ""},
      {"friend room",
       "server\ndevice A\nonline A\nroom create Den coop password \"s3 cret\"\nexpect room prop true false\n"
       "expect room prop RoomPassworld \"s3 cret\"",
       0, ""},
      {"co-op before the tutorials are done is the tutorial hunt",
       "server\ndevice A\nonline A\nroom random coop\nexpect room prop Offline true\nexpect pref "
       "_PlayTutorialHuntOnline 1",
       0, ""},
  });
}

TEST(ScenarioShortcuts, RoomOptionsAreTheMenus) {
  struct Case {
    const char* what;
    // Returns the reason for a refusal, or nothing once the device is in the room, so ASSERT_FALSE
    // below means success. The public case asks for Creature because this profile has no finished
    // tutorials, and co-op would lead to the tutorial hunt.
    std::function<std::optional<std::string>(frontend::MatchShortcuts&, engine::World&)> enter;
    // The custom case asks for 6 and gets 6; the friend case gives no number and gets 4; single
    // player gets 1.
    int maxPlayers;
    bool listed;
    bool publishUserId;
  } cases[] = {
      {"single player", [](auto& s, auto& w) { return s.Offline(w); }, 1, false, true},
      {"custom",
       [](auto& s, auto& w) {
         return s.Create(w, {"C", frontend::OnlineMode::Coop, 6, std::nullopt});
       },
       6, true, true},
      {"friend",
       [](auto& s, auto& w) {
         return s.Create(w, {"F", frontend::OnlineMode::Coop, std::nullopt, "pw"});
       },
       4, true, true},
      {"public", [](auto& s, auto& w) { return s.Random(w, frontend::OnlineMode::Creature); }, 4, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new session for each case keeps the rooms and the profile of the one before out of it.
    frontend::HeadlessSession session(scenario_test::RegisterTestScenes);
    frontend::MatchShortcuts shortcuts(session);
    session.StartServer();
    engine::World& w = *session.AddDevice("A");
    // Offline play must work without going online first; the other ways in need the lobby.
    if (std::string(c.what) != "single player") {
      ASSERT_FALSE(shortcuts.Online(w, "A"));
    }
    ASSERT_FALSE(c.enter(shortcuts, w));
    const net::RoomOptions& o = w.system<net::RoomClient>().CurrentRoom()->Options();
    EXPECT_EQ(o.maxPlayers, c.maxPlayers);
    EXPECT_EQ(o.isVisible, c.listed);
    EXPECT_EQ(o.isOpen, c.listed);
    EXPECT_TRUE(o.cleanupCacheOnLeave);
    EXPECT_EQ(o.publishUserId, c.publishUserId);
    EXPECT_EQ(o.emptyRoomTtlMs, 0);
    // The vectors are compared in order, so the sequence of the keys counts as well as their
    // names.
    EXPECT_EQ(o.lobbyPropertyKeys, (std::vector<net::PropertyKey>{"GameMode", "RoomPassworld", "withbots", "Offline"}));
  }
}

TEST(ScenarioShortcuts, RandomMatchmakingJoinsOrCreatesAPublicRoom) {
  // Den is open when Anna looks for a match, yet she ends up alone in a new room, so the friend
  // room was passed over. B then finds Anna's room and makes it two. C asks for the other mode and
  // is alone again, in a room of its own.
  RunCases({{"the second hunter joins the first one's public room, not a friend room",
             "server\n"
             "device F\n"
             "online F\n"
             "room create Den coop password pw\n"
             "device Anna\n" +
                 kTutorialsDone +
                 "online Anna\n"
                 "room random coop\n"
                 "expect room players 1\n"
                 "expect room prop true true\n"
                 "expect room prop Offline false\n"
                 "expect master Anna\n"
                 "device B\n" +
                 kTutorialsDone +
                 "online B\n"
                 "room random coop\n"
                 "expect room players 2\n"
                 "expect master Anna\n"
                 "device C\n"
                 "online C\n"
                 "room random creature\n"
                 "expect room players 1\n"
                 "expect room prop GameMode IAMRUZEZUV\n",
             0, ""}});
  // The public room's name: "[PUBLIC] " + the nick name's first two characters + a number.
  frontend::HeadlessSession session(scenario_test::RegisterTestScenes);
  frontend::MatchShortcuts shortcuts(session);
  session.StartServer();
  engine::World& w = *session.AddDevice("Ö");
  // These are the prefs that kTutorialsDone sets by script; without them the room would be the
  // tutorial's and have no public name to check.
  w.prefs().SetInt("GameplayTutorial", 1);
  w.prefs().SetInt("TutorialTwo", 1);
  ASSERT_FALSE(shortcuts.Online(w, "Ödön"));
  ASSERT_FALSE(shortcuts.Random(w, frontend::OnlineMode::Coop));
  const std::string name = w.system<net::RoomClient>().CurrentRoom()->Name();
  // The name is cut by characters, not bytes: in UTF-8 the first letter takes two bytes, so a cut
  // after two bytes would lose the "d" and fail here.
  EXPECT_EQ(name.rfind("[PUBLIC] Öd", 0), 0u) << name;
  // The search starts at the prefix's length in bytes and looks for anything but a digit; npos
  // means there is none.
  EXPECT_EQ(name.find_first_not_of("0123456789", std::string("[PUBLIC] Öd").size()), std::string::npos) << name;
}

TEST(ScenarioShortcuts, RefusalsAndUnreachableServersFailTheLine) {
  RunCases({
      {"no server", "device A\nonline A", 2, "online: could not connect to the room server: ExceptionOnConnect"},
      {"not online", "server\ndevice A\nroom create R coop", 3,
       "room create R: the device is not in the lobby of the room server"},
      {"wrong password",
       "server\ndevice A\nonline A\nroom create Den coop password pw\ndevice B\nonline B\nroom join Den password no", 7,
       "room join Den: the room service refused the join: WrongPassword (wrong password)"},
      {"right password",
       "server\ndevice A\nonline A\nroom create Den coop password pw\ndevice B\nonline B\nroom join Den password pw\n"
       "expect room players 2",
       0, ""},
      {"a full room", "server\ndevice A\nonline A\nroom create R coop max 1\ndevice B\nonline B\nroom join R", 7,
       "room join R: the room service refused the join: RoomFull (the room is full)"},
      {"a name taken", "server\ndevice A\nonline A\nroom create R coop\ndevice B\nonline B\nroom create R coop", 7,
       "room create R: the room service refused to create the room: RoomNameTaken (a room named \"R\" exists)"},
      {"leave outside a room", "device A\nroom leave", 2, "room leave: the device is not in a room"},
      {"max out of range", "device A\nroom create R coop max 0", 2, "the maximum of players must be from 1 to 255"},
  });
}

TEST(ScenarioShortcuts, ACutLinkIsBridgedWhileThePlaceIsKept) {
  const std::string inRoom =
      "server\ndevice A\nonline A\nroom create Hall coop\ndevice B\nonline B\nroom join Hall\n";  // 7 lines
  RunCases({
      {"restored within the window, the player takes its place back",
       inRoom + "net drop\nframes 1\nexpect room players 2\nexpect log-contains \"Lost the connection in room\"\n"
                "advance 3\nnet restore\nadvance 1\nexpect log-contains \"Took the place back\"\nexpect room players 2",
       0, ""},
      {"past the window the player is out and the others see him go; reconnecting fails",
       inRoom + "net drop\nadvance 31\nexpect room players 0\nuse A\nuntil room players 1 within 5\nuse B\nonline B",
       14, "online: could not connect to the room server: ExceptionOnConnect"},
  });
}

// A bare menu with the game's connection controller: the shortcuts must go through it.
void WithControllerMenu(engine::World& w) {
  scenario_test::RegisterTestScenes(w);
  w.system<net::RoomClient>().Settings().appIdRealtime = "hunt";
  w.scenes().Register("ControllerMenu", 4, [](engine::World&) {
    auto* ncm = engine::GameObject::Create("Connection")->AddComponent<NetworkConnectionManager>();
    // The scene is built in code, so the controller's reference to its password field has to be
    // set by hand.
    ncm->PassWordField = engine::GameObject::Create("Password")->AddComponent<engine::InputField>();
  });
}

TEST(ScenarioShortcuts, TheMenuControllerDoesTheWorkWhenItIsThere) {
  frontend::ScenarioOptions o;
  // RunScenario is called directly because the scripts need a prepare function that adds the
  // controller's scene.
  o.prepare = WithControllerMenu;
  std::ostringstream sink;
  auto run = [&](const std::string& text) { return frontend::RunScenario("menu.scn", text, o, sink); };

  frontend::ScenarioResult r =
      run("device A\nscene ControllerMenu\nroom offline\nexpect log \"On Joined Room \"\n"
          "expect room players 1\nexpect room prop Offline true");
  EXPECT_TRUE(r.passed) << r.line << ": " << r.message;

  r =
      run("server\ndevice A\nscene ControllerMenu\nonline A\nroom create Lodge creature max 6 password pw\n"
          "expect log \"Host Name: Lodge : 6\"\nexpect room players 1\nexpect room prop RoomPassworld pw\n"
          "expect room prop GameMode IAMRUZEZUV");
  EXPECT_TRUE(r.passed) << r.line << ": " << r.message;

  r =
      run("server\ndevice A\nscene ControllerMenu\nonline A\nroom random creature\n"
          "expect log \"No games to join found on matchmaking, creating one.\"\nexpect room players 1");
  EXPECT_TRUE(r.passed) << r.line << ": " << r.message;
}

}  // namespace
