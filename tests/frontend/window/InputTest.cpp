// A person's input turned into the game's: keys to the joystick and the bound buttons, the
// mouse and fingers to pointer events (window y down to screen y up), drags to the look pad,
// dropdown lists, typing into a field, the wheel. Events are built by hand; no window is needed.

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include "engine/ui/Canvas.h"
#include "engine/ui/Graphics.h"
#include "engine/ui/RectTransform.h"
#include "engine/ui/TouchControls.h"
#include "engine/ui/Widgets.h"
#include "frontend/window/InputMapper.h"
#include "tests/support/WorldFixture.h"

namespace {

using engine::GameObject;
using engine::Vector2;
using frontend::InputMapper;
using frontend::KeyBinding;

SDL_Event key(bool down, SDL_Keycode k, bool repeat = false) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.keysym.sym = k;
  e.key.repeat = repeat ? 1 : 0;
  return e;
}

SDL_Event mouse(Uint32 type, int x, int y, Uint8 button = SDL_BUTTON_LEFT, int dx = 0, int dy = 0) {
  SDL_Event e{};
  e.type = type;
  if (type == SDL_MOUSEMOTION) {
    e.motion.x = x;
    e.motion.y = y;
    e.motion.xrel = dx;
    e.motion.yrel = dy;
  } else {
    e.button.x = x;
    e.button.y = y;
    e.button.button = button;
  }
  return e;
}

class InputTest : public hunt::test::WorldTest {
 protected:
  InputTest() : input(world()) {
    world().application().screenWidth = 800;
    world().application().screenHeight = 600;
    canvas = GameObject::Create("HUD");
    canvas->AddComponent<engine::RectTransform>();
    canvas->AddComponent<engine::Canvas>();
    std::vector<KeyBinding> b;
    std::string error;
    EXPECT_TRUE(frontend::ParseBindings(R"({"bindings": [
      {"key": "Space", "widgets": ["jump"]},
      {"key": "N", "widgets": ["goggle"]},
      {"key": "Mouse Left", "widgets": ["fire"]}]})",
                                        b, &error))
        << error;
    input.SetBindings(b);
  }
  // A widget with an image, its lower-left corner at (x, y) in screen pixels (y up).
  GameObject* widget(const std::string& name, float x, float y, float w, float h, GameObject* parent = nullptr) {
    auto* g = GameObject::Create(name, parent ? parent : canvas);
    auto* rt = g->AddComponent<engine::RectTransform>();
    rt->anchorMin = rt->anchorMax = {0, 0};
    rt->pivot = {0, 0};
    rt->anchoredPosition = {x, y};
    rt->sizeDelta = {w, h};
    g->AddComponent<engine::Image>();
    return g;
  }
  void send(const SDL_Event& e) { input.Handle(e); }
  // A click at window coordinates (y down).
  void click(int x, int y) {
    send(mouse(SDL_MOUSEBUTTONDOWN, x, y));
    send(mouse(SDL_MOUSEBUTTONUP, x, y));
  }

  InputMapper input;
  GameObject* canvas;
};

TEST_F(InputTest, MovementKeysDriveTheJoystick) {
  auto* stick = widget("Move", 0, 0, 200, 200)->AddComponent<engine::Joystick>();
  struct Step {
    SDL_Event e;
    Vector2 axis;
  };
  const float d = std::sqrt(0.5f);
  const Step steps[] = {
      {key(true, SDLK_w), {0, 1}},     {key(true, SDLK_d), {d, d}},
      {key(true, SDLK_LEFT), {0, 1}},  // left and right cancel
      {key(false, SDLK_d), {-1, 1}},   {key(false, SDLK_w), {-1, 0}},
      {key(false, SDLK_LEFT), {0, 0}}, {key(true, SDLK_DOWN), {0, -1}},
      {key(false, SDLK_DOWN), {0, 0}},
  };
  for (const Step& s : steps) {
    send(s.e);
    const Vector2 expect = s.axis.magnitude() > 1 ? s.axis.normalized() : s.axis;
    EXPECT_NEAR(stick->axis().x, expect.x, 1e-4f);
    EXPECT_NEAR(stick->axis().y, expect.y, 1e-4f);
  }
  // Keys leave a joystick that a pointer moves alone.
  stick->SetAxis(0.3f, 0.3f);
  send(key(true, SDLK_c));
  EXPECT_NEAR(stick->axis().x, 0.3f, 1e-4f);
}

