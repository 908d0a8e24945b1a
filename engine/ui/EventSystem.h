#pragma once
// Pointer input for widgets. The front end (or a test) feeds pointer downs, moves and ups in
// screen pixels (y up from the bottom; see FlipY for window coordinates); the event system finds
// the widget under the pointer and sends the events of engine/ui/PointerEvents.h.
//
// Hit test: a Graphic (Image, Text) with raycastTarget, visible (ui::IsVisible), whose screen
// rectangle contains the point, with every enclosing enabled canvas group blocking raycasts.
// The top-most hit wins: higher root-canvas sortingOrder first (ties: the canvas created later),
// then draw order (depth first through the hierarchy; a later sibling and its children are
// drawn over an earlier one, children over their parent).
//
// Routing: an event goes to the first object, from the hit object up through its parents, that
// has an enabled component implementing the event's interface; every such component on that
// object gets it (in component order).
//
// One pointer, in order:
//   PointerDown: OnPointerDown to the press target; the click target and the drag target are
//     chosen from the hit (both kept for the whole gesture).
//   PointerMove: once the pointer is `dragThreshold` pixels or more from where it went down and
//     a drag target exists, OnBeginDrag, then OnDrag for this and each later move (delta = the
//     movement since the previous event; the movement before the drag began is not replayed).
//   PointerUp: a move to the up position first (if it moved), then OnPointerUp to the press
//     target, then OnPointerClick when no drag began and the click target is still the one
//     under the pointer, then OnEndDrag when a drag began.
// Several pointers (touch ids) are tracked independently.

#include <map>
#include <vector>

#include "engine/core/World.h"
#include "engine/ui/PointerEvents.h"

namespace engine {

class Graphic;
class Canvas;

struct RaycastResult {
  GameObject* gameObject = nullptr;
  Graphic* graphic = nullptr;
  /// The root canvas it is drawn on.
  Canvas* canvas = nullptr;
  int sortingOrder = 0;
  /// Position in the overall draw order (higher is drawn later, on top).
  int drawIndex = 0;
  Rect screenRect;
};

/// A drawn widget for the front end, in draw order.
struct DrawItem {
  Graphic* graphic = nullptr;
  Rect screenRect;
  /// The graphic's colour with the canvas groups' alpha applied.
  Color color;
  int sortingOrder = 0;
  /// Hit by the pointer (raycastTarget and not let through by a canvas group).
  bool raycastable = false;
};

class EventSystem : public WorldSystem {
 public:
  explicit EventSystem(World& w) : world_(w) {}

  /// Pixels the pointer must move from its press position before a drag begins.
  float dragThreshold = 5.0f;

  /// Every visible graphic, back to front.
  std::vector<DrawItem> DrawList() const;
  /// The raycast targets under the point, top-most first.
  std::vector<RaycastResult> RaycastAll(Vector2 screenPos) const;
  /// The top-most one's object, or null.
  GameObject* Raycast(Vector2 screenPos) const;

  void PointerDown(Vector2 screenPos, int pointerId = 0);
  void PointerMove(Vector2 screenPos, int pointerId = 0);
  void PointerUp(Vector2 screenPos, int pointerId = 0);
  /// Down and up at one point.
  void Tap(Vector2 screenPos, int pointerId = 0);

  bool isPointerDown(int pointerId = 0) const { return pointers_.count(pointerId) != 0; }
  /// The state of a pointer that is down, or null.
  const PointerEventData* pointer(int pointerId = 0) const;

 private:
  World& world_;
  std::map<int, PointerEventData> pointers_;
};

}  // namespace engine
