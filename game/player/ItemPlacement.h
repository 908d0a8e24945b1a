#pragma once
// Trap and bait placement on the local player's first-person rig (the avatar's `fpsPlayer`).
//
// Placing takes two steps: entering the placement mode of one kind of item (the weapon is put
// away, the crosshair and the combat buttons hidden, a ghost of the item shown), then pressing
// the place button while the ghost stands on allowed ground. Entering a mode is refused while
// the hand holds none of that item. Leaving brings the HUD back and, 0.2 s later, the weapon
// that was held before.
//
// Every frame while placing (owner's client only) the rig's reach ray, 1.5 m longer than the
// use reach, is cast: on the allowed ground the marker `itemDropPosition` moves to the hit, both
// ghosts turn green and the place button of the kind being placed shows; anywhere else they turn
// red and the place buttons hide. Allowed ground is the surface named "Scene_03_Terrain", or,
// while the gameplay tutorial runs, only the one named "tutorialplacer".
//
// The ghosts' materials are named (the world's shared materials of those names, which the
// ghosts' renderers use); entry 0 of each list is the coloured one.

#include <string>
#include <vector>

#include "engine/core/Object.h"
#include "engine/core/TypeInfo.h"
#include "engine/core/World.h"
#include "engine/math/Math.h"

namespace kits {
class FPSPlayer;
class PlayerWeapons;
}  // namespace kits
class GameManager;

class ItemPlacement : public engine::Component {
  HUNT_COMPONENT(ItemPlacement)
 public:
  static void Reflect(engine::TypeBuilder<ItemPlacement>& t);
  using GameObjectRef = engine::Ref<engine::GameObject>;

  static constexpr engine::Color kNotAllowed{1, 0, 0, 0.7f};
  static constexpr engine::Color kAllowed{0, 1, 0, 0.7f};
  static constexpr const char* kGround = "Scene_03_Terrain";
  static constexpr const char* kTutorialGround = "tutorialplacer";
  /// How much farther than the use reach the placement ray goes.
  static constexpr float kExtraReach = 1.5f;

  bool isPlacingItem = false;
  bool isPlacingTrap = false;
  bool isPlacingBait = false;
  GameObjectRef weaponController;
  GameObjectRef itemDropPosition;
  GameObjectRef placeableImage;
  GameObjectRef notPlaceableImage;
  GameObjectRef trapPlacer;
  std::vector<std::string> trapPlacerMats;
  GameObjectRef baitPlacer;
  std::vector<std::string> baitPlacerMats;
  engine::Ref<kits::FPSPlayer> playerComponent;
  engine::Ref<GameManager> gameManager;
  GameObjectRef playerCrosshair;
  int weaponIndexInUse = 0;
  /// The first placement component created in the scene.
  static inline engine::WorldLocal<engine::Ref<ItemPlacement>> instance;

  void SetTrapControl(bool value);
  void SetBaitControl(bool value);
  /// Takes out the weapon held before placement started.
  void EnableWeapon();
  /// The per-frame check of the ground under the aim (above).
  void CheckPlacement();
  /// The name of the surface that accepts items now.
  static const char* AllowedGround();

  void Awake() override;
  void Start() override;
  void Update() override;
  void OnDestroy() override;

 private:
  kits::PlayerWeapons* Weapons() const;
  void ColourGhosts(engine::Color c, bool emission) const;
  bool OnOwnersClient() const;
};
