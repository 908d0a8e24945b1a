#pragma once
// The menu scene's connection controller: it loads the game configuration behind a black
// screen, connects to the room service under the player's name in the chosen (or best) region,
// joins the lobby, keeps the lobby's room list, and creates or joins the room of every mode of
// play: the offline single-player hunt, random matchmaking for the public co-op and "D av
// Arozure" rooms, custom rooms and friend rooms. Entering any room loads the gameplay scene.
//
// Friend-room passwords are checked by the room server: the lobby lists only whether a room
// has one ("*" or ""), so joining a friend sends the typed password with the join and shows
// the join-failure notice when the server refuses it.
//
// One per menu scene, reached through `instance`; the menu is built afresh after every match,
// so only the static `iskicked` outlives it.

#include <optional>
#include <string>
#include <vector>

#include "engine/anim/Animator.h"
#include "engine/core/Routine.h"
#include "engine/core/TypeInfo.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/Graphics.h"
#include "engine/ui/Widgets.h"
#include "game/profile/GameData.h"
#include "net/client/NetworkBehaviour.h"

class RoomInfoItem;

/// The room service's region codes; a value's name is the code passed to the service.
enum class SeverRegionCode : int {
  eu = 0,
  us = 1,
  asia = 2,
  jp = 3,
  none = 4,
  au = 5,
  usw = 6,
  sa = 7,
  cae = 8,
  kr = 9,
  in = 10,
  ru = 11,
  rue = 12
};

template <>
struct engine::EnumNames<SeverRegionCode> {
  static const EnumType& type();
};

/// The code of a region ("" for a value outside the enumeration).
std::string RegionCodeName(SeverRegionCode region);
/// The region of a code; false (and `out` untouched) for any other text.
bool TryParseRegionCode(std::string_view code, SeverRegionCode& out);
/// The region that dropdown position `p` stands for (the dropdown lists every region but none).
SeverRegionCode RegionAtDropdownPosition(int p);
/// The dropdown position that shows region `r`.
int DropdownPositionOf(SeverRegionCode r);

class NetworkConnectionManager : public net::NetworkBehaviour {
  HUNT_COMPONENT(NetworkConnectionManager)

 public:
  /// The room's properties (the single, public, custom or friend column) and the options: the
  /// single-player room (one place, hidden and closed), a custom or friend room, and the public
  /// room of random matchmaking (which leaves the user ids and the empty room's time to live to
  /// the service's defaults). Rooms for online play keep a dropped player's place while its
  /// client takes it back.
  static net::Hashtable RoomProperties(GameMode mode, const std::string& password, bool inMatchmaking, bool offline);
  static net::RoomOptions RoomOptionsFor(int maximum, bool listed, bool serviceDefaults);

  static constexpr int kExecutionOrder = -998;
  static void Reflect(engine::TypeBuilder<NetworkConnectionManager>& t);

  static inline engine::WorldLocal<engine::Ref<NetworkConnectionManager>> instance;

  // ---- scene settings and widgets
  std::string gameplaySceneName = "GamePlay";
  std::string RoomNamePrefix = "Room {0}";
  std::string PlayerNamePrefix = "Guest {0}";
  SeverRegionCode DefaultServer = SeverRegionCode::us;
  engine::Ref<engine::Text> PlayerNameText;
  engine::Ref<engine::Text> MaxPlayerText, MaxPlayerTextFriend;
  engine::Ref<engine::Text> GameModeText, GameModeTextFriend;
  engine::Ref<engine::Text> LoadingScreenText;
  engine::Ref<engine::Text> NoRoomText;
  engine::Ref<engine::InputField> friendsRoomName;
  engine::Ref<engine::Text> matchText;
  std::vector<engine::Ref<engine::GameObject>> MenusUI;
  engine::Ref<engine::GameObject> AutoSerVerCheckbox;
  engine::Ref<engine::GameObject> DisconnectCauseUI;
  std::string RoomInfoPrefab;  ///< template of a lobby row
  engine::Ref<engine::GameObject> RoomListPanel;
  engine::Ref<engine::GameObject> RoomJoinginFailed;
  engine::Ref<engine::GameObject> EnterPasswordUI;
  engine::Ref<engine::GameObject> FadeImage;
  engine::Ref<engine::GameObject> kickPanel;
  engine::Ref<engine::Dropdown> ServersDropdown;
  engine::Ref<engine::CanvasGroup> LoadingScreen;
  engine::Ref<engine::CanvasGroup> BlackScreen;
  engine::Ref<engine::InputField> PlayerNameField;
  engine::Ref<engine::InputField> RoomNameField;
  engine::Ref<engine::InputField> PassWordField;
  engine::Ref<engine::InputField> frienRoomPassword;
  /// Fade curve: (time, alpha) keys, time running from 1 down to 0; linear between keys.
  /// Without keys the alpha is the time itself.
  std::vector<engine::Vector2> FadeCurve;
  std::vector<int> maxPlayers{3, 4, 6, 8};

