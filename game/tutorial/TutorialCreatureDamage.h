#pragma once
// The tutorials' gentle creatures: while the tutorial rules hold (tutorial mode on and the
// gameplay tutorial or the second tutorial not yet complete), a creature's blow on the player
// does GameplayTutorial::kTutorialCreatureDamage (3) points whatever its own damage, and each
// blow that lands on a player logs "Changing Damage amount for ruzezuv to player, TUTORIAL PHASE".
// On every creature (the Ruzezuv template); it sets the creature AI's damage when the creature
// starts, after the kit's tuning.

#include "engine/core/Object.h"
#include "engine/core/TypeInfo.h"

class TutorialCreatureDamage : public engine::Component {
  HUNT_COMPONENT(TutorialCreatureDamage)
 public:
  static void Reflect(engine::TypeBuilder<TutorialCreatureDamage>&) {}
  static constexpr const char* kLogLine = "Changing Damage amount for ruzezuv to player, TUTORIAL PHASE";
  void Start() override;
};
