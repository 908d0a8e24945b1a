/*
 * Works on the quality state of whichever world is current at the moment of the call, fetched
 * afresh through state().
 */
#include "engine/render/Quality.h"

#include "engine/math/Math.h"

namespace engine {

QualityLevels::QualityLevels(World&) : names{"Very Low", "Low", "Medium", "High", "Very High", "Ultra"} {}

QualityLevels& QualitySettings::state() { return World::Current().system<QualityLevels>(); }

int QualitySettings::qualityLevel() { return state().level; }

void QualitySettings::setQualityLevel(int index, bool applyExpensiveChanges) {
  QualityLevels& q = state();
  // With six names, 9 becomes 5 and -1 becomes 0. The upper bound needs at least one name, which
  // setNames keeps by ignoring an empty list.
  q.level = Mathf::Clamp(index, 0, static_cast<int>(q.names.size()) - 1);
  q.lastApplyExpensiveChanges = applyExpensiveChanges;
  q.changes++;
}

const std::vector<std::string>& QualitySettings::names() { return state().names; }

void QualitySettings::setNames(std::vector<std::string> names) {
  if (names.empty()) return;
  QualityLevels& q = state();
  q.names = std::move(names);
  // Cutting six names to three turns level 5 into 2, without counting it in changes.
  q.level = Mathf::Clamp(q.level, 0, static_cast<int>(q.names.size()) - 1);
}

bool QualitySettings::lastApplyExpensiveChanges() { return state().lastApplyExpensiveChanges; }

}  // namespace engine
