#pragma once
// The room client of one device world: its connection to the room service, the lobby, the
// current room with its players, network views, remote calls and offline mode.
//
//   auto& client = world.system<net::RoomClient>();   // or the static facade net::Network
//
// Threading and timing: everything runs on the world's main thread. Operations (connect, join,
// set properties, remote calls) are sent at once; the server's answers are dispatched once per
// frame at Phase::BeforeUpdate, in arrival order, and that is when state changes and callbacks
// happen. The exceptions are the local halves of calls: a remote call to All or AllBuffered
// runs on the sender before RPC returns (MasterClient too when the sender is the master), and
// Instantiate builds the object before it returns.
//
// Offline mode runs a server core in-process with this client as its only player: connecting
// reports connected to master without a region, a created room makes this client its master,
// and the same code paths run (answers arrive at the next frame's dispatch).
//
// While the message queue is paused (LoadLevel pauses it until the new scene is built) nothing
// is dispatched; arriving messages wait in order.
//
// What other clients send about network objects is checked here, since the server relays view
// events without reading them: a destruction counts only from the object's controller or the
// master client, an instantiation only with unused view ids from its sender's range and one id
// per view of the template, a room object only from the master (see docs/net.md). The server's
// messages are decoded with limits that fit the largest one it sends (kServerEventLimits).

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/core/World.h"
#include "net/Link.h"
#include "net/Protocol.h"
#include "net/client/Callbacks.h"
#include "net/client/ClientTypes.h"
#include "net/client/Player.h"
#include "net/views/Rpc.h"

namespace net {

class NetworkView;
class LinkSource;
class LoopbackHub;
class ServerCore;
namespace udp {
class NameServerClient;
}

/// Decoding caps for what the room service sends: 1 MiB and as many items, over what the
/// largest message (JoinedRoom of a full room at the server's property limits, about 300 KB with
/// the default limits) needs.
inline constexpr WireLimits kServerEventLimits{.maxTotalBytes = 1024 * 1024, .maxTotalElements = 1024 * 1024};

/// Stored-preference key of the best-region summary.
inline constexpr std::string_view kBestRegionPrefKey = "NetworkCloudBestRegion";

class RoomClient : public engine::WorldSystem {
 public:
  explicit RoomClient(engine::World& world);
  ~RoomClient() override;
  RoomClient(const RoomClient&) = delete;
  RoomClient& operator=(const RoomClient&) = delete;

  engine::World& world() const { return world_; }

  // ---- settings and identity
  /// The settings ConnectUsingSettings() uses.
  AppSettings& Settings() { return settings_; }
  const std::string& GameVersion() const { return settings_.appVersion; }
  void SetGameVersion(std::string version) { settings_.appVersion = std::move(version); }
  const std::string& NickName() const { return nickName_; }
  /// Takes effect for the local player at once; other clients see the nick name given when this
  /// client connected.
  void SetNickName(std::string nick);
  AuthenticationValues& AuthValues() { return auth_; }
  /// The user id the server confirmed (or the one asked for, before connecting).
  std::string AuthUserId() const;
  /// The region connected to: "<code>/*" when reached through a name server, the bare code on
  /// an in-process server; empty when not connected or in offline mode.
  const std::string& CloudRegion() const { return region_; }
  /// The best-region summary stored after the last region choice, "<best>;<code>:<ms>;..."
  /// (fastest first; see net/udp/NameServerClient.h); absent when never stored.
  std::optional<std::string> BestRegionSummaryInPreferences() const;
  void SetBestRegionSummaryInPreferences(const std::optional<std::string>& summary);

