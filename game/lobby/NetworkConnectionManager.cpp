/*
 * Takes the player from the menu into a match: it loads the configuration, connects to a region,
 * enters the lobby, then lists, searches, creates or joins rooms until OnJoinedRoom loads the
 * gameplay scene. Network requests finish later, so the menu's methods start them and the On...
 * callbacks carry on. State left in flags tells a callback what it is answering:
 * serverchangeRequested splits a wanted disconnect into a region change or offline play, and
 * awaitingCheckedJoin_ marks a join whose refusal must be shown. Labels and room properties depend
 * on the mode list, so SetUpGameModes comes before SetUpUI.
 */
#include "game/lobby/NetworkConnectionManager.h"

#include <fmt/format.h>

#include <algorithm>

#include "engine/core/Application.h"
#include "engine/core/Log.h"
#include "engine/core/PlayerPrefs.h"
#include "engine/core/Random.h"
#include "engine/core/Scene.h"
#include "engine/core/Time.h"
#include "engine/core/World.h"
#include "game/lobby/LobbyGuard.h"
#include "game/lobby/RoomLists.h"
#include "game/menu/MainMenuCntrollor.h"
#include "game/profile/Constants.h"
#include "game/profile/GameTexts.h"
#include "game/profile/PlayerProperties.h"
#include "game/profile/PropertiesKeys.h"
#include "net/client/Network.h"

using engine::Debug;
using net::Network;

namespace {

// Entry j must be the region whose value is j, because SetRegionDropdown turns the index straight
// into a dropdown position.
constexpr SeverRegionCode kRegionsInValueOrder[] = {
    SeverRegionCode::eu, SeverRegionCode::us,  SeverRegionCode::asia, SeverRegionCode::jp,  SeverRegionCode::none,
    SeverRegionCode::au, SeverRegionCode::usw, SeverRegionCode::sa,   SeverRegionCode::cae, SeverRegionCode::kr,
    SeverRegionCode::in, SeverRegionCode::ru,  SeverRegionCode::rue};

// "Room {0}" with {0} replaced by the number; a format without {0} is used as it stands.
std::string FormatNumbered(const std::string& format, int number) {
  std::string out = format;
  const std::size_t at = out.find("{0}");
  // Only the first {0} is replaced, and 3 is the length of that mark: "Room {0}" with 42 gives
  // "Room 42".
  if (at != std::string::npos) out.replace(at, 3, std::to_string(number));
  return out;
}

// The cloud region without the "/*" the name server adds.
std::string StripWildcard(std::string region) {
  for (std::size_t at = region.find("/*"); at != std::string::npos; at = region.find("/*")) region.erase(at, 2);
  return region;
}

std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n\v\f");
  // A text of nothing but white space has no first character to keep; without this return, substr
  // would throw on npos.
  if (first == std::string::npos) return "";
  const auto last = s.find_last_not_of(" \t\r\n\v\f");
  return s.substr(first, last - first + 1);
}

// The first `n` characters (not bytes) of a UTF-8 text.
std::string FirstCharacters(const std::string& s, int n) {
  std::size_t i = 0;
  for (int k = 0; k < n && i < s.size(); ++k) {
    // Steps over one lead byte, then over its continuation bytes (binary 10xxxxxx), so a character
    // is never cut in half. With n = 2, "é1b" moves i to 2 and then to 3, and the three bytes of
    // "é1" are returned. A shorter text comes back whole.
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  }
  return s.substr(0, i);
}

void SetShown(const engine::Ref<engine::GameObject>& o, bool shown) {
  // Scene references may be left empty, so callers can switch any of them without a test of their
  // own.
  if (o) o->SetActive(shown);
}

void SetLabel(const engine::Ref<engine::Text>& label, const std::string& text) {
  if (label) label->text = text;
}

// The password a lobby row lists: "" without one (the server lists "*" for a set password).
std::string ListedPassword(const net::RoomInfo& room) {
  const net::Value* v = room.customProperties.Find(PropertiesKeys::RoomPassworld);
  // A missing key and a value that is not text both read as no password.
  return v && v->isString() ? v->asString() : std::string();
}

// The game configuration; while its first asynchronous load is still running, the defaults.
GameData& Config() {
  // Call this each time instead of keeping the reference: once the load ends it yields another
  // object, and anything written to the defaults before then is not carried over.
  if (GameData* loaded = GameData::Instance()) return *loaded;
  static GameData defaults;
  return defaults;
}

}  // namespace

const engine::EnumType& engine::EnumNames<SeverRegionCode>::type() {
  // The names serve as region codes too: they are sent to ConnectToRegion and stored in the
  // preferences. Renaming one would leave saved preferences that match no entry.
  static const EnumType t{"SeverRegionCode",
                          {{"eu", 0},
                           {"us", 1},
                           {"asia", 2},
                           {"jp", 3},
                           {"none", 4},
                           {"au", 5},
                           {"usw", 6},
                           {"sa", 7},
                           {"cae", 8},
                           {"kr", 9},
                           {"in", 10},
                           {"ru", 11},
                           {"rue", 12}}};
  return t;
}

std::string RegionCodeName(SeverRegionCode region) {
  const std::string* name = engine::EnumNames<SeverRegionCode>::type().NameOf(static_cast<int>(region));
  // A value outside the table gives an empty string.
  return name ? *name : std::string();
}

bool TryParseRegionCode(std::string_view code, SeverRegionCode& out) {
  const std::optional<int> v = engine::EnumNames<SeverRegionCode>::type().ValueOf(code);
  // On an unknown code `out` keeps what the caller put there.
  if (!v) return false;
  out = static_cast<SeverRegionCode>(*v);
  return true;
}

// The dropdown has no entry for `none` (value 4), so from position 4 on the value is one higher:
// position 3 is jp (3), position 4 is au (5).
SeverRegionCode RegionAtDropdownPosition(int p) { return static_cast<SeverRegionCode>(p > 3 ? p + 1 : p); }

