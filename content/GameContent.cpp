/*
 * Registers the game's built-in content in code: layer names, the object templates and the
 * GamePlay scene. RegisterGameContent is the entry point; it hands builder functions to the
 * world's template and scene registries, and each template builder fills in a root object it is
 * given, while BuildGamePlay creates its own root objects. The parts are tied together by strings
 * and numbers that must agree across builders: template names, weapon positions, layers and tags.
 * GroundHeight is shared by the terrain and by what is placed on it, so both follow the same
 * hills. In the scene, the manager components must exist before spawn points, routes and HUD are
 * built, because those steps write into the managers' fields.
 */
#include "content/GameContent.h"

#include <cmath>
#include <string>
#include <vector>

#include "engine/anim/Animator.h"
#include "engine/core/World.h"
#include "engine/physics/Collider.h"
#include "engine/physics/LayerMask.h"
#include "engine/physics/Terrain.h"
#include "engine/render/Camera.h"
#include "engine/render/Lighting.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/Graphics.h"
#include "engine/ui/RectTransform.h"
#include "engine/ui/TouchControls.h"
#include "engine/ui/Widgets.h"
#include "game/hud/StartWeapons.h"
#include "game/hud/UIManager.h"
#include "game/match/AIManager.h"
#include "game/match/GameManager.h"
#include "game/match/MapNavigation.h"
#include "game/match/RuzezuvHandler.h"
#include "game/match/SpectatorCamera.h"
#include "game/player/NetworkPlayer.h"
#include "game/player/NetworkPlayerParent.h"
#include "game/player/PlayerNameTag.h"
#include "game/player/SpawnPoint.h"
#include "kits/common/NetTransformSync.h"
#include "kits/creature/CreatureAI.h"
#include "kits/fps/DamageReceiver.h"
#include "kits/fps/FPSInput.h"
#include "kits/fps/FPSPlayer.h"
#include "kits/fps/FPSWalker.h"
#include "kits/fps/PlayerWeapons.h"
#include "kits/fps/SoldierAI.h"
#include "kits/fps/WaypointGroup.h"
#include "kits/fps/WeaponBehavior.h"
#include "kits/fps/WeaponPickup.h"
#include "kits/nav/NavAgent.h"
#include "net/views/NetworkView.h"

