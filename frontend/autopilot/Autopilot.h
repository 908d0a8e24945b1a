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
//   - a way round obstacles when the hunter has not moved for a while (a seeded sidestep).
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

  /// What it is doing: "waiting", "travelling", "engaging", "reloading", "resupplying", "healing", "dead".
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
};

}  // namespace frontend