// The inverse of RegionAtDropdownPosition: au (5) goes to position 4. `none` has no position of
// its own and also gives 4, so it does not survive the round trip.
int DropdownPositionOf(SeverRegionCode r) {
  const int v = static_cast<int>(r);
  return v > 4 ? v - 1 : v;
}

void NetworkConnectionManager::Reflect(engine::TypeBuilder<NetworkConnectionManager>& t) {
  using N = NetworkConnectionManager;
  t.field("gameplaySceneName", &N::gameplaySceneName);
  t.field("RoomNamePrefix", &N::RoomNamePrefix);
  t.field("PlayerNamePrefix", &N::PlayerNamePrefix);
  t.field("DefaultServer", &N::DefaultServer);
  t.field("PlayerNameText", &N::PlayerNameText);
  t.field("MaxPlayerText", &N::MaxPlayerText);
  t.field("MaxPlayerTextFriend", &N::MaxPlayerTextFriend);
  t.field("GameModeText", &N::GameModeText);
  t.field("GameModeTextFriend", &N::GameModeTextFriend);
  t.field("LoadingScreenText", &N::LoadingScreenText);
  t.field("NoRoomText", &N::NoRoomText);
  t.field("friendsRoomName", &N::friendsRoomName);
  t.field("matchText", &N::matchText);
  t.field("MenusUI", &N::MenusUI);
  t.field("AutoSerVerCheckbox", &N::AutoSerVerCheckbox);
  t.field("DisconnectCauseUI", &N::DisconnectCauseUI);
  t.field("RoomInfoPrefab", &N::RoomInfoPrefab);
  t.field("RoomListPanel", &N::RoomListPanel);
  t.field("RoomJoinginFailed", &N::RoomJoinginFailed);
  t.field("EnterPasswordUI", &N::EnterPasswordUI);
  t.field("FadeImage", &N::FadeImage);
  t.field("kickPanel", &N::kickPanel);
  t.field("ServersDropdown", &N::ServersDropdown);
  t.field("LoadingScreen", &N::LoadingScreen);
  t.field("BlackScreen", &N::BlackScreen);
  t.field("PlayerNameField", &N::PlayerNameField);
  t.field("RoomNameField", &N::RoomNameField);
  t.field("PassWordField", &N::PassWordField);
  t.field("frienRoomPassword", &N::frienRoomPassword);
  t.field("FadeCurve", &N::FadeCurve);
  t.field("maxPlayers", &N::maxPlayers);
  // The flag belongs to no single manager object, so it is bound through accessors instead of a
  // member pointer.
  t.property(
      "iskicked", [](const N&) { return *iskicked; }, [](N&, bool v) { iskicked = v; });
  t.field("isShowAds", &N::isShowAds);
  t.field("serverchangeRequested", &N::serverchangeRequested);
  t.field("isSeekingMatch", &N::isSeekingMatch);
  t.field("FirstConnectionMade", &N::FirstConnectionMade);
  t.field("playerName", &N::playerName);
  t.field("hostName", &N::hostName);
  t.field("CachePlayerName", &N::CachePlayerName);
  t.field("CurrentGameMode", &N::CurrentGameMode);
  t.field("players", &N::players);
  t.field("PendingRegion", &N::PendingRegion);
  // Read-only, and reduced to the room's name; empty while no room has been picked for a password
  // check.
  t.property("checkingRoom", [](const N& n) { return n.checkingRoom ? n.checkingRoom->name : std::string(); });
  t.property("GameModes", [](const N& n) {
    std::vector<std::string> names;
    for (const GameModesEnabled& m : n.GameModes) names.push_back(GameModeName(m.m_GameMode));
    return names;
  });
  t.field("newRooms", &N::newRooms);
  t.field("lobbyPanelAnim", &N::lobbyPanelAnim);
  t.field("shopButtonAnim", &N::shopButtonAnim);

  t.method("ChangeServerCloud", &N::ChangeServerCloud);
  t.method("ToggleAutoRegion", &N::ToggleAutoRegion);
  t.method("EnterName", &N::EnterName);
  t.method("FirstTimeConnection", &N::FirstTimeConnection);
  t.method("Disconect", &N::Disconect);
  t.method("ConnectToServer", &N::ConnectToServer);
  t.method("GetPlayerName", &N::GetPlayerName);
  t.method("GeneratePlayerName", &N::GeneratePlayerName);
  t.method("SetRegionDropdown", &N::SetRegionDropdown);
  // The bound name leads to the plain starter, not to the coroutine of the same name, which would
  // have to be started by its caller.
  t.method("ShowLoadingScreen", &N::StartLoadingScreen);
  t.method("DisableAllWindows", &N::DisableAllWindows);
  t.method("SetUpUI", &N::SetUpUI);
  t.method("PlaySinglePlayerModeDisconnected", &N::PlaySinglePlayerModeDisconnected);
  t.method("CreateRoomSinglePlayer", &N::CreateRoomSinglePlayer);
  t.method("AutoMatch", &N::AutoMatch);
  t.method("CreateRoomCUstom", &N::CreateRoomCUstom);
  t.method("CreateRoomPlayWithFriend", &N::CreateRoomPlayWithFriend);
  t.method("JoinFriendRoom", &N::JoinFriendRoom);
  t.method("OnclickConnectToRoom", &N::OnclickConnectToRoom);
  // Two bindings share this name: the one with a room name and a maximum, and the one below
  // without arguments, which makes up both.
  t.method("createRoom", engine::Overload<std::string, int>(&N::createRoom));
  t.method("createRoom", &N::createRoomDefault);
  t.method("ChangeMaxPlayer", &N::ChangeMaxPlayer);
  t.method("ChangeGameMode", &N::ChangeGameMode);
  t.method("ChangeRoomName", &N::ChangeRoomName);
  t.method("ChangeWScene", &N::ChangeWScene);
  t.method("ShowAd", &N::ShowAd);
  // The member returns a routine, which does nothing useful until it is started, so the binding
  // wraps it in StartCoroutine and reports success.
  t.method("MoveToGameScene", 0, [](N& n, const std::vector<engine::Variant>&) {
    n.StartCoroutine("MoveToGameScene", n.MoveToGameScene());
    return true;
  });
  t.method("SetUpGameModes", &N::SetUpGameModes);
  t.method("OnNoRoomsToJoin", &N::OnNoRoomsToJoin);
  t.method("ClearRoomList", &N::ClearRoomList);
  t.method("JoinCheckingRoom", &N::JoinCheckingRoom);
  // ChangeServerCloud schedules this operation by its text name, so the two strings must stay the
  // same.
  t.method("DelayDisconnect", &N::DelayDisconnect);
}

