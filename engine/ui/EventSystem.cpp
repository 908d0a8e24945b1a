/*
 * Turns raw pointer positions into widget events, using one draw list for both painting and hit
 * testing. DrawList flattens the enabled root canvases back to front, RaycastAll reads that list
 * backwards, and findTarget climbs from the hit to an object that handles the event. Each pressed
 * pointer keeps its state in pointers_ from PointerDown until PointerUp. Handlers may call back
 * into this class, so the methods work on a local copy of that state and look the map entry up
 * again after calling them.
 */
#include "engine/ui/EventSystem.h"

#include <algorithm>

#include "engine/ui/Canvas.h"
#include "engine/ui/Graphics.h"
#include "engine/ui/RectTransform.h"

namespace engine {

namespace {

// Appends the parent's graphics before descending, so children land later in the list and are
// drawn on top. Returning early prunes the whole subtree.
void visit(GameObject& g, int sortingOrder, std::vector<DrawItem>& out) {
  if (!g.activeInHierarchy()) return;
  for (auto* c : g.GetComponents<Canvas>())
    if (!c->enabled()) return;  // a disabled canvas hides everything under it
  // The group check climbs the parents, so it is put off until an enabled graphic is found and
  // then reused for the object's other graphics.
  bool groupsChecked = false, blocks = true;
  for (auto& c : g.components()) {
    auto* gr = dynamic_cast<Graphic*>(c.get());
    if (!gr || !gr->enabled()) continue;
    if (!groupsChecked) {
      blocks = ui::GroupsBlockRaycasts(g);
      groupsChecked = true;
    }
    DrawItem item;
    item.graphic = gr;
    item.screenRect = ui::ScreenRectOf(g);
    item.color = gr->effectiveColor();
    item.sortingOrder = sortingOrder;
    item.raycastable = gr->raycastTarget && blocks;
    out.push_back(item);
  }
  for (Transform* child : g.transform().children()) visit(child->gameObject(), sortingOrder, out);
}

// The first object from `start` up whose enabled components include a handler H.
template <class H>
GameObject* findTarget(GameObject* start) {
  for (Transform* t = start ? &start->transform() : nullptr; t; t = t->parent())
    for (auto& c : t->gameObject().components())
      if (c->isActiveAndEnabled() && dynamic_cast<H*>(c.get())) return &t->gameObject();
  return nullptr;
}

// Calls every enabled handler H on the object (a handler may change the object while running).
template <class H, class F>
void execute(GameObject* target, F&& call) {
  if (!target || !target->activeInHierarchy()) return;
  // Handlers are gathered before the first call so that adding or removing components can't upset
  // the iteration. Each one is checked again just before its turn, since an earlier handler may
  // have disabled or destroyed it.
  std::vector<Ref<Component>> handlers;
  for (auto& c : target->components())
    if (dynamic_cast<H*>(c.get())) handlers.emplace_back(c.get());
  for (auto& r : handlers) {
    Component* c = r.get();
    if (c && c->isActiveAndEnabled() && !c->destroyRequested()) call(*dynamic_cast<H*>(c));
  }
}

}  // namespace

std::vector<DrawItem> EventSystem::DrawList() const {
  std::vector<Canvas*> roots;
  // Nested canvases are left out because visit reaches them through their root; listing them here
  // would draw them twice.
  for (Canvas* c : world_.FindObjectsOfType<Canvas>())
    if (c->enabled() && c->isRootCanvas()) roots.push_back(c);
  // The sort must be stable, so that canvases with equal sortingOrder keep the order in which they
  // were found.
  std::stable_sort(roots.begin(), roots.end(), [](Canvas* a, Canvas* b) { return a->sortingOrder < b->sortingOrder; });
  std::vector<DrawItem> out;
  for (Canvas* c : roots) visit(c->gameObject(), c->sortingOrder, out);
  return out;
}

std::vector<RaycastResult> EventSystem::RaycastAll(Vector2 pos) const {
  const std::vector<DrawItem> items = DrawList();
  std::vector<RaycastResult> out;
  for (int i = static_cast<int>(items.size()) - 1; i >= 0; --i) {
    const DrawItem& d = items[static_cast<std::size_t>(i)];
    if (!d.raycastable || !d.screenRect.Contains(pos)) continue;
    RaycastResult r;
    r.gameObject = &d.graphic->gameObject();
    r.graphic = d.graphic;
    r.canvas = ui::RootCanvasOf(*r.gameObject);
    r.sortingOrder = d.sortingOrder;
    r.drawIndex = i;
    r.screenRect = d.screenRect;
    out.push_back(r);
  }
  return out;
}

GameObject* EventSystem::Raycast(Vector2 pos) const {
  auto hits = RaycastAll(pos);
  return hits.empty() ? nullptr : hits.front().gameObject;
}

const PointerEventData* EventSystem::pointer(int pointerId) const {
  auto it = pointers_.find(pointerId);
  return it == pointers_.end() ? nullptr : &it->second;
}

void EventSystem::PointerDown(Vector2 pos, int pointerId) {
  InputScope input(world_);
  if (input.observed()) input.Note(InputKind::PointerDown, {}, {Variant(pos.x), Variant(pos.y), Variant(pointerId)});
  WorldScope scope(world_);
  if (pointers_.count(pointerId)) PointerUp(pos, pointerId);  // a down without its up ends there

  PointerEventData d;
  d.pointerId = pointerId;
  d.position = d.pressPosition = pos;
  GameObject* hit = Raycast(pos);
  d.pointerEnter = hit;
  // The press target falls back from a down handler to an up handler and then to the click target,
  // so a widget that handles only clicks is still recorded as pressed.
  GameObject* press = findTarget<IPointerDownHandler>(hit);
  if (!press) press = findTarget<IPointerUpHandler>(hit);
  GameObject* click = findTarget<IPointerClickHandler>(hit);
  if (!press) press = click;
  d.pointerPress = press;
  d.pointerClick = click;
  d.pointerDrag = findTarget<IDragHandler>(hit);
  // Stored before the handlers run, so they already see this pointer as down.
  pointers_[pointerId] = d;

  execute<IPointerDownHandler>(press, [&](IPointerDownHandler& h) { h.OnPointerDown(d); });
  // Keeps changes the handlers made to d, but doesn't revive the entry if one of them released the
  // pointer.
  if (auto it = pointers_.find(pointerId); it != pointers_.end()) it->second = d;
}

void EventSystem::PointerMove(Vector2 pos, int pointerId) {
  InputScope input(world_);
  if (input.observed()) input.Note(InputKind::PointerMove, {}, {Variant(pos.x), Variant(pos.y), Variant(pointerId)});
  WorldScope scope(world_);
  auto it = pointers_.find(pointerId);
  if (it == pointers_.end()) return;  // hovering: nothing to send
  PointerEventData d = it->second;
  // Must come before position is overwritten, or the delta would be zero.
  d.delta = pos - d.position;
  d.position = pos;
  d.pointerEnter = Raycast(pos);
  GameObject* drag = d.pointerDrag.get();
  // Distance is measured from the press, so small moves add up: with a threshold of 5, moves to 3
  // and then 6 pixels away start the drag on the second, whose OnDrag delta is 3.
  if (drag && !d.dragging && (pos - d.pressPosition).magnitude() >= dragThreshold) {
    d.dragging = true;
    // Saved early so that OnBeginDrag handlers querying the pointer find it dragging.
    it->second = d;
    execute<IBeginDragHandler>(drag, [&](IBeginDragHandler& h) { h.OnBeginDrag(d); });
  }
  if (d.dragging && (d.delta.x != 0 || d.delta.y != 0))
    execute<IDragHandler>(d.pointerDrag.get(), [&](IDragHandler& h) { h.OnDrag(d); });
  if (auto again = pointers_.find(pointerId); again != pointers_.end()) again->second = d;
}

void EventSystem::PointerUp(Vector2 pos, int pointerId) {
  InputScope input(world_);
  if (input.observed()) input.Note(InputKind::PointerUp, {}, {Variant(pos.x), Variant(pos.y), Variant(pointerId)});
  WorldScope scope(world_);
  auto it = pointers_.find(pointerId);
  if (it == pointers_.end()) return;
  if (it->second.position != pos) {
    PointerMove(pos, pointerId);
    // The move may have run handlers that ended this pointer, which would leave the old iterator
    // invalid.
    it = pointers_.find(pointerId);
    if (it == pointers_.end()) return;
  }
  PointerEventData d = it->second;
  // Removed before any event goes out, so handlers see the pointer as up and may press it again; d
  // carries the state from here on.
  pointers_.erase(it);
  d.delta = {0, 0};
  GameObject* under = Raycast(pos);
  d.pointerEnter = under;

  execute<IPointerUpHandler>(d.pointerPress.get(), [&](IPointerUpHandler& h) { h.OnPointerUp(d); });
  GameObject* click = d.pointerClick.get();
  // Compares resolved click targets, not the hit objects, so pressing a button's label and
  // releasing on its background still counts as a click.
  if (!d.dragging && click && findTarget<IPointerClickHandler>(under) == click)
    execute<IPointerClickHandler>(click, [&](IPointerClickHandler& h) { h.OnPointerClick(d); });
  if (d.dragging) execute<IEndDragHandler>(d.pointerDrag.get(), [&](IEndDragHandler& h) { h.OnEndDrag(d); });
}

void EventSystem::Tap(Vector2 pos, int pointerId) {
  // As both calls use one position, PointerUp skips its extra move and no drag starts from it.
  PointerDown(pos, pointerId);
  PointerUp(pos, pointerId);
}

}  // namespace engine
