// Touch controls: joystick clamping, per-frame button flags and pad deltas as Update sees
// them, refusal and release when hidden, and tinting through the sprite animators.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/ui/TouchControls.h"
#include "tests/engine/ui/UiTestSupport.h"

namespace {

using engine::GameObject;
using engine::Joystick;
using engine::TouchButton;
using engine::TouchPad;
using engine::Vector2;

/// Records what the controls show to Update, frame by frame.
class ControlProbe : public engine::Component {
  HUNT_COMPONENT(ControlProbe)

 public:
  // Either reference may be left unset, and its part of the record then stays false or zero.
  engine::Ref<TouchButton> button;
  engine::Ref<TouchPad> pad;
  // One frame's reading: the held state, the two one-frame flags and the pad movement.
  struct Seen {
    bool pressed, down, up;
    Vector2 delta;
  };
  std::vector<Seen> frames;
  // Adds one entry per Update, so the index in frames is the number of frames since the probe
  // began running.
  void Update() override {
    Seen s{};
    // This assigns the whole record, including an empty delta, so the pad must be read after it.
    if (button) s = {button->pressed(), button->pressedThisFrame(), button->releasedThisFrame(), {}};
    if (pad) s.delta = pad->delta();
    frames.push_back(s);
  }
};

class TouchControlsTest : public hunt::test::UiTest {
 protected:
  // Creates the probe on first use, so a test must call this before the first frame it wants
  // recorded.
  ControlProbe* probe() {
    if (!probe_) probe_ = GameObject::Create("Probe")->AddComponent<ControlProbe>();
    return probe_;
  }
  ControlProbe* probe_ = nullptr;
};

// The axis passed in (x, y) and the axis expected back (ex, ey).
struct AxisCase {
  float x, y, ex, ey;
};

// Each component is limited to -1..1 before the length is limited to 1, so the order of the two
// steps shows in the result. (-3, 4) first becomes (-1, 1) and then (-d, d), where scaling by
// length alone would give (-0.6, 0.8). A NaN component counts as 0 and leaves the other as it was.
TEST_F(TouchControlsTest, JoystickAxisIsClampedToTheUnitCircle) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float d = std::sqrt(0.5f);
  const AxisCase cases[] = {
      {0.5f, -0.25f, 0.5f, -0.25f}, {2, 0, 1, 0},   {0, -7, 0, -1},       {1, 1, d, d},
      {0.9f, 0.9f, d, d},           {-3, 4, -d, d}, {nan, 0.5f, 0, 0.5f}, {0, 0, 0, 0},
  };
  auto* stick = makeWidget("Stick", makeCanvas(), {}, {200, 200})->AddComponent<Joystick>();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
    EXPECT_TRUE(stick->SetAxis(c.x, c.y));
    EXPECT_NEAR(stick->axis().x, c.ex, 1e-5f);
    EXPECT_NEAR(stick->axis().y, c.ey, 1e-5f);
    EXPECT_LE(stick->axis().magnitude(), 1.0f + 1e-5f);
  }
  // The last case set the axis to (0, 0), which counts as letting go, so this check depends on the
  // order of the cases.
  EXPECT_FALSE(stick->isHeld());
}

TEST_F(TouchControlsTest, JoystickHoldsUntilReleasedAndLetsGoWhenHidden) {
  GameObject* go = makeWidget("Stick", makeCanvas(), {}, {200, 200});
  auto* stick = go->AddComponent<Joystick>();
  std::vector<Vector2> changes;
  stick->onValueChanged.AddListener([&](Vector2 v) { changes.push_back(v); });
  stick->SetAxis(0, 1);
  frames(10);
  EXPECT_EQ(stick->axis(), (Vector2{0, 1}));
  EXPECT_TRUE(stick->isHeld());
  // Hiding the stick resets it at once, so a finger that was on it cannot leave the player moving.
  go->SetActive(false);
  EXPECT_EQ(stick->axis(), (Vector2{0, 0}));
  EXPECT_FALSE(stick->SetAxis(1, 0));  // hidden: refused
  go->SetActive(true);
  EXPECT_EQ(stick->axis(), (Vector2{0, 0}));
  // Only the push and the reset on hiding are reported. The refused call and showing the stick
  // again add nothing.
  EXPECT_EQ(changes, (std::vector<Vector2>{{0, 1}, {0, 0}}));
}