// ---------------------------------------------------------------- creation and start-up

void NetworkConnectionManager::Awake() {
  instance = engine::Ref<NetworkConnectionManager>(this);
  isShowAds = true;
  Constants::SetEnableRewardedBtn(true);
  engine::Screen::setSleepTimeout(engine::Screen::NeverSleep);
  engine::Time::setTimeScale(1);
  // The dropdown can be used exactly when automatic region choice is off; ToggleAutoRegion keeps
  // the same pairing with the checkbox.
  if (ServersDropdown) ServersDropdown->interactable = !Constants::IsAutoRegion();
  SetShown(AutoSerVerCheckbox, Constants::IsAutoRegion());
  StartCoroutine("StartUp", StartUp());
  hostName = FormatNumbered(RoomNamePrefix, engine::Random::Range(10, 999));
  if (RoomNameField) RoomNameField->setText(hostName);
  DisableAllWindows();
  // With the configuration already cached, StartUp skips its loading block, and the modes and
  // labels are set up here. On the first load StartUp does this itself once the data is in.
  if (*GameData::isDataCached) {
    SetUpGameModes();
    SetUpUI();
  }
  SetShown(FadeImage, false);
  if (*iskicked) {
    // Cleared as soon as it is read, so the kick notice appears once and not on the next visit to
    // the menu.
    iskicked = false;
    SetShown(kickPanel, true);
  }
}

engine::Routine NetworkConnectionManager::StartUp() {
  if (BlackScreen) BlackScreen->alpha = 1;
  if (LoadingScreen) LoadingScreen->gameObject().SetActive(true);
  SetLabel(LoadingScreenText, std::string(GameTexts::LoadingLocalContent));
  if (!*GameData::isDataCached) {
    co_await StartCoroutine(GameData::AsyncLoadData());
    co_await engine::WaitForEndOfFrame();
    // Read after the load has finished; earlier, Config() would answer with the defaults instead
    // of the loaded setting.
    engine::Application::setTargetFrameRate(Config().Lock60FPS ? 60 : 0);
    SetUpGameModes();
    SetUpUI();
  }
  co_await engine::WaitForSeconds(0.5f);
  // t falls from 1 by the frame time, so the fade takes about a second at any frame rate. The last
  // pass may go slightly below 0.
  for (float t = 1; t > 0;) {
    t -= engine::Time::deltaTime();
    if (BlackScreen) BlackScreen->alpha = FadeAlpha(t);
    co_await engine::WaitForEndOfFrame();
  }
  Network::NickName(playerName);
  ConnectToServer();
  GetPlayerName();
}

// Reads the curve as straight lines between its keys and holds the end values outside them. With
// keys (0, 0), (0.5, 0.2), (1, 1) and t = 0.75, the last segment applies: f = 0.25 / 0.5 = 0.5, so
// the result is 0.2 + 0.8 x 0.5 = 0.6. Without keys the alpha is t itself, held to 0..1.
float NetworkConnectionManager::FadeAlphaOf(const std::vector<engine::Vector2>& curve, float t) {
  if (curve.empty()) return std::clamp(t, 0.0f, 1.0f);
  // Sorted in a copy, so the keys may be given in any order and the caller's curve is left as it
  // was.
  std::vector<engine::Vector2> keys = curve;
  std::sort(keys.begin(), keys.end(), [](engine::Vector2 a, engine::Vector2 b) { return a.x < b.x; });
  if (t <= keys.front().x) return keys.front().y;
  if (t >= keys.back().x) return keys.back().y;
  for (std::size_t i = 1; i < keys.size(); ++i) {
    // The first key at or beyond t closes the segment that holds t; the keys before it have
    // already been passed.
    if (t > keys[i].x) continue;
    const float span = keys[i].x - keys[i - 1].x;
    const float f = span > 0 ? (t - keys[i - 1].x) / span : 1.0f;
    return keys[i - 1].y + (keys[i].y - keys[i - 1].y) * f;
  }
  return keys.back().y;
}

// Needs SetUpGameModes to have run, since ModeOf looks the current index up in that list and
// otherwise falls back to its built-in modes.
void NetworkConnectionManager::SetUpUI() {
  const int maximum = Config().maxPlayersInRoom;
  const std::string maxText = fmt::format("{} {}", maximum, GameTexts::Players);
  SetLabel(MaxPlayerText, maxText);
  SetLabel(MaxPlayerTextFriend, maxText);
  const std::string modeText = PlayerProperties::GetName(ModeOf(CurrentGameMode));
  SetLabel(GameModeText, modeText);
  SetLabel(GameModeTextFriend, modeText);
  SetRegionDropdown();
}

void NetworkConnectionManager::DisableAllWindows() {
  for (const auto& window : MenusUI) SetShown(window, false);
}

void NetworkConnectionManager::FixedUpdate() {
  // The label is refreshed from the client's nick name on each fixed step, so code that changes
  // the name need not touch the label.
  if (Network::IsConnected() && *GameData::isDataCached) SetLabel(PlayerNameText, Network::NickName());
}

// ---------------------------------------------------------------- connection and regions

