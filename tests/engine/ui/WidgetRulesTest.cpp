// Rules of the widgets: when a button fires, how sliders, dropdowns and input fields clamp and
// notify, fill clamping, canvas-group alpha and visibility.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/ui/Widgets.h"
#include "tests/engine/ui/UiTestSupport.h"

namespace {

using engine::Button;
using engine::CanvasGroup;
using engine::Dropdown;
using engine::GameObject;
using engine::InputField;
using engine::Slider;

// Holds the UI widgets to their rules when scripts and players act on them. The tests build small
// widget trees, then drive a widget through script setters such as setValue or through the
// player's calls, Press, SetByUser and Submit. The player's calls report whether they took effect
// and are refused while the widget is not interactable; the script setters work regardless.
// Listeners write into local logs, and most tests attach them after the silent setup, so that a
// log holds just the changes under test. The last tests follow alpha and visibility down nested
// canvases and groups.
class WidgetRulesTest : public hunt::test::UiTest {};

// ---- buttons

struct ButtonCase {
  const char* name;
  // Runs once the button and its listener exist, so it can change the button, the panel above it
  // or, through the panel's parent, the canvas.
  std::function<void(GameObject& panel, GameObject& button)> setup;
  // Expected for the result of Press, the click count and IsInteractable alike; the three must
  // agree.
  bool fires;
};

TEST_F(WidgetRulesTest, ButtonPressFiresOnlyWhenInteractable) {
  const ButtonCase cases[] = {
      {"plain", [](GameObject&, GameObject&) {}, true},
      {"not interactable", [](GameObject&, GameObject& b) { b.GetComponent<Button>()->interactable = false; }, false},
      {"object inactive", [](GameObject&, GameObject& b) { b.SetActive(false); }, false},
      {"parent inactive", [](GameObject& p, GameObject&) { p.SetActive(false); }, false},
      {"component disabled", [](GameObject&, GameObject& b) { b.GetComponent<Button>()->setEnabled(false); }, false},
      {"group above not interactable",
       [](GameObject& p, GameObject&) { p.AddComponent<CanvasGroup>()->interactable = false; }, false},
      {"group on the button not interactable",
       [](GameObject&, GameObject& b) { b.AddComponent<CanvasGroup>()->interactable = false; }, false},
      {"disabled group does not count",
       [](GameObject& p, GameObject&) {
         // The group is made to refuse and then disabled, so the press can succeed only if
         // disabled groups are skipped.
         auto* g = p.AddComponent<CanvasGroup>();
         g->interactable = false;
         g->setEnabled(false);
       },
       true},
      {"group ignoring parent groups",
       [](GameObject& p, GameObject& b) {
         // The panel's group alone would refuse the press. The button's own group allows it and
         // stops the search upwards.
         p.AddComponent<CanvasGroup>()->interactable = false;
         b.AddComponent<CanvasGroup>()->ignoreParentGroups = true;
       },
       true},
      {"hidden canvas does not block a direct press",
       [](GameObject& p, GameObject&) {
         // Disables the Canvas component while its object stays active, unlike the "parent
         // inactive" case. Press is called directly, so whether the button is drawn plays no part.
         p.transform().parent()->gameObject().GetComponent<engine::Canvas>()->setEnabled(false);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new tree for each case, since the setups disable objects and add groups that would spill
    // into the next one.
    GameObject* canvas = makeCanvas();
    GameObject* panel = makeWidget("Panel", canvas, {}, {300, 300}, false);
    GameObject* go = makeWidget("Button", panel, {}, {100, 40});
    auto* button = go->AddComponent<Button>();
    int clicks = 0;
    // The listener refers to this pass's counter, so the button may be pressed only within the
    // same pass.
    button->onClick.AddListener([&] { ++clicks; });
    c.setup(*panel, *go);
    EXPECT_EQ(button->Press(), c.fires);
    EXPECT_EQ(clicks, c.fires ? 1 : 0);
    EXPECT_EQ(button->IsInteractable(), c.fires);
  }
}

// ---- sliders

struct SliderCase {
  const char* name;
  float min, max;
  bool whole;
  // The start value is set silently; the set value goes through the notifying setter.
  float start, set;
  float expected;
  int events;
};

TEST_F(WidgetRulesTest, SliderClampsRoundsAndNotifiesOnlyOnChange) {
  // Comparisons with NaN are false, so a clamp made only of comparisons could let it through; it
  // has a row of its own for that reason.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The event count depends on the value after rounding and clamping, not on the one passed in:
  // 4.3 rounds to 4, which the slider already holds, so nothing fires. With the bounds reversed to
  // 10 and 0, a 12 still ends at 10.
  const SliderCase cases[] = {
      {"inside the range", 0, 10, false, 2, 3.5f, 3.5f, 1},
      {"above the maximum", 0, 10, false, 2, 42, 10, 1},
      {"below the minimum", 1, 10, false, 2, -5, 1, 1},
      {"whole numbers round down", 0, 10, true, 5, 2.4f, 2, 1},
      {"whole numbers round up", 0, 10, true, 5, 2.6f, 3, 1},
      {"same value", 0, 10, false, 4, 4, 4, 0},
      {"rounds to the same value", 0, 10, true, 4, 4.3f, 4, 0},
      {"clamps to the same value", 0, 10, false, 10, 11, 10, 0},
      {"not a number goes to the minimum", 2, 10, false, 5, nan, 2, 1},
      {"reversed range", 10, 0, false, 5, 12, 10, 1},
  };
  GameObject* canvas = makeCanvas();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* s = makeWidget(c.name, canvas, {}, {200, 20})->AddComponent<Slider>();
    // Range and rounding come before the start value because a range change can move the value.
    // The listener comes last, so none of this setup is counted.
    s->setMinValue(c.min);
    s->setMaxValue(c.max);
    s->setWholeNumbers(c.whole);
    s->SetValueWithoutNotify(c.start);
    std::vector<float> seen;
    s->onValueChanged.AddListener([&](float v) { seen.push_back(v); });
    s->setValue(c.set);
    EXPECT_FLOAT_EQ(s->value(), c.expected);
    // Stops here on a mismatch, as seen[0] below must not be read from an empty vector.
    ASSERT_EQ(static_cast<int>(seen.size()), c.events);
    if (c.events) {
      EXPECT_FLOAT_EQ(seen[0], c.expected);
    }
  }
}

TEST_F(WidgetRulesTest, SliderRangeChangesReclampAndUserChangesNeedInteraction) {
  auto* s = makeWidget("S", makeCanvas(), {}, {200, 20})->AddComponent<Slider>();
  // Raised first, because a value above the maximum would be clamped.
  s->setMaxValue(10);
  s->setValue(8);
  int events = 0;
  s->onValueChanged.AddListener([&](float) { ++events; });

  s->SetValueWithoutNotify(6);
  EXPECT_EQ(events, 0);
  s->setMaxValue(5);  // the value follows the new maximum
  EXPECT_FLOAT_EQ(s->value(), 5);
  EXPECT_EQ(events, 1);
  // A value sitting on its maximum is 1 when normalized, whatever the maximum is.
  EXPECT_FLOAT_EQ(s->normalizedValue(), 1);

  s->interactable = false;
  // The refused call returns false and must leave the value at 5.
  EXPECT_FALSE(s->SetByUser(1));
  EXPECT_FLOAT_EQ(s->value(), 5);
  s->setValue(1);  // a script still moves it
  EXPECT_FLOAT_EQ(s->value(), 1);
}

// ---- dropdowns

class DropdownTest : public WidgetRulesTest {
 protected:
  // The caption is linked before the options are added, so adding them already shows "Low". The
  // listener goes on last and therefore misses the setup.
  void SetUp() override {
    GameObject* go = makeWidget("Dropdown", makeCanvas(), {}, {200, 30});
    caption = makeWidget("Label", go, {}, {180, 30}, false)->AddComponent<engine::Text>();
    dd = go->AddComponent<Dropdown>();
    dd->captionText = caption;
    dd->AddOptions({"Low", "Medium", "High"});
    dd->onValueChanged.AddListener([this](int v) { events.push_back(v); });
  }
  Dropdown* dd = nullptr;
  engine::Text* caption = nullptr;
  std::vector<int> events;
};

TEST_F(DropdownTest, ValueIsClampedToTheOptionsAndShown) {
  EXPECT_EQ(caption->text, "Low");
  struct Case {
    int set, expected;
    const char* shown;
    int events;
  };
  // The cases run in order on one dropdown, each starting from the value the last one left. With
  // three options, 7 is cut to index 2; setting 2 again then changes nothing and fires no event;
  // -3 goes to 0.
  const Case cases[] = {{1, 1, "Medium", 1}, {7, 2, "High", 1}, {2, 2, "High", 0}, {-3, 0, "Low", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set);
    events.clear();
    dd->setValue(c.set);
    EXPECT_EQ(dd->value(), c.expected);
    EXPECT_EQ(caption->text, c.shown);
    EXPECT_EQ(static_cast<int>(events.size()), c.events);
  }
}

TEST_F(DropdownTest, RefreshShownValueFollowsChangedOptions) {
  // Setting without notifying still updates the caption, which reads "High" below; only the event
  // is left out.
  dd->SetValueWithoutNotify(2);
  EXPECT_TRUE(events.empty());
  // The options are a plain field, so writing to one bypasses the dropdown and the caption keeps
  // its old text until a refresh.
  dd->options[2].text = "Ultra";
  EXPECT_EQ(caption->text, "High");  // not shown before a refresh
  dd->RefreshShownValue();
  EXPECT_EQ(caption->text, "Ultra");

  dd->options.pop_back();  // the chosen option went away
  // The refresh also repairs the value: index 2 of the two options left becomes 1.
  dd->RefreshShownValue();
  EXPECT_EQ(dd->value(), 1);
  EXPECT_EQ(caption->text, "Medium");

  dd->ClearOptions();
  // With no options left the value rests at 0, not at -1, and the caption empties without a
  // separate refresh.
  EXPECT_EQ(dd->value(), 0);
  EXPECT_EQ(caption->text, "");
}

TEST_F(DropdownTest, NotInteractableRefusesThePlayerButNotScripts) {
  dd->interactable = false;
  EXPECT_FALSE(dd->SetByUser(2));
  EXPECT_EQ(dd->value(), 0);
  // Show opens no list while the dropdown is not interactable.
  dd->Show();
  EXPECT_FALSE(dd->isExpanded());
  EXPECT_TRUE(events.empty());

  dd->setValue(2);
  EXPECT_EQ(dd->value(), 2);
  dd->interactable = true;
  EXPECT_TRUE(dd->SetByUser(1));
  // One entry from the script and one from the player; the refused attempt left none.
  EXPECT_EQ(events, (std::vector<int>{2, 1}));
}

// ---- input fields

TEST_F(WidgetRulesTest, InputFieldCutsToTheLimitInCharactersAndSubmits) {
  GameObject* go = makeWidget("Name", makeCanvas(), {}, {200, 30});
  auto* label = makeWidget("Text", go, {}, {200, 30}, false)->AddComponent<engine::Text>();
  auto* hint = makeWidget("Placeholder", go, {}, {200, 30}, false)->AddComponent<engine::Text>();
  auto* field = go->AddComponent<InputField>();
  field->textComponent = label;
  field->placeholder = hint;
  std::vector<std::string> log;
  field->onValueChanged.AddListener([&](std::string s) { log.push_back("changed " + s); });
  field->onSubmit.AddListener([&](std::string s) { log.push_back("submit " + s); });
  field->onEndEdit.AddListener([&](std::string s) { log.push_back("end " + s); });

  // The limit counts characters. The cut text has four characters in five bytes; a cut at four
  // bytes would have lost the "g" as well.
  field->setCharacterLimit(4);
  EXPECT_TRUE(field->SetByUser("J\xC3\xBCrgen"));  // "Jürgen": the ü is one character of two bytes
  EXPECT_EQ(field->text(), "J\xC3\xBCrg");
  EXPECT_EQ(label->text, "J\xC3\xBCrg");
  // The placeholder shows only while the text is empty.
  EXPECT_FALSE(hint->enabled());
  field->setText("J\xC3\xBCrgXYZ");  // cut to the same text: no change
  EXPECT_TRUE(field->Submit());
  // The exact log proves two things: the second setText sent no change, and Submit fires onSubmit
  // before onEndEdit.
  EXPECT_EQ(log, (std::vector<std::string>{"changed J\xC3\xBCrg", "submit J\xC3\xBCrg", "end J\xC3\xBCrg"}));

  field->setText("");
  EXPECT_TRUE(hint->enabled());
  field->interactable = false;
  // Drops whatever emptying the text logged, so that an empty log below means the refused calls
  // fired nothing.
  log.clear();
  EXPECT_FALSE(field->SetByUser("x"));
  EXPECT_FALSE(field->Submit());
  EXPECT_TRUE(log.empty());
}

// ---- toggles

TEST_F(WidgetRulesTest, ToggleFlipsOnPressAndShowsItsGraphic) {
  GameObject* go = makeWidget("Sound", makeCanvas(), {}, {40, 40});
  auto* check = makeWidget("Check", go, {}, {30, 30})->GetComponent<engine::Image>();
  auto* t = go->AddComponent<engine::Toggle>();
  t->graphic = check;
  // Fixes the starting state without an event. The graphic must follow even this silent change.
  t->SetIsOnWithoutNotify(false);
  std::vector<bool> seen;
  t->onValueChanged.AddListener([&](bool v) { seen.push_back(v); });
  EXPECT_FALSE(check->enabled());
  EXPECT_TRUE(t->Press());
  EXPECT_TRUE(t->isOn());
  EXPECT_TRUE(check->enabled());
  t->setIsOn(true);  // no change
  t->interactable = false;
  EXPECT_FALSE(t->Press());
  // Only the first press is logged; setting the same state and the refused press add nothing.
  EXPECT_EQ(seen, (std::vector<bool>{true}));
}

// ---- images

TEST_F(WidgetRulesTest, FillAmountIsClamped) {
  struct Case {
    float set, expected;
  };
  // The range is 0 to 1. NaN falls to 0, while infinity is clamped to 1 like other values that are
  // too large.
  const Case cases[] = {{-0.5f, 0},
                        {0, 0},
                        {0.3f, 0.3f},
                        {1, 1},
                        {1.7f, 1},
                        {std::numeric_limits<float>::quiet_NaN(), 0},
                        {std::numeric_limits<float>::infinity(), 1}};
  auto* img = makeWidget("Health", makeCanvas(), {}, {100, 10})->GetComponent<engine::Image>();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set);
    img->setFillAmount(c.set);
    EXPECT_FLOAT_EQ(img->fillAmount(), c.expected);
    // Reading the field by name through the type information must give the clamped amount too, not
    // the raw one.
    EXPECT_FLOAT_EQ(img->typeInfo().findField("fillAmount")->get(*img).asFloat(), c.expected);
  }
}

