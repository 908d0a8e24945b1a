/*
 * Plays the local player once per frame by pressing, releasing and steering the HUD's touch
 * controls. Each step reads the HUD, the avatar and the weapon, then hands the frame to the first
 * activity that claims it: fetching rounds, placing gear, gathering items, shooting, or travelling
 * to the quarry. The helpers that claim a frame return true, and the step ends there. Walking to a
 * quarry, a weapon or an item goes through the same travel code, so these share one path, one
 * stuck check and one sidestep. Timers, latches and the current targets are kept in members
 * between steps and advance by the dt passed in.
 */
#include "frontend/autopilot/Autopilot.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/core/Object.h"
#include "engine/core/World.h"
#include "engine/physics/Collider.h"
#include "engine/physics/Physics.h"
#include "engine/render/Lighting.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/TouchControls.h"
#include "engine/ui/Widgets.h"
#include "game/hud/UIManager.h"
#include "game/match/GameManager.h"
#include "game/player/ItemPlacement.h"
#include "game/player/NetworkPlayer.h"
#include "game/player/Pickups.h"
#include "kits/creature/CreatureAI.h"
#include "kits/fps/FPSPlayer.h"
#include "kits/fps/FPSWalker.h"
#include "kits/fps/PlayerWeapons.h"
#include "kits/fps/SoldierAI.h"
#include "kits/fps/WeaponBehavior.h"
#include "kits/fps/WeaponPickup.h"
#include "kits/nav/Navigation.h"