void NetworkConnectionManager::ConnectToServer() {
  // Three situations meet here: not connected, which starts a connection; connected outside a
  // lobby, which only joins one; and already in a lobby, which sends no request.
  if (!Network::IsConnected()) {
    ClearRoomList();
    // The user id is taken from the nick name at this point, so a name has to be set before
    // connecting to count for the new session.
    Network::AuthValues().userId = Network::NickName();
    // A single-player hunt leaves the client in offline mode, which has to end before a real
    // connection is asked for.
    Network::OfflineMode(false);
    if (Network::ServerSettings().useNameServer) {
      // Has to be set before the call below: without it ChangeServerCloud would only note the
      // region and not connect.
      FirstConnectionMade = true;
      ChangeServerCloud(PendingRegion);
    } else {
      Network::GameVersion(Config().GameVersion);
      Network::ConnectUsingSettings();
    }
  } else if (!Network::InLobby()) {
    Network::JoinLobby();
  }
  // No automatic hiding: the screen stays up until OnJoinedLobby starts a run that hides it, or a
  // failed connection removes it.
  StartLoadingScreen(false, 2);
}

// A change while connected takes two passes. The first stores the position and schedules a
// disconnect; OnDisconnected then calls again with PendingRegion, and this time the client is free
// to connect. Before any connection attempt the request is merely noted. As an example, position 4
// becomes value 5 and so the code "au".
void NetworkConnectionManager::ChangeServerCloud(int p) {
  if (Network::IsConnected() && FirstConnectionMade) {
    // Tells OnDisconnected that the coming disconnect is a change of region; with the flag down it
    // would open an offline room.
    serverchangeRequested = true;
    SetLabel(LoadingScreenText, std::string(GameTexts::ConnectingToGameServer));
    StartLoadingScreen(false, 2);
    PendingRegion = p;
    Invoke("DelayDisconnect", 0.2f);
    return;
  }
  if (Network::ServerSettings().appIdRealtime.empty()) {
    Debug::LogWarning("Need your AppId for change server, please add it in NimbetServerSettings");
    return;
  }
  if (FirstConnectionMade) {
    // The request is being carried out, so the flag goes down until OnJoinedLobby raises it again.
    serverchangeRequested = false;
    const std::string code = RegionCodeName(RegionAtDropdownPosition(p));
    Network::GameVersion(Config().GameVersion);
    Network::ConnectToRegion(code);
    // Stored as the plain region code, the form SetRegionDropdown compares with.
    engine::PlayerPrefs::SetString(PropertiesKeys::PreferredRegion, code);
    return;
  }
  PendingRegion = p;
  serverchangeRequested = true;
}

void NetworkConnectionManager::DelayDisconnect() { Network::Disconnect(); }

void NetworkConnectionManager::Disconect() {
  if (Network::IsConnected()) Network::Disconnect();
}

void NetworkConnectionManager::OnConnected() {
  // Also covers the direct connection in ConnectToServer, which does not set the flag; later
  // region changes then take the disconnect path.
  FirstConnectionMade = true;
  const net::AppSettings& s = Network::ServerSettings();
  Debug::Log(fmt::format("Server connection established to: {} ({})",
                         s.useNameServer ? Network::CloudRegion() : s.server,
                         s.useNameServer ? "NameServer" : "MasterServer"));
}

void NetworkConnectionManager::OnConnectedToMaster() {
  ClearRoomList();
  const std::string region = Network::CloudRegion();
  // An empty region means there is no cloud server behind the session, and saving it would
  // overwrite the player's stored region with nothing.
  if (region.empty()) {
    Debug::Log("Offline");
  } else {
    engine::PlayerPrefs::SetString(PropertiesKeys::PreferredRegion, StripWildcard(region));
    SetRegionDropdown();
  }
  Network::JoinLobby();
}

void NetworkConnectionManager::OnJoinedLobby() {
  // From here on a requested disconnect counts as a change of server and leads to a reconnect.
  // Code that wants to go offline must clear the flag first, as PlaySinglePlayerModeDisconnected
  // does.
  serverchangeRequested = true;
  StartLoadingScreen(true, 2);
  Debug::Log("We have joined a Lobby. in  mode");
}

void NetworkConnectionManager::OnDisconnected(net::DisconnectCause cause) {
  // A disconnect the client asked for is a step in a larger action, and serverchangeRequested says
  // which one. Other causes are real losses of connection and end in the notice below.
  if (cause == net::DisconnectCause::ClientRequest) {
    if (serverchangeRequested) {
      Debug::Log("Changing server!");
      ChangeServerCloud(PendingRegion);
    } else {
      Debug::Log("Disconnect from Server.");
      CreateRoomSinglePlayer();
    }
    return;
  }
  SetShown(FadeImage, false);
  // The loading screen waits for a lobby that will not come: it goes, so that the notice and,
  // behind it, the menu (its single-player hunt needs no connection) can be reached.
  StopCoroutine("ShowLoadingScreen");
  if (LoadingScreen) LoadingScreen->gameObject().SetActive(false);
  if (DisconnectCauseUI) {
    // An object under an inactive parent does not show, and a parent faded to 0 hides its
    // children, so both are put right before the notice itself.
    if (engine::Transform* parent = DisconnectCauseUI->transform().parent()) {
      parent->gameObject().SetActive(true);
      if (auto* group = parent->gameObject().GetComponent<engine::CanvasGroup>()) group->alpha = 1;
    }
    DisconnectCauseUI->SetActive(true);
  }
}

void NetworkConnectionManager::SetRegionDropdown() {
  // The saved region wins. Without one, the region in use is shown while connected, and
  // DefaultServer otherwise.
  const std::string fallback =
      Network::IsConnected() ? StripWildcard(Network::CloudRegion()) : RegionCodeName(DefaultServer);
  const std::string preferred = engine::PlayerPrefs::HasKey(PropertiesKeys::PreferredRegion)
                                    ? engine::PlayerPrefs::GetString(PropertiesKeys::PreferredRegion)
                                    : fallback;
  if (!ServersDropdown) return;
  for (int j = 0; j < static_cast<int>(std::size(kRegionsInValueOrder)); ++j) {
    if (RegionCodeName(kRegionsInValueOrder[j]) != preferred) continue;
    // Sets the position without raising the dropdown's change event, so showing a region is not
    // taken for the player choosing one. If no name matches, the old position stays.
    ServersDropdown->SetValueWithoutNotify(j > 4 ? j - 1 : j);
    break;
  }
  ServersDropdown->RefreshShownValue();
}

