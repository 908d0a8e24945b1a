#pragma once
// A patrol route: the positions of the object's children, in child order (or of `points` when
// given). A soldier walks them in order and starts again from the first (`loop`), or back and
// forth.

#include <vector>

#include "engine/core/Object.h"
#include "engine/core/TypeInfo.h"

namespace kits {

class WaypointGroup : public engine::Component {
  HUNT_COMPONENT(WaypointGroup)
 public:
  static void Reflect(engine::TypeBuilder<WaypointGroup>& t);

  /// Explicit points (world positions); the children's positions when empty.
  std::vector<engine::Vector3> points;
  bool loop = true;

  std::vector<engine::Vector3> Points() const;
  int count() const { return static_cast<int>(Points().size()); }
  /// The index after `index` along the route (`forward` flips at the ends when not looping).
  int Next(int index, bool& forward) const;
};

}  // namespace kits
