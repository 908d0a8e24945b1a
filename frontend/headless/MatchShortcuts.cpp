/*
 * Takes one device into, between and out of rooms, either by running the bound operations of live
 * menu components or by driving the device's room client directly. Each call checks the client's
 * state, picks a route, sends its request and then steps the session until a condition holds or
 * time runs out. Requests are answered during those frames, so room entries register a Watcher
 * first and read the failure it recorded afterwards. A device has to be brought into the lobby
 * before Create or Join will accept it. An empty optional means success; otherwise it holds the
 * error sentence.
 */
#include "frontend/headless/MatchShortcuts.h"

#include <fmt/format.h>

#include "engine/core/Random.h"
#include "engine/ui/Graphics.h"
#include "engine/ui/Widgets.h"
#include "frontend/headless/Bindings.h"
#include "frontend/headless/HeadlessSession.h"
#include "game/lobby/NetworkConnectionManager.h"
#include "game/profile/Constants.h"
#include "game/profile/GameData.h"
#include "game/profile/GameMode.h"
#include "game/profile/PropertiesKeys.h"
#include "net/client/Callbacks.h"
#include "net/client/RoomClient.h"

namespace frontend {

namespace {

// Both names are looked up as text in the engine's type table, so they must match the bound type
// names exactly.
constexpr const char* kController = "NetworkConnectionManager";
constexpr const char* kHud = "UIManager";

net::RoomClient& ClientOf(engine::World& w) { return w.system<net::RoomClient>(); }

// Offline mode is excluded explicitly, so a client playing its local room does not pass for one
// that can reach the server's rooms.
bool InLobbyOnline(const net::RoomClient& c) { return c.IsConnectedAndReady() && !c.OfflineMode(); }

// The room-level mode at position `index` of the menu's mode list: the enabled modes of the
// game configuration, in order. A configuration without that position falls back to the mode
// of the same number.
GameMode ModeAt(int index) {
  // Counts enabled entries only. With modes A (enabled), B (disabled) and C (enabled), index 1
  // skips B and returns C; index 2 finds nothing and falls through to the cast below.
  int position = 0;
  for (const GameModesEnabled& m : GameData::Instance()->m_GameModesAvailables) {
    if (!m.isEnabled) continue;
    if (position++ == index) return m.m_GameMode;
  }
  return static_cast<GameMode>(index);
}

// The menu's rooms, as the connection controller makes them.
net::Hashtable RoomProperties(GameMode mode, const std::string& password, bool inMatchmaking, bool offline) {
  return NetworkConnectionManager::RoomProperties(mode, password, inMatchmaking, offline);
}
net::RoomOptions MenuRoomOptions(int maxPlayers, bool listed, bool serviceDefaults) {
  return NetworkConnectionManager::RoomOptionsFor(maxPlayers, listed, serviceDefaults);
}

// The first `n` characters (not bytes) of a UTF-8 text.
std::string FirstCharacters(const std::string& s, int n) {
  // Each round steps over one lead byte and then over its continuation bytes (10xxxxxx), so a
  // character is never split. For the bytes C3 A9 61 and n = 1 the result is C3 A9. A text shorter
  // than n characters comes back whole.
  std::size_t i = 0;
  for (int k = 0; k < n && i < s.size(); ++k) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  }
  return s.substr(0, i);
}

// Analytics go through the ads manager, only when the device has one.
void LogAnalytics(engine::World& w, const char* event) {
  if (engine::Component* ads = FirstLiveComponent(w, "AdsManager")) {
    // A failed log call is dropped on purpose: analytics must not make a shortcut fail.
    std::string ignored;
    CallOperation(*ads, "LogEvent", {engine::Variant(event)}, ignored);
  }
}

// Types `text` into the input field (or sets the label) that field `field` of `c` refers to, as
// the player would before pressing the menu's button.
bool SetTextOf(engine::Component& c, const char* field, const std::string& text, std::string& error) {
  // The bound field holds a reference, not the text itself, so it is first resolved to a game
  // object and the widget is then looked up on that object. An input field is preferred over a
  // label when the object has both.
  engine::Variant v;
  if (!ReadField(c, field, v, error)) return false;
  engine::GameObject* target = ObjectOf(v);
  if (!target) {
    error = fmt::format("{}.{} refers to nothing", c.typeName(), field);
    return false;
  }
  if (auto* input = target->GetComponent<engine::InputField>()) {
    input->setText(text);
    return true;
  }
  if (auto* label = target->GetComponent<engine::Text>())
    return WriteField(*label, "text", engine::Variant(text), error);
  error = fmt::format("{}.{} is neither an input field nor a label", c.typeName(), field);
  return false;
}

std::string StateName(const net::RoomClient& c) { return net::NetworkClientStateName(c.State()); }

}  // namespace

