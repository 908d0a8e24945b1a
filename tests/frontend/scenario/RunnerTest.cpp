// The scenario runner's commands and expectations against the test scenes (TestScenes.h).

#include <gtest/gtest.h>

#include <sstream>

#include "tests/frontend/scenario/TestScenes.h"

using scenario_test::RunText;

namespace {

struct Case {
  const char* what;
  std::string script;
  int failLine;         // 0: the script passes
  std::string message;  // the failure's message (when failLine > 0)
};

// The checks are EXPECTs, so one failing entry does not hide the ones after it, and the trace note
// tells which entry a failure belongs to. When failLine is 0 the message field is not looked at;
// otherwise line and message must both match exactly.
void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const frontend::ScenarioResult r = RunText(c.script);
    if (c.failLine == 0) {
      EXPECT_TRUE(r.passed) << "line " << r.line << ": " << r.message;
    } else {
      EXPECT_FALSE(r.passed);
      EXPECT_EQ(r.line, c.failLine);
      EXPECT_EQ(r.message, c.message);
    }
  }
}

// A line added here moves the failing line of each script built on it, so the failLine numbers
// that count from it would have to move too. The closing line break is needed because the scripts
// are joined straight on.
const std::string kArena = "device A\nscene Arena\n";  // lines 1 and 2

// A tap on the play button gives 10 coins. The first case taps it twice, as the object #Play and
// through the component type Button, hence 20. A tap on a hidden, locked or undrawn button is no
// error, it just does nothing; the line fails only when the target has no button or toggle at all.
TEST(ScenarioRunner, WidgetsActAsAPlayerWould) {
  // Half a second of hold is 30 frames of 1/60 s, and the button is up again afterwards. A toggle
  // is set, not flipped: setting it to true twice leaves it true. Two looks of 5 and 2 before the
  // next frame add up to 7, and the value is still 7 after two frames, so the second frame does
  // not repeat the drag.
  RunCases({
      {"press runs the listeners",
       kArena + "press #Play\npress Button\nexpect value TestBoard.coins 20\nexpect log \"Play pressed\"", 0, ""},
      {"a hidden, locked or undrawn button ignores the tap",
       kArena + "press #Secret\npress #Locked\npress #Loose\nexpect value TestBoard.coins 0", 0, ""},
      {"press through a reference field", kArena + "press TestBoard.playButton\nexpect value TestBoard@Board.coins 10",
       0, ""},
      {"press on something that is no button", kArena + "press #Bar", 3, "#Bar has no button or toggle"},
      {"set a slider runs its listener", kArena + "set #Volume 0.75\nexpect value TestBoard.speed 0.75", 0, ""},
      {"set a dropdown", kArena + "set #Region 2\nexpect log \"region 2\"\nexpect value Dropdown.value 2", 0, ""},
      {"set a dropdown needs a whole number", kArena + "set #Region 1.5", 3,
       "the dropdown position must be a whole number, not 1.5"},
      {"set an input field by its label",
       kArena + "set #Name/NameText \"Anna K\"\nexpect text #Name \"Anna K\"\nexpect text #NameText \"Anna K\"", 0, ""},
      {"submit an input field", kArena + "set #Name Ben\nsubmit #Name\nexpect log \"submitted Ben\"", 0, ""},
      {"set a toggle",
       kArena + "set #Sound true\nexpect value Toggle.isOn true\nset #Sound true\nexpect value Toggle.isOn true", 0,
       ""},
      {"set on a label nobody edits", kArena + "set #Panel/Score 5", 3,
       "#Panel/Score has no slider, dropdown, toggle or input field"},
      {"hold a touch button for half a second",
       kArena + "hold #Fire 0.5\nexpect value TestBoard.heldFrames 30\nexpect value TouchButton.pressed false", 0, ""},
      {"stick holds until released",
       kArena + "stick #Stick 0.6 0.8\nadvance 1\nexpect value Joystick.horizontal 0.6\nstick #Stick 0 0\nexpect value "
                "Joystick.isHeld false",
       0, ""},
      {"look adds one drag to the next frame",
       kArena + "look #Pad 5 0\nlook #Pad 2 0\nframes 2\nexpect value TestBoard.lookX 7", 0, ""},
      {"hold needs a touch button", kArena + "hold #Play 1", 3, "#Play has no touch button"},
  });
}

