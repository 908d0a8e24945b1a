/*
 * Picks again on every enable; without a label or with an empty list the text stays as it is and
 * nothing is drawn.
 */
#include "game/hud/LoadingHints.h"

#include "engine/core/Random.h"

void LoadingHints::Reflect(engine::TypeBuilder<LoadingHints>& t) {
  t.field("hintText", &LoadingHints::hintText);
  t.field("hints", &LoadingHints::hints);
  t.field("Prefix", &LoadingHints::Prefix);
}

void LoadingHints::OnEnable() {
  if (!hintText || hints.empty()) return;
  hintText->text = Prefix + engine::Random::source().Pick(hints);
}