void NetworkConnectionManager::ToggleAutoRegion() {
  // Switching automatic choice off only unlocks the dropdown and keeps the present region;
  // switching it on also moves to the best region last measured.
  if (Constants::IsAutoRegion()) {
    Constants::SetIsAutoRegion(false);
    if (ServersDropdown) ServersDropdown->interactable = true;
    SetShown(AutoSerVerCheckbox, false);
    return;
  }
  if (ServersDropdown) ServersDropdown->interactable = false;
  Constants::SetIsAutoRegion(true);
  const std::optional<std::string> summary = Network::BestRegionSummaryInPreferences();
  SetShown(AutoSerVerCheckbox, true);
  // Automatic choice stays on even so, but there is no measured region to go to and the connection
  // is left alone.
  if (!summary) {
    Debug::LogError("Best region from prefrences not exist");
    return;
  }
  // The region code is the part before the first semicolon; with no semicolon, find gives npos and
  // substr takes the whole text.
  const std::string first = summary->substr(0, summary->find(';'));
  engine::PlayerPrefs::SetString(PropertiesKeys::PreferredRegion, first);
  const std::string name = !Trim(first).empty() ? first : StripWildcard(Network::CloudRegion());
  SeverRegionCode region = SeverRegionCode::asia;
  // A name the table does not know, such as an empty one, ends up as asia, which is dropdown
  // position 2.
  if (!TryParseRegionCode(name, region)) region = SeverRegionCode::asia;
  ChangeServerCloud(DropdownPositionOf(region));
}

// ---------------------------------------------------------------- the player's name

void NetworkConnectionManager::GeneratePlayerName() {
  const bool remember = Config().RememberPlayerName;
  // A saved name counts only when the configuration asks to remember it. Otherwise a numbered one
  // is made and the first menu window opens. The made-up name is not stored here; EnterName saves
  // the one the player types.
  if (!engine::PlayerPrefs::HasKey(PropertiesKeys::PlayerName) || !remember) {
    playerName = FormatNumbered(PlayerNamePrefix, engine::Random::Range(1, 9999));
    if (!MenusUI.empty()) SetShown(MenusUI[0], true);
  } else {
    playerName = engine::PlayerPrefs::GetString(PropertiesKeys::PlayerName);
  }
  if (PlayerNameField) PlayerNameField->setText(playerName);
  Network::NickName(playerName);
}

void NetworkConnectionManager::GetPlayerName() {
  // A nick name already held by the client is kept; only an empty one causes a new name to be made
  // or loaded.
  if (Network::NickName().empty()) GeneratePlayerName();
  playerName = Network::NickName();
}

void NetworkConnectionManager::EnterName(engine::InputField* field) {
  if (!field || field->text().empty()) return;
  CachePlayerName = field->text();
  // A forbidden name empties the field, and a reserved one opens the window at index 9 when the
  // list is that long. In both cases the method stops before the nick name, the preference or the
  // connection changes.
  switch (Config().CheckPlayerName(CachePlayerName)) {
    case GameData::NameForbidden: field->setText(""); return;
    case GameData::NameReserved:
      if (MenusUI.size() > 9) SetShown(MenusUI[9], true);
      return;
    default: break;
  }
  std::string name = field->text();
  name.erase(std::remove(name.begin(), name.end(), '\n'), name.end());
  playerName = name;
  engine::PlayerPrefs::SetString(PropertiesKeys::PlayerName, playerName);
  // Set before the connection is dropped and asked for again, because ConnectToServer derives the
  // user id from the nick name.
  Network::NickName(playerName);
  Disconect();
  ConnectToServer();
}

// ---------------------------------------------------------------- the loading screen

void NetworkConnectionManager::StartLoadingScreen(bool autoHide, float showTime) {
  // Started under a fixed name so that OnDisconnected can stop it by that name.
  StartCoroutine("ShowLoadingScreen", ShowLoadingScreen(autoHide, showTime));
}

// Shows the screen at once and, without autoHide, ends there with the screen still up. With
// autoHide it waits showTime seconds, starts the menu's entry animations and fades out.
engine::Routine NetworkConnectionManager::ShowLoadingScreen(bool autoHide, float showTime) {
  if (!LoadingScreen) co_return;
  // Held in a local reference and tested again after the waits, since the screen may be gone by
  // the time the routine resumes.
  engine::Ref<engine::CanvasGroup> screen = LoadingScreen;
  screen->gameObject().SetActive(true);
  screen->alpha = 1;
  engine::Ref<engine::Animator> anim = screen->gameObject().GetComponentInChildren<engine::Animator>(true);
  if (anim) {
    anim->SetBool("show", true);
    // Starts the state on layer 0 from time 0, so a screen shown a second time replays from the
    // beginning.
    anim->Play("show", 0, 0);
  }
  if (!autoHide) co_return;
  co_await engine::WaitForSeconds(showTime);
  if (lobbyPanelAnim) {
    Debug::Log("playing main menu anim");
    lobbyPanelAnim->SetTrigger("Play Main");
  }
  if (shopButtonAnim) shopButtonAnim->SetTrigger("EntryAnimTrigger");
  float t = 1;
  if (anim) anim->SetBool("show", false);
  while (t > 0) {
    // Twice the frame time is taken off, so this fade lasts about half a second, against a full
    // second in StartUp.
    t -= engine::Time::deltaTime() * 2;
    if (screen) screen->alpha = FadeAlpha(t);
    co_await engine::WaitForEndOfFrame();
  }
  if (screen) screen->gameObject().SetActive(false);
}

// ---------------------------------------------------------------- rooms and matchmaking

void NetworkConnectionManager::SetUpGameModes() {
  // CurrentGameMode and the index given to ModeOf are positions in this filtered list, so
  // enabling, disabling or reordering modes in the configuration changes what an index means.
  GameModes.clear();
  for (const GameModesEnabled& m : Config().m_GameModesAvailables)
    if (m.isEnabled) GameModes.push_back(m);
  if (GameModes.empty()) Debug::LogWarning("The game configuration enables no game mode; rooms default to co-op");
}