// ---- canvas groups and visibility

TEST_F(WidgetRulesTest, EffectiveAlphaIsTheProductOfTheGroupsAbove) {
  GameObject* canvas = makeCanvas();
  GameObject* outer = makeWidget("Outer", canvas, {}, {100, 100}, false);
  GameObject* inner = makeWidget("Inner", outer, {}, {100, 100}, false);
  GameObject* leaf = makeWidget("Leaf", inner, {}, {10, 10});
  auto* img = leaf->GetComponent<engine::Image>();
  // The image's own alpha is not part of EffectiveAlpha, which covers the groups alone and is 1
  // when there are none.
  img->color.a = 0.8f;
  EXPECT_FLOAT_EQ(engine::ui::EffectiveAlpha(*leaf), 1.0f);

  outer->AddComponent<CanvasGroup>()->alpha = 0.5f;
  auto* mid = inner->AddComponent<CanvasGroup>();
  mid->alpha = 0.5f;
  EXPECT_FLOAT_EQ(engine::ui::EffectiveAlpha(*leaf), 0.25f);
  // The colour's alpha times the groups: 0.8 x 0.5 x 0.5 = 0.2.
  EXPECT_FLOAT_EQ(img->effectiveColor().a, 0.2f);

  auto* off = leaf->AddComponent<CanvasGroup>();
  off->alpha = 0.1f;
  // If this disabled group counted, the result would fall to 0.025.
  off->setEnabled(false);
  EXPECT_FLOAT_EQ(engine::ui::EffectiveAlpha(*leaf), 0.25f);

  mid->alpha = 3.0f;  // out of range counts as 1
  EXPECT_FLOAT_EQ(engine::ui::EffectiveAlpha(*leaf), 0.5f);
  // Cuts off the outer group's 0.5, leaving the middle group's 3.0, which counts as 1.
  mid->ignoreParentGroups = true;
  EXPECT_FLOAT_EQ(engine::ui::EffectiveAlpha(*leaf), 1.0f);
}