  // ---- connection
  NetworkClientState State() const { return state_; }
  /// Connects as the settings say (see AppSettings): through the name server (best region, or
  /// the fixed one), to an in-process server's region, or straight to a room server. False when
  /// the connection cannot even start (OnDisconnected follows at the next dispatch with the
  /// cause); a failure found later (unknown region, nobody answering, refused app id or
  /// version) is reported by OnDisconnected.
  bool ConnectUsingSettings();
  bool ConnectUsingSettings(const AppSettings& settings);
  /// Connects to the region `code` of the settings' server: asks the name server for it, or
  /// checks that the in-process server serves it. An unknown code gives OnDisconnected
  /// (UnknownRegion).
  bool ConnectToRegion(std::string_view region);
  void Disconnect();
  bool OfflineMode() const { return offline_ != nullptr; }
  void SetOfflineMode(bool offline);
  /// Connected (or connecting, or disconnecting), or in offline mode.
  bool IsConnected() const;
  /// Connected and not in a transition: operations can be sent.
  bool IsConnectedAndReady() const;
  DisconnectCause LastDisconnectCause() const { return lastCause_; }
  /// Cuts the link as a network failure would (the server sees the connection drop).
  void SimulateConnectionLoss();
  /// Where links and region lists come from (a recorder or a replay); null: LinkFactory. Not
  /// owned: it outlives the client or is taken away first. Name-server lookups bypass it.
  void SetLinkSource(LinkSource* source) { linkSource_ = source; }
  /// The connection was lost in a room that keeps places and the client is taking its place
  /// back (for up to AppSettings::rejoinSeconds); the room stays as it was meanwhile.
  bool IsReconnecting() const { return rejoin_ != nullptr; }

  // ---- lobby
  bool InLobby() const { return state_ == NetworkClientState::JoinedLobby; }
  bool JoinLobby();
  bool LeaveLobby();
  /// The lobby's rooms as last reported, by name.
  const std::vector<RoomInfo>& RoomList() const { return roomList_; }
  int CountOfRooms() const { return static_cast<int>(roomList_.size()); }

  // ---- matchmaking
  bool CreateRoom(const std::string& name, const RoomOptions& options = {}, const Hashtable& customProperties = {});
  bool JoinRoom(const std::string& name, std::optional<std::string> password = std::nullopt);
  bool JoinRandomRoom(const Hashtable& expectedProperties = {}, int expectedMaxPlayers = 0);
  bool LeaveRoom(bool becomeInactive = false);

  // ---- the room
  bool InRoom() const { return room_ != nullptr && state_ != NetworkClientState::Disconnected; }
  Room* CurrentRoom() const { return room_.get(); }
  /// The local player (outside a room: a stand-in with actor number 0 carrying the nick name).
  Player* LocalPlayer() const;
  /// Players of the room by actor number; PlayerListOthers without the local one.
  std::vector<Player*> PlayerList() const;
  std::vector<Player*> PlayerListOthers() const;
  Player* GetPlayer(ActorNumber actor) const;
  /// True in offline mode, otherwise when in a room whose master is the local player.
  bool IsMasterClient() const;
  Player* MasterClient() const;
  ActorNumber LocalActor() const { return room_ ? localActor_ : 0; }

  // ---- scenes
  /// Loads a scene for this client with the message queue paused until its objects exist.
  void LoadLevel(std::string_view sceneName);
  bool IsMessageQueueRunning() const { return queueRunning_; }
  void SetMessageQueueRunning(bool running) { queueRunning_ = running; }

  // ---- events, time
  /// A game event (code below kFirstReservedEventCode) to the room.
  bool RaiseEvent(uint8_t code, const Value& data, const RaiseEventOptions& options = {}, bool reliable = true);
  /// Round trip to the server in milliseconds (0 before the first measurement).
  int GetPing() const { return pingMs_; }
  /// The server's clock in seconds, as estimated here.
  double ServerTime() const;

  // ---- network objects
  engine::GameObject* Instantiate(std::string_view templateName, Vector3 position, Quaternion rotation, int group,
                                  const Value& data, bool roomObject);
  /// Destroys the object here at once (its views stop receiving) and on every client, and
  /// removes its cached creation and buffered calls.
  void Destroy(engine::GameObject* object);
  NetworkView* FindView(int viewId) const;
  /// Every registered view (scene and instantiated), by id.
  const std::map<int, NetworkView*>& Views() const { return views_; }

