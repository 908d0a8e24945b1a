// Pointer input: which widget the pointer hits, how presses, clicks and drags are routed, and
// how buttons and touch controls answer the pointer.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ui/EventSystem.h"
#include "engine/ui/TouchControls.h"
#include "engine/ui/Widgets.h"
#include "tests/engine/ui/UiTestSupport.h"

namespace {

using engine::GameObject;
using engine::PointerEventData;
using engine::RectTransform;
using engine::Vector2;

/// A drag handle like the HUD editor's: records every event and moves its rectangle by the
/// pointer's movement divided by the canvas scale factor.
class DragProbe : public engine::Component,
                  public engine::IPointerDownHandler,
                  public engine::IPointerUpHandler,
                  public engine::IPointerClickHandler,
                  public engine::IBeginDragHandler,
                  public engine::IDragHandler,
                  public engine::IEndDragHandler {
  HUNT_COMPONENT(DragProbe)

 public:
  std::vector<std::string> events;
  void OnPointerDown(PointerEventData&) override {
    events.push_back("down");
    GetComponent<RectTransform>()->SetAsLastSibling();
  }
  void OnPointerUp(PointerEventData&) override { events.push_back("up"); }
  void OnPointerClick(PointerEventData&) override { events.push_back("click"); }
  void OnBeginDrag(PointerEventData& d) override { events.push_back("begin " + fmt(d.position)); }
  void OnDrag(PointerEventData& d) override {
    events.push_back("drag " + fmt(d.delta));
    auto* rt = GetComponent<RectTransform>();
    rt->anchoredPosition += d.delta / engine::ui::ScaleFactorOf(gameObject());
  }
  void OnEndDrag(PointerEventData&) override { events.push_back("end"); }

 private:
  static std::string fmt(Vector2 v) { return std::to_string(int(v.x)) + "," + std::to_string(int(v.y)); }
};

class EventSystemTest : public hunt::test::UiTest {
 protected:
  engine::EventSystem& events() { return world().system<engine::EventSystem>(); }
  // Screen position of a widget anchored at the canvas centre (scale factor 1).
  static Vector2 at(float x, float y) { return {640 + x, 360 + y}; }
};

TEST_F(EventSystemTest, HitTestPicksTheTopMostVisibleRaycastTarget) {
  GameObject* canvas = makeCanvas();
  GameObject* back = makeWidget("Back", canvas, {0, 0}, {200, 200});
  GameObject* front = makeWidget("Front", canvas, {50, 0}, {200, 200});
  GameObject* child = makeWidget("BackChild", back, {-80, 0}, {20, 20});
  const Vector2 overlap = at(20, 0);

  EXPECT_EQ(events().Raycast(overlap), front);     // later sibling on top
  EXPECT_EQ(events().Raycast(at(-80, 0)), child);  // child over its parent
  EXPECT_EQ(events().Raycast(at(500, 300)), nullptr);

  back->GetComponent<RectTransform>()->SetAsLastSibling();
  EXPECT_EQ(events().Raycast(overlap), back);
  auto all = events().RaycastAll(overlap);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].gameObject, back);
  EXPECT_EQ(all[1].gameObject, front);
  EXPECT_GT(all[0].drawIndex, all[1].drawIndex);

  // What lets the pointer through to the widget beneath.
  back->GetComponent<engine::Image>()->raycastTarget = false;
  EXPECT_EQ(events().Raycast(overlap), front);
  back->GetComponent<engine::Image>()->raycastTarget = true;
  back->AddComponent<engine::CanvasGroup>()->blocksRaycasts = false;
  EXPECT_EQ(events().Raycast(overlap), front);
  EXPECT_EQ(events().Raycast(at(-80, 0)), nullptr);  // the group covers the child too
  front->GetComponent<engine::Image>()->setEnabled(false);
  EXPECT_EQ(events().Raycast(overlap), nullptr);
  front->GetComponent<engine::Image>()->setEnabled(true);
  front->SetActive(false);
  EXPECT_EQ(events().Raycast(overlap), nullptr);
  front->SetActive(true);
  canvas->GetComponent<engine::Canvas>()->setEnabled(false);
  EXPECT_EQ(events().Raycast(overlap), nullptr);
}

TEST_F(EventSystemTest, HigherSortingOrderCanvasIsOnTopWhateverTheCreationOrder) {
  GameObject* popupCanvas = makeCanvas("Popups", 5);
  GameObject* popup = makeWidget("Popup", popupCanvas, {0, 0}, {100, 100});
  GameObject* hud = makeWidget("Hud", makeCanvas("Hud", 0), {0, 0}, {100, 100});
  GameObject* same = makeWidget("Late", makeCanvas("Late", 5), {0, 0}, {100, 100});
  EXPECT_EQ(events().Raycast(at(0, 0)), same);  // equal orders: created later is on top
  same->SetActive(false);
  EXPECT_EQ(events().Raycast(at(0, 0)), popup);
  popupCanvas->GetComponent<engine::Canvas>()->sortingOrder = -1;
  EXPECT_EQ(events().Raycast(at(0, 0)), hud);
}