TEST_F(InputTest, BoundKeysPressTheVisibleWidgetNamedByTheirWords) {
  auto* jumpObj = widget("JumpButton", 600, 0, 80, 80);
  auto* jump = jumpObj->AddComponent<engine::TouchButton>();
  auto* goggles = widget("buttonGoggles", 600, 100, 80, 40)->AddComponent<engine::Button>();
  int clicks = 0;
  goggles->onClick.AddListener([&] { ++clicks; });

  send(key(true, SDLK_SPACE));
  EXPECT_TRUE(jump->pressed());
  send(key(true, SDLK_SPACE, /*repeat=*/true));
  send(key(false, SDLK_SPACE));
  EXPECT_FALSE(jump->pressed());
  frames(1);
  EXPECT_TRUE(jump->pressedThisFrame());
  EXPECT_TRUE(jump->releasedThisFrame());

  send(key(true, SDLK_n));
  send(key(true, SDLK_n, true));  // a held key clicks once
  EXPECT_EQ(clicks, 1);

  goggles->interactable = false;
  send(key(true, SDLK_n));
  EXPECT_EQ(clicks, 1);
  goggles->interactable = true;
  jumpObj->SetActive(false);  // hidden controls are not pressed
  send(key(true, SDLK_SPACE));
  EXPECT_FALSE(jump->pressed());

  // Hints name the key on the widget it presses now.
  const frontend::UiState s = input.uiState(true);
  ASSERT_EQ(s.keyHints.size(), 1u);
  EXPECT_EQ(s.keyHints.begin()->second, "N");
}

TEST_F(InputTest, BindingsFileErrorsAreReported) {
  struct Case {
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {"[]", "expected an object with a \"bindings\" array"},
      {R"({"bindings": [{"key": "NoSuchKey", "widgets": ["a"]}]})", "binding 0: unknown key 'NoSuchKey'"},
      {R"({"bindings": [{"key": "F", "widgets": []}]})", "binding 0: \"widgets\" must be a list of words"},
      {R"({"bindings": [{"key": "F", "widgets": ["x"]}, {"widgets": ["y"]}]})",
       "binding 1: \"key\" must be a key name"},
  };
  for (const Case& c : cases) {
    std::vector<KeyBinding> out{KeyBinding{}};
    std::string error;
    EXPECT_FALSE(frontend::ParseBindings(c.json, out, &error));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(out.size(), 1u) << "nothing is changed on an error";
  }
}

TEST_F(InputTest, ClicksReachWidgetsWithTheWindowsYFlipped) {
  // Near the top of the screen in the game's y-up pixels: near the top of the window too.
  auto* b = widget("Settings", 700, 540, 80, 40)->AddComponent<engine::Button>();
  int clicks = 0;
  b->onClick.AddListener([&] { ++clicks; });
  click(740, 40);  // window y 40 = screen y 560, inside 540..580
  EXPECT_EQ(clicks, 1);
  click(740, 560);  // the mirrored point misses
  EXPECT_EQ(clicks, 1);
  // With a HiDPI window, SDL's window coordinates are half the drawable pixels.
  input.SetPixelScale(2, 2);
  click(370, 20);
  EXPECT_EQ(clicks, 2);
}

TEST_F(InputTest, DragsOffTheWidgetsAndTheCapturedMouseTurnTheLookPad) {
  auto* padObj = widget("LookPad", 400, 0, 400, 600);
  padObj->GetComponent<engine::Image>()->raycastTarget = false;  // not hit: drags come from "no widget"
  auto* pad = padObj->AddComponent<engine::TouchPad>();
  auto* fire = widget("FireButton", 700, 0, 100, 100)->AddComponent<engine::TouchButton>();

  send(mouse(SDL_MOUSEBUTTONDOWN, 100, 300));
  send(mouse(SDL_MOUSEMOTION, 130, 290, 0, 30, -10));
  send(mouse(SDL_MOUSEBUTTONUP, 130, 290));
  send(mouse(SDL_MOUSEMOTION, 160, 290, 0, 30, 0));  // not held: nothing
  frames(1);
  EXPECT_NEAR(pad->delta().x, 30, 1e-4f);
  EXPECT_NEAR(pad->delta().y, 10, 1e-4f);  // up the window is up the screen

  send(mouse(SDL_MOUSEBUTTONDOWN, 0, 0, SDL_BUTTON_RIGHT));  // capture
  EXPECT_TRUE(input.mouseCaptured());
  send(mouse(SDL_MOUSEMOTION, 0, 0, 0, -5, 5));
  send(mouse(SDL_MOUSEBUTTONDOWN, 0, 0));  // the left button is "Mouse Left": fire
  EXPECT_TRUE(fire->pressed());
  send(mouse(SDL_MOUSEBUTTONUP, 0, 0));
  EXPECT_FALSE(fire->pressed());
  frames(1);
  EXPECT_NEAR(pad->delta().x, -5, 1e-4f);
  EXPECT_NEAR(pad->delta().y, -5, 1e-4f);
  input.ReleaseAll();
  EXPECT_FALSE(input.mouseCaptured());
}

