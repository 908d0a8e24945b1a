#pragma once
// The autopilot: a player for headless matches that plays the local hunter through the HUD's
// touch controls, as a person's thumbs would: the move joystick, the look pad, the run, fire
// and reload buttons, and the HUD's item buttons. It reads what a player sees (where the
// hunter, the creatures and the pickups are, the ammunition and health shown on the HUD) and
// never writes game state itself.
//
// Each call of Step (once before every frame, with the device's world current) looks at the
// scene and sets the controls for the next frame:
//   - hunting: the nearest living creature is the quarry (for the creature player of "D av
//     Arozure", the nearest hunter: a bot or another player's avatar). Out of sight or far off, the hunter
//     runs to it along the navigation mesh; in sight and in range, he stops, turns the look pad
//     towards the creature's body and fires while the aim is on it, walking backwards when it
//     comes close;
//   - reloading when the clip runs low and nothing is near;
//   - out of rounds, running to the nearest weapon lying in the world and taking it with the
//     HUD's pick-up button (the use button when the HUD has one); a pickup that gives nothing
//     within 5 s is left alone for 30 s;
//   - a medkit from the HUD's medkit button when health is low and one is carried (while the
//     HUD offers that button);
//   - a way round obstacles when the hunter has not moved for a while (a seeded sidestep);
//   - gear, while the hand holds it: a bait dropped when the quarry is near but not yet close
//     (it stops to eat, an easy target), a trap dropped when a creature chasing the hunter comes
//     close, each through the HUD's placement buttons (looking down at the ground until the
//     place button shows); the goggles' power button pressed whenever it is ready at night
//     (the scene's ambient light dark); and, while no creature is near, a walk to the nearest
//     item pickup whose kind the hand has room for, to take it with the pick-up button.
// Dead, or without a HUD or an avatar, it lets go of every control. The same seed and the same
// match give the same inputs.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/math/Math.h"

namespace engine {
class World;
class GameObject;
}  // namespace engine

class NetworkPlayer;

namespace kits {
class WeaponBehavior;
}

namespace frontend {

class Autopilot {
 public:
  Autopilot(engine::World& device, std::uint64_t seed);

  /// Sets the controls for the coming frame (`dt` seconds after the previous call).
  void Step(double dt);

  /// What it is doing: "waiting", "travelling", "engaging", "reloading", "resupplying", "healing",
  /// "placing", "gathering", "dead".
  const std::string& activity() const { return activity_; }
  /// Shots it asked for (frames with the fire button held while the aim was on a creature).
  long shotsAsked() const { return shotsAsked_; }

  // The way it plays (metres, degrees, seconds).
  float engageRange = 55;        ///< fires at a creature in sight within this distance
  float backOffRange = 20;       ///< walks backwards while a creature is closer
  float turnRate = 540;          ///< fastest turn of the thumb on the look pad, degrees a second
  float aimJitter = 0.25f;       ///< seeded wobble of the aim, degrees
  float lowHealth = 45;          ///< uses a medkit below this health
  float repathInterval = 1.0f;   ///< seconds between two path queries while travelling
  float trapRange = 22;          ///< drops a trap in the way of a creature chasing him this close
  float baitNear = 16;           ///< drops a bait when the quarry is farther than this ...
  float baitFar = 35;            ///< ... and nearer than this
  float placingPatience = 1.5f;  ///< gives up a placement whose button never showed
  float gearInterval = 2;        ///< seconds between two placements
  float nightAmbient = 0.25f;    ///< ambient brightness below which it is night
  float gatherRange = 45;        ///< goes for item pickups this close ...
  float gatherSafety = 30;       ///< ... while no creature is this close
  float gatherPatience = 20;     ///< gives a pickup up after this long
  int lowRounds = 5;             ///< fetches rounds from the nearest weapon lying about below this

 private:
  void ReleaseAll();
  engine::GameObject* ChooseQuarry(engine::Vector3 from, const NetworkPlayer& me) const;
  bool InSight(engine::Vector3 eye, const engine::GameObject& target, engine::Vector3& aimPoint) const;
  engine::Vector3 NextWaypoint(engine::Vector3 feet, engine::Vector3 goal, double dt);
  void Turn(float wantYaw, float wantPitch, float yaw, float pitch, double dt, float sensitivity);
  void Travel(engine::Vector3 feet, engine::Vector3 goal, float yaw, float pitch, double dt, float sensitivity);
  bool Resupply(engine::Vector3 feet, engine::Vector3 eye, const kits::WeaponBehavior& weapon, float yaw, float pitch,
                double dt, float sensitivity);
  /// Placement and goggles (above); true while a placement holds the controls this frame.
  bool UseGear(const NetworkPlayer& me, engine::GameObject* quarry, float distance, double dt);
  /// The walk to an item pickup and its use; true while it holds the controls this frame.
  bool Gather(const NetworkPlayer& me, float quarryDistance, double dt);

  engine::World& device_;
  std::mt19937_64 random_;
  std::string activity_ = "waiting";
  long shotsAsked_ = 0;

  // travelling
  std::vector<engine::Vector3> path_;
  std::size_t corner_ = 0;
  double sinceRepath_ = 1e9;
  engine::Vector3 pathGoal_{};
  // stuck detection and the sidestep out of it
  engine::Vector3 lastCheckPosition_{};
  double sinceCheck_ = 0;
  double sidestepLeft_ = 0;
  float sidestepDirection_ = 1;
  bool reloadHeld_ = false;
  double resupplyTime_ = 0, resupplyPause_ = 0;
  bool medkitAsked_ = false;
  // gear
  int placing_ = 0;  // 0 none, 1 a trap, 2 a bait
  double placingFor_ = 0;
  double sincePlacement_ = 1e9;
  // gathering
  std::vector<const engine::GameObject*> gathered_;  // taken or given up
  const engine::GameObject* gatherTarget_ = nullptr;
  double gatherFor_ = 0;
};

}  // namespace frontend
