/*
 * Reduces a world to hashes that can be compared between two runs, and can write out the same
 * state as text. HashWorld gives each object a fresh running hash, feeds it the object's
 * attributes and then its components' bound fields through HashFields and HashValue, and mixes the
 * result into a total that also covers the stored preferences. Each hash depends on the order in
 * which values are fed, so changing a walk or the width of a value changes the result.
 * DescribeWorld walks the same objects, base types and fields as HashWorld, and both enter the
 * world's scope before reading anything.
 */
#include "frontend/replay/StateHash.h"

#include <functional>
#include <limits>

#include <fmt/format.h>

#include "engine/core/World.h"
#include "engine/prefs/PrefsStore.h"

namespace frontend::replay {

namespace {

struct Fnv {
  std::uint64_t h = 1469598103934665603ull;
  void bytes(const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  }
  void u64(std::uint64_t v) { bytes(&v, sizeof v); }
  void i32(int v) { bytes(&v, sizeof v); }
  // Hashes the bits with no tolerance: two floats that differ only in the last bit give different
  // hashes.
  void f32(float v) {
    // +0 and -0 are the same state; every NaN too.
    if (v == 0) v = 0;
    if (v != v) v = std::numeric_limits<float>::quiet_NaN();
    bytes(&v, sizeof v);
  }
  // The length goes first to keep neighbouring strings apart: "ab" then "c" feeds 2ab1c, "a" then
  // "bc" feeds 1a2bc.
  void str(std::string_view s) {
    u64(s.size());
    bytes(s.data(), s.size());
  }
};

void HashValue(Fnv& f, const engine::Variant& v, int depth);

// The + 1 keeps 0 free for null: the first object, index 0, becomes 1. A component gives its
// owner's number, so HashValue adds the type name to tell the two apart.
std::uint64_t IdentityOf(const engine::Object* o) {
  if (auto* g = dynamic_cast<const engine::GameObject*>(o)) return g->creationIndex() + 1;
  if (auto* c = dynamic_cast<const engine::Component*>(o)) return c->gameObject().creationIndex() + 1;
  return 0;
}

void HashValue(Fnv& f, const engine::Variant& v, int depth) {
  // The kind goes in first, because true and the int 1 both feed the same four bytes afterwards.
  f.i32(static_cast<int>(v.v.index()));
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
        } else if constexpr (std::is_same_v<T, bool>) {
          f.i32(x ? 1 : 0);
        } else if constexpr (std::is_same_v<T, int>) {
          f.i32(x);
        } else if constexpr (std::is_same_v<T, float>) {
          f.f32(x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          f.str(x);
        } else if constexpr (std::is_same_v<T, engine::EnumValue>) {
          f.i32(x.value);
        } else if constexpr (std::is_same_v<T, engine::Vector2>) {
          f.f32(x.x), f.f32(x.y);
        } else if constexpr (std::is_same_v<T, engine::Vector3>) {
          f.f32(x.x), f.f32(x.y), f.f32(x.z);
        } else if constexpr (std::is_same_v<T, engine::Quaternion>) {
          f.f32(x.x), f.f32(x.y), f.f32(x.z), f.f32(x.w);
        } else if constexpr (std::is_same_v<T, engine::Color>) {
          f.f32(x.r), f.f32(x.g), f.f32(x.b), f.f32(x.a);
        } else if constexpr (std::is_same_v<T, engine::Ref<engine::Object>>) {
          // An object by its place in the world, never by its address.
          const engine::Object* o = x.get();
          f.u64(IdentityOf(o));
          if (auto* c = dynamic_cast<const engine::Component*>(o)) f.str(c->typeName());
        } else if constexpr (std::is_same_v<T, engine::PlayerId>) {
          f.i32(x.actorNumber);
        } else if constexpr (std::is_same_v<T, std::shared_ptr<const engine::Variant::List>>) {
          // The outermost list is at depth 0, so contents are hashed down to depth 8; a null or
          // deeper list adds only its kind.
          if (!x || depth > 8) return;
          f.u64(x->size());
          for (const engine::Variant& e : *x) HashValue(f, e, depth + 1);
        }
      },
      v.v);
}

