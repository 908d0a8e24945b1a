/*
 * Supplies the points of a patrol route and steps an index along it, wrapping round or turning
 * back at the ends.
 */
#include "kits/fps/WaypointGroup.h"

namespace kits {

void WaypointGroup::Reflect(engine::TypeBuilder<WaypointGroup>& t) {
  t.field("points", &WaypointGroup::points);
  t.field("loop", &WaypointGroup::loop);
  t.property("count", [](const WaypointGroup& w) { return w.count(); });
}

std::vector<engine::Vector3> WaypointGroup::Points() const {
  if (!points.empty()) return points;
  std::vector<engine::Vector3> out;
  for (const engine::Transform* c : transform().children()) out.push_back(c->position());
  return out;
}

int WaypointGroup::Next(int index, bool& forward) const {
  int n = count();
  if (n <= 1) return 0;
  if (loop) return (index + 1) % n;
  // With three points and no loop the indices run 0, 1, 2, 1, 0, 1; the flag is flipped before
  // stepping, so no end repeats.
  if (forward && index + 1 >= n) forward = false;
  if (!forward && index - 1 < 0) forward = true;
  return forward ? index + 1 : index - 1;
}

}  // namespace kits
