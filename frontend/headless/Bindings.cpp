#include "frontend/headless/Bindings.h"

#include <fmt/format.h>

#include <algorithm>

namespace frontend {

std::vector<engine::Component*> LiveComponents(const engine::World& world, std::string_view type) {
  std::vector<engine::Component*> out = world.componentsOfType(type, true);
  std::stable_sort(out.begin(), out.end(),
                   [](const engine::Component* a, const engine::Component* b) { return a->instanceId() < b->instanceId(); });
  return out;
}

engine::Component* FirstLiveComponent(const engine::World& world, std::string_view type) {
  std::vector<engine::Component*> all = LiveComponents(world, type);
  return all.empty() ? nullptr : all.front();
}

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
  const engine::FieldInfo* f = c.typeInfo().findField(field);
  if (!f) {
    error = fmt::format("{} has no field {}", c.typeName(), field);
    return false;
  }
  if (f->readOnly()) {
    error = fmt::format("{}.{} cannot be set", c.typeName(), field);
    return false;
  }
  std::string why;
  if (!f->set(c, value, &why)) {
    error = fmt::format("{}.{} does not take {} {}: {}", c.typeName(), field, KindName(value), value.ToString(), why);
    return false;
  }
  return true;
}

std::optional<std::string> EnumValueName(const engine::Component& c, std::string_view field, int v) {
  const engine::FieldInfo* f = c.typeInfo().findField(field);
  if (!f || !f->type.enumType) return std::nullopt;
  const std::string* name = f->type.enumType->NameOf(v);
  return name ? std::optional<std::string>(*name) : std::nullopt;
}

bool CallOperation(engine::Component& c, std::string_view operation, const std::vector<engine::Variant>& args,
                   std::string& error) {
  const engine::TypeInfo& t = c.typeInfo();
  std::string lastError;
  bool found = false;
  for (const engine::MethodInfo& m : t.methods) {
    if (m.name != operation) continue;
    found = true;
    std::string why;
    if (m.call(c, args, &why)) return true;
    lastError = why;
  }
  if (!found) {
    error = fmt::format("{} has no operation {}", t.name, operation);
    return false;
  }
  error = fmt::format("no operation {}.{} takes {}: {}", t.name, operation, KindList(args), lastError);
  return false;
}

std::string KindName(const engine::Variant& v) {
  if (v.isBool()) return "bool";
  if (v.isInt()) return "int";
  if (v.isFloat()) return "float";
  if (v.isString()) return "string";
  if (v.isList()) return "list";
  if (v.isEnum()) return "enum";
  if (v.isObject()) return "object";
  if (v.is<engine::PlayerId>()) return "player";
  if (v.is<engine::Vector3>()) return "vector";
  return "none";
}

std::string KindList(const std::vector<engine::Variant>& args) {
  std::string s = "(";
  for (std::size_t i = 0; i < args.size(); ++i) s += (i ? ", " : "") + KindName(args[i]);
  return s + ")";
}

engine::GameObject* ObjectOf(engine::Object* o) {
  if (!o) return nullptr;
  if (auto* g = dynamic_cast<engine::GameObject*>(o)) return g;
  if (auto* c = dynamic_cast<engine::Component*>(o)) return &c->gameObject();
  return nullptr;
}

engine::GameObject* ObjectOf(const engine::Variant& v) { return ObjectOf(v.asObject()); }

}  // namespace frontend
