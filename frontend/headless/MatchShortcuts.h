#pragma once
// Shortcuts into a match: connecting a device, the single-player room, creating, joining and
// matchmaking rooms, and leaving, done the way the menu does them (the room options and custom
// properties it writes, the profile flags it sets, the gameplay scene loaded on joining), so
// that a match can be set up before, or without, the menu scene.
//
// Who does the work is decided in one place (Route()): when the device shows the menu, its
// connection controller (NetworkConnectionManager) is asked through its bound operations (it
// connects, creates, joins and searches, and loads the gameplay scene itself), and
// leaving goes through the HUD's lobby button operation (UIManager.GoToLobby); otherwise the
// same steps are taken here on the device's room client.
//
// Every shortcut steps the whole session until the device has settled (in the lobby, in the
// room with the gameplay scene loaded, back out), at most `timeout` seconds; a failure is
// returned as a sentence saying what happened.

#include <optional>
#include <string>

#include "engine/core/World.h"

namespace frontend {

class HeadlessSession;

/// The online modes, numbered as the menu's mode list and the room-level game mode.
enum class OnlineMode { Coop = 0, Creature = 1 };

struct RoomRequest {
  std::string name;
  OnlineMode mode = OnlineMode::Coop;
  std::optional<int> maxPlayers;        ///< the menu's maximum-players choice; default the configuration's
  std::optional<std::string> password;  ///< a friend room
};

/// Name of the scene loaded on joining a room.
inline constexpr const char* kGameplayScene = "GamePlay";
/// Name of the menu scene.
inline constexpr const char* kMenuScene = "Menu";

class MatchShortcuts {
 public:
  explicit MatchShortcuts(HeadlessSession& session, double timeout = 10.0);

  /// Connects under the nick name and joins the lobby.
  std::optional<std::string> Online(engine::World& device, const std::string& nickName);
  /// The single-player start: offline mode, the single-player room, the gameplay scene.
  std::optional<std::string> Offline(engine::World& device);
  std::optional<std::string> Create(engine::World& device, const RoomRequest& request);
  std::optional<std::string> Join(engine::World& device, const std::string& room,
                                  const std::optional<std::string>& password);
  /// The menu's random matchmaking: join a matching room or create a public one.
  std::optional<std::string> Random(engine::World& device, OnlineMode mode);
  /// What the lobby button does: leave the room, disconnect, back to the menu.
  std::optional<std::string> Leave(engine::World& device);

 private:
  struct Watcher;
  enum class Route { Controller, Direct };
  Route RouteFor(engine::World& device, const char* controllerType) const;
  std::optional<std::string> SettleInRoom(engine::World& device, Watcher& watcher, const std::string& what);

  HeadlessSession& session_;
  double timeout_;
};

}  // namespace frontend