  // ---- callbacks
  void AddCallbackTarget(IConnectionCallbacks* t);
  void AddCallbackTarget(ILobbyCallbacks* t);
  void AddCallbackTarget(IMatchmakingCallbacks* t);
  void AddCallbackTarget(IInRoomCallbacks* t);
  void AddCallbackTarget(IOnEventCallback* t);
  void RemoveCallbackTarget(IConnectionCallbacks* t);
  void RemoveCallbackTarget(ILobbyCallbacks* t);
  void RemoveCallbackTarget(IMatchmakingCallbacks* t);
  void RemoveCallbackTarget(IInRoomCallbacks* t);
  void RemoveCallbackTarget(IOnEventCallback* t);
  /// Registers every callback interface that `t` implements.
  template <class T>
  void AddCallbackTargets(T* t) {
    if constexpr (std::is_base_of_v<IConnectionCallbacks, T>) AddCallbackTarget(static_cast<IConnectionCallbacks*>(t));
    if constexpr (std::is_base_of_v<ILobbyCallbacks, T>) AddCallbackTarget(static_cast<ILobbyCallbacks*>(t));
    if constexpr (std::is_base_of_v<IMatchmakingCallbacks, T>)
      AddCallbackTarget(static_cast<IMatchmakingCallbacks*>(t));
    if constexpr (std::is_base_of_v<IInRoomCallbacks, T>) AddCallbackTarget(static_cast<IInRoomCallbacks*>(t));
    if constexpr (std::is_base_of_v<IOnEventCallback, T>) AddCallbackTarget(static_cast<IOnEventCallback*>(t));
  }
  template <class T>
  void RemoveCallbackTargets(T* t) {
    if constexpr (std::is_base_of_v<IConnectionCallbacks, T>)
      RemoveCallbackTarget(static_cast<IConnectionCallbacks*>(t));
    if constexpr (std::is_base_of_v<ILobbyCallbacks, T>) RemoveCallbackTarget(static_cast<ILobbyCallbacks*>(t));
    if constexpr (std::is_base_of_v<IMatchmakingCallbacks, T>)
      RemoveCallbackTarget(static_cast<IMatchmakingCallbacks*>(t));
    if constexpr (std::is_base_of_v<IInRoomCallbacks, T>) RemoveCallbackTarget(static_cast<IInRoomCallbacks*>(t));
    if constexpr (std::is_base_of_v<IOnEventCallback, T>) RemoveCallbackTarget(static_cast<IOnEventCallback*>(t));
  }

  // ---- used by Player, Room and NetworkView
  bool SendProperties(ActorNumber target, const Hashtable& properties, const Hashtable& expected,
                      std::optional<bool> isOpen = std::nullopt, std::optional<bool> isVisible = std::nullopt);
  bool AddToIntProperty(ActorNumber target, const PropertyKey& key, int delta);
  void SendRpc(NetworkView& view, std::string_view method, RpcTarget target, Player* targetPlayer, ValueArray args,
               bool toPlayer);
  void RegisterView(NetworkView& view);
  void UnregisterView(NetworkView& view);

  /// Counters for tools and benchmarks.
  struct Stats {
    uint64_t messagesIn = 0, messagesOut = 0, rpcsSent = 0, rpcsReceived = 0, rpcsDropped = 0;
  };
  const Stats& stats() const { return stats_; }

  /// Dispatches incoming traffic now (the world calls it every frame at Phase::BeforeUpdate).
  void Dispatch();

 private:
  std::unique_ptr<ClientLink> ConnectLink(std::string_view address, std::string_view region, std::string* error);
  std::vector<RegionInfo> ListRegions(std::string_view address);
  LinkSource* linkSource_ = nullptr;
  struct Offline;
  struct Rejoin {
    double since = 0, nextTry = 0;
    int attempts = 0;
    DisconnectCause cause = DisconnectCause::None;
    bool connectSent = false, rejoinSent = false;
  };
  template <class I>
  struct Targets {
    std::vector<I*> list;
    int raising = 0;
  };
  struct PendingProps {
    ActorNumber target = 0;
    Hashtable properties;
    Hashtable expected;
    bool addInt = false;  // an AddToIntProperty: retried on a mismatch
    PropertyKey key;
    int delta = 0;
    int attempts = 0;
  };

