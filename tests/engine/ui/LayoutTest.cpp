// Widget rectangles from anchors, pivots, scales and canvas scale factors; sibling order.

#include <gtest/gtest.h>

#include "tests/engine/ui/UiTestSupport.h"

namespace {

using engine::GameObject;
using engine::Rect;
using engine::RectTransform;
using engine::Vector2;

// Compares with a small tolerance, since anchors and scales go through float arithmetic.
void ExpectRect(Rect actual, Rect expected) {
  EXPECT_NEAR(actual.x, expected.x, 1e-3f);
  EXPECT_NEAR(actual.y, expected.y, 1e-3f);
  EXPECT_NEAR(actual.width, expected.width, 1e-3f);
  EXPECT_NEAR(actual.height, expected.height, 1e-3f);
}

class LayoutTest : public hunt::test::UiTest {};

// One widget setup and the rectangle it should cover on the 1280 x 720 screen, y-up from the
// bottom-left.
struct AnchorCase {
  const char* name;
  Vector2 anchorMin, anchorMax, pivot, pos, size;
  Rect screen;
};

// The size is added to the span between the anchors, and the pivot point sits at the anchor plus
// the position. For "centre", x is 640 + 100 - 0.5 * 200 = 640. For "stretched with margins", the
// width is 1280 - 40 = 1240, leaving 20 on either side.
TEST_F(LayoutTest, AnchorsPivotAndPositionPlaceTheWidgetOnTheScreen) {
  const AnchorCase cases[] = {
      {"centre", {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}, {100, 50}, {200, 100}, {640, 360, 200, 100}},
      {"bottom-left corner", {0, 0}, {0, 0}, {0, 0}, {10, 20}, {50, 60}, {10, 20, 50, 60}},
      {"stretched with margins", {0, 0}, {1, 1}, {0.5f, 0.5f}, {0, 0}, {-40, -20}, {20, 10, 1240, 700}},
      {"top-right corner", {1, 1}, {1, 1}, {1, 1}, {-10, -10}, {100, 50}, {1170, 660, 100, 50}},
      {"bottom strip", {0, 0}, {1, 0}, {0.5f, 0}, {0, 5}, {0, 80}, {0, 5, 1280, 80}},
  };
  GameObject* canvas = makeCanvas();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* rt = makeWidget(c.name, canvas, c.pos, c.size)->GetComponent<RectTransform>();
    // The anchors and pivot are changed after the widget is made, and screenRect() must reflect
    // these later values.
    rt->anchorMin = c.anchorMin;
    rt->anchorMax = c.anchorMax;
    rt->pivot = c.pivot;
    ExpectRect(rt->screenRect(), c.screen);
  }
}

TEST_F(LayoutTest, ParentScaleScalesChildrenAboutThePivot) {
  GameObject* canvas = makeCanvas();
  GameObject* parent = makeWidget("Parent", canvas, {0, 0}, {400, 200});
  parent->GetComponent<RectTransform>()->setLocalScale({2, 2, 1});
  GameObject* child = makeWidget("Child", parent, {10, 10}, {20, 20});
  auto* rt = child->GetComponent<RectTransform>();
  // With anchors and pivot at the parent's bottom-left corner, the child's position is an offset
  // from that corner.
  rt->anchorMin = rt->anchorMax = rt->pivot = {0, 0};

  // The 400 x 200 parent doubles about its centre at (640, 360), so its left edge is 640 - 400 =
  // 240 and its bottom 360 - 200 = 160.
  ExpectRect(parent->GetComponent<RectTransform>()->screenRect(), {240, 160, 800, 400});
  // The parent's scale applies to the child's offset as well as its size: 240 + 10 * 2 = 260, and
  // 20 * 2 = 40.
  ExpectRect(rt->screenRect(), {260, 180, 40, 40});
  ExpectRect(rt->rect(), {0, 0, 20, 20});  // own space: unscaled, relative to the pivot
}

TEST_F(LayoutTest, ScaleFactorTurnsCanvasUnitsIntoPixels) {
  GameObject* canvas = makeCanvas();
  canvas->GetComponent<engine::Canvas>()->setScaleFactor(2);
  auto* rt = makeWidget("W", canvas, {100, 50}, {200, 100})->GetComponent<RectTransform>();
  // At factor 2 the canvas is 640 x 360 units with its centre at (320, 180), so x is 320 + 100 -
  // 100 = 320. The screen rectangle is this one times 2.
  ExpectRect(rt->canvasRect(), {320, 180, 200, 100});
  ExpectRect(rt->screenRect(), {640, 360, 400, 200});

  // A scaler matching a 640 x 360 reference by width gives the same factor.
  canvas->GetComponent<engine::Canvas>()->setScaleFactor(1);
  // The canvas's own factor was just put back to 1, so the 2 read below can only come from the
  // scaler: 1280 / 640.
  auto* scaler = canvas->AddComponent<engine::CanvasScaler>();
  scaler->uiScaleMode = engine::ScaleMode::ScaleWithScreenSize;
  scaler->referenceResolution = {640, 360};
  EXPECT_FLOAT_EQ(canvas->GetComponent<engine::Canvas>()->scaleFactor(), 2.0f);
  ExpectRect(rt->screenRect(), {640, 360, 400, 200});
  // Matching by height against a taller reference.
  scaler->referenceResolution = {1280, 1440};
  // A match value of 1 uses height alone: 720 / 1440 = 0.5. Matching by width would have given 1.
  scaler->matchWidthOrHeight = 1;
  EXPECT_FLOAT_EQ(canvas->GetComponent<engine::Canvas>()->scaleFactor(), 0.5f);
}