namespace content {

namespace {

using engine::GameObject;
using engine::Vector2;
using engine::Vector3;

// Turns a layer index into a one-bit mask, so layer 3 gives 8. Builders join such bits with | and
// take them out of a mask with & ~.
constexpr int kBit(int layer) { return 1 << layer; }

// ---- the map

constexpr float kMapOrigin = -90;
// Together with the origin of -90 this makes the map run from -90 to 90 on both x and z, centred
// on the world origin.
constexpr float kMapSize = 180;
// The vertical range of the terrain. Ground heights are divided by it before they are stored, so
// it must stay at or above the 4 m that GroundHeight can reach, or samples would exceed 1.
constexpr float kMapHeight = 8;
// Samples per side, not cells: 61 samples enclose 60 cells, so neighbouring samples are 180 / 60 =
// 3 m apart.
constexpr int kMapResolution = 61;

/// Ground height of the forest map at (x, z): gentle hills, 0..4 m.
float GroundHeight(float x, float z) {
  // The two waves have amplitudes 1.2 and 0.8, which add up to the base of 2, so the result cannot
  // leave 0..4. At (0, 0) both sines are 0 and the height is 2. Raising an amplitude without
  // raising the base would allow negative ground.
  return 2.0f + 1.2f * std::sin(x / 23.0f) * std::cos(z / 19.0f) + 0.8f * std::sin((x + z) / 37.0f);
}

// Takes the height from the formula instead of asking the terrain, so it works whether or not the
// terrain exists yet. Between the 3 m samples the built terrain can differ slightly from the
// formula; a small lift helps keep a point above the surface.
Vector3 OnGround(float x, float z, float lift = 0.05f) { return {x, GroundHeight(x, z) + lift, z}; }

/// Hunters start here (entry 0 is never used for a human: the first player takes entry 1).
const std::vector<Vector2> kHunterSpawns = {{-7, -42}, {-4.5f, -40}, {-1.5f, -41}, {1.5f, -41}, {4.5f, -40}, {7, -42}};
// As with the hunters, the second number is world z, not height. BuildGamePlay passes it as z and
// works out y from the ground.
const std::vector<Vector2> kCreatureSpawns = {{-24, 22}, {26, 28}, {0, 50}};
/// Solid rocks and trunks: (x, z, width, height, depth).
struct Block {
  // x and z are the middle of the footprint and w, h, d are full sizes, not half sizes. The
  // vertical position is derived when the scene is built.
  float x, z, w, h, d;
};
// The position in this list becomes the object's name, Rock0 to Rock7, so inserting an entry
// renames the ones after it.
const std::vector<Block> kObstacles = {{14, -12, 3, 2.5f, 3},  {-18, -4, 4, 2, 2.5f},  {6, 14, 2, 3, 2},
                                       {-8, 30, 3, 2, 4},     {32, 8, 5, 3, 2},        {-34, 40, 3, 3, 3},
                                       {20, 48, 2.5f, 2, 2.5f}, {-40, -20, 4, 2.5f, 4}};

// ---- small builders

GameObject* Child(const std::string& name, GameObject* parent, Vector3 local = {}) {
  // The offset is relative to the parent. Callers that place things on the map leave it at zero
  // and set a world position afterwards.
  GameObject* g = GameObject::Create(name, parent);
  g->transform().setLocalPosition(local);
  return g;
}

// Declares parameters by name and type only; no states or clips are set up here. The strings are
// the link to the code that drives the animator, so a renamed parameter has to be renamed there
// too.
engine::Animator* AddAnimator(GameObject& g, const std::vector<std::string>& floats, const std::vector<std::string>& bools,
                              const std::vector<std::string>& triggers) {
  auto* a = g.AddComponent<engine::Animator>();
  for (const auto& n : floats) a->AddParameter(n, engine::AnimatorParameterType::Float);
  for (const auto& n : bools) a->AddParameter(n, engine::AnimatorParameterType::Bool);
  for (const auto& n : triggers) a->AddParameter(n, engine::AnimatorParameterType::Trigger);
  return a;
}

engine::CapsuleCollider* AddCapsule(GameObject& g, float radius, float height) {
  auto* c = g.AddComponent<engine::CapsuleCollider>();
  c->setRadius(radius);
  c->setHeight(height);
  // Lifting the centre by half the height puts the capsule's lower end at the object's origin: a
  // height of 1.8 gives a centre at 0.9 and a span of 0 to 1.8. Objects with this collider can
  // therefore be placed by their feet.
  c->setCenter({0, height * 0.5f, 0});
  return c;
}

// Adds one weapon as a child of the set. The sound names are derived from the weapon's name, so
// "Rifle" yields "RifleFire" and "RifleReload", and renaming a weapon also changes which sounds it
// asks for. An unarmed entry gets empty sound names.
kits::WeaponBehavior* AddWeapon(GameObject& set, const std::string& name, const std::string& drop, bool unarmed) {
  GameObject* g = Child(name, &set);
  auto* w = g->AddComponent<kits::WeaponBehavior>();
  w->weaponName = name;
  w->weaponDropObj = drop;
  w->unarmed = unarmed;
  w->fireSound = unarmed ? "" : name + "Fire";
  w->reloadSound = unarmed ? "" : name + "Reload";
  w->emptySound = unarmed ? "" : "WeaponEmpty";
  // Each weapon starts inactive, so a freshly built set has none of them switched on.
  g->SetActive(false);
  return w;
}

// ---- templates

/// A player's avatar: the root (network view, avatar, pose sync), the first-person rig, the
/// weapons, the third-person body with its name tag, marker and trap pose, and the name label.
void BuildAvatar(GameObject& root, bool creature) {
  // The NetworkPlayer is added first but most of its fields are filled in at the end, once the
  // parts they point to have been created.
  root.AddComponent<net::NetworkView>();
  auto* np = root.AddComponent<NetworkPlayer>();
  root.AddComponent<kits::NetTransformSync>();
  np->IsRuzezuv = creature;

  GameObject* rig = Child("FPSController", &root);
  // The rig, effects, pool, weapons, both bodies and the label are all direct children of the root
  // and all start inactive. A new avatar thus shows neither its first-person nor its third-person
  // side until something activates one through the references stored in NetworkPlayer.
  rig->SetActive(false);
  rig->AddComponent<kits::FPSInput>();
  auto* walker = rig->AddComponent<kits::FPSWalker>();
  // The player layer is left out because the avatar's own body capsule is on it and would
  // otherwise block the walker. Leaving out the pickup layer lets the walker pass through pickups.
  walker->collisionMask = engine::Physics::DefaultRaycastLayers & ~kBit(kPlayerLayer) & ~kBit(kPickupLayer);
  auto* player = rig->AddComponent<kits::FPSPlayer>();
  // Unlike the walker's mask, this one keeps the pickup layer, so pickups stay within reach while
  // the player's own body is still ignored.
  player->reachLayers = engine::Physics::DefaultRaycastLayers & ~kBit(kPlayerLayer);
  player->dieSound = creature ? "RuzezuvPlayerDie" : "PlayerDie";
  player->painSound = "PlayerPain";
  player->healSound = "PlayerHeal";
  GameObject* camera = Child("MainCamera", rig, {0, 1.65f, 0});
  camera->setTag("MainCamera");
  camera->AddComponent<engine::Camera>();
  auto* nightVision = camera->AddComponent<engine::NightVisionEffect>();
  // Both vision effects sit on the camera from the start but disabled; NetworkPlayer receives them
  // below as playerEffect and RuzEzuvEffect.
  nightVision->setEnabled(false);
  auto* creatureVision = camera->AddComponent<engine::CreatureVisionEffect>();
  creatureVision->setEnabled(false);
  GameObject* screen = Child("ScreenCanvas", rig);
  screen->AddComponent<engine::RectTransform>();
  screen->AddComponent<engine::Canvas>();
  GameObject* crosshair = Child("Crosshair", screen);
  crosshair->AddComponent<engine::RectTransform>()->sizeDelta = {24, 24};
  crosshair->AddComponent<engine::Image>()->sprite = "Crosshair";
  player->screenCanvas = screen;

  GameObject* effects = Child("Effects", &root);
  effects->SetActive(false);
  GameObject* pool = Child("ObjectPool", &root);
  pool->SetActive(false);

  GameObject* weaponSet = Child("Weapons", &root);
  weaponSet->SetActive(false);
  auto* weapons = weaponSet->AddComponent<kits::PlayerWeapons>();
  // Player and weapons refer to each other, so the link back can only be set once the second
  // component exists. Aiming uses the rig's camera although the weapons are not children of the
  // rig.
  weapons->player = player;
  weapons->aimObject = camera;
  player->weapons = weapons;
  // The order of these calls fixes the weapon numbers: Hands is 0, then Claws is 1 for a creature,
  // or Rifle is 1 and Shotgun 2 for a hunter. The pickup templates use the same numbers 1 and 2,
  // so a weapon inserted in between would make the pickups refer to the wrong entry.
  weapons->weaponOrder.emplace_back(&AddWeapon(*weaponSet, "Hands", "", true)->gameObject());
  if (creature) {
    // Claws count as armed, so they get sound names such as "ClawsFire", but their drop name is
    // empty. The hunter's weapons name the pickup template that matches them.
    weapons->weaponOrder.emplace_back(&AddWeapon(*weaponSet, "Claws", "", false)->gameObject());
  } else {
    weapons->weaponOrder.emplace_back(&AddWeapon(*weaponSet, "Rifle", "PickupRifle", false)->gameObject());
    weapons->weaponOrder.emplace_back(&AddWeapon(*weaponSet, "Shotgun", "PickupShotgun", false)->gameObject());
  }

  GameObject* body = Child("Character0", &root);
  body->SetActive(false);
  body->setTag("Player");
  body->setLayer(kPlayerLayer);
  // The creature's capsule is wider and taller than the hunter's, yet at 2.2 it still ends below
  // the marker, which sits at 2.4 for both.
  AddCapsule(*body, creature ? 0.7f : 0.4f, creature ? 2.2f : 1.8f);
  body->AddComponent<kits::DamageReceiver>();
  body->AddComponent<PlayerNameTag>();
  AddAnimator(*body, {"Speed"}, {}, {"Dead"});
  GameObject* marker = Child("Marker", body, {0, 2.4f, 0});
  marker->SetActive(false);
  // An empty object 1.5 m along the body's local z, so the spot for placing a trap moves and turns
  // with the body.
  GameObject* trapPose = Child("TrapPosition", body, {0, 0, 1.5f});
  GameObject* other = Child("CharacterOther0", &root);
  other->SetActive(false);
  // The label hangs from the root and not from the body, so switching the body off does not by
  // itself hide the name.
  GameObject* label = Child("NameLabel0", &root, {0, 2.2f, 0});
  label->AddComponent<engine::Text>()->alignment = engine::TextAnchor::MiddleCenter;
  label->SetActive(false);

  // One camera fills three fields here: fpsCamera, mainCamera and WeaponCamera. Switching it off
  // through any of them affects the other two.
  np->fpsCamera = camera;
  np->fpsEffects = effects;
  np->fpsPlayer = rig;
  np->fpsWeapons = weaponSet;
  np->objectPooling = pool;
  // The model, marker, name and trap lists hold one entry each, so index 0 is the only valid index
  // into them.
  np->playercharacterModel = {body};
  np->playercharacterModelOther = {other};
  np->mainCamera = camera;
  np->WeaponCamera = camera;
  np->hudElement = {marker};
  np->playerName = {label->GetComponent<engine::Text>()};
  np->RuzEzuvEffect = creatureVision;
  np->playerEffect = nightVision;
  np->trapSpawningPos = {trapPose};
}

// Builds one creature for the three sizes. Radius and height are chosen once and then used for the
// navigation agent, the capsule and the marker, so that movement, hits and display agree. A type
// other than Small or Medium gets the largest size.
void BuildCreature(GameObject& root, kits::RuzEzuvType type) {
  const float radius = type == kits::RuzEzuvType::Small ? 0.5f : type == kits::RuzEzuvType::Medium ? 0.7f : 1.0f;
  const float height = type == kits::RuzEzuvType::Small ? 1.2f : type == kits::RuzEzuvType::Medium ? 1.9f : 2.7f;
  root.setTag("Flesh");
  // The creature layer is left out of the navigation obstacle mask in BuildGamePlay, so creatures
  // do not count as obstacles there.
  root.setLayer(kCreatureLayer);
  root.AddComponent<net::NetworkView>();
  root.AddComponent<kits::NetTransformSync>();
  auto* agent = root.AddComponent<kits::NavAgent>();
  agent->radius = radius;
  agent->height = height;
  auto* ai = root.AddComponent<kits::CreatureAI>();
  ai->ruzEzuvType = type;
  ai->team = static_cast<int>(Team::RUZEZUV);
  ai->targetTag = "Player";
  ai->deathSound = "RuzezuvDie";
  ai->attackSound = "RuzezuvAttack";
  ai->injuredSound = "RuzezuvInjured";
  // Kept in a variable because its marker is created further down and linked last.
  auto* receiver = root.AddComponent<kits::DamageReceiver>();
  AddCapsule(root, radius, height);
  AddAnimator(root, {"Speed"}, {"Combat State Active"},
              {"Attack", "Injured", "Dead", "Bait Animation", "Bait Animation Stop"});
  root.AddComponent<RuzezuvHandler>();
  // The marker floats 0.4 above the top of the capsule: at 1.6 for Small, 2.3 for Medium and 3.1
  // for Big.
  GameObject* marker = Child("Marker", &root, {0, height + 0.4f, 0});
  marker->SetActive(false);
  receiver->marker = marker;
}

// Builds a soldier bot. It carries the same "Flesh" tag as creatures, so code that must tell the
// two apart can use the layer but not the tag.
void BuildBot(GameObject& root) {
  root.setTag("Flesh");
  root.setLayer(kBotLayer);
  root.AddComponent<net::NetworkView>();
  root.AddComponent<kits::NetTransformSync>();
  // Matches the capsule radius below; the two should change together, or the bot would plan paths
  // for a width it does not have.
  root.AddComponent<kits::NavAgent>()->radius = 0.4f;
  auto* receiver = root.AddComponent<kits::DamageReceiver>();
  AddCapsule(root, 0.4f, 1.8f);
  AddAnimator(root, {"Speed"}, {}, {"Shoot", "Dead"});
  auto* soldier = root.AddComponent<kits::SoldierAI>();
  soldier->targetTags = {"Player", "Flesh"};
  root.AddComponent<AIMultiplayerStats>();
  // The gun is built by hand instead of through AddWeapon: the bot has a single weapon, it stays
  // active, and SoldierAI gets the component directly with no weapon set in between.
  GameObject* gun = Child("Gun", &root, {0.3f, 1.4f, 0.4f});
  auto* w = gun->AddComponent<kits::WeaponBehavior>();
  w->weaponName = "BotRifle";
  w->fireSound = "BotRifleFire";
  soldier->weapon = w;
  GameObject* marker = Child("Marker", &root, {0, 2.4f, 0});
  marker->SetActive(false);
  receiver->marker = marker;
}

// `slot` is the weapon's position in the hunter's weaponOrder, where 0 is Hands; the rifle is
// therefore 1 and the shotgun 2.
void BuildWeaponPickup(GameObject& root, int slot) {
  root.setLayer(kPickupLayer);
  root.AddComponent<net::NetworkView>();
  auto* box = root.AddComponent<engine::BoxCollider>();
  // As a trigger the box can be detected without blocking anyone. Its centre at half its height
  // makes it stand on the origin, from 0 to 0.8.
  box->isTrigger = true;
  box->setSize({1.2f, 0.8f, 1.2f});
  box->setCenter({0, 0.4f, 0});
  auto* pickup = root.AddComponent<kits::WeaponPickup>();
  pickup->weaponNumber = slot;
  pickup->ammoToAdd = 20;
  pickup->removeOnUse = true;
  pickup->weaponPickupReticle = "WeaponReticle";
  pickup->pickupSound = "WeaponPickup";
  pickup->fullSound = "PickupFull";
}

// ---- the HUD

struct Hud {
  GameObject* canvas = nullptr;
  UIManager* ui = nullptr;
};

// Both anchors are set to the same point, so the widget does not stretch with its parent: `size`
// is its real size and `position` an offset from that point. Anchor {0, 1} with position {180,
// -60} means 180 right of and 60 below the parent's top left corner.
GameObject* Widget(const std::string& name, GameObject* parent, Vector2 anchor, Vector2 position, Vector2 size) {
  GameObject* g = GameObject::Create(name, parent);
  auto* rt = g->AddComponent<engine::RectTransform>();
  rt->anchorMin = rt->anchorMax = anchor;
  rt->anchoredPosition = position;
  rt->sizeDelta = size;
  return g;
}

// Labels have a fixed box of 240 by 30. The text component is returned because most callers store
// it; the object is reached through gameObject().
engine::Text* Label(const std::string& name, GameObject* parent, Vector2 anchor, Vector2 position, const std::string& text = "") {
  GameObject* g = Widget(name, parent, anchor, position, {240, 30});
  auto* t = g->AddComponent<engine::Text>();
  t->text = text;
  t->fontSize = 18;
  return t;
}

GameObject* ImageWidget(const std::string& name, GameObject* parent, Vector2 anchor, Vector2 position, Vector2 size,
                        const std::string& sprite = "") {
  GameObject* g = Widget(name, parent, anchor, position, size);
  g->AddComponent<engine::Image>()->sprite = sprite;
  return g;
}

// The Button component goes on the object that holds the image, with the caption as a child.
// Callers either attach a click handler to the result or keep only its object.
engine::Button* ButtonWidget(const std::string& name, GameObject* parent, Vector2 anchor, Vector2 position, const std::string& caption) {
  GameObject* g = ImageWidget(name, parent, anchor, position, {180, 56}, "Button");
  Label("Caption", g, {0.5f, 0.5f}, {0, 0}, caption);
  return g->AddComponent<engine::Button>();
}

// Anchored to the bottom right corner, so callers pass a negative x to move inwards. The name
// doubles as the sprite name; renaming the widget also changes its picture.
GameObject* TouchButtonWidget(const std::string& name, GameObject* parent, Vector2 position) {
  GameObject* g = ImageWidget(name, parent, {1, 0}, position, {110, 110}, name);
  g->AddComponent<engine::TouchButton>();
  g->AddComponent<engine::TouchButtonSpriteAnimator>();
  return g;
}

/// A creature's health icon: the picture, a frame (child 0) and the fill (child 1).
GameObject* HealthIcon(const std::string& name, GameObject* parent, Vector2 position) {
  GameObject* icon = ImageWidget(name, parent, {0, 1}, position, {64, 64}, "RuzezuvIcon");
  // The frame has to be created before the fill, because the creation order gives the child
  // indexes that readers of the icon depend on.
  ImageWidget("Frame", icon, {0.5f, 0.5f}, {0, 0}, {64, 64}, "HealthFrame");
  GameObject* fill = ImageWidget("Fill", icon, {0.5f, 0.5f}, {0, -40}, {64, 10}, "HealthFill");
  auto* image = fill->GetComponent<engine::Image>();
  // The filled type lets the bar show a health fraction by its fill amount, without resizing the
  // widget.
  image->type = engine::ImageType::Filled;
  image->fillMethod = engine::FillMethod::Horizontal;
  return icon;
}

// Creates the canvas and everything on it, and stores the widgets in the fields of the two
// managers, which must already exist. Panels are filled with children first and deactivated
// afterwards, so a panel can later be shown as a whole with one call.
Hud BuildHud(GameManager& gm, UIManager& ui) {
  Hud hud;
  hud.ui = &ui;
  GameObject* canvas = GameObject::Create("HUD");
  hud.canvas = canvas;
  canvas->AddComponent<engine::RectTransform>();
  canvas->AddComponent<engine::Canvas>();
  ui.parentCanvas = canvas;

  // Touch controls.
  GameObject* controls = Widget("Controls", canvas, {0.5f, 0.5f}, {0, 0}, {1920, 1080});
  // The touch widgets share this parent, so the whole set can be hidden at once without touching
  // health, chat or the end panels.
  ui.controlsObj = controls;
  GameObject* stick = ImageWidget("MoveJoystick", controls, {0, 0}, {200, 200}, {260, 260}, "Joystick");
  ui.moveJoystick = stick->AddComponent<engine::Joystick>();
  stick->AddComponent<engine::JoystickSpriteAnimator>();
  // Centred at three quarters of the width and 960 wide, the pad covers the right half of a 1920
  // layout, from 960 to 1920. It has no image and stays invisible.
  GameObject* pad = Widget("LookPad", controls, {0.75f, 0.5f}, {0, 0}, {960, 1080});
  ui.lookPad = pad->AddComponent<engine::TouchPad>();
  ui.buttonShoot = TouchButtonWidget("Shoot", controls, {-140, 220});
  ui.buttonReload = TouchButtonWidget("Reload", controls, {-300, 140});
  ui.buttonZoom = TouchButtonWidget("Zoom", controls, {-140, 380});
  ui.buttonSwitchWeapon = TouchButtonWidget("SwitchWeapon", controls, {-300, 300});
  // These four fields hold the TouchButton component itself, whereas the four above hold the
  // object.
  ui.runButton = TouchButtonWidget("Run", controls, {-460, 120})->GetComponent<engine::TouchButton>();
  ui.jumpButton = TouchButtonWidget("Jump", controls, {-460, 260})->GetComponent<engine::TouchButton>();
  ui.crouchButton = TouchButtonWidget("Crouch", controls, {-620, 120})->GetComponent<engine::TouchButton>();
  ui.useButton = TouchButtonWidget("Use", controls, {-620, 260})->GetComponent<engine::TouchButton>();
  ui.buttonMedkit = &ButtonWidget("Medkit", controls, {0, 0}, {480, 120}, "Medkit")->gameObject();
  ui.buttonEnableTrapPlacement = &ButtonWidget("EnableTrapPlacement", controls, {0, 0}, {480, 190}, "Trap")->gameObject();
  ui.buttonEnableBaitPlacement = &ButtonWidget("EnableBaitPlacement", controls, {0, 0}, {480, 260}, "Bait")->gameObject();
  // The back buttons share the height of the trap and bait buttons and sit 200 further right,
  // which leaves a gap of 20 beside a button 180 wide.
  ui.buttonSwitchBackfromTrap = &ButtonWidget("SwitchBackFromTrap", controls, {0, 0}, {680, 190}, "Back")->gameObject();
  ui.buttonSwitchBackfromBait = &ButtonWidget("SwitchBackFromBait", controls, {0, 0}, {680, 260}, "Back")->gameObject();
  // Placing a trap and placing a bait use the same spot on the screen, so at most one of the two
  // buttons should be active at a time. Both start hidden.
  ui.placeTrapButton = &ButtonWidget("PlaceTrap", controls, {0.5f, 0}, {0, 200}, "Place trap")->gameObject();
  ui.placeBaitButton = &ButtonWidget("PlaceBait", controls, {0.5f, 0}, {0, 200}, "Place bait")->gameObject();
  ui.goggleButtton = &ButtonWidget("Goggles", controls, {1, 1}, {-120, -200}, "Goggles")->gameObject();
  ui.weaponPickUpButtton = &ButtonWidget("WeaponPickUp", controls, {0.5f, 0}, {0, 300}, "Pick up")->gameObject();
  ui.WatchAdsToUnlockGunBtn = &ButtonWidget("WatchAdsToUnlockGun", controls, {0.5f, 0}, {0, 370}, "Unlock gun")->gameObject();
  // Runs after the fields above are assigned, since it reads the objects back out of them and
  // would otherwise meet empty references.
  for (GameObject* hidden : {ui.buttonSwitchBackfromTrap.get(), ui.buttonSwitchBackfromBait.get(), ui.placeTrapButton.get(),
                             ui.placeBaitButton.get(), ui.goggleButtton.get(), ui.weaponPickUpButtton.get(),
                             ui.WatchAdsToUnlockGunBtn.get()})
    hidden->SetActive(false);

  // Health, items, counters.
  GameObject* health = Widget("HealthUI", canvas, {0, 1}, {180, -60}, {320, 80});
  ui.healthUiObj = health;
  ui.playerHealth = ImageWidget("PlayerHealth", health, {0, 0.5f}, {40, 0}, {64, 64}, "HunterIcon")->GetComponent<engine::Image>();
  ui.PlayerruzEzuvIcon = "RuzezuvPlayerIcon";
  ui.healthkitsInHandText = Label("Medkits", health, {0, 0}, {120, -20}, "0");
  ui.trapsInHandText = Label("Traps", health, {0, 0}, {160, -20}, "0");
  ui.baitInHandText = Label("Baits", health, {0, 0}, {200, -20}, "0");
  ui.hungerItemInHandText = Label("HungerItems", health, {0, 0}, {240, -20}, "0");
  ui.thirstItemInHandText = Label("ThirstItems", health, {0, 0}, {280, -20}, "0");
  GameObject* creatures = Widget("CreatureHealth", canvas, {0, 1}, {420, -60}, {240, 80});
  // The icons are centred at x = 40, 120 and 200, which spreads three of them evenly over the 240
  // wide panel. The index in RuzEzuvHealth matches the number in the name.
  for (int i = 0; i < 3; ++i) ui.RuzEzuvHealth.emplace_back(HealthIcon("RuzezuvHealth" + std::to_string(i), creatures, {40.0f + 80.0f * i, -40}));
  ui.weaponAmmo = Label("WeaponAmmo", canvas, {1, 0}, {-140, 60}, "");
  ui.itemPickText = Label("ItemPick", canvas, {0.5f, 0.5f}, {0, -80}, "");
  ui.CoinsText = Label("Coins", canvas, {1, 1}, {-140, -40}, "");
  ui.shopCoinsText = Label("ShopCoins", canvas, {1, 1}, {-140, -80}, "");
  ui.shopCoinsText->gameObject().SetActive(false);
  ui.region = Label("Region", canvas, {1, 1}, {-360, -40}, "");
  ui.playerInRoom = Label("PlayerInRoom", canvas, {1, 1}, {-520, -40}, "");
  ui.playerConnectingStatus = Label("PlayerConnectingStatus", canvas, {0.5f, 1}, {0, -120}, "");
  ui.playerConnectingStatus->gameObject().SetActive(false);
  ui.playerCountDisplayer = Label("PlayerCount", canvas, {0.5f, 1}, {0, -60}, "");
  // This label is stored in no field; it can be reached only as a child of the player count, and
  // it is hidden along with it.
  Label("Status", &ui.playerCountDisplayer->gameObject(), {0.5f, 0}, {0, -30}, "Waiting for players");
  ui.safeZone = ImageWidget("SafeZoneMarker", canvas, {0, 1}, {60, -160}, {48, 48}, "SafeZone");
  GameObject* navigation = Widget("NavigationHUD", canvas, {0.5f, 0.5f}, {0, 0}, {1920, 1080});
  ui.HudCanvas = navigation->AddComponent<engine::Canvas>();
  ui.micBtn = &ButtonWidget("Mic", canvas, {0, 1}, {120, -240}, "Mic")->gameObject();
  ui.speakerBtn = &ButtonWidget("Speaker", canvas, {0, 1}, {120, -310}, "Speaker")->gameObject();
  ui.chatBtn = &ButtonWidget("Chat", canvas, {0, 1}, {120, -380}, "Chat")->gameObject();
  // chatText and ChatText are two separate fields that differ only in case: the first holds an
  // object that starts hidden, the second a text component that stays visible.
  ui.chatText = &Label("ChatLine", canvas, {0, 0.5f}, {200, 0}, "")->gameObject();
  ui.chatText->SetActive(false);
  ui.ChatText = Label("ChatText", canvas, {0, 0.5f}, {200, -40}, "");
  ui.TeamSelectPopup = Widget("TeamSelectPopup", canvas, {0.5f, 0.5f}, {0, 0}, {600, 400});
  ui.TeamSelectPopup->SetActive(false);
  ui.ChatInputField = Widget("ChatInput", canvas, {0.5f, 0}, {0, 40}, {600, 50});
  ui.ChatInputField->AddComponent<engine::InputField>();
  ui.ChatInputField->SetActive(false);
  GameObject* notice = ImageWidget("CoinNotice", canvas, {0.5f, 0.5f}, {0, 160}, {520, 60}, "Notice");
  // The notice and the scope go to the GameManager; the other widgets stored by this function go
  // to the UIManager.
  gm.coinupdateTextPanel = notice;
  gm.coinupdateText = Label("Text", notice, {0.5f, 0.5f}, {0, 0}, "");
  notice->SetActive(false);
  GameObject* scope = ImageWidget("Scope", canvas, {0.5f, 0.5f}, {0, 0}, {1080, 1080}, "Scope");
  scope->SetActive(false);
  gm.scopeObject = scope;

  // End of the match.
  GameObject* first = ImageWidget("FirstSuccessful", canvas, {0.5f, 0.5f}, {0, 0}, {700, 300}, "Panel");
  Label("Title", first, {0.5f, 0.5f}, {0, 60}, "Hunt complete!");
  first->SetActive(false);
  ui.firstSuccessfulldb = first;
  GameObject* results = ImageWidget("MissionSuccessful", canvas, {0.5f, 0.5f}, {0, 0}, {900, 700}, "Panel");
  ui.missionSuccessfullPanel = results;
  GameObject* rows = Widget("Results", results, {0.5f, 0.5f}, {0, 60}, {800, 400});
  ui.gameCompleteNameContent = rows;
  // The hidden row is a child of the results panel and not of the Results container, so that
  // container starts without children and can be filled or emptied without losing the row.
  GameObject* row = ImageWidget("ResultRow", results, {0.5f, 0.5f}, {0, 0}, {780, 44}, "Row");
  for (const char* cell : {"Rank", "Name", "Team", "Kills"}) Label(cell, row, {0, 0.5f}, {0, 0}, "");
  row->SetActive(false);
  ui.gameCompleteNameContentInfo = row;
  ui.cointextOnGamecomplete = Label("RewardText", results, {0.5f, 0}, {0, 150}, "");
  // The click handlers copy these references and test them at the moment of the click, so a
  // handler does nothing if its manager reference is empty by then. Capturing `ui` or `gm` by
  // reference would give no such check.
  engine::Ref<UIManager> hudRef(&ui);
  engine::Ref<GameManager> gmRef(&gm);
  ButtonWidget("DoubleReward", results, {0.5f, 0}, {-120, 70}, "Double reward")->onClick.AddListener([hudRef] {
    if (hudRef) hudRef->DoubleReward();
  });
  ButtonWidget("Lobby", results, {0.5f, 0}, {120, 70}, "Lobby")->onClick.AddListener([hudRef] {
    if (hudRef) hudRef->GoToLobby(true);
  });
  results->SetActive(false);
  ui.tutorialCompleteFinalPanel = ImageWidget("TutorialComplete", canvas, {0.5f, 0.5f}, {0, -380}, {700, 120}, "Panel");
  ui.tutorialCompleteFinalPanel->SetActive(false);

  GameObject* over = ImageWidget("GameOver", canvas, {0.5f, 0.5f}, {0, 0}, {700, 420}, "Panel");
  Label("Title", over, {0.5f, 0.5f}, {0, 140}, "Game over");
  ui.gameOverPanel = over;
  // Reviving goes through the rewarded ad path, with "continue" telling the GameManager which
  // reward is meant. The string must match what RewardedAd expects.
  auto* revive = ButtonWidget("Revive", over, {0.5f, 0.5f}, {0, 40}, "Revive");
  revive->onClick.AddListener([gmRef] {
    if (gmRef) gmRef->RewardedAd("continue");
  });
  ui.btnRevive = &revive->gameObject();
  auto* spectate = ButtonWidget("Spectate", over, {0.5f, 0.5f}, {0, -40}, "Spectate");
  spectate->onClick.AddListener([gmRef] {
    if (gmRef) gmRef->Spactate();
  });
  ui.spectateButton = &spectate->gameObject();
  auto* lobby = ButtonWidget("Lobby", over, {0.5f, 0.5f}, {0, -120}, "Lobby");
  lobby->onClick.AddListener([hudRef] {
    if (hudRef) hudRef->GoToLobby(true);
  });
  ui.lobbyButton = &lobby->gameObject();
  over->SetActive(false);

  // Has the place and size of the movement stick but hangs directly from the canvas, so it can be
  // shown while the touch controls are hidden. The two would overlap if both were active.
  GameObject* spectateStick = ImageWidget("SpectateStick", canvas, {0, 0}, {200, 200}, {260, 260}, "Joystick");
  spectateStick->AddComponent<engine::Joystick>();
  spectateStick->SetActive(false);
  ui.spactatePlayerStick = spectateStick;

  // The health panel is in both lists. The creature icons are only in the first, and the game over
  // panel only in the second.
  ui.objectToDisable = {health, creatures};
  ui.objectToDisableForSpectating = {health, over};
  return hud;
}

// ---- the scene

void BuildGamePlay(engine::World& world) {
  (void)world;
  GameObject* map = GameObject::Create("Scene_03_Terrain");
  // Grid sample (0, 0) stands for the lowest x and z, so the terrain object is placed at that
  // corner and not at the middle of the map.
  map->transform().setPosition({kMapOrigin, 0, kMapOrigin});
  auto* terrain = map->AddComponent<engine::Terrain>();
  terrain->setSize({kMapSize, kMapHeight, kMapSize});
  std::vector<float> heights(static_cast<std::size_t>(kMapResolution) * kMapResolution);
  for (int z = 0; z < kMapResolution; ++z)
    for (int x = 0; x < kMapResolution; ++x) {
      // Dividing by the resolution minus one puts the last sample exactly on the far edge: x = 0
      // gives -90, x = 30 gives 0 and x = 60 gives 90.
      const float wx = kMapOrigin + kMapSize * static_cast<float>(x) / (kMapResolution - 1);
      const float wz = kMapOrigin + kMapSize * static_cast<float>(z) / (kMapResolution - 1);
      // Samples are stored row by row along x, with one row per z, as fractions of the terrain
      // height. The middle of the map, 2 m high, becomes 2 / 8 = 0.25.
      heights[static_cast<std::size_t>(z) * kMapResolution + x] = GroundHeight(wx, wz) / kMapHeight;
    }
  terrain->SetHeights(kMapResolution, heights);
  terrain->terrainLayers = {{"Grass", "ForestGrass", {15, 15}}, {"Dirt", "ForestDirt", {10, 10}}};

  GameObject* forest = GameObject::Create("Forest");
  for (std::size_t i = 0; i < kObstacles.size(); ++i) {
    const Block& b = kObstacles[i];
    GameObject* rock = Child("Rock" + std::to_string(i), forest);
    // The box is centred on its object, so lifting it by half its height would rest it on the
    // ground; the 0.3 taken off sinks it in, which hides gaps on slopes. A rock 3 m high gets a
    // lift of 1.2.
    rock->transform().setPosition(OnGround(b.x, b.z, b.h * 0.5f - 0.3f));
    rock->AddComponent<engine::BoxCollider>()->setSize({b.w, b.h, b.d});
  }

  auto* sun = GameObject::Create("Sun")->AddComponent<engine::Light>();
  sun->type = engine::LightType::Directional;
  sun->transform().setEulerAngles({50, -30, 0});

  GameObject* controller = GameObject::Create("GameManager");
  // This object is part of the scene and not spawned from a template, so its network view gets a
  // fixed id. Any peer that builds the scene with this code ends up with the same id.
  controller->AddComponent<net::NetworkView>()->SetSceneViewId(1);
  auto* ui = controller->AddComponent<UIManager>();
  auto* ai = controller->AddComponent<AIManager>();
  auto* gm = controller->AddComponent<GameManager>();
  auto* nav = controller->AddComponent<MapNavigation>();
  // Takes out moving characters and pickups, so that only things on other layers, such as the
  // rocks, can count as obstacles.
  nav->obstacleMask = ~(kBit(kPlayerLayer) | kBit(kCreatureLayer) | kBit(kBotLayer) | kBit(kPickupLayer));

  GameObject* spawns = GameObject::Create("SpawnPoints");
  for (std::size_t i = 0; i < kHunterSpawns.size(); ++i) {
    GameObject* p = Child("HunterSpawn" + std::to_string(i), spawns);
    p->transform().setPosition(OnGround(kHunterSpawns[i].x, kHunterSpawns[i].y, 0.1f));
    p->AddComponent<SpawnPoint>()->m_Team = Team::FPS;
    // The spawn list keeps the order of kHunterSpawns, so an index into one is valid for the
    // other.
    gm->FPSSpawnPoint.emplace_back(p);
  }
  for (std::size_t i = 0; i < kCreatureSpawns.size(); ++i) {
    GameObject* p = Child("RuzezuvSpawn" + std::to_string(i), spawns);
    p->transform().setPosition(OnGround(kCreatureSpawns[i].x, kCreatureSpawns[i].y, 0.1f));
    // Creatures start turned half round compared with the hunters, who keep the default rotation.
    p->transform().setEulerAngles({0, 180, 0});
    p->AddComponent<SpawnPoint>()->m_Team = Team::RUZEZUV;
    gm->ruzEzuvSpawnPoint.emplace_back(p);
  }

  GameObject* routes = GameObject::Create("BotRoutes");
  const std::vector<std::vector<Vector2>> routePoints = {
      {{-10, -30}, {-25, 0}, {-10, 25}, {5, 0}}, {{10, -30}, {25, 5}, {10, 35}, {-5, 5}}, {{0, -25}, {-15, 15}, {15, 20}}};
  for (std::size_t i = 0; i < routePoints.size(); ++i) {
    GameObject* r = Child("Route" + std::to_string(i), routes);
    auto* group = r->AddComponent<kits::WaypointGroup>();
    // Waypoints lie on the ground with no lift. Routes may differ in length: the third has three
    // points, the others four.
    for (Vector2 p : routePoints[i]) group->points.push_back(OnGround(p.x, p.y, 0));
    ai->WayPoints.emplace_back(group);
  }

  // Needs both managers, since it writes widgets into their fields.
  BuildHud(*gm, *ui);
  // The order matters: the start weapons below carry index 0 for the rifle and 1 for the shotgun,
  // matching this list. These indexes are one lower than the pickup slots, which count Hands as 0.
  ui->allWeaponsInGame = {"PickupRifle", "PickupShotgun"};
  GameObject* weapons = GameObject::Create("StartWeapons");
  struct StartWeapon {
    const char* name;
    int index;
    Vector2 at;
  };
  // The two markers stand at z = -35, a few metres in front of the hunter spawns at -40 to -42.
  for (const StartWeapon& w : {StartWeapon{"Rifle", 0, {3, -35}}, StartWeapon{"Shotgun", 1, {-3, -35}}}) {
    GameObject* marker = Child(std::string("Start") + w.name, weapons);
    marker->transform().setPosition(OnGround(w.at.x, w.at.y, 0.1f));
    auto* entry = marker->AddComponent<StartWeapons>();
    entry->weaponName = w.name;
    entry->weaponIndex = w.index;
    ui->startWeapons.emplace_back(entry);
  }

  GameObject::Create("Players")->AddComponent<NetworkPlayerParent>();
}

}  // namespace

// Sets up a world with this content. Templates and scene are only registered here, as functions;
// no game object is created by this call itself.
void RegisterGameContent(engine::World& world) {
  // Makes `world` the current one until the function returns. The layer calls below take no world
  // argument and depend on it.
  engine::WorldScope scope(world);
  engine::LayerMask::SetLayerName(kPlayerLayer, "Player");
  engine::LayerMask::SetLayerName(kCreatureLayer, "Creature");
  engine::LayerMask::SetLayerName(kBotLayer, "Bot");
  engine::LayerMask::SetLayerName(kPickupLayer, "Pickup");

  // The names are looked up as plain strings. "PickupRifle" and "PickupShotgun" also appear as
  // weapon drop names and in the HUD's weapon list, so a rename has to cover those places too.
  engine::Templates& t = world.templates();
  t.Register("HunterPlayer", [](GameObject& root) { BuildAvatar(root, false); });
  t.Register("RuzezuvPlayer", [](GameObject& root) { BuildAvatar(root, true); });
  t.Register("RuzezuvSmall", [](GameObject& root) { BuildCreature(root, kits::RuzEzuvType::Small); });
  t.Register("RuzezuvMedium", [](GameObject& root) { BuildCreature(root, kits::RuzEzuvType::Medium); });
  t.Register("RuzezuvBig", [](GameObject& root) { BuildCreature(root, kits::RuzEzuvType::Big); });
  // FPSBot0, FPSBot1 and FPSBot2 are three names for identical bots. The function captures
  // nothing, so it does not depend on the loop variable after the loop ends.
  for (int i = 0; i < 3; ++i) t.Register("FPSBot" + std::to_string(i), [](GameObject& root) { BuildBot(root); });
  t.Register("PickupRifle", [](GameObject& root) { BuildWeaponPickup(root, 1); });
  t.Register("PickupShotgun", [](GameObject& root) { BuildWeaponPickup(root, 2); });
  t.Register("SpectatorCamera", [](GameObject& root) {
    // Carries the same tag as the camera in a player's rig, so a search by that tag can find
    // either one.
    root.setTag("MainCamera");
    root.AddComponent<engine::Camera>();
    root.AddComponent<SpectatorCamera>();
  });

  world.scenes().Register("GamePlay", 2, BuildGamePlay);
}

}  // namespace content