// Base types come before the type's own fields. Field names are not fed, so the order of the type
// table is part of the hash.
void HashFields(Fnv& f, const engine::Component& c, const engine::TypeInfo& t, int depth) {
  if (depth > 16) return;
  for (const engine::TypeInfo* base : t.bases) HashFields(f, c, *base, depth + 1);
  for (const engine::FieldInfo& field : t.fields) {
    if (!field.get) continue;
    HashValue(f, field.get(c), 0);
  }
}

// Mixes the upper half into the lower so that both count: 0x0000000100000002 becomes 3.
std::uint32_t Fold(std::uint64_t h) { return static_cast<std::uint32_t>(h ^ (h >> 32)); }

}  // namespace

std::uint32_t HashBytes(const std::uint8_t* data, std::size_t size) {
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
  return h;
}

std::string DescribeWorld(engine::World& world) {
  engine::WorldScope scope(world);
  std::string out;
  for (engine::GameObject* g : world.objects()) {
    const engine::Transform& t = g->transform();
    const engine::Vector3 p = t.localPosition(), s = t.localScale();
    const engine::Quaternion q = t.localRotation();
    // Nine significant digits are enough to tell any two different floats apart. The number
    // printed is the plain creation index, so ObjectState::object 5 is the line "#4".
    out += fmt::format(
        "#{} {} tag={} layer={} active={} parent={} position=({:.9g}, {:.9g}, {:.9g}) "
        "rotation=({:.9g}, {:.9g}, {:.9g}, {:.9g}) scale=({:.9g}, {:.9g}, {:.9g})\n",
        g->creationIndex(), g->name(), g->tag(), g->layer(), g->activeSelf(),
        t.parent() ? static_cast<long long>(t.parent()->gameObject().creationIndex()) : -1LL, p.x, p.y, p.z, q.x, q.y,
        q.z, q.w, s.x, s.y, s.z);
    for (const auto& c : g->components()) {
      out += fmt::format("  {} enabled={}\n", c->typeName(), c->enabled());
      std::function<void(const engine::TypeInfo&, int)> fields = [&](const engine::TypeInfo& type, int depth) {
        if (depth > 16) return;
        for (const engine::TypeInfo* base : type.bases) fields(*base, depth + 1);
        for (const engine::FieldInfo& f : type.fields)
          if (f.get) out += fmt::format("    {} = {}\n", f.name, f.get(*c).ToString());
      };
      fields(c->typeInfo(), 0);
    }
  }
  for (const engine::PrefsStore::Entry& e : world.prefs().List())
    out += fmt::format("preference {} = {}\n", e.key, e.ValueText());
  return out;
}

WorldState HashWorld(engine::World& world) {
  engine::WorldScope scope(world);
  WorldState out;
  Fnv total;
  for (engine::GameObject* g : world.objects()) {
    // A new hash per object keeps a difference in one object out of the hashes of those after it.
    Fnv f;
    f.str(g->name());
    f.str(g->tag());
    f.i32(g->layer());
    f.i32(g->activeSelf() ? 1 : 0);
    const engine::Transform& t = g->transform();
    f.u64(t.parent() ? t.parent()->gameObject().creationIndex() + 1 : 0);
    const engine::Vector3 p = t.localPosition(), s = t.localScale();
    const engine::Quaternion q = t.localRotation();
    f.f32(p.x), f.f32(p.y), f.f32(p.z);
    f.f32(q.x), f.f32(q.y), f.f32(q.z), f.f32(q.w);
    f.f32(s.x), f.f32(s.y), f.f32(s.z);
    for (const auto& c : g->components()) {
      f.str(c->typeName());
      f.i32(c->enabled() ? 1 : 0);
      HashFields(f, *c, c->typeInfo(), 0);
    }
    const std::uint64_t id = g->creationIndex() + 1;
    out.objects.push_back({id, Fold(f.h), &g->name()});
    total.u64(id);
    total.u64(f.h);
  }
  // Preferences are hashed apart, then added to the total: if only they differ, every object hash
  // still agrees.
  Fnv profile;
  for (const engine::PrefsStore::Entry& e : world.prefs().List()) {  // sorted by key
    profile.str(e.key);
    profile.i32(static_cast<int>(e.type));
    profile.str(e.ValueText());
  }
  out.profile = profile.h;
  total.u64(profile.h);
  out.total = total.h;
  return out;
}

}  // namespace frontend::replay
