#pragma once
// The game's scenes and templates as the engine builds them, registered on a device world:
//
//   scene "GamePlay" (build index 2)   the forest map, spawn points, bot routes, start weapons,
//                                      the match controller (GameManager, AIManager, UIManager on
//                                      a scene view) and the HUD
//   templates                          the avatars named by the game configuration ("HunterPlayer",
//                                      "RuzezuvPlayer"), the creatures ("RuzezuvSmall",
//                                      "RuzezuvMedium", "RuzezuvBig"), the bot hunters ("FPSBot0"
//                                      to "FPSBot2"), the weapons lying in the world ("PickupRifle",
//                                      "PickupShotgun") and the spectator camera ("SpectatorCamera")
//
// The layers of the game are named here too: 8 "Player" (the players' bodies), 9 "Creature",
// 10 "Bot", 11 "Pickup".

namespace engine {
class World;
}

namespace content {

inline constexpr int kPlayerLayer = 8;
inline constexpr int kCreatureLayer = 9;
inline constexpr int kBotLayer = 10;
inline constexpr int kPickupLayer = 11;

/// Registers the layers, templates and scenes of the game on `world` (made current).
void RegisterGameContent(engine::World& world);

}  // namespace content
