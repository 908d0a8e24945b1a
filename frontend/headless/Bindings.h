#pragma once
// The game's components by name, as the engine's type table binds them: live components of a
// type, their bound fields and their bound operations. This is how the scenario runner and the
// match shortcuts reach game code they are not linked against by name.

#include <string>
#include <string_view>
#include <vector>

#include "engine/core/TypeInfo.h"
#include "engine/core/World.h"

namespace frontend {

/// Live components of the type (or of a type naming it as a base), inactive objects included,
/// in the order the components were created.
std::vector<engine::Component*> LiveComponents(const engine::World& world, std::string_view type);
engine::Component* FirstLiveComponent(const engine::World& world, std::string_view type);

/// The first component of the object that binds the field (or operation), or null.
engine::Component* ComponentWithField(const engine::GameObject& object, std::string_view field);
engine::Component* ComponentWithOperation(const engine::GameObject& object, std::string_view operation);

/// The value of a bound field; false with `error` naming the type and the field when it has none.
bool ReadField(const engine::Component& c, std::string_view field, engine::Variant& out, std::string& error);
/// Sets a bound field (converting close kinds); false with `error` saying why.
bool WriteField(engine::Component& c, std::string_view field, const engine::Variant& value, std::string& error);

/// Runs the overload of a bound operation that fits the arguments; false with `error` naming the
/// type, the operation and the kinds of the arguments when none exists or none fits.
bool CallOperation(engine::Component& c, std::string_view operation, const std::vector<engine::Variant>& args,
                   std::string& error);
/// The same for a static operation, through the type named `type`.
bool CallStatic(std::string_view type, std::string_view operation, const std::vector<engine::Variant>& args,
                std::string& error);

/// The object a value refers to (a game object, or the object of a component), or null.
engine::GameObject* ObjectOf(const engine::Variant& v);

}  // namespace frontend
