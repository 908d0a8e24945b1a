// Overlay drawing: the per-pass draw list, the drawing colour and the text metric.

#include <gtest/gtest.h>

#include <functional>

#include "engine/core/World.h"
#include "engine/render/Camera.h"
#include "engine/render/Gui.h"
#include "tests/support/WorldFixture.h"

namespace {

using engine::Color;
using engine::GameObject;
using engine::GUI;
using engine::GuiCommandKind;
using engine::GUIStyle;
using engine::Rect;

// Draws whatever the test asks, in its OnGUI.
class Painter : public engine::Component {
  HUNT_COMPONENT(Painter)
 public:
  // Runs inside the overlay pass of each frame while the component is enabled. Lambdas here
  // capture test locals by reference, so frames may only run while those locals exist. OnGUI
  // checks for an empty function because calling one throws.
  std::function<void()> draw;
  void OnGUI() override {
    if (draw) draw();
  }
};

// Tries to draw from Update.
class DrawsInUpdate : public engine::Component {
  HUNT_COMPONENT(DrawsInUpdate)
 public:
  void Update() override { GUI::DrawRect(Rect(0, 0, 1, 1), Color::red()); }
};

class GuiTest : public hunt::test::WorldTest {
 protected:
  Painter* painter() { return GameObject::Create("Painter")->AddComponent<Painter>(); }
  // Refers to the system's live list, whose content changes with each pass. Fetch it again after
  // frames() instead of keeping entries from an earlier pass.
  const std::vector<engine::GuiCommand>& list() { return world().system<engine::GuiSystem>().commands(); }
};

TEST_F(GuiTest, DrawListHoldsOnePassAndIsClearedAtTheNext) {
  Painter* p = painter();
  int pass = 0;
  // The first pass issues two commands and later ones a single label, so a list that kept old
  // entries would show up as a wrong size. The pass number in the text tells which pass an entry
  // came from.
  p->draw = [&] {
    ++pass;
    GUI::Label(Rect(10, 20, 100, 11), "Bot " + std::to_string(pass));
    if (pass == 1) GUI::DrawTexture(Rect(0, 0, 15, 15), "far_icon");
  };
  frames(1);
  ASSERT_EQ(list().size(), 2u);
  EXPECT_EQ(list()[0].kind, GuiCommandKind::Label);
  EXPECT_EQ(list()[0].text, "Bot 1");
  EXPECT_EQ(list()[0].rect, Rect(10, 20, 100, 11));
  EXPECT_EQ(list()[1].kind, GuiCommandKind::Texture);
  EXPECT_EQ(list()[1].picture, "far_icon");

  frames(1);
  ASSERT_EQ(list().size(), 1u);
  EXPECT_EQ(list()[0].text, "Bot 2");
  EXPECT_EQ(world().system<engine::GuiSystem>().passFrame(), world().time().frameCount);

  // With nothing drawing, the list must still be emptied, so clearing cannot depend on a new
  // command arriving.
  p->setEnabled(false);
  frames(1);
  EXPECT_TRUE(list().empty());
}

TEST_F(GuiTest, ColourTintsLaterCommandsAndResetsToWhiteEachPass) {
  Painter* p = painter();
  // Starts as a colour other than the expected white, so the check fails if OnGUI never runs.
  Color seenAtStart = Color::clear();
  GUIStyle style;
  style.normal.textColor = {1, 1, 0, 1};
  p->draw = [&] {
    seenAtStart = GUI::color();
    GUI::setColor({0, 0, 0, 0.5f});
    GUI::DrawTexture(Rect(0, 0, 40, 10), "bar");
    GUI::setColor({0.5f, 1, 1, 1});
    GUI::Label(Rect(0, 0, 10, 11), "name", style);
    GUI::DrawRect(Rect(0, 0, 5, 5), {1, 0, 1, 0.5f});
    GUI::Box(Rect(1, 1, 2, 2));
    // Left tinted on purpose: the next pass must start white again.
  };
  frames(1);
  EXPECT_EQ(seenAtStart, Color::white());
  ASSERT_EQ(list().size(), 4u);
  EXPECT_EQ(list()[0].color, Color(0, 0, 0, 0.5f));
  EXPECT_EQ(list()[1].color, Color(0.5f, 1, 0, 1));  // text colour x GUI colour
  EXPECT_EQ(list()[1].guiColor, Color(0.5f, 1, 1, 1));
  EXPECT_EQ(list()[1].style.normal.textColor, Color(1, 1, 0, 1));
  // The rectangle's own colour is multiplied by the GUI colour per channel: {1, 0, 1, 0.5} x {0.5,
  // 1, 1, 1} = {0.5, 0, 1, 0.5}. The box passes no colour and shows the GUI colour alone.
  EXPECT_EQ(list()[2].color, Color(0.5f, 0, 1, 0.5f));
  EXPECT_EQ(list()[2].kind, GuiCommandKind::Rect);
  EXPECT_EQ(list()[3].kind, GuiCommandKind::Box);
  EXPECT_EQ(list()[3].color, Color(0.5f, 1, 1, 1));

  // The first pass ended with {0.5, 1, 1, 1}. Without the reset, seenAtStart would now hold that
  // tint.
  frames(1);
  EXPECT_EQ(seenAtStart, Color::white());
  EXPECT_EQ(list()[0].color, Color(0, 0, 0, 0.5f));
}

TEST_F(GuiTest, DrawingOutsideTheOverlayPassIsIgnored) {
  // No frame has run yet, so this call is outside any pass. It must leave a log entry and no
  // command.
  GUI::Label(Rect(0, 0, 10, 10), "too early");
  EXPECT_TRUE(list().empty());
  EXPECT_TRUE(world().log().Contains("GUI.Label is only drawn during the overlay pass (OnGUI); ignored"));

  // Update runs in the frame but outside the overlay pass.
  GameObject::Create("U")->AddComponent<DrawsInUpdate>();
  // The painter draws legally in the same frame, so a list of exactly one entry shows that only
  // the Update call was dropped.
  Painter* p = painter();
  p->draw = [] { GUI::Label(Rect(0, 0, 10, 10), "in pass"); };
  frames(1);
  ASSERT_EQ(list().size(), 1u);
  EXPECT_EQ(list()[0].text, "in pass");
  EXPECT_TRUE(world().log().ContainsText("GUI.DrawRect is only drawn during the overlay pass"));
}

// A text and font size with the expected extent in pixels. A fontSize of 0 selects the default
// size.
struct SizeCase {
  const char* text;
  int fontSize;
  float width;
  float height;
};

class CalcSizeTest : public ::testing::TestWithParam<SizeCase> {};

// Width is the longest line's code points times half the font size, and height is 1.25 times the
// font size per line. "ab\nlonger" at size 10 gives 6 x 5 = 30 wide and 2 x 12.5 = 25 high. Empty
// text has no width but keeps the height of one line.
TEST_P(CalcSizeTest, HalfTheFontSizePerCharacter) {
  GUIStyle s;
  s.fontSize = GetParam().fontSize;
  const engine::Vector2 size = s.CalcSize(GetParam().text);
  EXPECT_FLOAT_EQ(size.x, GetParam().width);
  EXPECT_FLOAT_EQ(size.y, GetParam().height);
  // -1 is no possible width, so a call that leaves hi unset fails the check.
  float lo = -1, hi = -1;
  s.CalcMinMaxWidth(GetParam().text, lo, hi);
  EXPECT_FLOAT_EQ(hi, GetParam().width);
}

INSTANTIATE_TEST_SUITE_P(Texts, CalcSizeTest,
                         ::testing::Values(SizeCase{"Hunter", 20, 60, 25}, SizeCase{"", 20, 0, 25},
                                           SizeCase{"Bob", 0, 21, 17.5f},  // default size 14
                                           SizeCase{"ab\nlonger", 10, 30, 25},
                                           SizeCase{"J\xC3\xB6rg", 10, 20, 12.5f}));  // four code points

TEST_F(GuiTest, NameTagAboveAPointLandsWhereTheCameraSeesIt) {
  world().application().screenWidth = 1000;
  world().application().screenHeight = 500;
  auto* cam = GameObject::Create("Cam")->AddComponent<engine::Camera>();
  const engine::Vector3 head{0, 0, 10};
  Painter* p = painter();
  p->draw = [&] {
    const engine::Vector3 s = cam->WorldToScreenPoint(head);
    // A point behind the camera still projects to screen coordinates. Without this check the tag
    // would appear at the centre once the camera has turned away.
    if (s.z <= 0) return;
    // Overlay y runs down from the top.
    GUI::Label(Rect(s.x, static_cast<float>(engine::Screen::height()) - s.y - 15, 10, 11), "Bot");
  };
  frames(1);
  ASSERT_EQ(list().size(), 1u);
  EXPECT_NEAR(list()[0].rect.x, 500, 0.01f);
  // The head is at the centre, so its screen y is 250, and the overlay y is 500 - 250 - 15 = 235.
  EXPECT_NEAR(list()[0].rect.y, 235, 0.01f);

  cam->transform().setRotation(engine::Quaternion::Euler(0, 180, 0));  // head now behind
  frames(1);
  EXPECT_TRUE(list().empty());
}

}  // namespace