TEST_F(EventSystemTest, DragSequenceOnADraggableWidget) {
  GameObject* canvas = makeCanvas();
  canvas->GetComponent<engine::Canvas>()->setScaleFactor(2);  // canvas 640 x 360 units
  GameObject* copy = makeWidget("Copy", canvas, {0, 0}, {50, 50});
  GameObject* other = makeWidget("Other", canvas, {20, 0}, {50, 50});  // over the copy's right half
  auto* handle = copy->AddComponent<DragProbe>();
  // The picture that is hit is a child of the handle: events go up to the handle.
  GameObject* picture = makeWidget("Picture", copy, {0, 0}, {40, 40});
  ASSERT_EQ(events().Raycast({610, 360}), picture);
  ASSERT_EQ(events().Raycast({650, 360}), other);

  events().PointerDown({610, 360});
  EXPECT_EQ(events().Raycast({650, 360}), picture);  // brought to the front over "Other"
  events().PointerMove({613, 360});                  // under the threshold: no drag yet
  events().PointerMove({620, 360});
  events().PointerMove({640, 380});
  events().PointerUp({650, 380});
  EXPECT_EQ(handle->events,
            (std::vector<std::string>{"down", "begin 620,360", "drag 7,0", "drag 20,20", "drag 10,0", "up", "end"}));
  auto* rt = copy->GetComponent<RectTransform>();
  EXPECT_FLOAT_EQ(rt->anchoredPosition.x, 37 / 2.0f);
  EXPECT_FLOAT_EQ(rt->anchoredPosition.y, 10);
  EXPECT_FALSE(events().isPointerDown());

  handle->events.clear();
  events().Tap(engine::FlipY(Vector2{680, 340}, 720));  // y-down window point of the moved copy
  EXPECT_EQ(handle->events, (std::vector<std::string>{"down", "up", "click"}));
}

TEST_F(EventSystemTest, TappingAButtonPressesItUnlessADragOrALockedGroupIntervenes) {
  GameObject* canvas = makeCanvas();
  GameObject* panel = makeWidget("Panel", canvas, {0, 0}, {400, 400}, false);
  GameObject* go = makeWidget("Revive", panel, {0, 0}, {120, 60});
  auto* button = go->AddComponent<engine::Button>();
  int clicks = 0;
  button->onClick.AddListener([&] { ++clicks; });

  events().Tap(at(10, 10));
  EXPECT_EQ(clicks, 1);
  events().Tap(at(200, 200));  // beside the button
  EXPECT_EQ(clicks, 1);

  events().PointerDown(at(0, 0));  // pressed, then slid off the button
  events().PointerUp(at(100, 0));
  EXPECT_EQ(clicks, 1);

  auto* scroller = panel->AddComponent<DragProbe>();  // a drag handler above the button
  events().PointerDown(at(0, 0));
  events().PointerMove(at(30, 0));
  events().PointerUp(at(0, 0));  // dragged back: the drag cancels the click
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(scroller->events.back(), "end");

  panel->AddComponent<engine::CanvasGroup>()->interactable = false;
  events().Tap(at(0, 0));
  EXPECT_EQ(clicks, 1);
}

TEST_F(EventSystemTest, PointersDriveTheTouchControls) {
  GameObject* canvas = makeCanvas();
  GameObject* stickGo = makeWidget("Stick", canvas, {-400, -200}, {200, 200});
  auto* stick = stickGo->AddComponent<engine::Joystick>();
  GameObject* fireGo = makeWidget("Fire", canvas, {400, -200}, {100, 100});
  auto* fire = fireGo->AddComponent<engine::TouchButton>();
  GameObject* padGo = makeWidget("Look", canvas, {300, 100}, {400, 300});
  auto* pad = padGo->AddComponent<engine::TouchPad>();

  // Two fingers at once: the stick (pointer 0) and the fire button (pointer 1).
  events().PointerDown(at(-350, -200), 0);
  EXPECT_NEAR(stick->axis().x, 0.5f, 1e-5f);
  events().PointerMove(at(-400, -500), 0);  // far below: clamped to the rim
  EXPECT_NEAR(stick->axis().y, -1.0f, 1e-5f);
  events().PointerDown(at(400, -200), 1);
  EXPECT_TRUE(fire->pressed());
  frames(1);
  EXPECT_TRUE(fire->pressedThisFrame());
  events().PointerUp(at(400, -200), 1);
  events().PointerUp(at(-400, -500), 0);
  EXPECT_FALSE(fire->pressed());
  EXPECT_EQ(stick->axis(), (Vector2{0, 0}));

  events().PointerDown(at(300, 100), 2);
  events().PointerMove(at(310, 100), 2);
  events().PointerMove(at(315, 98), 2);
  frames(1);
  EXPECT_EQ(pad->delta(), (Vector2{15, -2}));
  events().PointerUp(at(315, 98), 2);
  frames(1);
  EXPECT_EQ(pad->delta(), (Vector2{0, 0}));
}

TEST_F(EventSystemTest, SliderFollowsThePointerAcrossItsRectangle) {
  GameObject* go = makeWidget("Size", makeCanvas(), {0, 0}, {200, 20});
  auto* slider = go->AddComponent<engine::Slider>();
  slider->setMinValue(0.5f);
  slider->setMaxValue(1.5f);
  events().PointerDown(at(-50, 0));
  EXPECT_FLOAT_EQ(slider->value(), 0.75f);
  events().PointerMove(at(500, 0));
  events().PointerUp(at(500, 0));
  EXPECT_FLOAT_EQ(slider->value(), 1.5f);
}

}  // namespace