GameMode NetworkConnectionManager::ModeOf(int index) const {
  if (index >= 0 && index < static_cast<int>(GameModes.size()))
    return GameModes[static_cast<std::size_t>(index)].m_GameMode;
  // Covers an empty list or an index outside it, so a caller gets a usable mode even before the
  // configuration is set up: 1 gives IAMRUZEZUV, anything else COOPS.
  return index == 1 ? GameMode::IAMRUZEZUV : GameMode::COOPS;
}

// Builds the properties a new room carries. SearchRoom filters on the same keys, so the value
// types here and there have to agree: names as text, flags as booleans, and an empty text for no
// password.
net::Hashtable NetworkConnectionManager::RoomProperties(GameMode mode, const std::string& password, bool inMatchmaking,
                                                        bool offline) {
  net::Hashtable p;
  p.Set(PropertiesKeys::GameModeKey, GameModeName(mode));
  p.Set(PropertiesKeys::RoomPassworld, password);
  p.Set(PropertiesKeys::showInLobby, inMatchmaking);
  p.Set(PropertiesKeys::WithBotsKey, true);
  p.Set(PropertiesKeys::OfflineKey, offline);
  return p;
}

net::RoomOptions NetworkConnectionManager::RoomOptionsFor(int maximum, bool listed, bool serviceDefaults) {
  net::RoomOptions o;
  o.maxPlayers = maximum;
  // An unlisted room is hidden and also closed, which suits the single-player hunt: nobody else
  // can find or enter it.
  o.isVisible = listed;
  o.isOpen = listed;
  o.cleanupCacheOnLeave = true;
  // Only listed rooms hold a departed player's place for the rejoin window.
  if (listed) o.playerTtlMs = net::kRejoinWindowMs;
  // With serviceDefaults, as OnNoRoomsToJoin asks, these two options keep whatever a fresh
  // RoomOptions holds.
  if (!serviceDefaults) {
    o.publishUserId = true;
    o.emptyRoomTtlMs = 0;
  }
  // Names the custom properties that lobby rows receive. ListedPassword reads the password key
  // from a row, so without that entry JoinFriendRoom would take protected rooms for open ones.
  o.lobbyPropertyKeys = {PropertiesKeys::GameModeKey, PropertiesKeys::RoomPassworld, PropertiesKeys::WithBotsKey,
                         PropertiesKeys::OfflineKey};
  return o;
}

void NetworkConnectionManager::ShowFade() {
  if (!FadeImage) return;
  FadeImage->SetActive(true);
  if (auto* anim = FadeImage->GetComponent<engine::Animator>()) anim->speed = 2;
}

void NetworkConnectionManager::PlaySinglePlayerModeDisconnected() {
  if (!Network::IsConnected()) {
    CreateRoomSinglePlayer();
    return;
  }
  // With the flag down, OnDisconnected goes on to CreateRoomSinglePlayer; left up, it would
  // reconnect to a server instead.
  serverchangeRequested = false;
  Network::Disconnect();
}

void NetworkConnectionManager::CreateRoomSinglePlayer() {
  MainMenuCntrollor::isPLayingSinglePlayer = true;
  LobbyGuard::LogEvent("mode_offlinemode");
  Constants::SetIsSinglePlayer(true);
  Constants::currentGameMode = Constants::GameMode::SinglePlayer;
  UsePlayerName();
  ShowFade();
  CurrentGameMode = 0;
  const net::Hashtable properties = RoomProperties(ModeOf(0), "", false, true);
  // Switched on before CreateRoom so that the room is made locally. The callers in this class come
  // here with no connection, one by testing for it and the other from the disconnect callback.
  Network::OfflineMode(true);
  Network::CreateRoom(hostName, RoomOptionsFor(1, false, false), properties);
}

void NetworkConnectionManager::AutoMatch(int mode) {
  if (mode == 1) LobbyGuard::LogEvent("mode_iamruzezuv");
  if (mode == 0) {
    LobbyGuard::LogEvent("mode_coop");
    // Co-op stays closed until both tutorials are done. Until then the choice leads to the offline
    // hunt, with a flag marking that the tutorial was reached this way.
    if (!Constants::IsGameplayTutorialComplete() || !Constants::IsTutorialTwoComplete()) {
      Constants::SetPlayTutorialHuntOnline(true);
      PlaySinglePlayerModeDisconnected();
      return;
    }
  }
  ShowFade();
  // A second press during a search shows the fade again but starts no second search.
  if (isSeekingMatch) return;
  isSeekingMatch = true;
  StartCoroutine("SearchRoom", SearchRoom(mode));
}

engine::Routine NetworkConnectionManager::SearchRoom(int mode) {
  // The index is stored because OnNoRoomsToJoin creates its room from CurrentGameMode, and that
  // room must have the mode searched for.
  if (mode == 0 || mode == 1) {
    Constants::currentGameMode = mode == 0 ? Constants::GameMode::coops : Constants::GameMode::IamRuzezuv;
    CurrentGameMode = mode;
  }
  co_await engine::WaitForSeconds(0.1f);
  net::Hashtable filter;
  filter.Set(PropertiesKeys::GameModeKey, GameModeName(ModeOf(mode)));
  filter.Set(PropertiesKeys::showInLobby, true);
  // Asks for an empty password, so protected rooms are never picked at random.
  filter.Set(PropertiesKeys::RoomPassworld, "");
  filter.Set(PropertiesKeys::WithBotsKey, true);
  // If the search fails, OnNoRoomsToJoin reads this maximum, so the room it creates has the same
  // size as the one searched for, four players.
  Config().maxPlayersInRoom = 4;
  Network::JoinRandomRoom(filter, 4);
}

void NetworkConnectionManager::OnJoinRandomFailed(net::ErrorCode, const std::string& message) {
  Debug::LogError("Room not joined: " + message);
  // The error code is not looked at: whatever made the random join fail, the answer is to open a
  // public room.
  OnNoRoomsToJoin();
}

