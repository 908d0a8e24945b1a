#pragma once
// Callback interfaces of the room client. Every method has an empty default; a receiver
// overrides the ones it reacts to and registers with Network::AddCallbackTarget (a
// NetworkBehaviour registers itself while enabled).
//
// Callbacks run on the main thread during the world's frame, when the client dispatches its
// incoming traffic (before Update), never in the middle of a game operation. Player pointers
// are never null.

#include <string>
#include <vector>

#include "net/Protocol.h"
#include "net/client/ClientTypes.h"

namespace net {

class Player;

class IConnectionCallbacks {
 public:
  virtual ~IConnectionCallbacks() = default;
  /// The transport connection to the server is up (not reported in offline mode).
  virtual void OnConnected() {}
  /// Connected to the master server: lobby and matchmaking are available. Offline mode reports
  /// it too, without a region.
  virtual void OnConnectedToMaster() {}
  virtual void OnDisconnected(DisconnectCause /*cause*/) {}
  /// The connection was lost while in a room that keeps places: the room, its players and
  /// objects stay as they are while the client tries to take its place back (OnRejoinedRoom, or
  /// OnLeftRoom and OnDisconnected when it cannot).
  virtual void OnReconnecting() {}
  virtual void OnRegionListReceived(const std::vector<RegionInfo>& /*regions*/) {}
};

class ILobbyCallbacks {
 public:
  virtual ~ILobbyCallbacks() = default;
  virtual void OnJoinedLobby() {}
  virtual void OnLeftLobby() {}
  /// The rooms that changed since the last update (removed ones flagged `removedFromList`);
  /// the whole list is Network::RoomList().
  virtual void OnRoomListUpdate(const std::vector<RoomInfo>& /*changed*/) {}
};

class IMatchmakingCallbacks {
 public:
  virtual ~IMatchmakingCallbacks() = default;
  virtual void OnCreatedRoom() {}
  virtual void OnCreateRoomFailed(ErrorCode /*code*/, const std::string& /*message*/) {}
  virtual void OnJoinedRoom() {}
  virtual void OnJoinRoomFailed(ErrorCode /*code*/, const std::string& /*message*/) {}
  virtual void OnJoinRandomFailed(ErrorCode /*code*/, const std::string& /*message*/) {}
  /// The place in the room is this client's again after a lost connection; what it missed
  /// follows as ordinary room traffic.
  virtual void OnRejoinedRoom() {}
  /// The local client left the room: asked for, or the connection was lost while in it.
  virtual void OnLeftRoom() {}
};

class IInRoomCallbacks {
 public:
  virtual ~IInRoomCallbacks() = default;
  virtual void OnPlayerEnteredRoom(Player* /*player*/) {}
  /// The player still carries its last nick name and properties.
  virtual void OnPlayerLeftRoom(Player* /*player*/) {}
  virtual void OnRoomPropertiesUpdate(const Hashtable& /*changed*/) {}
  virtual void OnPlayerPropertiesUpdate(Player* /*player*/, const Hashtable& /*changed*/) {}
  virtual void OnMasterClientSwitched(Player* /*newMaster*/) {}
  /// A player lost its connection (Player::IsInactive) or took its place back.
  virtual void OnPlayerActivityChanged(Player* /*player*/) {}
};

class IOnEventCallback {
 public:
  virtual ~IOnEventCallback() = default;
  /// A game event raised with Network::RaiseEvent (codes below kFirstReservedEventCode).
  virtual void OnEvent(const EventData& /*event*/) {}
};

}  // namespace net