// The bar is filled to 0.25: 0.2505 passes and 0.252 does not, so the tolerance lies between
// 0.0005 and 0.002. An enum matches by name or by number, Waiting or 0, and is reported by name. A
// bool matches only true or false, so 0 is refused for a false value.
TEST(ScenarioRunner, ExpectationsReadWhatTheScreenShows) {
  // Indices count from 0: TestBoard[1] is the second live board, the same one that the partner
  // field of the first refers to. The spawn point and the rock are 11.180 apart, so a radius of
  // 11.2 passes and 11 fails with the measured distance in the message. The last case leaves out
  // kArena because it needs a device with no scene loaded.
  RunCases({
      {"active, text, interactable, fill",
       kArena + "expect active #Panel true\nexpect active #Secret false\nexpect text TestBoard.labels[0] \"0 coins\"\n"
                "expect text-contains #Panel/1 \"for players\"\nexpect interactable #Locked false\nexpect interactable "
                "TestBoard.playButton true\nexpect fill #Bar 0.2505",
       0, ""},
      {"text that differs", kArena + "expect text TestBoard.labels[1] \"Ready\"", 3,
       "expected text TestBoard.labels[1] \"Ready\", found \"Waiting for players\""},
      {"fill outside the tolerance", kArena + "expect fill #Bar 0.252", 3, "expected fill #Bar 0.252, found 0.25"},
      {"values of every plain kind and enums by name",
       kArena +
           "expect value TestBoard.coins 0\nexpect value TestBoard.speed 1.5\nexpect value TestBoard.ready false\n"
           "expect value TestBoard.title Hunt\nexpect value TestBoard.phase Waiting\nexpect value TestBoard.phase 0\n"
           "expect value TestBoard[1].title \"Second\"\nexpect value TestBoard.partner.title Second",
       0, ""},
      {"an enum shows its name", kArena + "expect value TestBoard.phase Over", 3,
       "expected value TestBoard.phase Over, found Waiting"},
      {"a bool is not a number", kArena + "expect value TestBoard.ready 0", 3,
       "expected value TestBoard.ready 0, found false"},
      {"name, count, length, tagged, near",
       kArena +
           "expect name TestBoard.panel \"Panel\"\nexpect name TestBoard.partner \"Board2\"\nexpect count TestBoard 2\n"
           "expect length TestBoard.labels 2\nexpect tagged Obstacle 2\nexpect near #Spawn #Spawn 0\nexpect near "
           "#Spawn #Rock 11.2",
       0, ""},
      {"near too far", kArena + "expect near #Spawn #Rock 11", 3, "expected near #Spawn #Rock 11, found 11.180 apart"},
      {"scene", "device A\nexpect scene Arena", 2, "expected scene Arena, found no scene loaded"},
  });
}

// A failed expectation quotes itself in full and then gives the reason after "but", while press
// and call report the bare reason. The texts are compared word for word, so any change to the
// runner's wording has to be made here as well.
TEST(ScenarioRunner, MissingNamesAreNamed) {
  RunCases({
      {"unknown type", kArena + "expect value UIManager.btnRevive true", 3,
       "expected value UIManager.btnRevive true, but no live component of type UIManager"},
      {"unknown field", kArena + "expect text TestBoard.btnRevive \"x\"", 3,
       "expected text TestBoard.btnRevive \"x\", but TestBoard has no field btnRevive"},
      {"index out of range", kArena + "press TestBoard.labels[5]", 3, "TestBoard.labels[5]: the list holds 2 entries"},
      {"k-th component out of range", kArena + "press TestBoard[2].playButton", 3,
       "TestBoard[2]: there are only 2 live TestBoard"},
      {"object by name", kArena + "expect active #Nowhere true", 3,
       "expected active #Nowhere true, but no object named \"Nowhere\""},
      {"child by name", kArena + "expect active #Panel/Nowhere true", 3,
       "expected active #Panel/Nowhere true, but #Panel has no child named \"Nowhere\""},
      {"component on a named object", kArena + "expect value TestBoard@Nowhere.coins 0", 3,
       "expected value TestBoard@Nowhere.coins 0, but no live TestBoard on an object named \"Nowhere\""},
      {"operation", kArena + "call TestBoard.Launch", 3, "TestBoard has no operation \"Launch\""},
      {"unknown command", "device A\nwait 3", 2, "unknown command 'wait'"},
      {"unknown expectation", "device A\nexpect colour #X red", 2, "unknown expectation 'colour'"},
      {"no device yet", "advance 1\nexpect scene Menu", 2, "no current device: start one with 'device NAME'"},
      {"unknown scene", "device A\nscene Lobby", 2, "the scene \"Lobby\" is not in this build"},
      {"usage", "device A\nadvance", 2, "usage: advance SECONDS"},
  });
}

