// The graphics settings: each quality level's buttons, sun and engine level, the first-start
// dialog; each environment theme's materials, terrain layers, light, fog and ambient light, and
// the theme particles outside the gameplay scene; the HUD layout editor's tint rules and the
// stored transparency kept over a restart.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/PlayerPrefs.h"
#include "engine/physics/Terrain.h"
#include "engine/render/Lighting.h"
#include "engine/render/Material.h"
#include "engine/render/Quality.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/EventSystem.h"
#include "engine/ui/Graphics.h"
#include "engine/ui/RectTransform.h"
#include "engine/ui/TouchControls.h"
#include "engine/ui/Widgets.h"
#include "game/menu/QualitySelector.h"
#include "game/menu/SelectEnviornment.h"
#include "game/menu/UICustomization.h"
#include "tests/support/WorldFixture.h"

namespace {

using engine::Color;
using engine::GameObject;
using engine::PlayerPrefs;

// ---- quality

class QualityTest : public hunt::test::WorldTest {
 protected:
  // Builds a selector as a scene would start it. Each call makes a new sun and dialog and points
  // the members at them, so a pointer kept from an earlier call refers to the older objects.
  QualitySelector* makeSelector() {
    sun = GameObject::Create("Sun")->AddComponent<engine::Light>();
    sun->shadows = engine::LightShadows::Soft;
    dialog = GameObject::Create("Dialog");
    // Starts closed, so that finding it open means the selector opened it.
    dialog->SetActive(false);
    GameObject* holder = GameObject::Create("Quality");
    // The holder is inactive while the component is added and its fields are filled. Otherwise the
    // selector could wake before its buttons, sun and dialog are set.
    holder->SetActive(false);
    auto* q = holder->AddComponent<QualitySelector>();
    q->defualtSprite = "normal";
    q->selectedSprite = "chosen";
    // Writes through pointers to the three button fields, giving each an image of its own.
    for (auto* b : {&q->button1, &q->button2, &q->button3})
      *b = engine::Ref<engine::Image>(GameObject::Create("B")->AddComponent<engine::Image>());
    q->directionalLight = engine::Ref<engine::Light>(sun);
    q->QuaitySettingDB = engine::Ref<GameObject>(dialog);
    holder->SetActive(true);  // created: the stored level is applied
    return q;
  }
  engine::Light* sun = nullptr;
  GameObject* dialog = nullptr;
};

TEST_F(QualityTest, FirstStartAsksOnceAtLevelZero) {
  // Nothing is stored yet, so level 0 applies: the first button is marked, the sun is hidden and
  // the question is recorded as asked.
  QualitySelector* q = makeSelector();
  EXPECT_TRUE(dialog->activeSelf());
  EXPECT_FALSE(sun->gameObject().activeSelf());
  EXPECT_EQ(q->button1->sprite, "chosen");
  EXPECT_EQ(PlayerPrefs::GetInt("FirstQuality"), 1);
  EXPECT_EQ(engine::QualitySettings::qualityLevel(), 0);

  // FirstQuality is 1 by now, so the second selector leaves its dialog closed and applies the
  // stored level 2. The checks below read the second sun and dialog.
  PlayerPrefs::SetInt("qualityLevel", 2);
  makeSelector();
  EXPECT_FALSE(dialog->activeSelf());
  EXPECT_TRUE(sun->gameObject().activeSelf());
  EXPECT_EQ(engine::QualitySettings::qualityLevel(), 2);
}

// The buttons stand for the levels 0, 2 and 4, so a level is not a button's position. The marked
// button counts from 1, which leaves 0 free for none.
struct LevelCase {
  int level;
  int marked;  // 1..3, 0 for none
  bool sunShown;
  engine::LightShadows shadows;
};

TEST_F(QualityTest, EachLevelMarksItsButtonAndSetsTheSun) {
  const LevelCase cases[] = {
      {0, 1, false, engine::LightShadows::None},
      {2, 2, true, engine::LightShadows::None},
      {4, 3, true, engine::LightShadows::None},
      {3, 0, true, engine::LightShadows::Soft},  // not a button's level: the sun is left alone
  };
  for (const LevelCase& c : cases) {
    SCOPED_TRACE(c.level);
    QualitySelector* q = makeSelector();
    // Waking has just applied the level stored by the case before. In the second case that is 0,
    // which hid the sun and took its shadows. Sun and dialog are therefore put back to a known
    // state before the call under test.
    sun->gameObject().SetActive(true);
    sun->shadows = engine::LightShadows::Soft;
    dialog->SetActive(true);
    q->SetQualityLevel(c.level);
    const engine::Image* buttons[] = {q->button1.get(), q->button2.get(), q->button3.get()};
    for (int i = 0; i < 3; ++i) {
      // The loop counts from 0 and the table from 1: marked 2 means the image at i = 1. With 0 no
      // image matches, so all three must be plain and shrunk to 0.65.
      const bool marked = c.marked == i + 1;
      EXPECT_EQ(buttons[i]->sprite, marked ? "chosen" : "normal") << i;
      EXPECT_FLOAT_EQ(buttons[i]->transform().localScale().x, marked ? 1.0f : 0.65f) << i;
    }
    EXPECT_EQ(sun->gameObject().activeSelf(), c.sunShown);
    EXPECT_EQ(sun->shadows, c.shadows);
    EXPECT_FALSE(dialog->activeSelf());
    // A level without a button, such as 3, is still stored and passed to the engine.
    EXPECT_EQ(PlayerPrefs::GetInt("qualityLevel"), c.level);
    EXPECT_EQ(engine::QualitySettings::qualityLevel(), c.level);
    EXPECT_TRUE(engine::QualitySettings::lastApplyExpensiveChanges());
  }
}

// ---- environment

class EnvironmentTest : public hunt::test::WorldTest {
 protected:
  // Builds an applier whose values differ from theme to theme, so that a mix-up shows in the
  // checks. The texture lists run parallel to allMaterials: position 0 is for Ground and 1 for
  // Leaves. The parent is passed on to all the objects made here.
  SelectEnviornment* makeApplier(GameObject* parent = nullptr) {
    GameObject* holder = GameObject::Create("Env", parent);
    auto* e = holder->AddComponent<SelectEnviornment>();
    e->allMaterials = {"Ground", "Leaves"};
    // A position in allMaterials, not a theme: it names Leaves as the one material whose emission
    // may be switched.
    e->indexesForEmission = {1};
    e->winterTextures = {"w0", "w1"};
    e->summerTextures = {"s0", "s1"};
    e->fantasyTextures = {"f0", "f1"};
    terrain = GameObject::Create("Terrain", parent)->AddComponent<engine::Terrain>();
    e->terrain = engine::Ref<engine::Terrain>(terrain);
    // One list per theme, with one texture for each of the three terrain layers. Horror has no
    // list of its own and shows the summer textures.
    e->tex0 = {"wa", "wb", "wc"};
    e->tex1 = {"sa", "sb", "sc"};
    e->tex2 = {"fa", "fb", "fc"};
    sun = GameObject::Create("Sun", parent)->AddComponent<engine::Light>();
    second = GameObject::Create("Second", parent)->AddComponent<engine::Light>();
    second->gameObject().SetActive(false);
    e->enviornmentLight = engine::Ref<engine::Light>(sun);
    e->enviornmentLight2 = engine::Ref<engine::Light>(second);
    e->wintercolor = {0.9f, 0.9f, 1, 1};
    e->summercolor = {1, 0.95f, 0.8f, 1};
    e->FantasyColor = {0.8f, 0.6f, 1, 1};
    e->horrorColor = {0.5f, 0.2f, 0.2f, 1};
    e->fogWintercolor = {1, 1, 1, 1};
    e->fogSummercolor = {0.6f, 0.7f, 0.6f, 1};
    e->fogFantasyColor = {0.5f, 0.4f, 0.7f, 1};
    e->horrorFogColor = {0.1f, 0.1f, 0.1f, 1};
    e->winterLightIntensityColor = 0.9f;
    e->summerLightIntensityColor = 1.1f;
    e->fantasyLightIntensityColor = 0.8f;
    e->horrorLightIntensity = 0.3f;
    // Each list holds sky, equator and ground in this order. A theme sets a single channel with
    // three different values, so a swapped entry or a wrong theme gives a wrong number.
    e->winterskyBoxColors = {{0.1f, 0, 0, 1}, {0.2f, 0, 0, 1}, {0.3f, 0, 0, 1}};
    e->summerskyBoxColors = {{0, 0.1f, 0, 1}, {0, 0.2f, 0, 1}, {0, 0.3f, 0, 1}};
    e->fantasySkyBoxColors = {{0, 0, 0.1f, 1}, {0, 0, 0.2f, 1}, {0, 0, 0.3f, 1}};
    e->horrorSkyBoxColors = {{0.4f, 0, 0, 1}, {0.5f, 0, 0, 1}, {0.6f, 0, 0, 1}};
    // The position of an effect is the number of its theme, so four are needed for the themes 0 to
    // 3.
    for (int i = 0; i < 4; ++i)
      e->particleEffects.emplace_back(GameObject::Create("Effect" + std::to_string(i), parent));
    return e;
  }
  // Reads the shared material by name, which is where the applier's changes arrive. Nothing is
  // cached here, so it may be called after each change.
  std::string texture(const char* material) { return engine::Material::Shared(material)->mainTexture(); }
  bool emission(const char* material) { return engine::Material::Shared(material)->IsKeywordEnabled("_EMISSION"); }
  engine::Terrain* terrain = nullptr;
  engine::Light* sun = nullptr;
  engine::Light* second = nullptr;
};

// The expected result for one theme. The field ground is the texture of the Ground material, while
// ground3 is the ambient colour from below.
struct ThemeCase {
  int id;
  const char* ground;
  const char* leaves;
  bool emission;
  const char* layer0;
  const char* layer2;
  float intensity;
  float fogEnd;
  float sky, equator, ground3;  // the one channel each ambient colour of the fixture sets
};

TEST_F(EnvironmentTest, EachThemeSetsTexturesLightsFogAndAmbient) {
  SelectEnviornment* e = makeApplier();
  // The last row is horror: it takes the summer textures and layers, but has its own intensity of
  // 0.3, its own colours and its own ambient values.
  const ThemeCase cases[] = {
      {0, "w0", "w1", false, "wa", "wc", 0.9f, 30, 0.1f, 0.2f, 0.3f},
      {1, "s0", "s1", false, "sa", "sc", 1.1f, 40, 0.1f, 0.2f, 0.3f},
      {2, "f0", "f1", true, "fa", "fc", 0.8f, 50, 0.1f, 0.2f, 0.3f},
      {3, "s0", "s1", false, "sa", "sc", 0.3f, 50, 0.4f, 0.5f, 0.6f},
  };
  // Both lists are indexed by the theme's number, so they have to keep the order winter, summer,
  // fantasy, horror.
  const std::vector<Color> fogs = {e->fogWintercolor, e->fogSummercolor, e->fogFantasyColor, e->horrorFogColor};
  const std::vector<Color> lights = {e->wintercolor, e->summercolor, e->FantasyColor, e->horrorColor};
  for (const ThemeCase& c : cases) {
    SCOPED_TRACE(c.id);
    // One applier goes through the themes in turn, so a theme also has to undo the one before.
    // After fantasy, for example, horror must switch the emission of Leaves off again.
    e->ChangeEnviornment(c.id);
    EXPECT_EQ(texture("Ground"), c.ground);
    EXPECT_EQ(texture("Leaves"), c.leaves);
    EXPECT_FALSE(emission("Ground"));  // not listed
    EXPECT_EQ(emission("Leaves"), c.emission);
    ASSERT_EQ(terrain->terrainLayers.size(), 3u);  // the missing layers were added
    EXPECT_EQ(terrain->terrainLayers[0].diffuseTexture, c.layer0);
    EXPECT_EQ(terrain->terrainLayers[2].diffuseTexture, c.layer2);
    EXPECT_FLOAT_EQ(sun->intensity, c.intensity);
    EXPECT_EQ(sun->color, lights[static_cast<std::size_t>(c.id)]);
    const engine::RenderSettings& rs = engine::RenderSettings::current();
    EXPECT_EQ(rs.fogColor, fogs[static_cast<std::size_t>(c.id)]);
    EXPECT_FLOAT_EQ(rs.fogEndDistance, c.fogEnd);
    EXPECT_FLOAT_EQ(rs.fogStartDistance, 10);
    // Picks the channel that the fixture fills for this theme: red for winter and horror, green
    // for summer, blue for fantasy.
    const float skyChannel = c.id == 0 || c.id == 3 ? rs.ambientSkyColor.r
                             : c.id == 1            ? rs.ambientSkyColor.g
                                                    : rs.ambientSkyColor.b;
    const float equatorChannel = c.id == 0 || c.id == 3 ? rs.ambientEquatorColor.r
                                 : c.id == 1            ? rs.ambientEquatorColor.g
                                                        : rs.ambientEquatorColor.b;
    const float groundChannel = c.id == 0 || c.id == 3 ? rs.ambientGroundColor.r
                                : c.id == 1            ? rs.ambientGroundColor.g
                                                       : rs.ambientGroundColor.b;
    EXPECT_FLOAT_EQ(skyChannel, c.sky);
    EXPECT_FLOAT_EQ(equatorChannel, c.equator);
    EXPECT_FLOAT_EQ(groundChannel, c.ground3);
    EXPECT_EQ(sun->gameObject().activeSelf(), c.id != 3);  // horror hides the sun, and nothing shows it again
    EXPECT_EQ(second->gameObject().activeSelf(), c.id == 3);
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(e->particleEffects[static_cast<std::size_t>(i)]->activeSelf(), i == c.id) << i;
    if (c.id == 3) break;
  }
  // Back from horror through the applier alone: the sun stays hidden.
  e->ChangeEnviornment(0);
  EXPECT_FALSE(sun->gameObject().activeSelf());
}

TEST_F(EnvironmentTest, UnknownThemeOnlyHidesTheEffects) {
  SelectEnviornment* e = makeApplier();
  // A known theme comes first, so that there is something to keep. The unknown 9 leaves its
  // textures and its intensity of 0.8 in place, but also turns off the effect that theme 2 had
  // shown.
  e->ChangeEnviornment(2);
  e->ChangeEnviornment(9);
  EXPECT_EQ(texture("Ground"), "f0");
  EXPECT_FLOAT_EQ(sun->intensity, 0.8f);
  for (const auto& effect : e->particleEffects) EXPECT_FALSE(effect->activeSelf());
}

TEST_F(EnvironmentTest, StoredThemeAtStartWithoutEffectsInTheGameplayScene) {
  // Has to be stored before the scene loads, because the applier reads it when it starts. No test
  // code calls ChangeEnviornment here.
  PlayerPrefs::SetInt("themeNumber", 0);
  SelectEnviornment* applier = nullptr;
  // The scene's name counts: in GamePlay the theme is applied but its effect stays off, while the
  // tests outside that scene see it shown. The builder writes to the local variable, so that has
  // to live until the scene has loaded.
  world().scenes().Register("GamePlay", 3, [&](engine::World&) { applier = makeApplier(); });
  world().scenes().LoadScene("GamePlay");
  // Lets the scene load and the applier start before anything is checked.
  frames(2);
  ASSERT_NE(applier, nullptr);
  EXPECT_EQ(SelectEnviornment::instance->get(), applier);
  EXPECT_EQ(texture("Ground"), "w0");
  EXPECT_FLOAT_EQ(engine::RenderSettings::current().fogEndDistance, 30);
  for (const auto& effect : applier->particleEffects) EXPECT_FALSE(effect->activeSelf());
}

// ---- HUD layout

class LayoutTest : public hunt::test::WorldTest {
 protected:
  enum class Kind { Button, Joystick, Group };
  // A live control of the shape the kit gives it (a wrapper whose first child carries the
  // animator, or a plain control with a canvas group) and its copy (highlight, image).
  UIButtons* addControl(Kind kind, engine::Vector2 home) {
    GameObject* live = GameObject::Create("Live", controls);
    live->AddComponent<engine::RectTransform>()->anchoredPosition = home;
    if (kind == Kind::Button) {
      GameObject::Create("Button", live)->AddComponent<engine::TouchButtonSpriteAnimator>();
    } else if (kind == Kind::Joystick) {
      // A stick has two animated parts, and the tint has to reach both.
      GameObject::Create("Base", live)->AddComponent<engine::JoystickSpriteAnimator>();
      GameObject::Create("Knob", live)->AddComponent<engine::JoystickSpriteAnimator>();
    } else {
      live->AddComponent<engine::CanvasGroup>();
    }
    GameObject* copy = GameObject::Create("Copy", editing);
    copy->AddComponent<engine::RectTransform>()->anchoredPosition = home;
    // The order of the two children is fixed: the highlight is child 0 and the image child 1, and
    // both CopyImage and the drag test fetch them by position.
    GameObject::Create("Highlight", copy)->SetActive(false);
    GameObject::Create("Image", copy)->AddComponent<engine::Image>();
    auto* entry = copy->AddComponent<UIButtons>();
    // The entry ties the live control to its copy. The editor changes the copy first, and saving
    // carries the result over to the live control.
    entry->controllButton = engine::Ref<engine::RectTransform>(live->GetComponent<engine::RectTransform>());
    entry->dragableButton = engine::Ref<engine::RectTransform>(copy->GetComponent<engine::RectTransform>());
    entry->vectorPosition = {home.x, home.y, 0};
    return entry;
  }
  // Builds a whole HUD with its editor, one control for each kind given. A second call stands for
  // a restart: the objects are new and the stored preferences remain. The members controls and
  // editing then refer to the new set.
  UICustomization* makeEditor(const std::vector<Kind>& kinds) {
    controls = GameObject::Create("Controls");
    editing = GameObject::Create("Editing");
    editing->SetActive(false);
    GameObject* holder = GameObject::Create("Editor");
    // Kept inactive until the list and both canvases are set, because the editor applies the
    // stored layout to them when it wakes.
    holder->SetActive(false);
    auto* editor = holder->AddComponent<UICustomization>();
    // The starting places are 10 units apart, so control 2 begins at x = 20 and y = 5.
    for (std::size_t i = 0; i < kinds.size(); ++i)
      editor->uiButtons.emplace_back(addControl(kinds[i], {10.0f * static_cast<float>(i), 5}));
    editor->drageableUICanvas = engine::Ref<GameObject>(editing);
    editor->playerControllCanvas = engine::Ref<GameObject>(controls);
    holder->SetActive(true);
    return editor;
  }
  static GameObject& Live(UICustomization* e, int n) {
    return e->uiButtons[static_cast<std::size_t>(n)]->controllButton->gameObject();
  }
  static engine::Image* CopyImage(UICustomization* e, int n) {
    return e->uiButtons[static_cast<std::size_t>(n)]
        ->dragableButton->transform()
        .GetChild(1)
        ->gameObject()
        .GetComponent<engine::Image>();
  }
  // Reads the alpha from wherever this kind of control keeps it. The canvas group is tried first
  // because a control of that kind has no child, and GetChild(0) would find nothing. What remains
  // must be a button or a stick.
  static float LiveAlpha(UICustomization* e, int n) {
    GameObject& live = Live(e, n);
    if (auto* g = live.GetComponent<engine::CanvasGroup>()) return g->alpha;
    GameObject& first = live.transform().GetChild(0)->gameObject();
    if (auto* b = first.GetComponent<engine::TouchButtonSpriteAnimator>()) return b->color().a;
    return first.GetComponent<engine::JoystickSpriteAnimator>()->color().a;
  }
  GameObject* controls = nullptr;
  GameObject* editing = nullptr;
};

TEST_F(LayoutTest, SaveTintsEachKindOfControlAndStoresTheCopies) {
  UICustomization* e = makeEditor({Kind::Button, Kind::Joystick, Kind::Group});
  e->CustomizeControll();
  for (int n = 0; n < 3; ++n) {
    // ButtonTranparency and ButtonSize act on the copy selected by index, so it has to be set
    // before them.
    e->index = n;
    // Gives the three controls 0.2, 0.4 and 0.6, so that a value saved to the wrong control is
    // noticed.
    e->ButtonTranparency(0.2f + 0.2f * static_cast<float>(n));
    e->ButtonSize(1.5f);
  }
  e->SaveData();
  EXPECT_FLOAT_EQ(LiveAlpha(e, 0), 0.2f);
  EXPECT_FLOAT_EQ(LiveAlpha(e, 1), 0.4f);
  // Both parts of the stick take the tint.
  EXPECT_FLOAT_EQ(
      Live(e, 1).transform().GetChild(1)->gameObject().GetComponent<engine::JoystickSpriteAnimator>()->color().a, 0.4f);
  EXPECT_FLOAT_EQ(LiveAlpha(e, 2), 0.6f);
  EXPECT_FLOAT_EQ(Live(e, 2).transform().localScale().y, 1.5f);
  // This flag marks that a layout exists, and without it the stored values are not applied at the
  // next start.
  EXPECT_EQ(PlayerPrefs::GetInt("IsPositionChanged"), 1);
  // The keys begin with the control's position in the list. Control 2 was never moved, so its
  // starting x of 20 is stored.
  EXPECT_FLOAT_EQ(PlayerPrefs::GetFloat("2positionX"), 20);
  EXPECT_FLOAT_EQ(PlayerPrefs::GetFloat("2scaleZ"), 1.5f);
  EXPECT_FLOAT_EQ(PlayerPrefs::GetFloat("1Transparency"), 0.4f);
  // Saving also ends the editing: the live controls come back and the copies are hidden.
  EXPECT_TRUE(controls->activeSelf());
  EXPECT_FALSE(editing->activeSelf());
}

TEST_F(LayoutTest, StoredTransparencySurvivesASaveAfterARestart) {
  UICustomization* first = makeEditor({Kind::Button, Kind::Group});
  first->index = 1;
  first->ButtonTranparency(0.3f);
  first->SaveData();

  // The next HUD: the stored layout is applied to the live controls and shown on the copies,
  // so saving a change of control 0 alone keeps control 1's transparency.
  UICustomization* second = makeEditor({Kind::Button, Kind::Group});
  // The copy has to take the stored value as well as the live control. Saving writes what the
  // copies show, so a copy left at full alpha would overwrite the stored 0.3 with 1.
  EXPECT_FLOAT_EQ(LiveAlpha(second, 1), 0.3f);
  EXPECT_FLOAT_EQ(CopyImage(second, 1)->color.a, 0.3f);
  // Only the size of control 0 changes, so whatever is saved for control 1 comes from what was
  // loaded.
  second->index = 0;
  second->ButtonSize(0.8f);
  second->SaveData();
  EXPECT_FLOAT_EQ(PlayerPrefs::GetFloat("1Transparency"), 0.3f);
  EXPECT_FLOAT_EQ(LiveAlpha(second, 1), 0.3f);
}

TEST_F(LayoutTest, NothingIsLoadedBeforeALayoutWasSaved) {
  // Values are stored but IsPositionChanged is not, so they must be ignored: the control keeps its
  // x of 0 and not 99, and its alpha of 1 and not 0.1.
  PlayerPrefs::SetFloat("0positionX", 99);
  PlayerPrefs::SetFloat("0Transparency", 0.1f);
  UICustomization* e = makeEditor({Kind::Button});
  EXPECT_FLOAT_EQ(Live(e, 0).GetComponent<engine::RectTransform>()->anchoredPosition.x, 0);
  EXPECT_FLOAT_EQ(LiveAlpha(e, 0), 1);
}

TEST_F(LayoutTest, ASelectionOutsideTheListChangesNothing) {
  UICustomization* e = makeEditor({Kind::Button});
  // The list has one entry, so 0 is the only valid selection. Both calls have to check the index
  // before they use it.
  e->index = 5;
  e->ButtonSize(2);
  e->ButtonTranparency(0.5f);
  EXPECT_FLOAT_EQ(e->uiButtons[0]->dragableButton->localScale().x, 1);
  EXPECT_FLOAT_EQ(CopyImage(e, 0)->color.a, 1);
}

// The pointer on a copy's handle: the press selects the copy (the sliders show its size and
// transparency), the drag moves it by the pointer's movement over the canvas's scale factor
// with the highlight shown meanwhile, and a locked copy stops at y = -190.
TEST_F(LayoutTest, PointerSelectsAndDragsACopy) {
  // Fixes the middle of the screen at (640, 360), from which the pointer positions below are
  // worked out.
  world().application().screenWidth = 1280;
  world().application().screenHeight = 720;
  UICustomization* e = makeEditor({Kind::Button, Kind::Group});
  GameObject* canvas = editing;
  canvas->AddComponent<engine::RectTransform>();
  // Two screen pixels make one canvas unit, so that a drag that forgot to divide by the factor
  // would move the copy twice as far.
  canvas->AddComponent<engine::Canvas>()->setScaleFactor(2);
  auto* size = GameObject::Create("Size", canvas)->AddComponent<engine::Slider>();
  // The range has to reach the copy's size of 1.5, which the slider is expected to show.
  size->setMaxValue(2);
  auto* fade = GameObject::Create("Fade", canvas)->AddComponent<engine::Slider>();
  e->buttonSize = engine::Ref<engine::Slider>(size);
  e->transparency = engine::Ref<engine::Slider>(fade);
  engine::RectTransform* copy = e->uiButtons[0]->dragableButton.get();
  copy->sizeDelta = {100, 100};
  // Starts 40 units above the limit of -190, which leaves room for one free movement before the
  // lock takes hold.
  copy->anchoredPosition = {0, -150};
  copy->setLocalScale({1.5f, 1.5f, 1.5f});
  // The handle is the copy's image, child 1. It gets a rectangle of its own so that the pointer
  // can hit it.
  GameObject& handleObject = copy->transform().GetChild(1)->gameObject();
  handleObject.AddComponent<engine::RectTransform>()->sizeDelta = {100, 100};
  CopyImage(e, 0)->color.a = 0.25f;
  auto* handle = handleObject.AddComponent<DragWindow>();
  handle->index = 0;
  // Starts with the other control selected, so that the press has to change the selection to 0.
  e->index = 1;
  handle->isLockAcnhorPosition = true;
  e->CustomizeControll();  // the editing canvas shows: the handle wakes with its defaults
  // The test never set this field, so the handle has found the copy it sits on by itself.
  ASSERT_EQ(handle->dragRectTransform.get(), copy);

  auto& events = world().system<engine::EventSystem>();
  const engine::Vector2 centre{640, 360 - 300};  // (0, -150) canvas units at scale factor 2
  // The press alone selects the copy, fills both sliders from it and makes it the last sibling,
  // before any movement.
  events.PointerDown(centre);
  EXPECT_EQ(e->index, 0);
  EXPECT_FLOAT_EQ(size->value(), 1.5f);
  EXPECT_FLOAT_EQ(fade->value(), 0.25f);
  EXPECT_EQ(copy->transform().siblingIndex(), copy->transform().parent()->childCount() - 1);  // brought to the front
  // The pointer moves by (40, -20) pixels, which is (20, -10) units at factor 2. The copy goes
  // from (0, -150) to (20, -160).
  events.PointerMove({centre.x + 40, centre.y - 20});
  GameObject& highlight = copy->transform().GetChild(0)->gameObject();
  EXPECT_TRUE(highlight.activeSelf());
  EXPECT_FLOAT_EQ(copy->anchoredPosition.x, 20);
  EXPECT_FLOAT_EQ(copy->anchoredPosition.y, -160);
  // Another 180 pixels down is 90 units and would lead to y = -250, so the lock holds the copy at
  // -190.
  events.PointerMove({centre.x + 40, centre.y - 200});
  EXPECT_FLOAT_EQ(copy->anchoredPosition.y, -190);
  events.PointerUp({centre.x + 40, centre.y - 200});
  EXPECT_FALSE(highlight.activeSelf());
}

}  // namespace