void NetworkConnectionManager::OnNoRoomsToJoin() {
  Debug::Log("No games to join found on matchmaking, creating one.");
  // The player who opens the room gets no interstitial in OnJoinedRoom; one who joins an existing
  // room may.
  isShowAds = false;
  // Nick name "Hunter" and number 57 give "[PUBLIC] Hu57". Counting characters instead of bytes
  // keeps a name in another script valid UTF-8.
  const std::string name =
      fmt::format("[PUBLIC] {}{}", FirstCharacters(Network::NickName(), 2), engine::Random::Range(0, 9999));
  Network::OfflineMode(false);
  Network::CreateRoom(name, RoomOptionsFor(Config().maxPlayersInRoom, true, true),
                      RoomProperties(ModeOf(CurrentGameMode), "", true, false));
}

void NetworkConnectionManager::CreateRoomCUstom() {
  MainMenuCntrollor::isPLayingSinglePlayer = false;
  UsePlayerName();
  isShowAds = false;
  ShowFade();
  // No password and marked for matchmaking, unlike the friends' room below, which passes its
  // password and leaves matchmaking off.
  const net::Hashtable properties = RoomProperties(ModeOf(CurrentGameMode), "", true, false);
  Network::OfflineMode(false);
  Network::CreateRoom(hostName, RoomOptionsFor(Config().maxPlayersInRoom, true, false), properties);
}

void NetworkConnectionManager::CreateRoomPlayWithFriend() {
  isShowAds = false;
  Network::OfflineMode(false);
  MainMenuCntrollor::isPLayingSinglePlayer = false;
  UsePlayerName();
  ShowFade();
  const std::string password = PassWordField ? PassWordField->text() : std::string();
  const net::Hashtable properties = RoomProperties(ModeOf(CurrentGameMode), password, false, false);
  const int maximum = Config().maxPlayersInRoom;
  Debug::Log(fmt::format("Host Name: {} : {}", hostName, maximum));
  // Still created as listed, since JoinFriendRoom finds a room by its row in the lobby list.
  Network::CreateRoom(hostName, RoomOptionsFor(maximum, true, false), properties);
}

void NetworkConnectionManager::UsePlayerName() {
  // Before the start-up has named the player (a room asked for straight away), the nick name
  // the client has is kept rather than blanked.
  if (!playerName.empty()) Network::NickName(playerName);
}

void NetworkConnectionManager::ShowRoomJoinFailed() { SetShown(RoomJoinginFailed, true); }

void NetworkConnectionManager::JoinFriendRoom() {
  // The search runs over the rows already received from the lobby, so with none there is nothing
  // to ask the server for.
  if (newRooms.empty()) {
    Debug::Log(fmt::format("No Room Available {}", Network::CountOfRooms()));
    ShowRoomJoinFailed();
    return;
  }
  const std::string wanted = friendsRoomName ? friendsRoomName->text() : std::string();
  const std::string typed = frienRoomPassword ? frienRoomPassword->text() : std::string();
  for (const auto& row : newRooms) {
    // The name must match exactly, and the first matching row decides the outcome.
    if (!row || !row->cacheInfo || row->cacheInfo->name != wanted) continue;
    // The lobby lists only whether the room has a password; the server checks the typed one.
    const bool protectedRoom = !ListedPassword(*row->cacheInfo).empty();
    // A password typed for a room that has none is refused here, without a request to the server.
    if (!protectedRoom && !typed.empty()) {
      ShowRoomJoinFailed();
      return;
    }
    SetLabel(matchText, "JOINING");
    // Raised before the request so that OnJoinRoomFailed shows its notice if the server refuses.
    awaitingCheckedJoin_ = true;
    Network::JoinRoom(row->cacheInfo->name, protectedRoom ? std::optional<std::string>(typed) : std::nullopt);
    ShowFade();
    return;
  }
  Debug::Log("No Room with this name found");
  ShowRoomJoinFailed();
}

void NetworkConnectionManager::OnclickConnectToRoom(std::string roomName) {
  if (!Network::IsConnected()) {
    Debug::LogError("player not connected, need connection ");
    return;
  }
  // awaitingCheckedJoin_ is not raised here, so OnJoinRoomFailed stays silent about a refusal of
  // this join.
  Network::JoinRoom(roomName);
}

void NetworkConnectionManager::createRoom(std::string roomName, int maximum) {
  // Sets just the size and the two flags and passes no custom properties, so the room carries
  // neither a mode nor a password.
  net::RoomOptions o;
  o.maxPlayers = maximum;
  o.isVisible = true;
  o.isOpen = true;
  Network::CreateRoom(roomName, o);
}

void NetworkConnectionManager::createRoomDefault() {
  createRoom(fmt::format("Room: {}", engine::Random::Range(0, 10000)), 20);
}

void NetworkConnectionManager::OnJoinedRoom() {
  awaitingCheckedJoin_ = false;
  Debug::Log("On Joined Room ");
  // The methods that create or join a room load no scene themselves; the move into the match waits
  // for this callback.
  Network::LoadLevel(gameplaySceneName);
  // Still true unless OnNoRoomsToJoin, CreateRoomCUstom or CreateRoomPlayWithFriend cleared it, so
  // a player who opened an online room through them sees no ad here.
  if (isShowAds) LobbyGuard::ShowInterstitial();
  LogFullRoom();
}

void NetworkConnectionManager::LogFullRoom() {
  const net::Room* room = Network::CurrentRoom();
  // The test for a maximum above 0 matters: without it, a room with no limit set would count as
  // full with its first player.
  if (room && room->MaxPlayers() > 0 && room->PlayerCount() >= room->MaxPlayers())
    Debug::Log("Room Full Lets Start The Gameeee ");
}

void NetworkConnectionManager::OnPlayerEnteredRoom(net::Player*) {
  Debug::Log("Player Enter Room ");
  LogFullRoom();
}

void NetworkConnectionManager::OnCreateRoomFailed(net::ErrorCode, const std::string&) {
  Debug::Log("On Create Room Failed ");
}

