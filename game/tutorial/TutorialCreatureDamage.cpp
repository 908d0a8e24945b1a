/*
 * Lowers a creature's damage and adds a logging attack hook, both decided once in Start; nothing
 * here restores the old damage if the tutorial rules stop holding later.
 */
#include "game/tutorial/TutorialCreatureDamage.h"

#include "engine/core/Log.h"
#include "game/tutorial/GameplayTutorial.h"
#include "kits/creature/CreatureAI.h"
#include "kits/fps/FPSPlayer.h"

void TutorialCreatureDamage::Start() {
  auto* ai = GetComponent<kits::CreatureAI>();
  if (!ai || !GameplayTutorial::TutorialRulesApply()) return;
  ai->damage = static_cast<float>(GameplayTutorial::kTutorialCreatureDamage);
  ai->attackSteps.Add(
      this,
      [](kits::CreatureAI&, engine::GameObject& target, float) {
        // This hook only logs; the lower damage comes from the field set above.
        if (target.GetComponentInParent<kits::FPSPlayer>() || target.CompareTag("Player")) engine::Debug::Log(kLogLine);
      },
      0, "tutorial");
}