// The form of an argument decides its type: 5 is an int, 0.5 a fraction, quoted text a string,
// {...} an object and @A a player of the current room. Greet is called with a string and a number,
// a fraction and a player, and the overload is picked by those types.
TEST(ScenarioRunner, CallRunsBoundOperationsWithTypedArguments) {
  // The operation is what follows the last dot, so TestBoard.partner.AddCoins runs AddCoins on the
  // partner, and a target without a dot is a usage error. Announce runs with no scene loaded,
  // which shows that a static operation needs no live board. When nothing fits, the message lists
  // what the operation takes and why that did not match.
  RunCases({
      {"int and string arguments",
       kArena +
           "call TestBoard.AddCoins 5\ncall TestBoard@Board.Greet \"the hunters\" 2\nexpect value TestBoard.coins 5\n"
           "expect log \"hello the hunters\"",
       0, ""},
      {"an object argument", kArena + "call TestBoard.Hide {#Panel}\nexpect active TestBoard.panel false", 0, ""},
      {"a component's object as argument", kArena + "call TestBoard.Hide {TestBoard[1]}\nexpect active #Board2 false",
       0, ""},
      {"through a reference field", kArena + "call TestBoard.partner.AddCoins 3\nexpect value TestBoard[1].coins 3", 0,
       ""},
      {"the arguments do not fit", kArena + "call TestBoard.AddCoins \"five\"", 3,
       "TestBoard.AddCoins: no overload takes (string); it takes AddCoins(int) (argument 1: expects int, got string "
       "\"five\")"},
      {"too many arguments", kArena + "call TestBoard.AddCoins 1 2", 3,
       "TestBoard.AddCoins: no overload takes (int, int); it takes AddCoins(int) (expects 1 argument(s), got 2)"},
      {"overloads by kind", kArena + "call TestBoard.Greet 0.5\nexpect log \"hello at 50%\"", 0, ""},
      {"a static operation through the type",
       "device A\ncall TestBoard.Announce \"the hunt\"\nexpect log \"announced the hunt\"", 0, ""},
      {"a network player",
       "device A\nroom offline\nscene Arena\ncall TestBoard.Greet @A\nexpect log \"hello player A\"", 0, ""},
      {"a player not in the room", kArena + "call TestBoard.Greet @Nobody", 3,
       "no player \"Nobody\" in the device's room"},
      {"call needs an operation", kArena + "call TestBoard", 3,
       "usage: call TARGET.OPERATION [ARG...] (the operation follows the last '.')"},
  });
}

// In the first case 0.5 s of the delay is left after advance 1, so a limit of 1 s is enough; in
// the second a delay of 3 s outlasts the limit of 2 s. A target that does not exist yet only means
// "not yet" to until, so it can wait for a panel whose scene is still to load.
TEST(ScenarioRunner, TimeAdvancesEveryDeviceTogether) {
  // The two-device case counts frames. A is ready after 60 and B after 30. frames 20 and advance
  // 0.25 make 20 + 15 = 35, so B is ready and A is not; 24 more make 59, still not, and one more
  // makes 60. Loading B's scene must therefore cost A no frame.
  RunCases({
      {"until waits for a delayed call",
       kArena + "call TestBoard.ReadyIn 1.5\nadvance 1\nexpect value TestBoard.ready false\nuntil value "
                "TestBoard.ready true within 1\n"
                "expect value TestBoard.phase Hunting",
       0, ""},
      {"until gives up when the time runs out",
       kArena + "call TestBoard.ReadyIn 3\nuntil value TestBoard.phase Hunting within 2", 4,
       "expected within 2 s: value TestBoard.phase Hunting, found Waiting"},
      {"until accepts what does not exist yet", "device A\nboot\nuntil active #Panel true within 3\nexpect scene Arena",
       0, ""},
      {"frames and advance step every device in 1/60 s frames",
       kArena + "call TestBoard.ReadyIn 1\ndevice B\nscene Arena\ncall TestBoard.ReadyIn 0.5\nframes 20\nadvance 0.25\n"
                "expect value TestBoard.ready true\nuse A\nexpect value TestBoard.ready false\nframes 24\n"
                "expect value TestBoard.ready false\nframes 1\nexpect value TestBoard.ready true",
       0, ""},
      {"until within 0 checks once", kArena + "until scene Menu within 0", 3,
       "expected within 0 s: scene Menu, found Arena"},
  });
}

// Right after boot the splash is still the current scene, and the launch count and log are checked
// one frame later. The count goes from nothing to 1 on a fresh profile and from 4 to 5 on a stored
// one, where the log must not speak of a first launch.
TEST(ScenarioRunner, BootStartsAtTheSplashWithTheProfileAsItIs) {
  // Float prefs are compared with a tolerance, so 0.5004 matches a stored 0.5, while ints must be
  // equal and keep their sign: 3 does not match -3. A fraction given for an int pref is refused
  // when it is set, not rounded.
  RunCases({
      {"a fresh profile is a first launch",
       "device A\nboot\nexpect scene Splash\nframes 1\nexpect log \"first launch\"\nexpect pref launches 1\n"
       "until scene Arena within 2.1",
       0, ""},
      {"a stored profile is not",
       "device A\npref launches int 4\nboot\nframes 1\nexpect no-log \"first launch\"\nexpect log-contains "
       "\"back\"\nexpect pref launches 5",
       0, ""},
      {"clear-log forgets earlier lines", "device A\nboot\nframes 1\nclear-log\nexpect no-log-contains \"launch\"", 0,
       ""},
      {"devices keep their own profile",
       "device A\npref k string \"x y\"\ndevice B\nexpect no-pref k\nuse A\nexpect pref k \"x y\"", 0, ""},
      {"pref types",
       "device A\npref f float 0.5\npref i int -3\nexpect pref f 0.5004\nexpect pref i -3\nexpect pref i 3", 6,
       "expected pref i 3, found int -3"},
      {"a pref of the wrong type", "device A\npref i int 1.5", 2, "the int value must be a whole number, not 1.5"},
  });
}