// Watches one device's matchmaking while a shortcut runs. When the shortcut does the menu's work
// itself it also plays the menu's part: the gameplay scene is loaded from OnJoinedRoom (so that
// the room's cached traffic waits for it), and a failed random join creates the public room.
struct MatchShortcuts::Watcher : net::IMatchmakingCallbacks, net::IConnectionCallbacks {
  engine::World& world;
  // True on the direct route, where no controller reacts to the callbacks; false when the
  // controller does, so that the scene is not loaded and the public room not created twice.
  bool actLikeMenu;
  // Set only by Random on the direct route. Without it, a failed random join counts as a failure
  // of the shortcut.
  std::function<void()> onRandomFailed;
  // The latest failure reported by a callback. SettleInRoom stops waiting as soon as it is set,
  // and Offline clears it after a disconnect it asked for itself.
  std::optional<std::string> failure;

  // Registers this object's address with the client, which is why copying is deleted and the
  // destructor unregisters. The watcher has to exist before the request is sent, or an early
  // answer would be missed.
  Watcher(engine::World& w, bool act) : world(w), actLikeMenu(act) { ClientOf(world).AddCallbackTargets(this); }
  ~Watcher() override { ClientOf(world).RemoveCallbackTargets(this); }
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  void OnJoinedRoom() override {
    if (actLikeMenu) ClientOf(world).LoadLevel(kGameplayScene);
  }
  void OnCreateRoomFailed(net::ErrorCode code, const std::string& message) override {
    failure = fmt::format("the room service refused to create the room: {} ({})", net::ErrorCodeName(code), message);
  }
  void OnJoinRoomFailed(net::ErrorCode code, const std::string& message) override {
    failure = fmt::format("the room service refused the join: {} ({})", net::ErrorCodeName(code), message);
  }
  void OnJoinRandomFailed(net::ErrorCode code, const std::string& message) override {
    if (!actLikeMenu) return;  // the controller creates the public room itself
    if (onRandomFailed)
      onRandomFailed();
    else
      failure = fmt::format("no room matched: {} ({})", net::ErrorCodeName(code), message);
  }
  void OnDisconnected(net::DisconnectCause cause) override {
    // The menu disconnects by itself on the way to the offline room.
    if (!actLikeMenu && cause == net::DisconnectCause::ClientRequest) return;
    // On the direct route even a requested disconnect lands here, so code that disconnects
    // deliberately has to reset the failure afterwards.
    failure = fmt::format("disconnected from the room service: {}", net::DisconnectCauseName(cause));
  }
};

// The timeout applies to each wait, not to a whole shortcut: Online on the direct route waits
// twice, so with the default 10 s it can take up to 20 s of session time.
MatchShortcuts::MatchShortcuts(HeadlessSession& session, double timeout) : session_(session), timeout_(timeout) {}

// Decided afresh on each call, because the components alive change with the loaded scene.
// Components on inactive objects count too.
MatchShortcuts::Route MatchShortcuts::RouteFor(engine::World& device, const char* controllerType) const {
  return FirstLiveComponent(device, controllerType) ? Route::Controller : Route::Direct;
}

std::optional<std::string> MatchShortcuts::SettleInRoom(engine::World& device, Watcher& watcher,
                                                        const std::string& what) {
  net::RoomClient& c = ClientOf(device);
  const bool settled = session_.Until(
      [&] {
        // Being joined is not enough: the message queue must be running again and no scene may be
        // loading, otherwise the caller would get a device whose gameplay scene is not ready. A
        // recorded failure ends the wait early.
        return watcher.failure || (c.State() == net::NetworkClientState::Joined && c.IsMessageQueueRunning() &&
                                   !device.scenes().loading());
      },
      timeout_);
  // Checked before the wait's result, since the wait also returns true when a failure ended it.
  if (watcher.failure) return what + ": " + *watcher.failure;
  if (!settled) return fmt::format("{}: not in a room after {} s (the client is {})", what, timeout_, StateName(c));
  return std::nullopt;
}

