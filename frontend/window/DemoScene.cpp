/*
 * Builds a small playable scene in code and runs the components that bring it to life.
 * RegisterDemoScene hands the world a builder; BuildDemoScene then sets render settings and clips,
 * makes the terrain, sets things on it, adds the player with its camera and last the HUD, which
 * needs both. buildHud stores the widgets in DemoPlayer, whose Update reads them each frame to
 * turn, walk, jump and fire. A shot that strikes a creature calls DemoCreature::Hit and leaves a
 * timed message in DemoOverlay. Heights come from groundAt, both while building and in play.
 */
#include "frontend/window/DemoScene.h"

#include <cmath>

#include <fmt/format.h>

#include "engine/audio/Audio.h"
#include "engine/core/Random.h"
#include "engine/core/Time.h"
#include "engine/core/World.h"
#include "engine/physics/Collider.h"
#include "engine/physics/Physics.h"
#include "engine/physics/Terrain.h"
#include "engine/render/Camera.h"
#include "engine/render/Gui.h"
#include "engine/render/Lighting.h"
#include "engine/render/Material.h"
#include "engine/render/Quality.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/Graphics.h"
#include "engine/ui/RectTransform.h"
#include "engine/ui/TouchControls.h"
#include "engine/ui/Widgets.h"
#include "frontend/window/Meshes.h"