  // ---- state
  /// Set by the match when the player lost the room without choosing to; shown once by the
  /// next menu.
  static inline engine::WorldLocal<bool> iskicked;
  bool isShowAds = true;
  bool serverchangeRequested = false;
  bool isSeekingMatch = false;
  bool FirstConnectionMade = false;
  std::string playerName;
  std::string hostName;
  std::string CachePlayerName;
  int CurrentGameMode = 0;
  int players = 0;
  int PendingRegion = 1;
  std::optional<net::RoomInfo> checkingRoom;
  std::vector<GameModesEnabled> GameModes;
  std::vector<engine::Ref<RoomInfoItem>> newRooms;
  engine::Ref<engine::Animator> lobbyPanelAnim;
  engine::Ref<engine::Animator> shopButtonAnim;

  // ---- Part one: connection, regions, player name
  void ChangeServerCloud(int p);
  void ToggleAutoRegion();
  void EnterName(engine::InputField* field);
  void FirstTimeConnection() { FirstConnectionMade = true; }
  void Disconect();
  void ConnectToServer();
  void GetPlayerName();
  void GeneratePlayerName();
  void SetRegionDropdown();
  engine::Routine ShowLoadingScreen(bool autoHide, float showTime);
  void StartLoadingScreen(bool autoHide, float showTime);
  void DisableAllWindows();
  void SetUpUI();

  // ---- rooms and matchmaking
  void PlaySinglePlayerModeDisconnected();
  void CreateRoomSinglePlayer();
  void AutoMatch(int mode);
  void CreateRoomCUstom();
  void CreateRoomPlayWithFriend();
  void JoinFriendRoom();
  void OnclickConnectToRoom(std::string roomName);
  void createRoom(std::string roomName, int maximum);
  void createRoomDefault();
  void ChangeMaxPlayer(bool plus);
  void ChangeGameMode(bool plus);
  void ChangeRoomName(std::string name) { hostName = std::move(name); }
  void ChangeWScene(std::string sceneName);
  void ShowAd();
  engine::Routine MoveToGameScene();
  void SetUpGameModes();
  void OnNoRoomsToJoin();

  // ---- the lobby list
  void ServerList(const std::vector<net::RoomInfo>& rooms);
  void ClearRoomList();
  void CheckRoomPassword(const net::RoomInfo& room);
  /// The password window's join: the room asked about, with the password typed into `field`.
  void JoinCheckingRoom(engine::InputField* field);

  // ---- engine and room service events
  void Awake() override;
  void FixedUpdate() override;
  void OnConnected() override;
  void OnConnectedToMaster() override;
  void OnJoinedLobby() override;
  void OnDisconnected(net::DisconnectCause cause) override;
  void OnRoomListUpdate(const std::vector<net::RoomInfo>& changed) override;
  void OnJoinedRoom() override;
  void OnPlayerEnteredRoom(net::Player* player) override;
  void OnJoinRandomFailed(net::ErrorCode code, const std::string& message) override;
  void OnCreateRoomFailed(net::ErrorCode code, const std::string& message) override;
  void OnJoinRoomFailed(net::ErrorCode code, const std::string& message) override;

  /// The fade curve's alpha at time t.
  float FadeAlpha(float t) const { return FadeAlphaOf(FadeCurve, t); }
  /// A curve of (time, alpha) keys at time t: linear between keys, held beyond the ends; without
  /// keys the time itself, within 0..1.
  static float FadeAlphaOf(const std::vector<engine::Vector2>& curve, float t);
  /// The mode of `GameModes` at `index` (COOPS when the list has no such entry).
  GameMode ModeOf(int index) const;

 private:
  engine::Routine StartUp();
  engine::Routine SearchRoom(int mode);
  void DelayDisconnect();
  void ShowFade();
  void UsePlayerName();
  void ShowRoomJoinFailed();
  void LogFullRoom();
  /// A friend join or a password-window join is out: a refusal shows the join-failure notice.
  bool awaitingCheckedJoin_ = false;
};
