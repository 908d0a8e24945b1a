// The two screen conventions meet in the window: widgets and the pointer are y-up from the
// bottom-left, overlay drawing and the window are y-down from the top-left. A tap where a
// widget is drawn must land on that widget, and overlay drawing at the same window spot must
// cover it.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "engine/render/Gui.h"
#include "engine/ui/EventSystem.h"
#include "engine/ui/Widgets.h"
#include "tests/engine/ui/UiTestSupport.h"

namespace {

using engine::GameObject;
using engine::Rect;
using engine::Vector2;

/// Draws a box over a rectangle given in window pixels, as the game's overlay code does.
class OverlayBox : public engine::Component {
  HUNT_COMPONENT(OverlayBox)
 public:
  Rect windowRect;
  void OnGUI() override { engine::GUI::Box(windowRect, "marker"); }
};

class ScreenSpacesTest : public hunt::test::UiTest {
 protected:
  /// A button in a corner of a canvas with scale factor 2 (640 x 360 canvas units).
  GameObject* corner(GameObject* canvas, const std::string& name, Vector2 anchor, Vector2 offset) {
    GameObject* g = makeWidget(name, canvas, offset, {100, 40});
    auto* rt = g->GetComponent<engine::RectTransform>();
    rt->anchorMin = rt->anchorMax = rt->pivot = anchor;
    g->AddComponent<engine::Button>()->onClick.AddListener([this, name] { ++clicks[name]; });
    return g;
  }
  std::map<std::string, int> clicks;
};

TEST_F(ScreenSpacesTest, ATapWhereAWidgetIsDrawnLandsOnIt) {
  GameObject* canvas = makeCanvas();
  canvas->GetComponent<engine::Canvas>()->setScaleFactor(2);
  corner(canvas, "TopLeft", {0, 1}, {10, -10});
  corner(canvas, "BottomLeft", {0, 0}, {10, 10});
  corner(canvas, "TopRight", {1, 1}, {-10, -10});
  auto& events = world().system<engine::EventSystem>();

  // Where each button appears in a 1280 x 720 window (pixels, y down from the top), worked out
  // by hand: 10 canvas units from its corner, 200 x 80 pixels. The top and bottom buttons share
  // their x, so a tap that skipped the flip would hit the other one.
  const struct {
    const char* name;
    Rect window;
  } cases[] = {
      {"TopLeft", {20, 20, 200, 80}},
      {"BottomLeft", {20, 620, 200, 80}},
      {"TopRight", {1060, 20, 200, 80}},
  };
  const std::vector<engine::DrawItem> drawn = events.DrawList();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const engine::DrawItem* item = nullptr;
    for (const auto& d : drawn)
      if (d.graphic->gameObject().name() == c.name) item = &d;
    ASSERT_NE(item, nullptr);
    const Rect window = engine::FlipY(item->screenRect, 720);
    EXPECT_FLOAT_EQ(window.x, c.window.x);
    EXPECT_FLOAT_EQ(window.y, c.window.y);
    EXPECT_FLOAT_EQ(window.width, c.window.width);
    EXPECT_FLOAT_EQ(window.height, c.window.height);

    clicks.clear();
    const Vector2 tapInWindow{c.window.x + 30, c.window.y + 15};  // near the top-left corner
    events.Tap(engine::FlipY(tapInWindow, 720));
    EXPECT_EQ(clicks, (std::map<std::string, int>{{c.name, 1}}));
  }

  // Overlay drawing at the same window rectangle covers the widget exactly.
  auto* overlay = GameObject::Create("Overlay")->AddComponent<OverlayBox>();
  overlay->windowRect = cases[0].window;
  frames(1);
  const auto& commands = world().system<engine::GuiSystem>().commands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(engine::FlipY(commands[0].rect, 720), engine::ui::ScreenRectOf(*GameObject::Find("TopLeft")));
}

}  // namespace
