/*
 * Runs a timed loading bar and then loads the next scene. Start notes the time and schedules
 * LoadNext, while Update fills the bar from the time elapsed, not from real loading progress.
 */
#include "game/ads/changescene.h"

#include <algorithm>

#include "engine/core/World.h"

void changescene::Reflect(engine::TypeBuilder<changescene>& t) {
  t.field("nextSceneName", &changescene::nextSceneName);
  t.field("timeToLoadNextScene", &changescene::timeToLoadNextScene);
  t.field("progressBar", &changescene::progressBar);
  t.method("LoadNext", &changescene::LoadNext);
}

void changescene::Start() {
  startedAt_ = world().time().time;
  Invoke("LoadNext", static_cast<float>(timeToLoadNextScene));
}

void changescene::Update() {
  if (!progressBar) return;
  // At least 1, so a setting of 0 cannot divide by zero. With a setting of 4, one second elapsed
  // fills 0.25 of the bar.
  const double wait = std::max(timeToLoadNextScene, 1);
  progressBar->setFillAmount(static_cast<float>(std::clamp((world().time().time - startedAt_) / wait, 0.0, 1.0)));
}

void changescene::LoadNext() { world().scenes().LoadScene(nextSceneName); }
