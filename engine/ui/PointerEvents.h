#pragma once
// What a component implements to react to the pointer (touch or mouse), and the data of one
// pointer. The EventSystem (engine/ui/EventSystem.h) sends these; see there for the order.

#include "engine/core/Object.h"

namespace engine {

struct PointerEventData {
  int pointerId = 0;
  /// Screen pixels, y up from the bottom.
  Vector2 position;
  /// Movement since the previous event of this pointer.
  Vector2 delta;
  Vector2 pressPosition;
  /// True once the movement passed the drag threshold after the press.
  bool dragging = false;
  /// The top-most widget under the pointer at the last event (null when none).
  Ref<GameObject> pointerEnter;
  /// The object that took the press (its down and up), the click and the drag.
  Ref<GameObject> pointerPress;
  Ref<GameObject> pointerClick;
  Ref<GameObject> pointerDrag;
};

class IPointerDownHandler {
 public:
  virtual ~IPointerDownHandler() = default;
  virtual void OnPointerDown(PointerEventData& data) = 0;
};
class IPointerUpHandler {
 public:
  virtual ~IPointerUpHandler() = default;
  virtual void OnPointerUp(PointerEventData& data) = 0;
};
class IPointerClickHandler {
 public:
  virtual ~IPointerClickHandler() = default;
  virtual void OnPointerClick(PointerEventData& data) = 0;
};
class IBeginDragHandler {
 public:
  virtual ~IBeginDragHandler() = default;
  virtual void OnBeginDrag(PointerEventData& data) = 0;
};
class IDragHandler {
 public:
  virtual ~IDragHandler() = default;
  virtual void OnDrag(PointerEventData& data) = 0;
};
class IEndDragHandler {
 public:
  virtual ~IEndDragHandler() = default;
  virtual void OnEndDrag(PointerEventData& data) = 0;
};

}  // namespace engine
