#pragma once
// Graphics quality levels of a world. Each world starts with the six levels "Very Low", "Low",
// "Medium", "High", "Very High", "Ultra" at level 0. setQualityLevel clamps the index into the
// list and remembers whether expensive changes were asked to be applied at once.

#include <string>
#include <vector>

#include "engine/core/World.h"

namespace engine {

class QualityLevels : public WorldSystem {
 public:
  explicit QualityLevels(World&);
  std::vector<std::string> names;
  int level = 0;
  bool lastApplyExpensiveChanges = false;
  /// Number of setQualityLevel calls.
  int changes = 0;
};

/// Static access to the current world's quality levels.
struct QualitySettings {
  static int qualityLevel();
  /// Clamped to 0 .. count - 1.
  static void setQualityLevel(int index, bool applyExpensiveChanges = true);
  static const std::vector<std::string>& names();
  /// Replaces the list (at least one level; an empty list keeps the old one); the level is
  /// clamped into the new list.
  static void setNames(std::vector<std::string> names);
  static bool lastApplyExpensiveChanges();
  static QualityLevels& state();
};

}  // namespace engine
