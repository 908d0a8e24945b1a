#pragma once
// Key names of room properties, player properties and of a few settings on the device.
// Keys beginning with "tarn." name stored preferences, not room or player properties.

#include <cstdint>
#include <string>
#include <string_view>

class PropertiesKeys {
 public:
  PropertiesKeys() = delete;

  static constexpr const char* TimeRoomKey = "TimeRoom";
  static constexpr const char* GameModeKey = "GameMode";  // room: name of a GameMode value
  static constexpr const char* SceneNameKey = "LevelName";
  static constexpr const char* CustomSceneName = "CustomSceneName";
  static constexpr const char* RoomRoundKey = "GamePerRounds";
  static constexpr const char* RoomMaxKills = "RoomMaxKills";
  static constexpr const char* TeamSelectionKey = "AutoTeam";
  static constexpr const char* RoomFriendlyFire = "RoomFrienlyFire";
  static constexpr const char* Team1Score = "Team1Score";
  static constexpr const char* Team2Score = "Team2Score";
  static constexpr const char* MaxPing = "MaxPing";
  static constexpr const char* RoomPassworld = "RoomPassworld";  // room: "" without password
  static constexpr const char* WithBotsKey = "withbots";         // room: bool, bots wanted
  static constexpr const char* OfflineKey = "Offline";           // room: bool, offline room
  static constexpr const char* NumberOfRounds = "GameRounds";
  static constexpr const char* BombDefuseRounds = "BDRounds";
  /// Not a string: the boolean true is itself the room property key (a bool value) that puts a
  /// room into random matchmaking.
  static constexpr bool showInLobby = true;
  static constexpr bool Offline = true;
  static constexpr const char* TeamKey = "Team";      // player: "FPS" or "RUZEZUV"
  static constexpr const char* KillsKey = "Kills";    // player: int
  static constexpr const char* DeathsKey = "Deaths";  // player: int
  static constexpr const char* ScoreKey = "Score";    // player: int
  static constexpr const char* KickKey = "Kick";
  static constexpr const char* UserRole = "UserRole";  // player: role tag shown before the name
  static constexpr const char* WeaponFov = "tarn.weapon.fov";
  static constexpr const char* Quality = "tarn.settings.quality";
  static constexpr const char* Aniso = "tarn.settings.aniso";
  static constexpr const char* Volume = "tarn.settings.volume";
  static constexpr const char* BackgroundVolume = "tarn.settings.backvolume";
  static constexpr const char* Sensitivity = "tarn.settings.sensitivity";
  static constexpr const char* SensitivityAim = "tarn.settings.sensitivity.aim";
  static constexpr const char* SSAO = "tarn.settings.ssao";
  static constexpr const char* FrameRate = "tarn.settings.framerate";
  static constexpr const char* InvertMouseVertical = "tarn.settings.imv";
  static constexpr const char* InvertMouseHorizontal = "tarn.settings.imh";
  /// Stored int; the microphone transmits only while it holds 1.
  static constexpr const char* MuteVoiceChat = "tarn.settings.mutevoicechat";
  static constexpr const char* PushToTalk = "tarn.settings.pushtotalk";
  /// Stored string: the preferred server region.
  static constexpr const char* PreferredRegion = "tarn.lobby.region";
  static constexpr const char* MotionBlur = "tarn.settings.motionb";
  /// Stored string: the player's name.
  static constexpr const char* PlayerName = "tarn.game.username";
  /// Event code reserved for kicking a player (no such event is sent).
  static constexpr std::uint8_t KickPlayerEvent = 101;

  /// "<stored player name>.tarn.coins".
  static std::string UserCoins();
  /// "<company name>.<product name>.<key>".
  static std::string GetUniqueKey(std::string_view key);
  /// The stored int under `key` (1 when absent and `defaultValue` is true, else 0) is 1.
  static bool GetBoolPrefs(std::string_view key, bool defaultValue);
  /// Stores 1 or 0.
  static void SetBoolPrefs(std::string_view key, bool value);
};