std::optional<std::string> MatchShortcuts::Online(engine::World& device, const std::string& nickName) {
  net::RoomClient& c = ClientOf(device);
  if (RouteFor(device, kController) == Route::Controller) {
    // The menu's own connection under that name: the nick name (and the controller's name of
    // the player, so that its start-up keeps it) is set, nothing is stored.
    {
      engine::WorldScope scope(device);
      // Refused before anything is changed, so a device in a room keeps its nick name and
      // connection.
      if (c.OfflineMode() || c.InRoom()) return "online: the device is in a room; leave it first";
      c.SetNickName(nickName);
      engine::Component& ncm = *FirstLiveComponent(device, kController);
      std::string error;
      // The name is written before the connect operation runs, and a failed write skips the
      // connect, leaving its own message in the error.
      if (!WriteField(ncm, "playerName", engine::Variant(nickName), error) ||
          !CallOperation(ncm, "ConnectToServer", {}, error))
        return "online: " + error;
    }
    // The result is not needed: the client's state, examined next, tells lobby, disconnect and
    // timeout apart.
    session_.Until([&] { return c.InLobby() || c.State() == net::NetworkClientState::Disconnected; }, timeout_);
    if (c.State() == net::NetworkClientState::Disconnected)
      return fmt::format("online: could not connect to the room server: {}",
                         net::DisconnectCauseName(c.LastDisconnectCause()));
    if (!c.InLobby())
      return fmt::format("online: not in the lobby after {} s (the client is {})", timeout_, StateName(c));
    return std::nullopt;
  }
  {
    engine::WorldScope scope(device);
    c.SetNickName(nickName);
    if (c.OfflineMode() || c.InRoom()) return "online: the device is in a room; leave it first";
    // A client that is already connected keeps its connection and user id; the wait below then
    // ends as soon as its state fits.
    if (!c.IsConnected()) {
      c.AuthValues().userId = nickName;
      c.ConnectUsingSettings();
    }
  }
  // Waits for the master server first, because the lobby can only be joined from there. A
  // disconnect also ends the wait, so a refused connection is reported at once instead of after
  // the timeout.
  const bool connected = session_.Until(
      [&] {
        return c.State() == net::NetworkClientState::ConnectedToMasterServer || c.InLobby() ||
               c.State() == net::NetworkClientState::Disconnected;
      },
      timeout_);
  if (c.State() == net::NetworkClientState::Disconnected)
    return fmt::format("online: could not connect to the room server: {}",
                       net::DisconnectCauseName(c.LastDisconnectCause()));
  if (!connected) return fmt::format("online: not connected after {} s (the client is {})", timeout_, StateName(c));
  // Some clients are in the lobby by now, and a second join request is not sent for them.
  if (!c.InLobby()) {
    engine::WorldScope scope(device);
    c.JoinLobby();
  }
  // The wait also succeeds on a disconnect, hence the second InLobby test: only a client really in
  // the lobby gets past this point.
  if (!session_.Until([&] { return c.InLobby() || c.State() == net::NetworkClientState::Disconnected; }, timeout_) ||
      !c.InLobby())
    return fmt::format("online: not in the lobby after {} s (the client is {})", timeout_, StateName(c));
  return std::nullopt;
}

std::optional<std::string> MatchShortcuts::Offline(engine::World& device) {
  net::RoomClient& c = ClientOf(device);
  if (c.InRoom()) return "room offline: the device is in a room already";
  const Route route = RouteFor(device, kController);
  // Created before the disconnect below, so it records that disconnect as well.
  Watcher watcher(device, route == Route::Direct);
  if (route == Route::Controller) {
    engine::WorldScope scope(device);
    std::string error;
    if (!CallOperation(*FirstLiveComponent(device, kController), "PlaySinglePlayerModeDisconnected", {}, error))
      return "room offline: " + error;
    return SettleInRoom(device, watcher, "room offline");
  }
  // A client already in offline mode has no server connection to drop and skips this step.
  if (c.IsConnected() && !c.OfflineMode()) {
    // The menu disconnects first and starts the single-player room from the disconnect report.
    {
      engine::WorldScope scope(device);
      c.Disconnect();
    }
    session_.Until([&] { return c.State() == net::NetworkClientState::Disconnected; }, timeout_);
    // The disconnect just requested was recorded as a failure by the watcher. Left in place, it
    // would make SettleInRoom report an error at once.
    watcher.failure.reset();
  }
  engine::WorldScope scope(device);
  LogAnalytics(device, "mode_offlinemode");
  // Both flags are set before the room is created, because joining it makes the watcher load the
  // gameplay scene.
  Constants::SetIsSinglePlayer(true);
  Constants::currentGameMode = Constants::GameMode::SinglePlayer;
  const std::string hostName = fmt::format("Room {}", engine::Random::Range(10, 999));
  // Must come before CreateRoom, so that the room is made locally instead of being requested from
  // a server.
  c.SetOfflineMode(true);
  // One player, unlisted, outside matchmaking, with the first enabled mode of the configuration.
  if (!c.CreateRoom(hostName, MenuRoomOptions(1, false, false), RoomProperties(ModeAt(0), "", false, true)))
    return "room offline: the single-player room could not be created";
  return SettleInRoom(device, watcher, "room offline");
}

