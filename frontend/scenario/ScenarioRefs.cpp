/*
 * Turns the text of a scenario reference into steps and follows those steps through a live world.
 * ParseRef needs no world: it reads a head (a type or an object name) and then a chain of field,
 * list entry and child steps, so a malformed reference can be refused before anything runs.
 * ResolveRef finds the head and moves one RefTarget from step to step, replacing it whole each
 * time. ResolveMaybeObject and ResolveObject narrow the result to an object. Failures come back
 * through the `error` string, not as exceptions.
 */
#include "frontend/scenario/ScenarioRefs.h"

#include <fmt/format.h>

#include "frontend/headless/Bindings.h"
#include "frontend/scenario/ScenarioSyntax.h"

namespace frontend {

namespace {

// The ASCII ranges are spelled out, so the locale has no say in what a name is; a letter outside
// ASCII ends an identifier.
bool IsIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsIdent(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }

// Moves `pos` past the identifier. At "9x" nothing is read and `pos` stays, while "x9.y" yields
// "x9" and stops at the dot. The callers take an empty result as an error.
std::string Identifier(std::string_view text, std::size_t& pos) {
  const std::size_t start = pos;
  if (pos < text.size() && IsIdentStart(text[pos]))
    while (pos < text.size() && IsIdent(text[pos])) ++pos;
  return std::string(text.substr(start, pos - start));
}

// Text up to (not including) any of `stops`.
std::string NameUntil(std::string_view text, std::size_t& pos, std::string_view stops) {
  // A stop character right at `pos` gives an empty name; with none ahead, the name runs to the end
  // of the text.
  const std::size_t start = pos;
  while (pos < text.size() && stops.find(text[pos]) == std::string_view::npos) ++pos;
  return std::string(text.substr(start, pos - start));
}

// "[k]" at pos: the number, or nullopt with `error` set.
std::optional<int> Bracket(std::string_view text, std::size_t& pos, std::string& error) {
  // Expects text[pos] to be '['. For "[12]" at position 4, `close` is 7, the number is the 2
  // characters from position 5, and `pos` ends at 8.
  const std::size_t close = text.find(']', pos);
  if (close == std::string_view::npos) {
    error = "an index is not closed with ']'";
    return std::nullopt;
  }
  const std::optional<int> n = ParseWhole(text.substr(pos + 1, close - pos - 1));
  if (!n || *n < 0) {
    error = fmt::format("'{}' is not an index (a whole number from 0)", text.substr(pos + 1, close - pos - 1));
    return std::nullopt;
  }
  pos = close + 1;
  return n;
}

// Replaces `t` whole, so nothing of the previous step survives. `v` must not live inside `t`,
// since `t` is cleared before `v` is read. A component also fills in its object, which lets child
// steps and object lookups work from either.
void Take(RefTarget& t, const engine::Variant& v) {
  t = RefTarget{};
  if (engine::Component* c = v.asComponent()) {
    t.component = c;
    t.object = &c->gameObject();
  } else if (engine::GameObject* g = v.asGameObject()) {
    t.object = g;
  } else if (v.isNull()) {
    t.absent = true;  // a reference that holds nothing, or an object since destroyed
  } else {
    t.value = v;
  }
}

}  // namespace

std::optional<ScenarioRef> ParseRef(std::string_view text, std::string& error) {
  ScenarioRef ref;
  ref.text = std::string(text);
  std::size_t pos = 0;
  if (!text.empty() && text[0] == '#') {
    ref.byName = true;
    ++pos;
    // A '.' belongs to the name here: "#Door.open" looks for an object of that whole name. A field
    // can follow only after a child step, as in "#Door/0.open".
    ref.type = NameUntil(text, pos, "/");
    if (ref.type.empty()) {
      error = "'#' must be followed by an object name";
      return std::nullopt;
    }
  } else {
    ref.type = Identifier(text, pos);
    if (ref.type.empty()) {
      error = fmt::format("'{}' is not a reference: it starts with a type name or #NAME", text);
      return std::nullopt;
    }
    // The ordinal and the object name are alternatives: in "Door[1]@Hall" the '@' reaches the loop
    // below and is refused as unexpected.
    if (pos < text.size() && text[pos] == '[') {
      ref.ordinal = Bracket(text, pos, error);
      if (!ref.ordinal) return std::nullopt;
    } else if (pos < text.size() && text[pos] == '@') {
      ++pos;
      ref.on = NameUntil(text, pos, "./");
      if (ref.on->empty()) {
        error = "'@' must be followed by an object name";
        return std::nullopt;
      }
    }
  }
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == '.') {
      ++pos;
      RefStep s;
      s.name = Identifier(text, pos);
      if (s.name.empty()) {
        error = fmt::format("'.' at position {} of '{}' must be followed by a field name", pos, text);
        return std::nullopt;
      }
      ref.steps.push_back(std::move(s));
      // Brackets are taken only right after a field, and may repeat for nested lists:
      // ".rows[2][0]" becomes Field rows, Entry 2, Entry 0.
      while (pos < text.size() && text[pos] == '[') {
        RefStep e;
        e.kind = RefStep::Kind::Entry;
        const std::optional<int> i = Bracket(text, pos, error);
        if (!i) return std::nullopt;
        e.index = *i;
        ref.steps.push_back(e);
      }
    } else if (c == '/') {
      ++pos;
      RefStep s;
      const std::string name = NameUntil(text, pos, "./");
      if (name.empty()) {
        error = fmt::format("'/' in '{}' must be followed by a child number or name", text);
        return std::nullopt;
      }
      // Only digits alone make a child number: "/3" is child 3, while "/3a" and "/-3" are names,
      // whatever ParseWhole accepts.
      if (const std::optional<int> n = ParseWhole(name);
          n && name.find_first_not_of("0123456789") == std::string::npos) {
        s.kind = RefStep::Kind::ChildIndex;
        s.index = *n;
      } else {
        s.kind = RefStep::Kind::ChildName;
        s.name = name;
      }
      ref.steps.push_back(std::move(s));
    } else {
      error = fmt::format("unexpected '{}' at position {} of '{}'", c, pos, text);
      return std::nullopt;
    }
  }
  return ref;
}

