#pragma once
// Calls into components that a scene may lack: the tutorial, the ads manager, the HUD layout
// editor, the menu's connection controller, the popup, the voice recorder and so on. They are
// reached by type name through the type table and skipped when absent, so a match runs in a
// scene (or a build) without them.
//
//   Guarded::Call("GameplayTutorial", "NextTutorial", {0.5f, 18});
//   if (Guarded::AdsManager()) ...
//   Guarded::LogEvent("offline_gamecomplete");   // analytics, only through a live ads manager

#include <string>
#include <string_view>
#include <vector>

#include "engine/core/TypeInfo.h"

namespace engine {
class Component;
class GameObject;
}  // namespace engine

struct Guarded {
  Guarded() = delete;

  /// The first live component of that type on an active object of the current world, or null.
  static engine::Component* Find(std::string_view type);
  /// The first component of that type on `object` (active or not), or null.
  static engine::Component* FindOn(const engine::GameObject& object, std::string_view type);
  /// Runs the bound operation `op` of the first live component of `type` whose parameters take
  /// `args`; false (nothing run) when there is no such component or operation.
  static bool Call(std::string_view type, std::string_view op, const std::vector<engine::Variant>& args = {});
  /// The same on a given component.
  static bool CallOn(engine::Component& c, std::string_view op, const std::vector<engine::Variant>& args = {});
  /// The yes-or-no answer of a bound operation without arguments; false when there is no such
  /// operation or it does not answer with a bool.
  static bool Ask(engine::Component& c, std::string_view op);
  /// Sets a bound field of a component; false when it has no such settable field.
  static bool SetField(engine::Component& c, std::string_view field, const engine::Variant& value);
  /// Reads a bound field; false when there is none.
  static bool GetField(const engine::Component& c, std::string_view field, engine::Variant& out);

  /// The game-wide ads manager, when the game has one.
  static engine::Component* AdsManager();
  /// Sends an analytics event through the ads manager's LogEvent (which also writes the debug
  /// line); nothing without an ads manager.
  static void LogEvent(const std::string& name);
  /// Reports a tutorial step after `delay` seconds (NextTutorial(delay, step)) when the
  /// tutorial exists.
  static void NextTutorial(float delay, int step);
  /// Tells the next menu that the room was lost without the player asking (its kicked notice).
  static void SetKicked();
};
