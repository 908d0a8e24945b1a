#pragma once
// Calls from the menu and the room's talk components into components that a scene (or this
// build) may lack: the ads manager, the HUD, the selection panel, the environment applier, the
// coin display, the popup. They are reached by type name through the type table and skipped
// when absent.
//
//   LobbyGuard::LogEvent("mode_coop");               // analytics, only through the ads manager
//   LobbyGuard::Call("UIManager", "ShowMessage", {text, sender});

#include <string>
#include <string_view>
#include <vector>

#include "engine/core/TypeInfo.h"

namespace engine {
class Component;
}

struct LobbyGuard {
  LobbyGuard() = delete;

  /// The first enabled, live component of that type in the current world, or null.
  static engine::Component* Find(std::string_view type);
  /// Runs the bound operation of the first live component of `type`; false when there is none
  /// (or no operation takes those arguments).
  static bool Call(std::string_view type, std::string_view op, const std::vector<engine::Variant>& args = {});
  static bool CallOn(engine::Component& c, std::string_view op, const std::vector<engine::Variant>& args = {});
  /// Reads a bound field; false when there is none.
  static bool GetField(const engine::Component& c, std::string_view field, engine::Variant& out);

  /// The game-wide ads manager, when the game has one.
  static engine::Component* AdsManager();
  /// An analytics event through the ads manager; nothing without one.
  static void LogEvent(const std::string& name);
  /// An interstitial through the ads manager; nothing without one.
  static void ShowInterstitial();
};
