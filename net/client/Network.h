#pragma once
// The room service as game code calls it: static entry points over the current world's
// RoomClient (see RoomClient.h for the rules of timing and offline mode).
//
//   net::Network::NickName("Anna");
//   net::Network::ConnectUsingSettings();
//   ...
//   if (net::Network::IsMasterClient()) net::Network::InstantiateRoomObject("Creature", pos, rot);
//   view->RPC("RPC_SetWinnerTeam", net::RpcTarget::All, Team::FPS);

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/Object.h"
#include "net/client/Callbacks.h"
#include "net/client/ClientTypes.h"
#include "net/client/Player.h"
#include "net/client/RoomClient.h"
#include "net/views/NetworkView.h"

namespace net {

struct Network {
  /// The current world's client (created on first use).
  static RoomClient& Client();

  // ---- settings and identity
  static AppSettings& ServerSettings() { return Client().Settings(); }
  static const std::string& GameVersion() { return Client().GameVersion(); }
  static void GameVersion(std::string version) { Client().SetGameVersion(std::move(version)); }
  static const std::string& NickName() { return Client().NickName(); }
  static void NickName(std::string nick) { Client().SetNickName(std::move(nick)); }
  static AuthenticationValues& AuthValues() { return Client().AuthValues(); }
  static std::string AuthUserId() { return Client().AuthUserId(); }
  static const std::string& CloudRegion() { return Client().CloudRegion(); }
  static std::optional<std::string> BestRegionSummaryInPreferences() {
    return Client().BestRegionSummaryInPreferences();
  }
  static void BestRegionSummaryInPreferences(const std::optional<std::string>& s) {
    Client().SetBestRegionSummaryInPreferences(s);
  }

  // ---- connection
  static net::NetworkClientState ClientState() { return Client().State(); }
  static bool ConnectUsingSettings() { return Client().ConnectUsingSettings(); }
  static bool ConnectUsingSettings(const AppSettings& s) { return Client().ConnectUsingSettings(s); }
  static bool ConnectToRegion(std::string_view region) { return Client().ConnectToRegion(region); }
  static void Disconnect() { Client().Disconnect(); }
  static bool OfflineMode() { return Client().OfflineMode(); }
  static void OfflineMode(bool offline) { Client().SetOfflineMode(offline); }
  static bool IsConnected() { return Client().IsConnected(); }
  static bool IsConnectedAndReady() { return Client().IsConnectedAndReady(); }

  // ---- lobby and matchmaking
  static bool InLobby() { return Client().InLobby(); }
  static bool JoinLobby() { return Client().JoinLobby(); }
  static bool LeaveLobby() { return Client().LeaveLobby(); }
  static const std::vector<RoomInfo>& RoomList() { return Client().RoomList(); }
  static int CountOfRooms() { return Client().CountOfRooms(); }
  static bool CreateRoom(const std::string& name, const RoomOptions& options = {},
                         const Hashtable& customProperties = {}) {
    return Client().CreateRoom(name, options, customProperties);
  }
  static bool JoinRoom(const std::string& name, std::optional<std::string> password = std::nullopt) {
    return Client().JoinRoom(name, std::move(password));
  }
  static bool JoinRandomRoom(const Hashtable& expectedProperties = {}, int expectedMaxPlayers = 0) {
    return Client().JoinRandomRoom(expectedProperties, expectedMaxPlayers);
  }
  static bool LeaveRoom(bool becomeInactive = false) { return Client().LeaveRoom(becomeInactive); }

  // ---- the room
  static bool InRoom() { return Client().InRoom(); }
  static Room* CurrentRoom() { return Client().CurrentRoom(); }
  static Player* LocalPlayer() { return Client().LocalPlayer(); }
  static std::vector<Player*> PlayerList() { return Client().PlayerList(); }
  static std::vector<Player*> PlayerListOthers() { return Client().PlayerListOthers(); }
  static bool IsMasterClient() { return Client().IsMasterClient(); }
  static Player* MasterClient() { return Client().MasterClient(); }

  // ---- scenes, events, time
  static void LoadLevel(std::string_view sceneName) { Client().LoadLevel(sceneName); }
  static bool IsMessageQueueRunning() { return Client().IsMessageQueueRunning(); }
  static void IsMessageQueueRunning(bool running) { Client().SetMessageQueueRunning(running); }
  static bool RaiseEvent(uint8_t code, const Value& data, const RaiseEventOptions& options = {}, bool reliable = true) {
    return Client().RaiseEvent(code, data, options, reliable);
  }
  static int GetPing() { return Client().GetPing(); }
  static double ServerTime() { return Client().ServerTime(); }

  // ---- network objects
  /// A player-owned object built from a template on every client of the room; this client
  /// builds it at once and gets it back. Null (with a log line) when not in a room or the
  /// template is unknown or has no network view.
  static engine::GameObject* Instantiate(std::string_view templateName, Vector3 position, Quaternion rotation,
                                         int group = 0, const Value& data = {}) {
    return Client().Instantiate(templateName, position, rotation, group, data, false);
  }
  /// A room-owned object (master client only): it survives its creator and is controlled by the
  /// current master client.
  static engine::GameObject* InstantiateRoomObject(std::string_view templateName, Vector3 position, Quaternion rotation,
                                                   int group = 0, const Value& data = {}) {
    return Client().Instantiate(templateName, position, rotation, group, data, true);
  }
  static void Destroy(engine::GameObject* object) { Client().Destroy(object); }
  static NetworkView* GetNetworkView(int viewId) { return Client().FindView(viewId); }

  // ---- callbacks
  template <class T>
  static void AddCallbackTarget(T* target) {
    Client().AddCallbackTargets(target);
  }
  template <class T>
  static void RemoveCallbackTarget(T* target) {
    Client().RemoveCallbackTargets(target);
  }
};

}  // namespace net