// The avatar comes with the offline room; the plain arena has none, so the second case fails on
// the teleport itself.
TEST(ScenarioRunner, TeleportPutsTheLocalAvatarWhereTriggersSeeIt) {
  // The counter is still 0 right after the teleport, when the avatar already stands in the zone,
  // and 1 after two frames: the entry is noticed only as frames run, and only once. A script that
  // checks a trigger straight after teleport would see the old value.
  RunCases({
      {"teleport into a zone",
       "device A\nroom offline\nexpect scene GamePlay\nteleport #Zone\nexpect near NetworkPlayer #Zone 0.01\nexpect "
       "value ZoneCounter.enters 0\n"
       "frames 2\nexpect value ZoneCounter.enters 1",
       0, ""},
      {"no avatar", kArena + "teleport #Spawn", 3,
       "the device has no local player avatar (a NetworkPlayer it controls)"},
  });
}

TEST(ScenarioRunner, AdsAndAnalyticsOfTheDevice) {
  // The SDK starts a moment after the scene does; an ad loads within its latency.
  const std::string started = kArena + "advance 0.5\n";                                                  // line 3
  // Cases that show an ad build on this one, because the ad must have loaded first. Cases about
  // the load's answer build on started instead, as they have to set that answer before
  // LoadRewarded is called.
  const std::string loaded = started + "call TestAds.LoadRewarded\nuntil log \"ad loaded\" within 3\n";  // lines 4, 5
  // Both ways out of an ad give ad_closed, but only watching it gives reward_earned. The missing
  // reward is checked after ad_closed has arrived; earlier it would be missing for a watched ad as
  // well. A forced nofill and a fill rate of 0 end in the same code, 204. ad dismiss may be used
  // with nothing on screen, where ad watch fails the line.
  RunCases({
      {"a rewarded ad watched to the end earns its reward",
       loaded +
           "call TestAds.ShowRewarded\nad watch\nuntil event \"reward_earned\" within 1\nexpect event \"ad_closed\"",
       0, ""},
      {"closed early it earns nothing",
       loaded + "call TestAds.ShowRewarded\nframes 2\nad close\nuntil event \"ad_closed\" within 1\nexpect no-event "
                "\"reward_earned\"",
       0, ""},
      {"the next load's answer",
       started + "ad next nofill\ncall TestAds.LoadRewarded\nuntil log-contains \"ad load failed\" within 3\n"
                 "expect log \"ad load failed 204\"",
       0, ""},
      {"a fill rate of 0", started + "ad fill 0\ncall TestAds.LoadRewarded\nuntil log \"ad load failed 204\" within 3",
       0, ""},
      {"dismiss never fails", kArena + "ad dismiss\nad dismiss", 0, ""},
      {"watch needs an ad on screen", kArena + "ad watch", 3, "no full-screen ad is on screen"},
      {"clear-log forgets the events too",
       loaded + "call TestAds.ShowRewarded\nad close\nuntil event \"ad_closed\" within 1\nclear-log\nexpect no-event "
                "\"ad_closed\"",
       0, ""},
      {"an event that was not logged", kArena + "expect event \"mode_coop\"", 3,
       "expected event \"mode_coop\", found no event was logged"},
      {"ad usage", "device A\nad next later", 2,
       "usage: ad next fill|nofill|fail|fail-display | ad fill RATE | ad watch | ad close | ad dismiss"},
      {"a fill rate out of range", "device A\nad fill 2", 2, "the fill rate must be from 0 to 1"},
  });
}

TEST(ScenarioRunner, TraceShowsEachCommandWithTheDeviceTime) {
  std::ostringstream trace;
  const frontend::ScenarioResult r = RunText("device A\nadvance 0.5\n# note\nexpect scene Nowhere", true, &trace);
  EXPECT_FALSE(r.passed);
  EXPECT_EQ(trace.str(),
            "test.scn:1 [- 0.000s] device A\n"
            "test.scn:2 [A 0.000s] advance 0.5\n"
            "test.scn:4 [A 0.500s] expect scene Nowhere\n");
}

}  // namespace