// Press and Release change the held state at once, but the one-frame flags wait for the next frame
// so that Update can see them.
TEST_F(TouchControlsTest, ButtonFlagsLastExactlyOneFrameAsUpdateSeesThem) {
  auto* button = makeWidget("Fire", makeCanvas(), {}, {80, 80})->AddComponent<TouchButton>();
  probe()->button = button;
  frames(1);                       // 0: idle
  EXPECT_TRUE(button->Press());    // pressed between frames
  EXPECT_TRUE(button->pressed());  // the held state changes at once
  EXPECT_FALSE(button->Press());   // already down
  frames(3);                       // 1: down this frame; 2, 3: held
  EXPECT_TRUE(button->Release());
  frames(2);        // 4: released this frame; 5: idle
  button->Press();  // a tap between two frames
  // The release comes before any Update, so the next frame reads pressed as false with both flags
  // set. Code that polls only pressed() would miss this tap.
  button->Release();
  frames(2);  // 6: down and up in one frame; 7: idle

  struct Want {
    bool pressed, down, up;
  };
  // Indexed by the frame numbers in the comments above.
  const Want want[] = {{false, false, false}, {true, true, false},   {true, false, false}, {true, false, false},
                       {false, false, true},  {false, false, false}, {false, true, true},  {false, false, false}};
  // 1 + 3 + 2 + 2 = 8 frames. A mismatch stops the test here, before the loop could index past the
  // end.
  ASSERT_EQ(probe()->frames.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(probe()->frames[i].pressed, want[i].pressed);
    EXPECT_EQ(probe()->frames[i].down, want[i].down);
    EXPECT_EQ(probe()->frames[i].up, want[i].up);
  }
}

TEST_F(TouchControlsTest, ButtonDisabledWhileHeldIsReleasedAndRefusesPresses) {
  GameObject* go = makeWidget("Jump", makeCanvas(), {}, {80, 80});
  auto* button = go->AddComponent<TouchButton>();
  int ups = 0;
  button->onUp.AddListener([&] { ++ups; });
  button->Press();
  frames(1);
  // The press flag has to be showing first, or the check that disabling clears it would prove
  // nothing.
  ASSERT_TRUE(button->pressedThisFrame());
  button->setEnabled(false);
  EXPECT_FALSE(button->pressed());
  EXPECT_FALSE(button->pressedThisFrame());
  // Disabling counts as a release, so onUp listeners run once and are not left waiting.
  EXPECT_EQ(ups, 1);
  EXPECT_FALSE(button->Press());
  button->setEnabled(true);
  // Enabling the button again must not bring back the old press, either at once or a frame later.
  frames(1);
  EXPECT_FALSE(button->pressed());
  EXPECT_FALSE(button->pressedThisFrame());
}

// Drags between two frames are added up, (3, 4) + (1, 1) = (4, 5), and shown for one frame. A
// frame without drags reads zero, so the value is movement per frame and not a position.
TEST_F(TouchControlsTest, PadDeltaSumsOneFrameOfDragsThenResets) {
  auto* pad = makeWidget("Look", makeCanvas(), {}, {600, 720})->AddComponent<TouchPad>();
  probe()->pad = pad;
  EXPECT_TRUE(pad->AddDelta(3, 4));
  EXPECT_TRUE(pad->AddDelta(1, 1));
  frames(2);
  pad->AddDelta(-2, 0);
  frames(1);
  ASSERT_EQ(probe()->frames.size(), 3u);
  EXPECT_EQ(probe()->frames[0].delta, (Vector2{4, 5}));
  EXPECT_EQ(probe()->frames[1].delta, (Vector2{0, 0}));
  EXPECT_EQ(probe()->frames[2].delta, (Vector2{-2, 0}));

  pad->AddDelta(9, 9);
  pad->gameObject().SetActive(false);  // hiding drops the pending drag
  pad->gameObject().SetActive(true);
  frames(1);
  EXPECT_EQ(pad->delta(), (Vector2{0, 0}));
}

TEST_F(TouchControlsTest, SpriteAnimatorTakesAColourAndTintsItsPicture) {
  GameObject* go = makeWidget("JoystickBase", makeCanvas(), {}, {100, 100});
  auto* anim = go->AddComponent<engine::JoystickSpriteAnimator>();
  anim->setColor({1, 1, 1, 0.4f});
  EXPECT_FLOAT_EQ(anim->color().a, 0.4f);
  // The animator passes its colour on to the Image on the same object, alpha included.
  EXPECT_FLOAT_EQ(go->GetComponent<engine::Image>()->color.a, 0.4f);

  std::string error;
  // The bound method takes the four colour channels as separate numbers, and the "alpha" field
  // then reads the last of them.
  ASSERT_TRUE(anim->typeInfo().findMethod("SetColor")->call(*anim, {1, 0.5f, 0.5f, 1}, &error)) << error;
  EXPECT_EQ(anim->color(), (engine::Color{1, 0.5f, 0.5f, 1}));
  EXPECT_FLOAT_EQ(anim->typeInfo().findField("alpha")->get(*anim).asFloat(), 1.0f);
}

}  // namespace
