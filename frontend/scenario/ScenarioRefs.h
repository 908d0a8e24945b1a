#pragma once
// References of the scenario language (REF): objects, widgets, components and field values
// named by the game's own type and field names.
//
//   TYPE                 the first live component of TYPE (creation order)
//   TYPE[k]              the k-th one (0-based)
//   TYPE@OBJECT          the one on the object named OBJECT
//   #NAME                the first object named NAME (inactive ones too)
//   REF.field            the field's value; a field that refers to an object or component is
//                        followed (REF.field.field ...); on an object, the first of its
//                        components that binds the field is read
//   REF.field[i]         entry i of a list field
//   REF/N, REF/NAME      child number N, or the child named NAME, of the object REF names
//
// A NAME after '#' runs to the next '/'; an OBJECT after '@' and a child NAME run to the next
// '.' or '/'. Names with spaces are written in a quoted word: "#Main Camera".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/TypeInfo.h"
#include "engine/core/World.h"

namespace frontend {

struct RefStep {
  enum class Kind { Field, Entry, ChildIndex, ChildName };
  Kind kind = Kind::Field;
  std::string name;  ///< Field, ChildName
  int index = 0;     ///< Entry, ChildIndex
};

struct ScenarioRef {
  std::string text;               ///< as written
  bool byName = false;            ///< #NAME
  std::string type;               ///< TYPE (or the NAME of #NAME)
  std::optional<int> ordinal;     ///< TYPE[k]
  std::optional<std::string> on;  ///< TYPE@OBJECT
  std::vector<RefStep> steps;
};

/// Parses a reference; nullopt with `error` saying what is wrong.
std::optional<ScenarioRef> ParseRef(std::string_view text, std::string& error);

/// What a reference names once resolved on a device.
struct RefTarget {
  engine::Ref<engine::GameObject> object;    ///< the object (of the component, when one is named)
  engine::Ref<engine::Component> component;  ///< when a component is named
  std::optional<engine::Variant> value;      ///< a plain value or a list (no object)
  bool absent = false;                       ///< a reference field that holds nothing
};

/// Resolves on the world; false with `error` naming what was not found.
bool ResolveRef(const engine::World& world, const ScenarioRef& ref, RefTarget& out, std::string& error);
/// Resolves to an object (a named component stands for its object).
engine::GameObject* ResolveObject(const engine::World& world, const ScenarioRef& ref, std::string& error);
/// The object (or, for an absent reference field, nothing) that REF names; false on an error.
bool ResolveMaybeObject(const engine::World& world, const ScenarioRef& ref, engine::GameObject*& out,
                        std::string& error);

}  // namespace frontend