TEST_F(WidgetRulesTest, VisibleOnlyUnderEnabledCanvases) {
  GameObject* canvas = makeCanvas();
  GameObject* sub = makeWidget("SubCanvas", canvas, {}, {100, 100}, false);
  auto* subCanvas = sub->AddComponent<engine::Canvas>();
  auto* img = makeWidget("Icon", sub, {}, {10, 10})->GetComponent<engine::Image>();
  // Its root has no Canvas, so the image is never visible, although it is enabled and active.
  auto* loose = makeWidget("Loose", GameObject::Create("NoCanvas"), {}, {10, 10})->GetComponent<engine::Image>();

  EXPECT_TRUE(engine::ui::IsVisible(*img));
  EXPECT_FALSE(engine::ui::IsVisible(*loose));
  subCanvas->setEnabled(false);
  EXPECT_FALSE(engine::ui::IsVisible(*img));
  // Each switch is turned back on before the next goes off, so every hidden result has a single
  // cause.
  subCanvas->setEnabled(true);
  canvas->GetComponent<engine::Canvas>()->setEnabled(false);
  EXPECT_FALSE(engine::ui::IsVisible(*img));
  canvas->GetComponent<engine::Canvas>()->setEnabled(true);
  img->setEnabled(false);
  EXPECT_FALSE(engine::ui::IsVisible(*img));
  img->setEnabled(true);
  sub->SetActive(false);
  EXPECT_FALSE(engine::ui::IsVisible(*img));
}

}  // namespace