void NetworkConnectionManager::OnJoinRoomFailed(net::ErrorCode, const std::string&) {
  if (!awaitingCheckedJoin_) return;
  // A friend's room (or a protected room of the list) refused: wrong password, full, closed
  // or gone. The notice says so; the fade would hide it.
  awaitingCheckedJoin_ = false;
  SetShown(FadeImage, false);
  ShowRoomJoinFailed();
}

void NetworkConnectionManager::ChangeMaxPlayer(bool plus) {
  const int n = static_cast<int>(maxPlayers.size());
  // `players` is an index into maxPlayers, not a head count; an empty list or an index past its
  // end leaves everything as it is.
  if (n == 0 || players >= n) return;
  // Wraps at both ends: with three entries, plus goes from 2 to 0 and minus from 0 to 2.
  players = plus ? (players == n - 1 ? 0 : players + 1) : (players == 0 ? n - 1 : players - 1);
  const int maximum = maxPlayers[static_cast<std::size_t>(players)];
  const std::string text = fmt::format("{} {}", maximum, GameTexts::Players);
  SetLabel(MaxPlayerText, text);
  SetLabel(MaxPlayerTextFriend, text);
  // The setting is a single byte, so the value is held to 1..255 first; an entry of 300 would
  // otherwise be stored as 44.
  Config().maxPlayersInRoom = static_cast<std::uint8_t>(std::clamp(maximum, 1, 255));
}

void NetworkConnectionManager::ChangeGameMode(bool plus) {
  const int n = static_cast<int>(GameModes.size());
  if (n == 0 || CurrentGameMode >= n) return;
  // Wraps like ChangeMaxPlayer, over the enabled modes; with a single mode, both directions stay
  // on 0.
  CurrentGameMode = plus ? (CurrentGameMode == n - 1 ? 0 : CurrentGameMode + 1)
                         : (CurrentGameMode == 0 ? n - 1 : CurrentGameMode - 1);
  const std::string text = PlayerProperties::GetName(ModeOf(CurrentGameMode));
  SetLabel(GameModeText, text);
  SetLabel(GameModeTextFriend, text);
}

void NetworkConnectionManager::ChangeWScene(std::string sceneName) { Network::LoadLevel(sceneName); }

void NetworkConnectionManager::ShowAd() { LobbyGuard::ShowInterstitial(); }

engine::Routine NetworkConnectionManager::MoveToGameScene() {
  Debug::Log("LoadScene");
  co_await engine::WaitForSeconds(1.0f);
  LobbyGuard::ShowInterstitial();
}

// ---------------------------------------------------------------- the lobby list

void NetworkConnectionManager::OnRoomListUpdate(const std::vector<net::RoomInfo>& changed) { ServerList(changed); }

void NetworkConnectionManager::ServerList(const std::vector<net::RoomInfo>& rooms) {
  for (const net::RoomInfo& room : rooms) {
    // Rows are told apart by room name. The update lists changed rooms, so rows it does not
    // mention stay untouched.
    auto it = std::find_if(newRooms.begin(), newRooms.end(), [&](const engine::Ref<RoomInfoItem>& r) {
      return r && r->cacheInfo && r->cacheInfo->name == room.name;
    });
    const bool exists = it != newRooms.end();
    // A room that has been hidden is treated like one that is gone. If it never had a row, there
    // is nothing to do.
    if (room.removedFromList || (exists && !room.isVisible)) {
      if (exists) {
        // The object is destroyed before the erase, because erasing invalidates the iterator that
        // leads to it.
        engine::Object::Destroy(&(*it)->gameObject());
        newRooms.erase(it);
      }
    } else if (exists) {
      (*it)->GetInfo(room);
    } else if (room.isVisible) {
      engine::GameObject* row =
          world().templates().Instantiate(RoomInfoPrefab, {}, {}, RoomListPanel ? RoomListPanel.get() : nullptr);
      RoomInfoItem* item = row ? row->GetComponent<RoomInfoItem>() : nullptr;
      if (item) {
        item->GetInfo(room);
        newRooms.emplace_back(item);
      } else {
        // Without the component the row could not be tracked in newRooms, and ClearRoomList would
        // never remove it from the panel.
        if (row) engine::Object::Destroy(row);
        Debug::LogError(fmt::format("The room row template \"{}\" has no RoomInfoItem", RoomInfoPrefab));
      }
    }
    SetShown(NoRoomText ? engine::Ref<engine::GameObject>(&NoRoomText->gameObject()) : nullptr, newRooms.empty());
  }
}

void NetworkConnectionManager::ClearRoomList() {
  // Called when a connection starts and again on reaching the master server, so rows from an
  // earlier region do not mix with the new list.
  for (const auto& row : newRooms)
    if (row) engine::Object::Destroy(&row->gameObject());
  newRooms.clear();
  if (NoRoomText) NoRoomText->gameObject().SetActive(true);
  if (RoomListPanel) {
    const bool remaining =
        std::any_of(RoomListPanel->transform().children().begin(), RoomListPanel->transform().children().end(),
                    [](engine::Transform* c) { return c->gameObject().GetComponent<RoomInfoItem>() != nullptr; });
    if (remaining) Debug::Log("there is somthing remaining even after cleaning");
  }
}

void NetworkConnectionManager::CheckRoomPassword(const net::RoomInfo& room) {
  // Remembers the room while the player types; JoinCheckingRoom, run from the password window,
  // reads it back.
  checkingRoom = room;
  SetShown(EnterPasswordUI, true);
}

void NetworkConnectionManager::JoinCheckingRoom(engine::InputField* field) {
  // Without an earlier CheckRoomPassword there is no room to join, and the call does nothing.
  if (!checkingRoom) return;
  // Raised before the join, so a wrong password brings up the failure notice and takes the fade
  // away.
  awaitingCheckedJoin_ = true;
  SetShown(EnterPasswordUI, false);
  ShowFade();
  // The typed text goes to the server as it is, and a missing field sends an empty password.
  Network::JoinRoom(checkingRoom->name, field ? field->text() : std::string());
}
