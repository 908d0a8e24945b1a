/*
 * Names the objects and components that inputs go to, and passes inputs from outside a frame to
 * the world's observer. TargetOf and the Resolve functions mirror each other and must count in the
 * same way, or a recorded target would lead to another component. InputScope keeps its nesting
 * depth in the World, so the scopes of one world share it.
 */
#include "engine/core/Observer.h"

#include "engine/core/World.h"

namespace engine {

const char* InputKindName(InputKind kind) {
  switch (kind) {
    case InputKind::Axis: return "axis";
    case InputKind::Drag: return "drag";
    case InputKind::ButtonDown: return "button-down";
    case InputKind::ButtonUp: return "button-up";
    case InputKind::Press: return "press";
    case InputKind::Slide: return "slide";
    case InputKind::Choose: return "choose";
    case InputKind::ListShow: return "list-show";
    case InputKind::ListHide: return "list-hide";
    case InputKind::Type: return "type";
    case InputKind::SetText: return "set-text";
    case InputKind::Submit: return "submit";
    case InputKind::PointerDown: return "pointer-down";
    case InputKind::PointerMove: return "pointer-move";
    case InputKind::PointerUp: return "pointer-up";
    case InputKind::Pause: return "pause";
    case InputKind::LoadScene: return "load-scene";
    case InputKind::Operation: return "operation";
    case InputKind::FieldWrite: return "field-write";
    case InputKind::AdControl: return "ad-control";
  }
  return "unknown";
}

InputTarget TargetOf(const GameObject& g) { return InputTarget{g.creationIndex() + 1, {}, 0}; }

InputTarget TargetOf(const Component& c) {
  const GameObject& g = c.gameObject();
  InputTarget t{g.creationIndex() + 1, std::string(c.typeName()), 0};
  // Counts the components of the same type ahead of c: with types A, B, A, the last one gets index
  // 1.
  for (const auto& other : g.components()) {
    if (other.get() == &c) break;
    if (other->typeName() == t.component) ++t.index;
  }
  return t;
}

GameObject* ResolveObject(World& world, const InputTarget& target) {
  if (target.object == 0) return nullptr;
  // An object waiting for its deferred destruction may still be in the list, but counts as absent
  // here.
  for (GameObject* g : world.objects())
    if (g->creationIndex() + 1 == target.object) return g->destroyRequested() ? nullptr : g;
  return nullptr;
}

Component* ResolveComponent(World& world, const InputTarget& target) {
  GameObject* g = ResolveObject(world, target);
  if (!g || target.component.empty()) return nullptr;
  int seen = 0;
  for (const auto& c : g->components())
    if (c->typeName() == target.component && seen++ == target.index) return c.get();
  return nullptr;
}

// The depth is raised first in the && chain, so it goes up even inside a frame or with no
// observer, matching the destructor's unconditional decrement.
InputScope::InputScope(World& world)
    : world_(world), observed_(world.inputDepth_++ == 0 && !world.inFrame_ && world.observer_ != nullptr) {}

InputScope::~InputScope() { --world_.inputDepth_; }

// observed_ is fixed when the scope opens, so the observer is checked again in case it was removed
// since.
void InputScope::Note(InputKind kind, InputTarget target, std::vector<Variant> args) const {
  if (!observed_ || !world_.observer_) return;
  world_.observer_->OnInput(world_, InputEvent{kind, std::move(target), std::move(args)});
}

}  // namespace engine