std::optional<std::string> MatchShortcuts::Create(engine::World& device, const RoomRequest& request) {
  net::RoomClient& c = ClientOf(device);
  const std::string what = "room create " + request.name;
  if (!InLobbyOnline(c) || c.InRoom()) return what + ": the device is not in the lobby of the room server";
  const Route route = RouteFor(device, kController);
  Watcher watcher(device, route == Route::Direct);
  engine::WorldScope scope(device);
  GameData* config = GameData::Instance();
  // Written to the configuration rather than passed along, as the direct route reads it from there
  // further down. Nothing here puts the old value back, so it also applies to later rooms created
  // without a choice of their own.
  if (request.maxPlayers) config->maxPlayersInRoom = static_cast<std::uint8_t>(*request.maxPlayers);
  if (route == Route::Controller) {
    engine::Component& ncm = *FirstLiveComponent(device, kController);
    std::string error;
    // The steps are chained through ok: the first one that fails stops the rest, so no room is
    // requested with half the settings and the error describes that step.
    bool ok = CallOperation(ncm, "ChangeRoomName", {engine::Variant(request.name)}, error) &&
              WriteField(ncm, "CurrentGameMode", engine::Variant(static_cast<int>(request.mode)), error);
    if (ok && request.password) ok = SetTextOf(ncm, "PassWordField", *request.password, error);
    // Operation names are matched as text, so their odd spelling has to stay as it is bound.
    if (ok) ok = CallOperation(ncm, request.password ? "CreateRoomPlayWithFriend" : "CreateRoomCUstom", {}, error);
    if (!ok) return what + ": " + error;
    return SettleInRoom(device, watcher, what);
  }
  const std::string password = request.password.value_or("");
  // Taken from whether a password was given, not from its content: a request with an empty
  // password still makes a friend room, which is kept out of matchmaking.
  const bool friendRoom = request.password.has_value();
  // True only means that the request went out. A refusal by the service arrives later through the
  // watcher and is reported by SettleInRoom.
  if (!c.CreateRoom(request.name, MenuRoomOptions(config->maxPlayersInRoom, true, false),
                    RoomProperties(ModeAt(static_cast<int>(request.mode)), password, !friendRoom, false)))
    return what + ": the request could not be sent";
  return SettleInRoom(device, watcher, what);
}

std::optional<std::string> MatchShortcuts::Join(engine::World& device, const std::string& room,
                                                const std::optional<std::string>& password) {
  net::RoomClient& c = ClientOf(device);
  const std::string what = "room join " + room;
  if (!InLobbyOnline(c) || c.InRoom()) return what + ": the device is not in the lobby of the room server";
  const Route route = RouteFor(device, kController);
  Watcher watcher(device, route == Route::Direct);
  engine::WorldScope scope(device);
  if (route == Route::Controller) {
    engine::Component& ncm = *FirstLiveComponent(device, kController);
    std::string error;
    // With a password, both input fields are filled before the join operation runs; without one,
    // the room name is passed as an argument. An empty password that was given still takes the
    // first path.
    const bool ok = password ? SetTextOf(ncm, "friendsRoomName", room, error) &&
                                   SetTextOf(ncm, "frienRoomPassword", *password, error) &&
                                   CallOperation(ncm, "JoinFriendRoom", {}, error)
                             : CallOperation(ncm, "OnclickConnectToRoom", {engine::Variant(room)}, error);
    if (!ok) return what + ": " + error;
    return SettleInRoom(device, watcher, what);
  }
  if (!c.JoinRoom(room, password)) return what + ": the request could not be sent";
  return SettleInRoom(device, watcher, what);
}

