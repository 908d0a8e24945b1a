/*
 * Finds components by type, field or operation name and reads, writes or calls them through their
 * type information. Failures come back as false with a message in the error argument, or as null
 * from the lookups. Writes and calls open an input scope on the world and note what was asked
 * before carrying it out; reads leave no note.
 */
#include "frontend/headless/Bindings.h"

#include <fmt/format.h>

#include <algorithm>

namespace frontend {

// Sorted by instance id, so the order does not depend on how the world stores its components.
std::vector<engine::Component*> LiveComponents(const engine::World& world, std::string_view type) {
  std::vector<engine::Component*> out = world.componentsOfType(type, true);
  std::stable_sort(out.begin(), out.end(), [](const engine::Component* a, const engine::Component* b) {
    return a->instanceId() < b->instanceId();
  });
  return out;
}

// The one with the lowest instance id, or null when there is none.
engine::Component* FirstLiveComponent(const engine::World& world, std::string_view type) {
  std::vector<engine::Component*> all = LiveComponents(world, type);
  return all.empty() ? nullptr : all.front();
}

// If several components have the field, the first in the object's own order wins.
engine::Component* ComponentWithField(const engine::GameObject& object, std::string_view field) {
  for (const auto& c : object.components())
    if (c->typeInfo().findField(field)) return c.get();
  return nullptr;
}

engine::Component* ComponentWithOperation(const engine::GameObject& object, std::string_view operation) {
  for (const auto& c : object.components())
    if (c->typeInfo().findMethod(operation)) return c.get();
  return nullptr;
}

namespace {
// An operation's input note: its name, then its arguments.
std::vector<engine::Variant> WithName(std::string_view operation, const std::vector<engine::Variant>& args) {
  std::vector<engine::Variant> out{engine::Variant(operation)};
  out.insert(out.end(), args.begin(), args.end());
  return out;
}
}  // namespace

// On failure, out keeps its old value. A field without a getter gives the same error as an unknown
// one.
bool ReadField(const engine::Component& c, std::string_view field, engine::Variant& out, std::string& error) {
  const engine::FieldInfo* f = c.typeInfo().findField(field);
  if (!f || !f->get) {
    error = fmt::format("{} has no field {}", c.typeName(), field);
    return false;
  }
  out = f->get(c);
  return true;
}

bool WriteField(engine::Component& c, std::string_view field, const engine::Variant& value, std::string& error) {
  engine::InputScope input(c.world());
  // Noted before the field is looked up, so a refused write is in the record as well.
  if (input.observed()) input.Note(engine::InputKind::FieldWrite, engine::TargetOf(c), {engine::Variant(field), value});
  const engine::FieldInfo* f = c.typeInfo().findField(field);
  if (!f) {
    error = fmt::format("{} has no field {}", c.typeName(), field);
    return false;
  }
  std::string why;
  // The setter's own reason is put behind the type and field name in the message.
  if (!f->set(c, value, &why)) {
    error = fmt::format("{}.{}: {}", c.typeName(), field, why);
    return false;
  }
  return true;
}

// The scope stays open during the call, and the error text comes from Invoke.
bool CallOperation(engine::Component& c, std::string_view operation, const std::vector<engine::Variant>& args,
                   std::string& error) {
  engine::InputScope input(c.world());
  if (input.observed()) input.Note(engine::InputKind::Operation, engine::TargetOf(c), WithName(operation, args));
  return c.typeInfo().Invoke(c, operation, args, nullptr, &error);
}

bool CallStatic(std::string_view type, std::string_view operation, const std::vector<engine::Variant>& args,
                std::string& error) {
  const engine::TypeInfo* t = engine::FindType(type);
  if (!t) {
    error = fmt::format("no component type {} in this build", type);
    return false;
  }
  // Without a current world there is nothing to note the input on, so the call runs without a
  // scope. The target has no component behind it: it carries the type name between two zeros.
  if (engine::World* w = engine::World::CurrentOrNull()) {
    engine::InputScope input(*w);
    if (input.observed())
      input.Note(engine::InputKind::Operation, {0, std::string(type), 0}, WithName(operation, args));
    return t->InvokeStatic(operation, args, nullptr, &error);
  }
  return t->InvokeStatic(operation, args, nullptr, &error);
}

// A component stands for the object it sits on; a value holding neither gives null.
engine::GameObject* ObjectOf(const engine::Variant& v) {
  if (engine::GameObject* g = v.asGameObject()) return g;
  if (engine::Component* c = v.asComponent()) return &c->gameObject();
  return nullptr;
}

}  // namespace frontend