  void Log(engine::LogLevel level, const std::string& text) const;
  double Now() const;
  bool Send(const Operation& op, bool reliable = true);
  bool StartConnect(const std::string& region);
  bool StartNameServer(const std::string& fixedRegion);
  void ServiceNameServer();
  bool UsesNameServer() const;
  bool ServedHere(const std::string& region);
  bool FailToConnect(DisconnectCause cause, const std::string& why);
  void ChooseRegionHere(std::string& region);
  void ProcessIncoming();
  void Handle(const ServerEvent& ev);
  void HandleGameEvent(const ev::Event& e);
  void HandleRpc(const ev::Event& e);
  void HandleInstantiate(const ev::Event& e);
  void HandleDestroy(const ev::Event& e);
  /// True when `actor` is the master, or (speaking from the room's cache) may have been it.
  bool CouldHaveBeenMaster(ActorNumber actor) const;
  /// Records the destroyed scene objects in the room's cache under this client's name (when it
  /// has just become the master client).
  void RecordSceneDestructions();
  void FinishDisconnect(DisconnectCause cause);
  /// The room asked for is on another server of the region: connect there and take the seat.
  void FollowRedirect();
  void LeaveRoomLocally();  // clears the room and destroys instantiated objects
  void ResetState(NetworkClientState state);
  void ExecuteRpc(NetworkView& view, const std::string& method, const ValueArray& args, ActorNumber sender,
                  double sentTime);
  int AllocateViewId(const std::vector<int>& taken);
  void DestroyViewsOf(engine::GameObject& root);
  /// Ends the build scope of a refused instantiation and destroys its tree unawoken.
  void DiscardUnawoken(engine::GameObject* root);
  Player* MakePlayer(const PlayerInfo& info, bool isLocal);
  void OnSceneLoaded();
  void SendPing();
  void StartRejoin(DisconnectCause cause);
  void ServiceRejoin();
  void GiveUpRejoin(ErrorCode code, const std::string& message);

  template <class I, class F>
  void Notify(Targets<I>& targets, F&& f);
  template <class I>
  void AddTarget(Targets<I>& targets, I* t);
  template <class I>
  void RemoveTarget(Targets<I>& targets, I* t);

  engine::World& world_;
  std::uint64_t hook_ = 0;
  std::uint64_t sceneListener_ = 0;

  AppSettings settings_;
  AuthenticationValues auth_;
  std::string nickName_;
  std::string confirmedUserId_;
  std::string region_;
  NetworkClientState state_ = NetworkClientState::PeerCreated;
  NetworkClientState stateBeforeJoin_ = NetworkClientState::ConnectedToMasterServer;
  DisconnectCause lastCause_ = DisconnectCause::None;
  DisconnectCause serverCause_ = DisconnectCause::None;
  bool connectSent_ = false;
  bool disconnectPending_ = false;
  bool queueRunning_ = true;
  bool loadingLevel_ = false;

  std::unique_ptr<ClientLink> link_;
  std::string linkAddress_, linkRegion_;                   // where link_ goes (a rejoin reconnects there)
  std::vector<std::unique_ptr<ClientLink>> closingLinks_;  // left for a room's server, saying goodbye
  std::optional<ev::RoomRedirect> redirect_;               // to follow once the message is handled
  std::optional<op::JoinRoom> redirectJoin_;               // sent once the room's server says hello
  int redirects_ = 0;                                      // for the join under way
  std::unique_ptr<Offline> offline_;
  std::unique_ptr<udp::NameServerClient> nameServer_;  // while ConnectingToNameServer

  std::vector<RoomInfo> roomList_;
  std::unique_ptr<Room> room_;
  ActorNumber localActor_ = 0;
  std::vector<std::unique_ptr<Player>> players_;  // of the current (or last) room, departed ones too
  std::unique_ptr<Player> standIn_;               // the local player outside a room
  std::vector<PendingProps> pendingProps_;

  // Rejoining: the token of the current room's place, the reliable room messages taken in and
  // acknowledged, and the reliable room operations sent (the last of them kept).
  std::string rejoinToken_;
  int64_t roomReceived_ = 0, roomAcked_ = 0;
  double lastAck_ = -1e9;
  int64_t opsSent_ = 0;
  std::deque<std::vector<uint8_t>> keptOps_;
  std::size_t keptOpsBytes_ = 0;
  std::unique_ptr<Rejoin> rejoin_;

  std::map<int, NetworkView*> views_;
  int lastViewSerial_ = 0;
  std::map<int, IntArray> destroyedSceneObjects_;  // of this room: first view id -> the object's view ids

  double lastPingSent_ = -1e9;
  int pingMs_ = 0;
  double serverOffset_ = 0;
  bool haveServerTime_ = false;

  int deferDepth_ = 0;
  std::vector<std::function<void()>> deferred_;
  Targets<IConnectionCallbacks> connection_;
  Targets<ILobbyCallbacks> lobby_;
  Targets<IMatchmakingCallbacks> matchmaking_;
  Targets<IInRoomCallbacks> inRoom_;
  Targets<IOnEventCallback> onEvent_;

  Stats stats_;
};

}  // namespace net