std::optional<std::string> MatchShortcuts::Random(engine::World& device, OnlineMode mode) {
  net::RoomClient& c = ClientOf(device);
  const std::string what = mode == OnlineMode::Coop ? "room random coop" : "room random creature";
  const Route route = RouteFor(device, kController);
  if (route == Route::Controller) {
    // Passes false so that a failed random join is left to the controller and does not end the
    // wait.
    Watcher watcher(device, false);
    engine::WorldScope scope(device);
    std::string error;
    if (!CallOperation(*FirstLiveComponent(device, kController), "AutoMatch", {engine::Variant(static_cast<int>(mode))},
                       error))
      return what + ": " + error;
    return SettleInRoom(device, watcher, what);
  }
  {
    engine::WorldScope scope(device);
    if (mode == OnlineMode::Creature) LogAnalytics(device, "mode_iamruzezuv");
    if (mode == OnlineMode::Coop) {
      LogAnalytics(device, "mode_coop");
      // Co-op before both tutorials are done starts the tutorial hunt, offline.
      if (!Constants::IsGameplayTutorialComplete() || !Constants::IsTutorialTwoComplete()) {
        Constants::SetPlayTutorialHuntOnline(true);
        return Offline(device);
      }
    }
  }
  if (!InLobbyOnline(c) || c.InRoom()) return what + ": the device is not in the lobby of the room server";
  {
    engine::WorldScope scope(device);
    Constants::currentGameMode =
        mode == OnlineMode::Coop ? Constants::GameMode::coops : Constants::GameMode::IamRuzezuv;
  }
  // At the default step of 1/60 s this is six frames; the small slack in Advance keeps rounding
  // from adding a seventh. The watcher is created only afterwards, so callbacks during the pause
  // are not recorded.
  session_.Advance(0.1);  // the menu's search waits a tenth of a second before asking
  Watcher watcher(device, true);
  engine::WorldScope scope(device);
  GameData* config = GameData::Instance();
  // Set before the search because the fallback room below takes its size from here, matching the 4
  // passed to JoinRandomRoom.
  config->maxPlayersInRoom = 4;
  const GameMode roomMode = ModeAt(static_cast<int>(mode));
  // Runs from the client's callback while SettleInRoom steps frames, and the same wait then covers
  // the new room. It is assigned before the search is sent, so a quick refusal finds it. A player
  // named "Anna" might get the room "[PUBLIC] An57".
  watcher.onRandomFailed = [&c, config, roomMode] {
    const std::string name =
        fmt::format("[PUBLIC] {}{}", FirstCharacters(c.NickName(), 2), engine::Random::Range(0, 9999));
    c.SetOfflineMode(false);
    c.CreateRoom(name, MenuRoomOptions(config->maxPlayersInRoom, true, true),
                 RoomProperties(roomMode, "", true, false));
  };
  net::Hashtable filter;
  // The search uses the same room mode as the fallback room, so a second device searching for that
  // mode can find a room the first one created.
  filter.Set(PropertiesKeys::GameModeKey, GameModeName(roomMode));
  filter.Set(PropertiesKeys::showInLobby, true);
  filter.Set(PropertiesKeys::RoomPassworld, "");
  filter.Set(PropertiesKeys::WithBotsKey, true);
  if (!c.JoinRandomRoom(filter, 4)) return what + ": the request could not be sent";
  return SettleInRoom(device, watcher, what);
}

std::optional<std::string> MatchShortcuts::Leave(engine::World& device) {
  net::RoomClient& c = ClientOf(device);
  if (!c.InRoom()) return "room leave: the device is not in a room";
  // Here the HUD decides the route, not the menu's controller, since leaving starts from a match.
  if (engine::Component* hud = FirstLiveComponent(device, kHud)) {
    engine::WorldScope scope(device);
    std::string error;
    if (!CallOperation(*hud, "GoToLobby", {engine::Variant(true)}, error)) return "room leave: " + error;
  } else {
    {
      engine::WorldScope scope(device);
      c.LeaveRoom();
      c.Disconnect();
    }
    session_.Frame();  // the lobby button loads the menu on the next frame
    // A device without a registered menu scene skips the load; toMenu below then drops the scene
    // from the conditions, as the wait could otherwise never end well.
    if (device.scenes().Has(kMenuScene)) {
      engine::WorldScope scope(device);
      device.scenes().LoadSceneAsync(kMenuScene);
    }
  }
  const bool toMenu = device.scenes().Has(kMenuScene);
  const bool settled = session_.Until(
      [&] {
        // Leaving is complete only when the client is out of the room and disconnected, no scene
        // is loading and, where one exists, the menu is the active scene. Stopping sooner could
        // hand back a device still showing the match.
        return !c.InRoom() && !c.IsConnected() && !device.scenes().loading() &&
               (!toMenu || device.scenes().activeScene().name == kMenuScene);
      },
      timeout_);
  if (!settled) return fmt::format("room leave: still {} after {} s", StateName(c), timeout_);
  return std::nullopt;
}

}  // namespace frontend