TEST_F(LayoutTest, FlipYConvertsBetweenYUpAndYDown) {
  const Rect up{10, 20, 50, 60};
  // A rectangle's origin moves to its opposite edge, so its height counts too: 720 - 20 - 60 =
  // 640. Flipping again restores the original.
  const Rect down = engine::FlipY(up, 720);
  ExpectRect(down, {10, 640, 50, 60});
  ExpectRect(engine::FlipY(down, 720), up);
  EXPECT_EQ(engine::FlipY(Vector2{5, 700}, 720), (Vector2{5, 20}));
}

// setCanvasPivot takes a point in canvas units and works back to the anchored position, dividing
// by the parent's scale on each axis.
TEST_F(LayoutTest, SetCanvasPivotMovesTheAnchoredPositionUnderAScaledParent) {
  GameObject* canvas = makeCanvas();
  GameObject* parent = makeWidget("Parent", canvas, {30, -20}, {400, 200});
  parent->GetComponent<RectTransform>()->setLocalScale({2, 0.5f, 1});
  auto* rt = makeWidget("Child", parent, {0, 0}, {20, 20})->GetComponent<RectTransform>();
  rt->setCanvasPivot({100, 100});
  EXPECT_NEAR(rt->canvasPivot().x, 100, 1e-3f);
  EXPECT_NEAR(rt->canvasPivot().y, 100, 1e-3f);
  // The child is anchored at the parent's centre, (640 + 30, 360 - 20) = (670, 340). That gives
  // -570 / 2 = -285 across and -240 / 0.5 = -480 up.
  EXPECT_NEAR(rt->anchoredPosition.x, (100 - 670) / 2.0f, 1e-3f);
  EXPECT_NEAR(rt->anchoredPosition.y, (100 - 340) / 0.5f, 1e-3f);
}

TEST_F(LayoutTest, BringToFrontMakesTheWidgetTheLastSibling) {
  GameObject* canvas = makeCanvas();
  GameObject* a = makeWidget("A", canvas, {}, {10, 10});
  GameObject* b = makeWidget("B", canvas, {}, {10, 10});
  GameObject* c = makeWidget("C", canvas, {}, {10, 10});
  // Moving A to the end shifts the others down one place, so A, B, C becomes B, C, A. Later
  // siblings are drawn on top.
  a->GetComponent<RectTransform>()->SetAsLastSibling();
  const auto& kids = canvas->transform().children();
  ASSERT_EQ(kids.size(), 3u);
  EXPECT_EQ(&kids[0]->gameObject(), b);
  EXPECT_EQ(&kids[1]->gameObject(), c);
  EXPECT_EQ(&kids[2]->gameObject(), a);
  EXPECT_EQ(a->GetComponent<RectTransform>()->siblingIndex(), 2);
  EXPECT_EQ(b->GetComponent<RectTransform>()->siblingIndex(), 0);
  // Already last: stays last.
  a->GetComponent<RectTransform>()->SetAsLastSibling();
  EXPECT_EQ(a->GetComponent<RectTransform>()->siblingIndex(), 2);
}

// Binding exposes the live values by name, and a bound method called with plain arguments changes
// the same widget.
TEST_F(LayoutTest, BoundFieldsShowPositionAndScale) {
  GameObject* canvas = makeCanvas();
  auto* rt = makeWidget("W", canvas, {12, -7}, {10, 10})->GetComponent<RectTransform>();
  rt->setLocalScale({1.5f, 1.5f, 1.5f});
  const engine::TypeInfo& type = rt->typeInfo();
  auto pos = type.findField("anchoredPosition")->get(*rt);
  EXPECT_EQ(pos.get<engine::Vector2>(), (engine::Vector2{12, -7}));
  auto scale = type.findField("localScale")->get(*rt);
  EXPECT_EQ(scale.get<engine::Vector3>(), (engine::Vector3{1.5f, 1.5f, 1.5f}));
  std::string error;
  // The two floats become the x and y of the position. The error text is printed only if the call
  // fails.
  ASSERT_TRUE(type.findMethod("SetAnchoredPosition")->call(*rt, {1.0f, 2.0f}, &error)) << error;
  EXPECT_EQ(rt->anchoredPosition, (Vector2{1, 2}));
}

}  // namespace