namespace frontend {

using engine::Color;
using engine::GameObject;
using engine::Vector2;
using engine::Vector3;

namespace {

// The ground under a point: the world's terrain, or while the scene is being built (before its
// objects are awake and the terrain takes part in physics) the terrain just made.
engine::Terrain* g_building = nullptr;

// The sampled height is relative to the terrain object, so its own y is added to get a world
// height. Without a terrain the ground is at 0.
float groundAt(float x, float z) {
  engine::Terrain* t = g_building ? g_building : engine::Terrain::activeTerrain();
  return t ? t->SampleHeight({x, 0, z}) + t->transform().position().y : 0.0f;
}

// ---- widgets

GameObject* widget(const std::string& name, GameObject* parent, Vector2 anchor, Vector2 pos, Vector2 size) {
  // Both anchors are the same point, so the widget does not stretch with its parent: pos is its
  // offset from that point and size is its full size.
  auto* g = GameObject::Create(name, parent);
  auto* rt = g->AddComponent<engine::RectTransform>();
  rt->anchorMin = rt->anchorMax = anchor;
  rt->anchoredPosition = pos;
  rt->sizeDelta = size;
  return g;
}

engine::Image* image(GameObject* g, Color c, std::string sprite = {}) {
  auto* img = g->AddComponent<engine::Image>();
  img->color = c;
  img->sprite = std::move(sprite);
  return img;
}

// The text gets its own child object stretched over the whole parent. It is no raycast target, so
// that a press on a caption reaches the button or field under it.
engine::Text* label(GameObject* parent, const std::string& text, int size, Color c,
                    engine::TextAnchor align = engine::TextAnchor::MiddleCenter) {
  auto* g = GameObject::Create(parent->name() + "Label", parent);
  auto* rt = g->AddComponent<engine::RectTransform>();
  rt->anchorMin = {0, 0};
  rt->anchorMax = {1, 1};
  rt->sizeDelta = {0, 0};
  auto* t = g->AddComponent<engine::Text>();
  t->text = text;
  t->fontSize = size;
  t->color = c;
  t->alignment = align;
  t->raycastTarget = false;
  return t;
}

engine::TouchButton* touchButton(GameObject* hud, const std::string& name, const std::string& text, Vector2 pos,
                                 float size, Color c) {
  auto* g = widget(name, hud, {1, 0}, pos, {size, size});
  image(g, c, "touch_button");
  auto* b = g->AddComponent<engine::TouchButton>();
  g->AddComponent<engine::TouchButtonSpriteAnimator>()->setColor(c);
  // The caption scales with the button: 130 units gives font size 26, 90 gives 18.
  label(g, text, static_cast<int>(size * 0.2f), Color::white());
  return b;
}

engine::Button* button(GameObject* parent, const std::string& name, const std::string& text, Vector2 anchor,
                       Vector2 pos, Vector2 size, Color c) {
  auto* g = widget(name, parent, anchor, pos, size);
  image(g, c, "button");
  auto* b = g->AddComponent<engine::Button>();
  label(g, text, 18, Color::white());
  return b;
}

// The player must already have its "Main Camera" child with a NightVisionEffect, as the goggles
// button binds to it here. The widgets the player reads every frame are stored in control.
void buildHud(GameObject* player, DemoPlayer* control) {
  auto* hud = GameObject::Create("HUD");
  hud->AddComponent<engine::RectTransform>();
  hud->AddComponent<engine::Canvas>();
  auto* scaler = hud->AddComponent<engine::CanvasScaler>();
  scaler->uiScaleMode = engine::ScaleMode::ScaleWithScreenSize;
  scaler->referenceResolution = {1280, 720};
  scaler->matchWidthOrHeight = 0.5f;

  // The look pad under everything else: the right half of the screen.
  auto* pad = GameObject::Create("LookPad", hud);
  // The fire, jump and run buttons lie inside this half too, so the pad has to be made before them
  // to stay beneath.
  auto* padRect = pad->AddComponent<engine::RectTransform>();
  padRect->anchorMin = {0.5f, 0};
  padRect->anchorMax = {1, 1};
  padRect->sizeDelta = {0, 0};
  image(pad, {1, 1, 1, 0});
  control->lookPad = pad->AddComponent<engine::TouchPad>();
  pad->AddComponent<engine::TouchPadSpriteAnimator>();

  auto* bar = widget("HealthBar", hud, {0, 1}, {160, -34}, {280, 24});
  image(bar, {0.08f, 0.08f, 0.08f, 0.65f});
  auto* fill = GameObject::Create("HealthFill", bar);
  auto* fr = fill->AddComponent<engine::RectTransform>();
  fr->anchorMin = {0, 0};
  fr->anchorMax = {1, 1};
  // Stretched over the bar but 6 units smaller each way, which leaves a border of 3 units: 280 by
  // 24 becomes 274 by 18.
  fr->sizeDelta = {-6, -6};
  auto* fillImage = image(fill, {0.86f, 0.14f, 0.12f, 1});
  fillImage->type = engine::ImageType::Filled;
  fillImage->fillMethod = engine::FillMethod::Horizontal;
  fillImage->setFillAmount(0.8f);

  auto* coins = widget("Coins", hud, {1, 1}, {-150, -34}, {240, 40});
  control->coinsText = label(coins, "Coins 1000", 26, {1, 0.86f, 0.3f, 1}, engine::TextAnchor::MiddleRight);

  auto* cross = widget("Crosshair", hud, {0.5f, 0.5f}, {0, 0}, {6, 6});
  // The crosshair lies on the edge of the look pad and must not take drags from it.
  image(cross, {1, 1, 1, 0.9f})->raycastTarget = false;

  auto* stick = widget("MoveJoystick", hud, {0, 0}, {170, 170}, {220, 220});
  image(stick, {1, 1, 1, 0.12f}, "joystick_base");
  control->joystick = stick->AddComponent<engine::Joystick>();
  stick->AddComponent<engine::JoystickSpriteAnimator>();

  control->fireButton = touchButton(hud, "FireButton", "FIRE", {-120, 150}, 130, {0.88f, 0.24f, 0.2f, 0.85f});
  control->jumpButton = touchButton(hud, "JumpButton", "JUMP", {-250, 80}, 90, {0.3f, 0.58f, 0.95f, 0.85f});
  control->runButton = touchButton(hud, "RunButton", "RUN", {-110, 300}, 80, {0.32f, 0.78f, 0.4f, 0.85f});

  // Night vision on the camera, switched by a button.
  auto* cam = player->transform().Find("Main Camera");
  auto* nv = cam->gameObject().GetComponent<engine::NightVisionEffect>();
  auto* goggles =
      button(hud, "buttonGoggles", "NIGHT VISION", {1, 0}, {-300, 220}, {170, 48}, {0.16f, 0.55f, 0.26f, 0.9f});
  // The lambda keeps a plain pointer to the effect, so the effect has to live as long as the
  // button can be clicked.
  goggles->onClick.AddListener([nv] {
    nv->setEnabled(!nv->enabled());
    nv->blendAmount = 1;
  });

  // Settings panel: quality, volume, shadows, name, and a scroll view of help lines.
  auto* panel = widget("SettingsPanel", hud, {0.5f, 0.5f}, {0, 20}, {460, 420});
  image(panel, {0.07f, 0.08f, 0.1f, 0.9f}, "panel");
  label(widget("Title", panel, {0.5f, 1}, {0, -28}, {420, 40}), "Settings", 26, Color::white());

  auto* dd = widget("QualityDropdown", panel, {0.5f, 1}, {0, -80}, {300, 40});
  image(dd, {0.95f, 0.95f, 0.95f, 1});
  auto* dropdown = dd->AddComponent<engine::Dropdown>();
  auto* caption = widget("Caption", dd, {0.5f, 0.5f}, {-10, 0}, {260, 40});
  auto* captionText = caption->AddComponent<engine::Text>();
  captionText->fontSize = 18;
  captionText->alignment = engine::TextAnchor::MiddleLeft;
  captionText->raycastTarget = false;
  dropdown->captionText = captionText;
  // The options go in before the value, so that the index has an entry to show. The value is set
  // without notifying, since it only mirrors the level already in force.
  dropdown->AddOptions(engine::QualitySettings::names());
  dropdown->SetValueWithoutNotify(engine::QualitySettings::qualityLevel());
  dropdown->onValueChanged.AddListener([](int v) { engine::QualitySettings::setQualityLevel(v); });

  auto* sl = widget("VolumeSlider", panel, {0.5f, 1}, {40, -140}, {220, 26});
  auto* slider = sl->AddComponent<engine::Slider>();
  image(sl, {1, 1, 1, 0});
  // The start value is set before the listener is added, so showing the current volume does not
  // set it again.
  slider->setValue(engine::AudioListener::volume());
  slider->onValueChanged.AddListener([](float v) { engine::AudioListener::setVolume(v); });
  label(widget("VolumeCaption", panel, {0.5f, 1}, {-150, -140}, {120, 26}), "Volume", 18, Color::white(),
        engine::TextAnchor::MiddleLeft);

  auto* tg = widget("ShadowsToggle", panel, {0.5f, 1}, {-80, -190}, {180, 30});
  image(tg, {1, 1, 1, 0});
  auto* toggle = tg->AddComponent<engine::Toggle>();
  label(tg, "      Shadows", 18, Color::white(), engine::TextAnchor::MiddleLeft);
  toggle->SetIsOnWithoutNotify(true);
  // The lights are looked up at each change rather than captured, so directional lights added
  // later are switched as well. Other kinds of light keep their setting.
  toggle->onValueChanged.AddListener([](bool on) {
    for (auto* l : engine::World::Current().FindObjectsOfType<engine::Light>())
      if (l->type == engine::LightType::Directional)
        l->shadows = on ? engine::LightShadows::Soft : engine::LightShadows::None;
  });

  auto* nf = widget("NameField", panel, {0.5f, 1}, {0, -240}, {300, 40});
  image(nf, {1, 1, 1, 1});
  auto* field = nf->AddComponent<engine::InputField>();
  field->setCharacterLimit(16);
  auto* fieldText = label(nf, "", 18, {0.1f, 0.1f, 0.1f, 1}, engine::TextAnchor::MiddleLeft);
  field->textComponent = fieldText;
  auto* ph = label(widget("Placeholder", nf, {0.5f, 0.5f}, {0, 0}, {300, 40}), "Hunter name", 18, {0.5f, 0.5f, 0.5f, 1},
                   engine::TextAnchor::MiddleLeft);
  field->placeholder = ph;
  field->setText("");

  auto* scroll = widget("HelpScroll", panel, {0.5f, 0}, {0, 70}, {420, 90});
  image(scroll, {0, 0, 0, 0.35f});
  auto* sr = scroll->AddComponent<engine::ScrollRect>();
  auto* content = GameObject::Create("HelpContent", scroll);
  auto* cr = content->AddComponent<engine::RectTransform>();
  cr->anchorMin = {0, 1};
  cr->anchorMax = {1, 1};
  cr->pivot = {0.5f, 1};
  // The content is 200 units high in a view of 90, which leaves 110 units to scroll.
  cr->sizeDelta = {0, 200};
  sr->content = cr;
  const char* help[] = {"WASD or arrows: walk",
                        "Drag (right half) or right-click: look",
                        "Space: jump, Left Shift: run",
                        "F or left click (captured): fire",
                        "N: night vision",
                        "Esc: pause, F3: statistics",
                        "F12: screenshot",
                        "Wheel: scroll this list"};
  // The count must match the help array. Lines are 24 units apart, so the last one sits at -14 - 7
  // * 24 = -182, still inside the content's 200 units; more lines need a taller content.
  for (int i = 0; i < 8; ++i) {
    auto* line =
        widget(fmt::format("Help{}", i), content, {0.5f, 1}, {0, -14.0f - 24.0f * static_cast<float>(i)}, {400, 24});
    label(line, help[i], 16, {0.9f, 0.9f, 0.9f, 1}, engine::TextAnchor::MiddleLeft);
  }

  auto* close = button(panel, "CloseButton", "CLOSE", {0.5f, 0}, {0, 25}, {140, 36}, {0.5f, 0.18f, 0.16f, 0.95f});
  close->onClick.AddListener([panel] { panel->SetActive(false); });
  // The panel starts hidden. CLOSE only hides it, while the SETTINGS button below flips its state
  // and so can also close it.
  panel->SetActive(false);

  auto* settings =
      button(hud, "SettingsButton", "SETTINGS", {1, 1}, {-90, -90}, {140, 40}, {0.25f, 0.28f, 0.35f, 0.9f});
  settings->onClick.AddListener([panel] { panel->SetActive(!panel->activeSelf()); });
}

// ---- world

engine::Terrain* buildTerrain() {
  auto* g = GameObject::Create("Scene_03_Terrain");
  g->setLayer(0);
  // Half the size in the negative direction centres the 300 by 300 terrain on the world origin.
  // The height formula below relies on this when it turns grid indices into world coordinates.
  g->transform().setPosition({-150, 0, -150});
  auto* t = g->AddComponent<engine::Terrain>();
  t->setSize({300, 30, 300});
  const int n = 129;
  std::vector<float> h(static_cast<std::size_t>(n * n));
  for (int z = 0; z < n; ++z)
    for (int x = 0; x < n; ++x) {
      // Grid index to world position: 0 gives -150, 64 gives 0 and 128 gives 150. Dividing by n -
      // 1 puts the last sample exactly on the far edge.
      const float wx = static_cast<float>(x) / (n - 1) * 300 - 150, wz = static_cast<float>(z) / (n - 1) * 300 - 150;
      float v = 0.25f + 0.12f * std::sin(wx * 0.021f) * std::cos(wz * 0.017f) + 0.08f * ValueNoise(wx, wz, 40) +
                0.05f * ValueNoise(wx + 91, wz - 37, 13);
      const float r = std::sqrt(wx * wx + wz * wz);
      // The term is zero up to 95 units from the centre and reaches full weight at 150. In the
      // corners r is about 212, so the weight goes past 2, and the clamp below keeps the height in
      // range.
      v += 0.35f * std::max(0.0f, (r - 95) / 55.0f) * (0.6f + 0.4f * ValueNoise(wx, wz, 25));  // hills at the edge
      // 0 within 25 units, 1 from 45 on; at 35 it is 0.5, so half of the relief is left. The next
      // line fades the height toward 0.3, which is 9 units on a terrain 30 high.
      const float clearing = std::clamp((r - 25) / 20.0f, 0.0f, 1.0f);  // flat around the house and the start
      v = 0.3f + (v - 0.3f) * clearing;
      h[static_cast<std::size_t>(z * n + x)] = std::clamp(v, 0.0f, 1.0f);
    }
  t->SetHeights(n, h);
  t->terrainLayers = {{"Grass", "summer_grass", {10, 10}},
                      {"Dirt", "summer_dirt", {8, 8}},
                      {"Rock", "summer_rock", {12, 12}},
                      {"Snow", "summer_snow", {12, 12}}};
  return t;
}

// Sets a world position, with y taken from the ground plus lift. During the build it needs
// g_building set, or the new terrain would not be found.
void place(GameObject* g, float x, float z, float lift = 0) {
  g->transform().setPosition({x, groundAt(x, z) + lift, z});
}

// Positions, sizes and turns are drawn one after another from the same generator, so adding,
// removing or reordering a draw changes everything placed after it.
void buildScenery(engine::RandomSource& rng) {
  auto* trees = GameObject::Create("Trees");
  int placed = 0;
  // A position within 30 units of the centre is thrown away and drawn again, up to 2000 tries in
  // all. The number in the name grows only for a tree that is kept, so the names have no gaps.
  for (int i = 0; placed < 140 && i < 2000; ++i) {
    const float x = rng.Range(-140.0f, 140.0f), z = rng.Range(-140.0f, 140.0f);
    if (x * x + z * z < 30 * 30) continue;
    auto* tree = GameObject::Create(fmt::format("Tree_{}", placed++), trees);
    place(tree, x, z);
    const float height = rng.Range(6.0f, 11.0f);
    auto* c = tree->AddComponent<engine::CapsuleCollider>();
    c->setRadius(0.35f);
    c->setHeight(height);
    // Raising the centre by half the height puts the foot of the capsule at the object's origin,
    // which is on the ground.
    c->setCenter({0, height * 0.5f, 0});
    tree->transform().setEulerAngles({0, rng.Range(0.0f, 360.0f), 0});
  }
  auto* rocks = GameObject::Create("Rocks");
  for (int i = 0; i < 45; ++i) {
    const float x = rng.Range(-140.0f, 140.0f), z = rng.Range(-140.0f, 140.0f);
    // Unlike the trees, a rejected rock is not drawn again, so there can be fewer than 45 and
    // their numbers can skip.
    if (x * x + z * z < 20 * 20) continue;
    auto* rock = GameObject::Create(fmt::format("Rock_{}", i), rocks);
    const float r = rng.Range(0.5f, 1.8f);
    // The centre is lifted by only 0.4 of the radius, so the rock is partly buried: with radius 1
    // it reaches 0.6 below the ground.
    place(rock, x, z, r * 0.4f);
    rock->transform().setEulerAngles({rng.Range(0.0f, 30.0f), rng.Range(0.0f, 360.0f), 0});
    auto* c = rock->AddComponent<engine::SphereCollider>();
    c->setRadius(r);
  }

  // The house: four walls (a door in the front), a roof.
  auto* house = GameObject::Create("House");
  // The centre of the house is about 24.4 units from the origin, just inside the 25 units where
  // the terrain is flat. Moving it outward would put it on uneven ground.
  place(house, 14, 20);
  house->transform().setEulerAngles({0, -20, 0});
  // Position and angles are local to the house, so the parts follow its place and its turn of -20
  // degrees.
  const auto box = [&](const std::string& name, Vector3 pos, Vector3 size, Vector3 euler = {}) {
    auto* b = GameObject::Create(name, house);
    b->transform().setLocalPosition(pos);
    b->transform().setLocalEulerAngles(euler);
    b->AddComponent<engine::BoxCollider>()->setSize(size);
    return b;
  };
  box("Wall_Back", {0, 1.6f, 4}, {8, 3.2f, 0.3f});
  box("Wall_Left", {-4, 1.6f, 0}, {0.3f, 3.2f, 8});
  box("Wall_Right", {4, 1.6f, 0}, {0.3f, 3.2f, 8});
  // The two front pieces cover x from -4 to -1.2 and from 1.2 to 4, which leaves a door 2.4 wide.
  // The piece above it spans heights 2.4 to 3.2, level with the wall tops.
  box("Wall_FrontA", {-2.6f, 1.6f, -4}, {2.8f, 3.2f, 0.3f});
  box("Wall_FrontB", {2.6f, 1.6f, -4}, {2.8f, 3.2f, 0.3f});
  box("Wall_FrontTop", {0, 2.8f, -4}, {2.4f, 0.8f, 0.3f});
  // Each slab is 4.9 long and tilted by 33 degrees, so it covers about 4.1 units across: from near
  // the middle, where the two meet at the ridge, to just past the side wall at 4.
  box("Roof_Left", {-2.1f, 4.2f, 0}, {4.9f, 0.25f, 9}, {0, 0, 33});
  box("Roof_Right", {2.1f, 4.2f, 0}, {4.9f, 0.25f, 9}, {0, 0, -33});
  box("Floor", {0, 0.05f, 0}, {8, 0.1f, 8});

  // Hunting gear: a trap, a bait with its (invisible) lure zone, a weapon to pick up.
  auto* trap = GameObject::Create("Trap");
  place(trap, -6, 9, 0.1f);
  auto* tc = trap->AddComponent<engine::BoxCollider>();
  tc->setSize({0.9f, 0.2f, 0.9f});
  tc->isTrigger = true;
  auto* bait = GameObject::Create("Bait");
  place(bait, 6, 11, 0.25f);
  auto* bc = bait->AddComponent<engine::SphereCollider>();
  bc->setRadius(0.3f);
  bc->isTrigger = true;
  auto* lure = GameObject::Create("BaitLure", bait);
  auto* lc = lure->AddComponent<engine::SphereCollider>();
  lc->setRadius(8);
  // As a trigger, this 8-unit sphere does not stop the player's shots, whose raycast ignores
  // triggers.
  lc->isTrigger = true;
  auto* gun = GameObject::Create("WeaponPickup_Rifle");
  place(gun, -2, 6, 0.4f);
  auto* gc = gun->AddComponent<engine::BoxCollider>();
  gc->setSize({1.2f, 0.18f, 0.25f});
  gc->isTrigger = true;
}

// The colliders sit on child parts while DemoCreature sits on the root, so a shot at a leg or the
// head finds the creature by searching up through the parents. All part sizes and offsets are
// multiplied by the scale.
void buildCreatures() {
  struct Kind {
    const char* name;
    float scale;
    Vector3 home;
  };
  const Kind kinds[] = {
      {"Ruzezuv_Small", 0.7f, {-30, 0, 45}}, {"Ruzezuv_Medium", 1.0f, {35, 0, 55}}, {"Ruzezuv_Big", 1.5f, {0, 0, 80}}};
  for (const Kind& k : kinds) {
    auto* g = GameObject::Create(k.name);
    g->setTag("Flesh");
    place(g, k.home.x, k.home.z);
    auto* body = GameObject::Create("Body", g);
    body->transform().setLocalPosition({0, 1.0f * k.scale, 0});
    auto* c = body->AddComponent<engine::CapsuleCollider>();
    c->setDirection(2);
    c->setRadius(0.55f * k.scale);
    c->setHeight(2.4f * k.scale);
    body->setTag("Flesh");
    auto* head = GameObject::Create("Head", g);
    head->transform().setLocalPosition({0, 1.45f * k.scale, 1.35f * k.scale});
    head->AddComponent<engine::SphereCollider>()->setRadius(0.4f * k.scale);
    head->setTag("Flesh");
    for (int leg = 0; leg < 4; ++leg) {
      auto* l = GameObject::Create(fmt::format("Leg_{}", leg), g);
      // Odd legs are on the +x side, and legs 0 and 1 are in front. With the centre at 0.45 and a
      // height of 0.95, the foot ends just below the creature's origin.
      l->transform().setLocalPosition(
          {(leg % 2 ? 0.35f : -0.35f) * k.scale, 0.45f * k.scale, (leg < 2 ? 0.75f : -0.75f) * k.scale});
      auto* lc = l->AddComponent<engine::CapsuleCollider>();
      lc->setRadius(0.13f * k.scale);
      lc->setHeight(0.95f * k.scale);
      l->setTag("Flesh");
    }
    auto* ai = g->AddComponent<DemoCreature>();
    // Read after place(), so home is where the creature really stands. Start() later copies it as
    // the first target.
    ai->home = g->transform().position();
    // Smaller creatures are faster: scale 0.7 gives about 1.77 units per second, scale 1.5 about
    // 1.47.
    ai->speed = 1.2f + 0.4f / k.scale;
  }
}

}  // namespace

// ---- components

void DemoPlayer::Reflect(engine::TypeBuilder<DemoPlayer>& t) {
  t.field("yaw", &DemoPlayer::yaw);
  t.field("pitch", &DemoPlayer::pitch);
  t.field("shots", &DemoPlayer::shots);
  t.field("hits", &DemoPlayer::hits);
}

// The order matters: the view turns first, so walking follows this frame's heading, and the
// position is written before firing, so the shot leaves from where the player now stands.
void DemoPlayer::Update() {
  const float dt = engine::Time::deltaTime();
  if (auto* pad = lookPad.get()) {
    // The drag is already the movement of this frame, so it is not multiplied by dt: 100 pixels
    // turn the view by 18 degrees.
    yaw += pad->delta().x * lookSensitivity;
    pitch = engine::Mathf::Clamp(pitch - pad->delta().y * lookSensitivity, -80.0f, 80.0f);
  }
  // Yaw turns the whole player and pitch only the head, so walking forward stays level while
  // looking up or down.
  transform().setRotation(engine::Quaternion::Euler(0, yaw, 0));
  if (auto* h = head.get()) h->transform().setLocalRotation(engine::Quaternion::Euler(pitch, 0, 0));

  Vector3 p = transform().position();
  if (auto* j = joystick.get()) {
    const bool running = runButton && runButton->pressed();
    const Vector3 move = transform().right() * j->horizontal() + transform().forward() * j->vertical();
    p += move * ((running ? runSpeed : walkSpeed) * dt);
    // Steps sound only when the stick is moved by more than 0.1 (0.01 squared) and the player
    // stands; landing sets vertical_ to exactly 0, which makes this comparison work.
    if (move.sqrMagnitude() > 0.01f && vertical_ == 0) {
      // The timer runs 1.8 times as fast when running, so steps come every 0.25 s instead of 0.45
      // s.
      stepTimer_ -= dt * (running ? 1.8f : 1.0f);
      if (stepTimer_ <= 0) {
        stepTimer_ = 0.45f;
        if (auto* src = GetComponent<engine::AudioSource>())
          src->PlayOneShot(engine::AudioClip::Find("footstep"), 0.35f);
      }
    }
  }
  // Stops 5 units short of the terrain's edge at 150.
  p.x = engine::Mathf::Clamp(p.x, -145.0f, 145.0f);
  p.z = engine::Mathf::Clamp(p.z, -145.0f, 145.0f);
  const float ground = groundAt(p.x, p.z);
  // A jump needs the feet within 0.01 of the ground, so there is no second jump in the air. Speed
  // 5.5 against gravity 14 rises about 1.08 units.
  if (jumpButton && jumpButton->pressedThisFrame() && p.y <= ground + 0.01f) vertical_ = 5.5f;
  vertical_ -= 14.0f * dt;
  p.y += vertical_ * dt;
  // Gravity is applied on every frame, even when standing; resetting the speed here keeps it from
  // building up.
  if (p.y <= ground) {
    p.y = ground;
    vertical_ = 0;
  }
  transform().setPosition(p);

  if (fireButton && fireButton->pressedThisFrame()) {
    ++shots;
    if (auto* src = GetComponent<engine::AudioSource>()) src->PlayOneShot(engine::AudioClip::Find("rifle_shot"));
    const engine::Transform& eye = head ? head->transform() : transform();
    engine::RaycastHit hit;
    // The collider struck may belong to a part of a creature, hence the search through its
    // parents. A tree or wall in front takes the shot, which then counts in shots but not in hits.
    if (engine::Physics::Raycast(eye.position(), eye.forward(), hit, 300, engine::Physics::DefaultRaycastLayers,
                                 engine::QueryTriggerInteraction::Ignore))
      if (auto* creature = hit.gameObject()->GetComponentInParent<DemoCreature>()) {
        ++hits;
        coins += 50;
        creature->Hit();
        // The overlay is looked up at each hit and may be absent. A new hit replaces the message
        // and starts its 2.5 seconds again.
        if (auto* o = engine::World::Current().FindObjectOfType<DemoOverlay>()) {
          o->message = fmt::format("Hit {}! +50 coins", creature->name());
          o->messageUntil = engine::Time::time() + 2.5f;
        }
      }
  }
  if (auto* c = coinsText.get()) c->text = fmt::format("Coins {}", coins);
}

// The creature stands at home when it starts, so the first Update finds the target reached and
// picks a new one.
void DemoCreature::Start() { target_ = home; }

void DemoCreature::Update() {
  const float dt = engine::Time::deltaTime();
  Vector3 p = transform().position();
  // Height is left out, so a slope between creature and target does not count toward the distance.
  Vector3 to{target_.x - p.x, 0, target_.z - p.z};
  if (to.magnitude() < 1.0f) {
    auto& rng = world().random();
    // The target is drawn around home, not around the present position, so the creature cannot
    // drift away over time. The area is a square: with wander 25 a target can be about 35 units
    // off at a corner.
    target_ = home + Vector3{rng.Range(-wander, wander), 0, rng.Range(-wander, wander)};
    return;
  }
  const Vector3 dir = to.normalized();
  // With x before z the angle is measured from +z, the forward axis: a target straight along +x
  // gives 90 degrees.
  const float turn = std::atan2(dir.x, dir.z) * engine::Mathf::Rad2Deg;
  transform().setRotation(
      engine::Quaternion::Slerp(transform().rotation(), engine::Quaternion::Euler(0, turn, 0), dt * 2));
  // It walks along its own forward, not straight at the target, so it moves in a curve while still
  // turning. After a hit it goes three times as fast until flash_ runs out.
  p += transform().forward() * (speed * (flash_ > 0 ? 3.0f : 1.0f) * dt);
  p.y = groundAt(p.x, p.z);
  transform().setPosition(p);
  flash_ = std::max(0.0f, flash_ - dt);
}

void DemoCreature::Hit() {
  // Set, not added, so repeated hits restart the 1.5 seconds rather than pile up.
  flash_ = 1.5f;
  engine::AudioSource::PlayClipAtPoint(engine::AudioClip::Find("creature_roar"), transform().position(), 1,
                                       {1, 1, 3, 200});
}

void DemoOverlay::OnGUI() {
  engine::GUIStyle style;
  style.fontSize = 16;
  style.alignment = engine::TextAnchor::UpperCenter;
  const float w = static_cast<float>(engine::Screen::width());
  engine::GUI::Label({0, 8, w, 24},
                     "Demo hunt: WASD walk, drag to look, F fire, Space jump, Shift run, N night vision, Esc pause",
                     style);
  if (!message.empty() && engine::Time::time() < messageUntil) {
    engine::GUI::setColor({1, 0.9f, 0.6f, 1});
    // Half the box's width of 320 is taken off the middle to centre it: on a screen 1000 wide it
    // spans 340 to 660.
    engine::GUI::Box({w * 0.5f - 160, 60, 320, 34}, message);
  }
}

// ---- the scene

void BuildDemoScene(engine::World& world) {
  // Has to come first: the calls below, such as GameObject::Create, take no world and work on the
  // current one.
  engine::WorldScope scope(world);
  auto& rs = engine::RenderSettings::current();
  rs.fog = true;
  rs.fogMode = engine::FogMode::Linear;
  rs.fogStartDistance = 40;
  rs.fogEndDistance = 260;
  rs.fogColor = {0.68f, 0.76f, 0.82f, 1};
  rs.ambientMode = engine::AmbientMode::Trilight;
  rs.ambientSkyColor = {0.52f, 0.6f, 0.72f, 1};
  rs.ambientEquatorColor = {0.4f, 0.43f, 0.42f, 1};
  rs.ambientGroundColor = {0.22f, 0.2f, 0.16f, 1};
  // Set before the HUD is built, since its quality dropdown shows the level in force at that time.
  engine::QualitySettings::setQualityLevel(2);

  // The clips must exist before they are looked up by name, for the ambience below and for shots,
  // steps and roars in play. The first entry spells out std::pair because the others take their
  // type from it.
  for (auto [name, length] :
       {std::pair{"forest_ambience", 8.0f}, {"rifle_shot", 0.7f}, {"creature_roar", 1.8f}, {"footstep", 0.3f}})
    engine::AudioClip::Create(name, length);

  auto* sun = GameObject::Create("Directional Light");
  sun->transform().setEulerAngles({48, -35, 0});
  auto* light = sun->AddComponent<engine::Light>();
  light->type = engine::LightType::Directional;
  light->color = {1, 0.95f, 0.86f, 1};
  light->intensity = 1.0f;
  light->shadows = engine::LightShadows::Soft;
  light->shadowStrength = 0.7f;

  // From here until it is cleared, groundAt reads this terrain; scenery, creatures and player are
  // all placed within that span.
  g_building = buildTerrain();
  buildScenery(world.random());
  buildCreatures();

  auto* player = GameObject::Create("Player");
  player->setTag("Player");
  place(player, 0, -4);
  auto* body = player->AddComponent<engine::CapsuleCollider>();
  body->setRadius(0.4f);
  body->setHeight(1.8f);
  // Puts the bottom of the capsule at the player's origin, which DemoPlayer::Update treats as the
  // height of the feet.
  body->setCenter({0, 0.9f, 0});
  // DemoPlayer gets this same source through GetComponent and plays its steps and shots on it.
  auto* ambience = player->AddComponent<engine::AudioSource>();
  ambience->clip = engine::AudioClip::Find("forest_ambience");
  ambience->loop = true;
  ambience->setVolume(0.25f);
  auto* camObj = GameObject::Create("Main Camera", player);
  camObj->setTag("MainCamera");
  camObj->transform().setLocalPosition({0, 1.65f, 0});
  auto* cam = camObj->AddComponent<engine::Camera>();
  cam->fieldOfView = 60;
  cam->nearClipPlane = 0.1f;
  camObj->AddComponent<engine::AudioListener>();
  camObj->AddComponent<engine::NightVisionEffect>()->setEnabled(false);
  camObj->AddComponent<engine::CreatureVisionEffect>()->setEnabled(false);
  auto* control = player->AddComponent<DemoPlayer>();
  // The camera object is the head: it takes the pitch, and shots start from it.
  control->head = camObj;

  // Cleared once all is placed, so that in play groundAt uses the active terrain and no pointer to
  // this one outlives its world.
  g_building = nullptr;

  buildHud(player, control);
  GameObject::Create("Overlay")->AddComponent<DemoOverlay>();
}

void RegisterDemoScene(engine::World& world) {
  // The current scene count is the next free index: with two scenes registered the demo gets 2.
  world.scenes().Register(kDemoSceneName, world.scenes().sceneCountInBuildSettings(),
                          [](engine::World& w) { BuildDemoScene(w); });
}

}  // namespace frontend