namespace frontend {

namespace {

using engine::Vector3;
using engine::Mathf::Rad2Deg;

// Distance on the ground plane with height ignored: from (0, 5, 0) to (3, 0, 4) it gives 5. Used
// where a slope or a step should not count as distance left to walk.
float Flat(Vector3 a, Vector3 b) {
  const float dx = b.x - a.x, dz = b.z - a.z;
  return std::sqrt(dx * dx + dz * dz);
}

// The yaw (about the vertical axis, 0 along +z, clockwise seen from above) and the pitch
// (positive looks down) that look from `from` at `to`.
float YawTowards(Vector3 from, Vector3 to) { return std::atan2(to.x - from.x, to.z - from.z) * Rad2Deg; }
// atan2 grows upwards, so the sign is turned to match a pitch that grows downwards: a point 1 m
// higher and 1 m away gives -45.
float PitchTowards(Vector3 from, Vector3 to) { return -std::atan2(to.y - from.y, Flat(from, to)) * Rad2Deg; }

// Null for an unset reference or when no touch button is found; Hold accepts that null.
engine::TouchButton* ButtonOn(const engine::Ref<engine::GameObject>& g) {
  return g ? g->GetComponentInChildren<engine::TouchButton>(true) : nullptr;
}

// Calls Press or Release only when the state has to change, so a step may ask for the same state
// every frame without starting a new press.
void Hold(engine::TouchButton* b, bool down) {
  if (!b) return;
  if (down && !b->pressed()) b->Press();
  if (!down && b->pressed()) b->Release();
}

// A tap on a HUD button, only when a player could see and reach it.
bool Tap(const engine::Ref<engine::GameObject>& g) {
  engine::Button* b = g ? g->GetComponentInChildren<engine::Button>(false) : nullptr;
  if (!b || !engine::ui::IsVisible(*b) || !b->interactable) return false;
  b->Press();
  return true;
}

}  // namespace

// The world is kept by reference and has to outlive the autopilot.
Autopilot::Autopilot(engine::World& device, std::uint64_t seed) : device_(device), random_(seed) {}

// Also clears reloadHeld_, so the next step does not try to finish a reload tap that was ended
// here.
void Autopilot::ReleaseAll() {
  UIManager* hud = UIManager::instance->get();
  if (!hud) return;
  if (engine::Joystick* j = hud->moveJoystick.get()) j->Release();
  Hold(hud->runButton.get(), false);
  Hold(ButtonOn(hud->buttonShoot), false);
  Hold(ButtonOn(hud->buttonReload), false);
  reloadHeld_ = false;
}

// Returns the nearest living opponent by straight distance, height included, or null when there is
// none. The comparison is strict, so of two equally near candidates the first one found stays.
engine::GameObject* Autopilot::ChooseQuarry(Vector3 from, const NetworkPlayer& me) const {
  engine::GameObject* best = nullptr;
  float bestDistance = std::numeric_limits<float>::infinity();
  auto consider = [&](engine::GameObject& g) {
    const float d = Vector3::Distance(from, g.transform().position());
    if (d < bestDistance) {
      bestDistance = d;
      best = &g;
    }
  };
  if (me.myTeam == Team::RUZEZUV) {
    // The creature player hunts the hunters: the bots and the other players' avatars.
    for (kits::SoldierAI* s : device_.FindObjectsOfType<kits::SoldierAI>())
      if (!s->IsDead()) consider(s->gameObject());
    // Leaves out the player himself, his own team and the dead.
    for (NetworkPlayer* p : device_.FindObjectsOfType<NetworkPlayer>())
      if (p != &me && p->myTeam != me.myTeam && !p->isDead) consider(p->gameObject());
  } else {
    for (kits::CreatureAI* c : device_.FindObjectsOfType<kits::CreatureAI>())
      if (!c->IsDead) consider(c->gameObject());
  }
  return best;
}

// Writes aimPoint whether or not the target is seen. A clear line counts as seen, and so does a
// line whose hit is the target itself.
bool Autopilot::InSight(Vector3 eye, const engine::GameObject& target, Vector3& aimPoint) const {
  // Aim at the middle of the body: the first solid collider on the target.
  const engine::Collider* body = nullptr;
  for (engine::Collider* c : target.GetComponentsInChildren<engine::Collider>())
    if (!c->isTrigger) {
      body = c;
      break;
    }
  // Without a solid collider the aim goes 1 m above the object's origin, which keeps it off the
  // ground when the origin lies at the feet.
  aimPoint = body ? body->bounds().center() : target.transform().position() + Vector3{0, 1, 0};
  engine::RaycastHit hit;
  if (!engine::Physics::Linecast(eye, aimPoint, hit, engine::Physics::DefaultRaycastLayers,
                                 engine::QueryTriggerInteraction::Ignore))
    return true;
  // The line ends inside the target's own body, so a hit there is expected; it counts when the
  // object hit is the target or one of its children. Anything else blocks the view.
  const engine::GameObject* g = hit.gameObject();
  return g && (g == &target || g->transform().IsChildOf(target.transform()));
}

Vector3 Autopilot::NextWaypoint(Vector3 feet, Vector3 goal, double dt) {
  sinceRepath_ += dt;
  // Plans again when the interval is over, when the goal has moved more than 3 m from the one
  // planned for, or when no corner is left. The last case also covers a path that was cleared
  // during a fight.
  if (sinceRepath_ >= repathInterval || Flat(goal, pathGoal_) > 3 || corner_ >= path_.size()) {
    sinceRepath_ = 0;
    pathGoal_ = goal;
    path_.clear();
    corner_ = 0;
    kits::NavigationSystem& nav = device_.system<kits::NavigationSystem>();
    if (nav.hasMesh()) nav.FindPath(feet, goal, path_);
    // With no mesh or no route found, the path becomes a straight line to the goal, so the walker
    // keeps moving.
    if (path_.empty()) path_ = {feet, goal};
    // The first point is taken as the start, so walking aims at the second. Corners nearer than
    // 1.5 m are then skipped, except the last one.
    corner_ = 1;
  }
  while (corner_ + 1 < path_.size() && Flat(feet, path_[corner_]) < 1.5f) ++corner_;
  // A path of a single point has no second corner; the goal itself is used then.
  return corner_ < path_.size() ? path_[corner_] : goal;
}

// Moves the look pad by as much of the wanted turn as one frame allows; larger turns are spread
// over several steps.
void Autopilot::Turn(float wantYaw, float wantPitch, float yaw, float pitch, double dt, float sensitivity) {
  UIManager* hud = UIManager::instance->get();
  engine::TouchPad* pad = hud ? hud->lookPad.get() : nullptr;
  // The pad movement is divided by the sensitivity below, so zero has to be refused here.
  if (!pad || sensitivity <= 0) return;
  // At 540 degrees a second and a dt of 1/60 s, one step turns by 9 degrees at the most; with a
  // sensitivity of 2 that is a pad movement of 4.5.
  const float most = turnRate * static_cast<float>(dt);
  // The difference is wrapped so the turn takes the short way round: from 350 to 10 is 20 degrees,
  // not -340.
  const float dYaw = engine::Mathf::Clamp(engine::Mathf::WrapAngle(wantYaw - yaw), -most, most);
  const float dPitch = engine::Mathf::Clamp(wantPitch - pitch, -most, most);
  // The pad's x turns right; its y looks up (the pitch grows downwards).
  pad->AddDelta(dYaw / sensitivity, -dPitch / sensitivity);
}

void Autopilot::Step(double dt) {
  engine::WorldScope scope(device_);
  UIManager* hud = UIManager::instance->get();
  NetworkPlayer* avatar = GameManager::myNetworkPlayer->get();
  kits::FPSPlayer* player = avatar ? avatar->_fpsPlayer.get() : nullptr;
  kits::FPSWalker* walker = player ? player->walker() : nullptr;
  if (!hud || !player || !walker || !player->gameObject().activeInHierarchy()) {
    activity_ = "waiting";
    return;
  }
  if (player->dead) {
    // activity_ still holds the previous activity on the first dead frame, so the controls are let
    // go once and not on each frame after it.
    if (activity_ != "dead") ReleaseAll();
    activity_ = "dead";
    return;
  }
  engine::Joystick* stick = hud->moveJoystick.get();
  engine::TouchButton* fire = ButtonOn(hud->buttonShoot);
  engine::TouchButton* reload = ButtonOn(hud->buttonReload);
  engine::TouchButton* run = hud->runButton.get();
  // Stands before the activities below because several of them return early, and the button would
  // stay down otherwise.
  if (reloadHeld_) {  // a tap: down one frame, up the next
    Hold(reload, false);
    reloadHeld_ = false;
  }

  const Vector3 feet = walker->transform().position();
  engine::GameObject* cameraObject = walker->cameraObject.get();
  const Vector3 eye = cameraObject ? cameraObject->transform().position() : feet + Vector3{0, 1.65f, 0};
  const float yaw = walker->yaw, pitch = walker->pitch;
  const float sensitivity = walker->lookSensitivity;

  // Healing, when the HUD offers a medkit.
  auto* gm = GameManager::instance->get();
  if (player->hitPoints < lowHealth && gm && gm->healthkitInHand > 0 && !medkitAsked_) {
    medkitAsked_ = Tap(hud->buttonMedkit);
    if (medkitAsked_) activity_ = "healing";
  }
  // The latch holds back further taps until health is at lowHealth again. A tap that did not go
  // through leaves it unset, so it is tried again on the next step.
  if (player->hitPoints >= lowHealth) medkitAsked_ = false;

  kits::PlayerWeapons* weapons = avatar->fpsWeapons ? avatar->fpsWeapons->GetComponent<kits::PlayerWeapons>() : nullptr;
  kits::WeaponBehavior* weapon = weapons ? weapons->CurrentWeaponBehavior() : nullptr;
  // The shorter of the two limits applies: a weapon that reaches 30 m fires up to 30 m even with
  // engageRange at 55.
  const float range = weapon ? std::min(engageRange, weapon->range) : engageRange;

  // Comes before the choice of a quarry, since a hunter nearly out of rounds has to fetch some
  // before he can fight.
  if (weapon && Resupply(feet, eye, *weapon, yaw, pitch, dt, sensitivity)) return;

  engine::GameObject* quarry = ChooseQuarry(feet, *avatar);
  const float quarryDistance = quarry ? Flat(feet, quarry->transform().position()) : 0.0f;
  if (UseGear(*avatar, quarry, quarryDistance, dt)) {
    Hold(fire, false);
    Hold(run, false);
    if (stick) stick->SetAxis(0, 0);
    activity_ = "placing";
    return;
  }
  // No quarry is passed on as an infinite distance, so it passes the safety check in Gather; the 0
  // stored above would read as a creature right beside him.
  if (Gather(*avatar, quarry ? quarryDistance : std::numeric_limits<float>::infinity(), dt)) {
    Hold(fire, false);
    activity_ = "gathering";
    return;
  }
  if (!quarry) {
    ReleaseAll();
    activity_ = "waiting";
    return;
  }
  Vector3 aim;
  const float distance = Vector3::Distance(eye, quarry->transform().position());
  const bool seen = InSight(eye, *quarry, aim);
  // Built anew on each step, so a change of aimJitter takes effect at once.
  std::normal_distribution<float> wobble(0.0f, aimJitter);

  if (seen && distance <= range && weapon && !weapon->unarmed) {
    activity_ = weapon->reloading ? "reloading" : "engaging";
    // An empty path makes NextWaypoint plan afresh when travelling starts again, as the hunter and
    // the quarry may both have moved during the fight.
    path_.clear();
    const float wantYaw = YawTowards(eye, aim) + wobble(random_);
    const float wantPitch = PitchTowards(eye, aim) + wobble(random_);
    Turn(wantYaw, wantPitch, yaw, pitch, dt, sensitivity);
    // On target when the aim is within the body's half width seen from here.
    const float halfWidth = std::atan2(0.5f, std::max(distance, 0.5f)) * Rad2Deg;
    // Measured against the yaw and pitch from before this step's turn. At 10 m the half width is
    // about 2.9 degrees, so the yaw may be off by 2.9 and the pitch by 5.7. Distances below 0.5 m
    // count as 0.5 m, which gives 45 degrees.
    const bool onTarget =
        std::fabs(engine::Mathf::WrapAngle(wantYaw - yaw)) < halfWidth && std::fabs(wantPitch - pitch) < halfWidth * 2;
    Hold(fire, onTarget && !weapon->reloading);
    if (onTarget && !weapon->reloading) ++shotsAsked_;
    Hold(run, false);
    if (stick) stick->SetAxis(0, distance < backOffRange ? -1.0f : 0.0f);
    // Standing still to shoot must not count as being stuck, so the progress check starts over
    // from here.
    sinceCheck_ = 0;
    lastCheckPosition_ = feet;
    return;
  }

  Hold(fire, false);
  // Nothing to shoot at: top the clip up first.
  if (weapon && !weapon->reloading && !weapon->unarmed && !weapon->nonReloadable && weapon->ammo > 0 &&
      weapon->bulletsLeft < weapon->bulletsPerClip / 2 && distance > backOffRange) {
    // Reached with spare rounds and less than half a clip, for example 14 left of 30, while the
    // quarry is farther than backOffRange. The flag makes the next step release the button.
    Hold(reload, true);
    reloadHeld_ = true;
  }

  // Set here and not in Travel, because Resupply and Gather also walk with Travel under their own
  // activity names.
  activity_ = "travelling";
  Travel(feet, quarry->transform().position(), yaw, pitch, dt, sensitivity);
}

// Turns towards the next corner and walks by how well the view already points there. Needs to be
// called on each travelling step, since the path, stuck and sidestep timers advance here.
void Autopilot::Travel(Vector3 feet, Vector3 goal, float yaw, float pitch, double dt, float sensitivity) {
  UIManager* hud = UIManager::instance->get();
  engine::Joystick* stick = hud ? hud->moveJoystick.get() : nullptr;
  engine::TouchButton* run = hud ? hud->runButton.get() : nullptr;
  const Vector3 corner = NextWaypoint(feet, goal, dt);
  const float wantYaw = YawTowards(feet, corner);
  // Stuck: no progress for two seconds while travelling sidesteps for a second.
  sinceCheck_ += dt;
  if (sinceCheck_ >= 2) {
    // Progress is compared once every two seconds; less than 1 m starts a sidestep, unless one is
    // still running.
    if (Flat(feet, lastCheckPosition_) < 1.0f && sidestepLeft_ <= 0) {
      sidestepLeft_ = 1.0;
      sidestepDirection_ = std::uniform_int_distribution<int>(0, 1)(random_) ? 1.0f : -1.0f;
      // Pushes the timer past any usual interval, so the next call of NextWaypoint plans a new
      // path from the new position.
      sinceRepath_ = 1e9;
    }
    sinceCheck_ = 0;
    lastCheckPosition_ = feet;
  }
  Turn(wantYaw, 0, yaw, pitch, dt, sensitivity);
  const float yawError = std::fabs(engine::Mathf::WrapAngle(wantYaw - yaw));
  if (sidestepLeft_ > 0) {
    sidestepLeft_ -= dt;
    if (stick) stick->SetAxis(sidestepDirection_, 0.3f);
    Hold(run, false);
    return;
  }
  const bool facing = yawError < 30;
  // Full speed and running within 30 degrees of the corner, 0.4 up to 90 degrees, and turning on
  // the spot beyond that. An error of 60 degrees thus walks slowly without running, which keeps
  // him from rushing off the path.
  if (stick) stick->SetAxis(0, facing ? 1.0f : (yawError < 90 ? 0.4f : 0.0f));
  Hold(run, facing);
}

// Returns true when it has set the controls for this frame; false lets the step go on with other
// activities.
bool Autopilot::Resupply(Vector3 feet, Vector3 eye, const kits::WeaponBehavior& weapon, float yaw, float pitch,
                         double dt, float sensitivity) {
  if (resupplyPause_ > 0) {
    resupplyPause_ -= dt;
    return false;
  }
  // Clip and spare rounds count together: with lowRounds at 5, 3 + 1 sends him for more, while 2 +
  // 3 does not.
  if (weapon.unarmed || weapon.nonReloadable || weapon.bulletsLeft + weapon.ammo >= lowRounds) {
    resupplyTime_ = 0;
    return false;
  }
  kits::WeaponPickup* nearest = nullptr;
  float best = std::numeric_limits<float>::infinity();
  for (kits::WeaponPickup* p : device_.FindObjectsOfType<kits::WeaponPickup>()) {
    const float d = Flat(feet, p->transform().position());
    if (d < best) {
      best = d;
      nearest = p;
    }
  }
  if (!nearest) return false;
  activity_ = "resupplying";
  // Step has already checked that the HUD exists, so it is used here without a test.
  UIManager* hud = UIManager::instance->get();
  Hold(ButtonOn(hud->buttonShoot), false);
  const Vector3 at = nearest->transform().position();
  if (best > 1.5f) {
    Travel(feet, at, yaw, pitch, dt, sensitivity);
    return true;
  }
  // At the pickup: look at it and take it with the HUD's pick-up button (or the use button).
  if (engine::Joystick* stick = hud->moveJoystick.get()) stick->Release();
  Hold(hud->runButton.get(), false);
  Turn(YawTowards(eye, at), PitchTowards(eye, at), yaw, pitch, dt, sensitivity);
  // When the pick-up button cannot be tapped, the use button is pressed on one step and released
  // on the next, which makes repeated taps. A successful tap also releases a use button still
  // held.
  if (!Tap(hud->weaponPickUpButtton) && hud->useButton && !hud->useButton->pressed())
    hud->useButton->Press();
  else if (hud->useButton && hud->useButton->pressed())
    hud->useButton->Release();
  // A pickup that gives nothing is left alone for a while.
  resupplyTime_ += dt;
  // Only time spent at the pickup counts, as the walk there returned earlier.
  if (resupplyTime_ > 5) {
    resupplyTime_ = 0;
    resupplyPause_ = 30;
  }
  return true;
}

bool Autopilot::UseGear(const NetworkPlayer& me, engine::GameObject* quarry, float distance, double dt) {
  UIManager* hud = UIManager::instance->get();
  GameManager* gm = GameManager::instance->get();
  kits::FPSWalker* walker = me._fpsPlayer ? me._fpsPlayer->walker() : nullptr;
  ItemPlacement* placement = me.fpsPlayer ? me.fpsPlayer->GetComponent<ItemPlacement>() : nullptr;
  if (!hud || !gm || !walker || !placement) return false;
  sincePlacement_ += dt;

  // Night vision whenever the button is ready in the dark.
  const engine::RenderSettings& light = engine::RenderSettings::current();
  const engine::Color sky = light.ambientSkyColor;
  // The weights add up to 1, so a grey sky of 0.3 at intensity 0.5 gives 0.15, which is below
  // nightAmbient at 0.25.
  const float ambient = (0.2126f * sky.r + 0.7152f * sky.g + 0.0722f * sky.b) * light.ambientIntensity;
  // The result is ignored: the goggles need no aiming or standing still, so the step goes on.
  if (ambient < nightAmbient) Tap(hud->goggleButtton);

  if (placing_ != 0) {
    placingFor_ += dt;
    if (!placement->isPlacingItem) {  // the last one went down: the mode is over
      placing_ = 0;
      return false;
    }
    const engine::Ref<engine::GameObject>& place = placing_ == 1 ? hud->placeTrapButton : hud->placeBaitButton;
    const engine::Ref<engine::GameObject>& back =
        placing_ == 1 ? hud->buttonSwitchBackfromTrap : hud->buttonSwitchBackfromBait;
    const bool placed = Tap(place);
    // Ends on success or when patience runs out. The back button is tapped only if the placement
    // mode is still on, and both outcomes start the gearInterval wait.
    if (placed || placingFor_ > placingPatience) {
      if (placement->isPlacingItem) Tap(back);
      placing_ = 0;
      sincePlacement_ = 0;
      return true;
    }
    // Look down at the ground ahead until the place button shows.
    Turn(walker->yaw, 50, walker->yaw, walker->pitch, dt, walker->lookSensitivity);
    return true;
  }
  if (!quarry || me.myTeam == Team::RUZEZUV || sincePlacement_ < gearInterval || placement->isPlacingItem) return false;
  const auto* creature = quarry->GetComponent<kits::CreatureAI>();
  // True when what the creature is after belongs to this avatar's hierarchy, so a creature chasing
  // someone else does not draw a trap.
  const bool chasingMe =
      creature && creature->currentTarget && creature->currentTarget->transform().IsChildOf(me.transform());
  // The trap is tested first: a chasing creature at 20 m gets a trap, and at 30 m, beyond
  // trapRange, a bait if one is carried.
  int want = 0;
  if (gm->trapInHand > 0 && chasingMe && distance < trapRange)
    want = 1;
  else if (gm->baitInHand > 0 && creature && distance > baitNear && distance < baitFar)
    want = 2;
  if (want == 0 || !Tap(want == 1 ? hud->buttonEnableTrapPlacement : hud->buttonEnableBaitPlacement)) return false;
  placing_ = want;
  placingFor_ = 0;
  return true;
}

bool Autopilot::Gather(const NetworkPlayer& me, float quarryDistance, double dt) {
  UIManager* hud = UIManager::instance->get();
  GameManager* gm = GameManager::instance->get();
  kits::FPSWalker* walker = me._fpsPlayer ? me._fpsPlayer->walker() : nullptr;
  // Letting go of the target here means its patience clock starts from zero if it is chosen again
  // later.
  if (!hud || !gm || !walker || me.myTeam == Team::RUZEZUV || quarryDistance < gatherSafety) {
    gatherTarget_ = nullptr;
    return false;
  }
  const Vector3 feet = walker->transform().position();
  // A kind is wanted while the hand holds less than its maximum. Goggles have no count; an
  // inactive goggle button stands for not having them.
  auto wanted = [&](const HealthPickup& p) {
    return (p.HealKit && gm->healthkitInHand < gm->maxHealthkit) || (p.Trap && gm->trapInHand < gm->maxTraps) ||
           (p.Bait && gm->baitInHand < gm->maxBait) ||
           (p.Goggle && hud->goggleButtton && !hud->goggleButtton->activeSelf());
  };
  // The pickup chosen stays the target until it is taken, given up or no longer wanted.
  const engine::GameObject* target = nullptr;
  // The stored pointer may outlive its object, so it is compared with the pickups found now and
  // used only after a match.
  for (HealthPickup* p : device_.FindObjectsOfType<HealthPickup>())
    if (&p->gameObject() == gatherTarget_ && wanted(*p)) target = gatherTarget_;
  // The search runs over an empty list when the old target still holds. Otherwise it takes the
  // nearest wanted pickup within gatherRange that is not in gathered_.
  for (HealthPickup* p : target ? std::vector<HealthPickup*>{} : device_.FindObjectsOfType<HealthPickup>()) {
    const engine::GameObject* g = &p->gameObject();
    if (std::find(gathered_.begin(), gathered_.end(), g) != gathered_.end() || !wanted(*p)) continue;
    const float d = Flat(feet, g->transform().position());
    if (d < gatherRange && (!target || d < Flat(feet, target->transform().position()))) target = g;
  }
  if (target != gatherTarget_) gatherFor_ = 0;
  gatherTarget_ = target;
  if (!target) return false;
  gatherFor_ += dt;
  // The clock includes the walk, so a pickup that cannot be reached is given up too, and gathered_
  // keeps it from being chosen again.
  if (gatherFor_ > gatherPatience) {
    gathered_.push_back(target);
    gatherTarget_ = nullptr;
    return false;
  }
  UIManager* ui = hud;
  engine::Joystick* stick = ui->moveJoystick.get();
  engine::GameObject* cameraObject = walker->cameraObject.get();
  const Vector3 eye = cameraObject ? cameraObject->transform().position() : feet + Vector3{0, 1.65f, 0};
  const engine::Collider* box = target->GetComponent<engine::Collider>();
  const Vector3 centre = box ? box->bounds().center() : target->transform().position();
  // Measured to the collider's centre, which may lie away from the object's origin.
  if (Flat(feet, centre) > 1.6f) {
    Travel(feet, centre, walker->yaw, walker->pitch, dt, walker->lookSensitivity);
    return true;
  }
  if (stick) stick->SetAxis(0, 0);
  Turn(YawTowards(eye, centre), PitchTowards(eye, centre), walker->yaw, walker->pitch, dt, walker->lookSensitivity);
  // Tried on each step while he stands and looks at the item, until the button can be tapped or
  // patience runs out.
  if (Tap(ui->weaponPickUpButtton)) {
    gathered_.push_back(target);
    gatherTarget_ = nullptr;
  }
  return true;
}

}  // namespace frontend