bool ResolveRef(const engine::World& world, const ScenarioRef& ref, RefTarget& out, std::string& error) {
  // Bound fields may read the game's per-device statics: resolve with the device current.
  engine::WorldScope scope(const_cast<engine::World&>(world));
  // Between steps `cur` is in one of three states: absent, a value, or an object with perhaps a
  // component. The checks below rely on this when they dereference cur.object without testing it.
  RefTarget cur;
  // The part of the reference resolved so far; messages quote it to show where the chain broke.
  std::string sofar;
  if (ref.byName) {
    sofar = "#" + ref.type;
    for (engine::GameObject* g : world.objects())
      if (g->name() == ref.type) {
        cur.object = g;
        break;
      }
    if (!cur.object) {
      error = fmt::format("no object named {}", QuoteScenarioString(ref.type));
      return false;
    }
  } else {
    std::vector<engine::Component*> all = LiveComponents(world, ref.type);
    sofar = ref.type;
    if (ref.on) {
      std::erase_if(all, [&](engine::Component* c) { return c->gameObject().name() != *ref.on; });
      sofar += "@" + *ref.on;
      if (all.empty()) {
        error = fmt::format("no live {} on an object named {}", ref.type, QuoteScenarioString(*ref.on));
        return false;
      }
    }
    if (all.empty()) {
      error = fmt::format("no live component of type {}", ref.type);
      return false;
    }
    // Bracket has refused negative ordinals, and `all` is not empty here, so a reference without
    // an ordinal cannot fail the range check below.
    const int k = ref.ordinal.value_or(0);
    if (ref.ordinal) sofar += fmt::format("[{}]", k);
    if (k >= static_cast<int>(all.size())) {
      error = fmt::format("{}: there {} only {} live {}", sofar, all.size() == 1 ? "is" : "are", all.size(), ref.type);
      return false;
    }
    cur.component = all[static_cast<std::size_t>(k)];
    cur.object = &cur.component->gameObject();
  }

  for (const RefStep& s : ref.steps) {
    // Tested before a step, not after it: a reference may end on an empty field and still succeed
    // with `absent` set, but nothing can be read through it.
    if (cur.absent) {
      error = fmt::format("{} refers to nothing", sofar);
      return false;
    }
    switch (s.kind) {
      case RefStep::Kind::Field: {
        if (cur.value) {
          error = fmt::format("{} is a value, not an object with fields", sofar);
          return false;
        }
        // A named component is the only one asked for the field. When the target is a bare object,
        // its components are searched for one that binds the name.
        const engine::Component* c = cur.component ? cur.component.get() : ComponentWithField(*cur.object, s.name);
        if (!c) {
          error = fmt::format("no component of {} binds a field {}", sofar, s.name);
          return false;
        }
        engine::Variant v;
        if (!ReadField(*c, s.name, v, error)) return false;
        Take(cur, v);
        sofar += "." + s.name;
        break;
      }
      case RefStep::Kind::Entry: {
        if (!cur.value || !cur.value->isList()) {
          error = fmt::format("{} is not a list", sofar);
          return false;
        }
        const engine::Variant::List& list = cur.value->asList();
        if (s.index >= static_cast<int>(list.size())) {
          error = fmt::format("{}[{}]: the list holds {} entr{}", sofar, s.index, list.size(),
                              list.size() == 1 ? "y" : "ies");
          return false;
        }
        // A copy is needed: `list` lives inside cur.value, which Take clears before it reads its
        // argument.
        const engine::Variant entry = list[static_cast<std::size_t>(s.index)];
        Take(cur, entry);
        sofar += fmt::format("[{}]", s.index);
        break;
      }
      case RefStep::Kind::ChildIndex:
      case RefStep::Kind::ChildName: {
        if (cur.value) {
          error = fmt::format("{} is a value, not an object with children", sofar);
          return false;
        }
        const engine::Transform& t = cur.object->transform();
        engine::Transform* child = nullptr;
        if (s.kind == RefStep::Kind::ChildIndex) {
          if (s.index >= t.childCount()) {
            error = fmt::format("{} has {} child{}, no child {}", sofar, t.childCount(),
                                t.childCount() == 1 ? "" : "ren", s.index);
            return false;
          }
          child = t.GetChild(s.index);
          sofar += fmt::format("/{}", s.index);
        } else {
          for (engine::Transform* ch : t.children())
            if (ch->gameObject().name() == s.name) {
              child = ch;
              break;
            }
          if (!child) {
            error = fmt::format("{} has no child named {}", sofar, QuoteScenarioString(s.name));
            return false;
          }
          sofar += "/" + s.name;
        }
        // Drops the component of the parent, so a field after this step is looked up on the
        // child's own components.
        cur = RefTarget{};
        cur.object = &child->gameObject();
        break;
      }
    }
  }
  // Written only on success; a caller's `out` is untouched after an error.
  out = cur;
  return true;
}

bool ResolveMaybeObject(const engine::World& world, const ScenarioRef& ref, engine::GameObject*& out,
                        std::string& error) {
  RefTarget t;
  if (!ResolveRef(world, ref, t, error)) return false;
  if (t.value) {
    error = fmt::format("{} is a value ({}), not an object", ref.text, t.value->ToString());
    return false;
  }
  // A null `out` with a true result means an empty reference field, which is how callers tell it
  // from a failure.
  out = t.absent ? nullptr : t.object.get();
  return true;
}

// Folds the empty reference into the failures, so a null result comes with `error` set in both
// cases.
engine::GameObject* ResolveObject(const engine::World& world, const ScenarioRef& ref, std::string& error) {
  engine::GameObject* g = nullptr;
  if (!ResolveMaybeObject(world, ref, g, error)) return nullptr;
  if (!g) error = fmt::format("{} refers to nothing", ref.text);
  return g;
}

}  // namespace frontend
