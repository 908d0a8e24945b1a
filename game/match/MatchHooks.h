#pragma once
// What the match gives the kits while its scene runs (kits/common/KitHooks.h): the team of an
// avatar (its NetworkPlayer's team), which avatars the AI must not pick (the flag set by the
// safe zone and by a hunter going down), the local player, the kill credit (the scoreboard's
// "Kills"), friendly fire off, and the weapon pickup's throw handler ("TrowGunRPC" to the master
// client through the local avatar). The match controller installs them when its scene starts
// and takes them away when it ends.

namespace engine {
class GameObject;
}

struct MatchHooks {
  MatchHooks() = delete;
  static void Install();
  static void Remove();
  /// The team number the kits see for an object (the hook itself, for tests).
  static int TeamOf(const engine::GameObject& object);
};
