#pragma once
// What the kits ask of the game, per world (each device of a test has its own): the team of an
// object, whether an avatar is hidden from the AI, who the local player is, the kill credit, and
// the friendly-fire switch. Every entry has a default that works without the game, so the kits
// run on their own in tests and tools; the match controller sets them when its scene starts.
//
// Teams are plain numbers; 0 means "no team". The kits never name the game's team values.

#include <functional>

namespace engine {
class GameObject;
}
namespace net {
class Player;
}

namespace kits {

struct KitHooks {
  /// Team of an object (a player's body or rig, a bot, a creature). Default: the team field of
  /// the nearest kit component on the object or its parents (DamageReceiver, SoldierAI,
  /// CreatureAI, FPSPlayer), 0 when there is none.
  std::function<int(const engine::GameObject&)> teamOf;
  /// True while creatures and soldiers must not pick this object as a target (a hunter in the
  /// safe zone, a downed hunter). Default: never.
  std::function<bool(const engine::GameObject&)> isInvisible;
  /// The player credited for the local player's shots and hits. Default: the room's local
  /// player while in a room, else none.
  std::function<net::Player*()> localPlayer;
  /// Credits `killer` with one kill (the player's damage operation calls it when a player
  /// with an attacker dies). Default: nothing.
  std::function<void(net::Player* killer)> creditKill;
  /// Shots and blows hurt team mates too. Off by default.
  bool friendlyFire = false;

  /// The hooks of the current world.
  static KitHooks& Get();

  /// The answers of the current world's hooks (defaults filled in).
  static int TeamOf(const engine::GameObject& object);
  static bool IsInvisible(const engine::GameObject& object);
  static net::Player* LocalPlayer();
  /// The team rule: a hit from `shooterTeam` hurts `targetTeam` when friendly fire is on or the
  /// two teams differ.
  static bool CanHurt(int shooterTeam, int targetTeam);
  static bool CanHurt(const engine::GameObject& shooter, const engine::GameObject& target);
  /// True when this client runs the object's AI: no network view on it or its parents, no room,
  /// or the view's controller is this client.
  static bool HasAuthority(const engine::GameObject& object);
  /// The whole thing an object is part of: its nearest ancestor with a network view (an avatar,
  /// a bot, a creature), else its root.
  static engine::GameObject& Entity(const engine::GameObject& object);
  /// False for what the kits know to be down: a dead FPSPlayer, SoldierAI or CreatureAI, or a
  /// DamageReceiver at 0 hit points, on the object or its parents.
  static bool IsAlive(const engine::GameObject& object);
};

}  // namespace kits
