#include "engine/core/TypeInfo.h"

#include <fmt/core.h>

#include <mutex>

namespace engine {

namespace {
std::mutex g_typesMutex;
std::map<std::string, const TypeInfo*, std::less<>>& types() {
  static std::map<std::string, const TypeInfo*, std::less<>> t;
  return t;
}
const std::string kEmpty;
const Variant::List kEmptyList;
}  // namespace

const std::string& Variant::asString() const { return isString() ? std::get<std::string>(v) : kEmpty; }
const Variant::List& Variant::asList() const { return isList() ? *std::get<std::shared_ptr<List>>(v) : kEmptyList; }

std::string Variant::ToString() const {
  if (isBool()) return asBool() ? "true" : "false";
  if (isInt()) return std::to_string(asInt());
  if (isFloat()) return fmt::format("{}", asFloat());
  if (isString()) return asString();
  if (std::holds_alternative<Vector3>(v)) {
    auto p = std::get<Vector3>(v);
    return fmt::format("({}, {}, {})", p.x, p.y, p.z);
  }
  if (isObject()) {
    Object* o = asObject();
    if (!o) return "none";
    if (auto* g = dynamic_cast<GameObject*>(o)) return g->name();
    if (auto* c = dynamic_cast<Component*>(o)) return c->name();
    return "object";
  }
  if (isList()) {
    std::string s = "[";
    for (std::size_t i = 0; i < asList().size(); ++i) s += (i ? ", " : "") + asList()[i].ToString();
    return s + "]";
  }
  return "null";
}

const MethodInfo* TypeInfo::findMethod(std::string_view n) const {
  for (auto& m : methods)
    if (m.name == n) return &m;
  return nullptr;
}

const FieldInfo* TypeInfo::findField(std::string_view n) const {
  for (auto& f : fields)
    if (f.name == n) return &f;
  return nullptr;
}

bool TypeInfo::is(std::string_view typeName) const {
  if (name == typeName) return true;
  for (auto* b : bases)
    if (b->is(typeName)) return true;
  return false;
}

const TypeInfo* FindType(std::string_view name) {
  std::lock_guard<std::mutex> lock(g_typesMutex);
  auto it = types().find(name);
  return it == types().end() ? nullptr : it->second;
}

void RegisterType(const TypeInfo& t) {
  std::lock_guard<std::mutex> lock(g_typesMutex);
  types()[t.name] = &t;
}

}  // namespace engine