TEST_F(InputTest, TheOptionListOfADropdownTakesTheClick) {
  auto* d = widget("Quality", 100, 300, 200, 30)->AddComponent<engine::Dropdown>();
  d->AddOptions({"Low", "Medium", "High"});
  auto* behind = widget("Behind", 100, 200, 200, 100)->AddComponent<engine::Button>();
  int clicks = 0;
  behind->onClick.AddListener([&] { ++clicks; });
  click(150, 285);  // on the dropdown: opens
  ASSERT_TRUE(d->isExpanded());
  click(150, 345);  // the second row below it (window y 330..360), over the button behind
  EXPECT_EQ(d->value(), 1);
  EXPECT_FALSE(d->isExpanded());
  EXPECT_EQ(clicks, 0);
  click(150, 285);
  click(700, 100);  // elsewhere: closes, and goes no further
  EXPECT_FALSE(d->isExpanded());
  EXPECT_EQ(d->value(), 1);
}

TEST_F(InputTest, AClickedFieldTakesTheTyping) {
  auto* f = widget("Name", 100, 100, 200, 40)->AddComponent<engine::InputField>();
  f->setCharacterLimit(5);
  std::string submitted;
  f->onSubmit.AddListener([&](std::string s) { submitted = s; });
  auto* stick = widget("Move", 500, 0, 100, 100)->AddComponent<engine::Joystick>();
  click(150, 480);
  ASSERT_EQ(input.focused(), f);
  SDL_Event t{};
  t.type = SDL_TEXTINPUT;
  std::snprintf(t.text.text, sizeof t.text.text, "%s", "wé");
  send(t);
  send(key(true, SDLK_w));  // typing, not walking
  EXPECT_EQ(stick->axis().y, 0);
  std::snprintf(t.text.text, sizeof t.text.text, "%s", "abcd");
  send(t);
  EXPECT_EQ(f->text(), "wéabc");  // five characters
  send(key(true, SDLK_BACKSPACE));
  send(key(true, SDLK_BACKSPACE));
  send(key(true, SDLK_BACKSPACE));
  send(key(true, SDLK_BACKSPACE));
  EXPECT_EQ(f->text(), "w");  // the two bytes of é go together
  send(key(true, SDLK_RETURN));
  EXPECT_EQ(submitted, "w");
  EXPECT_EQ(input.focused(), nullptr);
}

TEST_F(InputTest, FingersArePointersOfTheirOwn) {
  auto* a = widget("A", 0, 0, 100, 100)->AddComponent<engine::TouchButton>();
  auto* b = widget("B", 700, 0, 100, 100)->AddComponent<engine::TouchButton>();
  const auto finger = [](Uint32 type, SDL_FingerID id, float x, float y) {
    SDL_Event e{};
    e.type = type;
    e.tfinger.fingerId = id;
    e.tfinger.x = x;
    e.tfinger.y = y;
    return e;
  };
  send(finger(SDL_FINGERDOWN, 11, 0.05f, 0.95f));
  send(finger(SDL_FINGERDOWN, 12, 0.95f, 0.95f));
  EXPECT_TRUE(a->pressed());
  EXPECT_TRUE(b->pressed());
  send(finger(SDL_FINGERUP, 11, 0.05f, 0.95f));
  EXPECT_FALSE(a->pressed());
  EXPECT_TRUE(b->pressed());
  // Mouse events SDL makes up from touches are ignored.
  SDL_Event fake = mouse(SDL_MOUSEBUTTONUP, 760, 570);
  fake.button.which = SDL_TOUCH_MOUSEID;
  send(fake);
  EXPECT_TRUE(b->pressed());
  send(finger(SDL_FINGERUP, 12, 0.95f, 0.95f));
  EXPECT_FALSE(b->pressed());
}

TEST_F(InputTest, TheWheelScrollsTheViewUnderThePointer) {
  auto* view = widget("View", 100, 100, 200, 100);
  auto* sr = view->AddComponent<engine::ScrollRect>();
  auto* content = GameObject::Create("Content", view);
  auto* cr = content->AddComponent<engine::RectTransform>();
  cr->anchorMin = {0, 1};
  cr->anchorMax = {1, 1};
  cr->pivot = {0.5f, 1};
  cr->sizeDelta = {0, 500};  // 400 more than the view shows
  sr->content = cr;
  send(mouse(SDL_MOUSEMOTION, 150, 450));  // over the view (screen y 150)
  SDL_Event w{};
  w.type = SDL_MOUSEWHEEL;
  w.wheel.y = -1;  // towards the bottom
  send(w);
  EXPECT_NEAR(sr->verticalNormalizedPosition(), 0.9f, 1e-4f);
  EXPECT_NEAR(cr->anchoredPosition.y, 40, 1e-3f);
  for (int i = 0; i < 20; ++i) send(w);
  EXPECT_EQ(sr->verticalNormalizedPosition(), 0);
  EXPECT_NEAR(cr->anchoredPosition.y, 400, 1e-3f);
}

}  // namespace
