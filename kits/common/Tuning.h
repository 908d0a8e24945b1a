#pragma once
// The kits' tuning: speeds, damage, health per creature type, hunger and thirst rates, fire
// rates, navigation mesh settings. A designer changes them in assets/kits/Tuning.json without
// touching code; docs/kits.md describes every key.
//
// Loading: Tuning::Current() loads the asset "kits/Tuning" of the current world once and keeps
// it for that world. A missing asset gives the built-in values below. A malformed asset is
// refused as a whole: the error (naming the file and the key) is logged and the built-in values
// are used. Parse() gives the same checks to tools and tests.
//
// Components take their numbers from the tuning in Awake when their `useTuning` is on (the
// default), keyed by what they are: a creature by its type, a weapon by its name.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kits {

struct PlayerTuning {
  float maximumHitPoints = 100;
  float maximumHungerPoints = 100;
  float maximumThirstPoints = 100;
  /// Points gained per second while the switch is on.
  float hungerPerSecond = 0.25f;
  float thirstPerSecond = 0.35f;
  /// Damage per second while hunger (thirst) is at its maximum.
  float starvationDamagePerSecond = 1.0f;
  float dehydrationDamagePerSecond = 1.5f;
  float walkSpeed = 4.0f;
  float runSpeed = 7.0f;
  float crouchSpeed = 2.0f;
  float jumpHeight = 1.1f;
  /// Degrees per pixel of look-pad drag.
  float lookSensitivity = 0.15f;
  /// Length of the forward reach ray (use action, aiming at pickups).
  float reachDistance = 2.5f;
};

struct WeaponTuning {
  float damage = 25;
  float range = 120;
  /// Seconds between two shots.
  float fireRate = 0.3f;
  float reloadTime = 1.8f;
  int bulletsPerClip = 10;
  int maxAmmo = 90;
  /// Rays per shot (shotguns fire several).
  int projectileCount = 1;
  /// Cone half-angle of the spread, degrees.
  float spread = 0.5f;
  /// Field of view while zoomed, degrees (0: the weapon does not zoom).
  float zoomFieldOfView = 0;
};

struct CreatureTuning {
  int health = 200;
  float walkSpeed = 2.0f;
  float runSpeed = 6.0f;
  float damage = 12;
  float attackRange = 2.2f;
  /// Seconds between two blows.
  float attackInterval = 1.4f;
  /// Distance at which it notices a hunter.
  float detectionRange = 28;
  /// Distance beyond which it gives up a chase.
  float loseRange = 45;
  float radius = 0.6f;
  float wanderRadius = 25;
};

struct SoldierTuning {
  float health = 100;
  float walkSpeed = 2.5f;
  float runSpeed = 5.0f;
  float sightRange = 45;
  /// Full angle of the view cone, degrees.
  float fieldOfView = 140;
  /// Distance it keeps to a target while shooting.
  float attackRange = 25;
  /// Seconds between two target searches.
  float searchInterval = 0.25f;
  /// Cone half-angle of its aim error, degrees.
  float aimError = 2.5f;
};

struct NavigationTuning {
  float cellSize = 0.3f;
  float cellHeight = 0.2f;
  float agentRadius = 0.5f;
  float agentHeight = 2.0f;
  float agentMaxClimb = 0.6f;
  float agentMaxSlope = 40;
  /// Tile edge in cells.
  int tileSize = 128;
};

struct TuningParseResult;

struct Tuning {
  PlayerTuning player;
  /// By weapon name; weapons without an entry keep their own fields.
  std::map<std::string, WeaponTuning, std::less<>> weapons;
  /// By creature type name: "Small", "Medium", "Big".
  CreatureTuning small, medium, big;
  SoldierTuning soldier;
  NavigationTuning navigation;

  /// The built-in values.
  static Tuning Defaults();
  const WeaponTuning* weapon(std::string_view name) const;
  /// 0 Small, 1 Medium, 2 Big; Medium for anything else.
  const CreatureTuning& creature(int type) const;

  /// Checks and reads a tuning text; `file` names it in errors. Unknown keys, wrong types and
  /// values out of range are refused.
  static TuningParseResult Parse(std::string_view text, std::string_view file = "assets/kits/Tuning.json");

  /// The tuning of the current world (loaded from "kits/Tuning" on first use).
  static const Tuning& Current();
  /// Replaces the current world's tuning (tests, tools).
  static void SetCurrent(Tuning tuning);
  /// Drops the current world's tuning so the next Current() loads the asset again.
  static void Reload();
};

struct TuningParseResult {
  std::optional<Tuning> tuning;
  /// "<file>: <key>: <what is wrong>" when the text is refused.
  std::string error;
};

}  // namespace kits
