#pragma once
// The game configuration: network and menu switches, the room size, the game version, the game
// modes, the two teams, the object templates of players, spectator and bots, and the staff
// accounts. It is the data asset "GameData" (assets/GameData.json), loaded once per device
// through the world's resources and then shared by every scene; it is never written back
// (maxPlayersInRoom and CurrentTeamUser change in memory only).
//
// Loading: Instance() loads at once when nothing is loaded and no asynchronous load runs;
// AsyncLoadData() is a routine that loads without blocking:
//   co_await StartCoroutine(GameData::AsyncLoadData());
//   if (GameData::isDataCached) ... GameData::Instance()->GameVersion ...
// A missing or malformed asset is logged and gives the default configuration below; a field of
// the wrong type is logged and keeps its default.
//
// Staff accounts carry no password in the clear: "PasswordHash" holds an Argon2id hash made by
// `hunt tools hash-password`. An account without a valid hash reserves its name but cannot sign
// in. CheckPasswordUse costs a deliberate tenth of a second or so (the hash is memory-hard):
// call it on a sign-in, never per frame.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/Routine.h"
#include "engine/core/World.h"
#include "engine/math/Math.h"
#include "game/profile/GameMode.h"

/// A scene of the game.
struct SceneInfo {
  std::string ShowName;       // display name
  std::string RealSceneName;  // name to load
  std::string Preview;        // name of its preview picture
};

/// A game mode of the menu's mode choice.
struct GameModesEnabled {
  std::string ModeName;                   // label
  GameMode m_GameMode = GameMode::COOPS;  // in the asset: "COOPS" / "IAMRUZEZUV" (or 0 / 1)
  bool isEnabled = true;
};

/// A staff account; its user name is reserved for it.
struct GameTeamInfo {
  enum class Role : int { Admin = 0, Moderator = 1 };
  std::string UserName;
  Role m_Role = Role::Moderator;  // in the asset: "Admin" / "Moderator" (or 0 / 1)
  /// crypto_pwhash_str form ("$argon2id$..."); empty when the account cannot sign in.
  std::string PasswordHash;
  engine::Color m_Color = engine::Color::white();  // colour of the role tag
};

/// "Admin" or "Moderator".
std::string_view RoleName(GameTeamInfo::Role role);

class GameData {
 public:
  bool UseLobbyChat = true;
  bool UseVoiceChat = true;
  bool ShowTeamMateHealthBar = true;
  bool KillCamFollowEnemys = true;
  bool ShowBlood = true;
  bool DetectAFK = false;
  bool MasterCanKickPlayers = true;
  bool ArriveKitsCauseDamage = true;
  bool CalculateNetworkFootSteps = false;
  bool Lock60FPS = true;  // target frame rate 60, else the platform's default
  bool ShowNetworkStats = false;
  bool RememberPlayerName = true;  // reuse the stored player name instead of a new guest name
  std::vector<SceneInfo> AllScenes;
  std::uint8_t maxPlayersInRoom = 4;
  std::string GameVersion = "1.0";
  float AFKTimeLimit = 60;
  /// The enabled ones, in order, make the menu's mode choice: co-op first, "D av Arozure" second.
  std::vector<GameModesEnabled> m_GameModesAvailables;
  std::string Team1Name = "Delta";
  engine::Color Team1Color{0, 0, 1, 1};
  std::string Team2Name = "Recon";
  engine::Color Team2Color{0, 1, 0, 1};
  // Object templates, by the name they are registered under.
  std::string SpactatePlayer;            // spectator camera
  std::string Player1;                   // networked hunter avatar
  std::string Player2;                   // networked creature avatar ("D av Arozure")
  std::vector<std::string> FPSBots;      // bot hunters
  std::vector<std::string> RuzezuvBots;  // creatures
  std::vector<GameTeamInfo> GameTeam;    // staff accounts
  /// The staff account signed in on this device (in memory only).
  std::optional<GameTeamInfo> CurrentTeamUser;
  bool isChating = false;

  // ---- loading, per device
  /// The loaded configuration; loads it at once when nothing is loaded and no asynchronous load
  /// runs. Null only while an asynchronous load is still running.
  static GameData* Instance();
  /// The configuration's game version without loading the configuration into the world (a
  /// recorder must not change what the world will do): the loaded one's, else the asset's.
  static std::string ConfiguredVersion();
  /// Loads the configuration without blocking; ends once it is held.
  static engine::Routine AsyncLoadData();
  /// Drops the loaded configuration (isDataCached becomes false); the next access loads again.
  static void Unload();
  /// The configuration is loaded and ready.
  static inline engine::WorldLocal<bool> isDataCached;
  /// An asynchronous load is running.
  static inline engine::WorldLocal<bool> isCaching;
  /// Builds a configuration from the asset's text; problems go to the debug log, and what cannot
  /// be read keeps its default (nothing readable at all gives the defaults).
  static std::unique_ptr<GameData> FromJson(std::string_view text);

  // ---- names and staff accounts
  static constexpr int NameAllowed = 0;
  static constexpr int NameReserved = 1;   // the user name of a staff account
  static constexpr int NameForbidden = 2;  // holds "[" or "{"
  /// NameReserved when `name` is exactly (case-sensitive) a staff user name; else NameForbidden
  /// when it holds "[" or "{"; else NameAllowed, and CurrentTeamUser is cleared.
  int CheckPlayerName(std::string_view name);
  /// Staff sign-in: the first account named `name` whose hash matches `password` becomes
  /// CurrentTeamUser (true); otherwise false, CurrentTeamUser unchanged. Slow by design.
  bool CheckPasswordUse(std::string_view name, std::string_view password);
  /// "" without a signed-in staff account, else " <color=#RRGGBBAA>[Role]</color>".
  std::string RolePrefix() const;
};
