#pragma once
// Plain types of the room client: connection states, settings, lobby rows and regions.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "net/Protocol.h"
#include "net/Value.h"

namespace net {

/// Where the client stands with the room service. Transitional states (Connecting..., Joining,
/// Leaving, Disconnecting) end when the server answers, during a later frame's dispatch.
enum class NetworkClientState : uint8_t {
  PeerCreated,               ///< never connected (or offline mode switched off)
  ConnectingToNameServer,    ///< asking the name server for the regions and pinging them
  ConnectingToMasterServer,  ///< link opening, or the connect operation sent
  ConnectedToMasterServer,   ///< connected, neither in the lobby nor in a room
  JoiningLobby,
  JoinedLobby,
  Joining,        ///< create / join / join-random sent
  Joined,         ///< in a room
  Leaving,        ///< leave-room sent
  Reconnecting,   ///< the connection was lost in a room; taking the place back
  Disconnecting,  ///< disconnect asked for; reported at the next dispatch
  Disconnected,
};
const char* NetworkClientStateName(NetworkClientState state);

/// How long a client whose connection was lost tries to take its place back, and so how long
/// rooms for online play keep a dropped player's place (RoomOptions::playerTtlMs).
inline constexpr int32_t kRejoinWindowMs = 30'000;

/// How to reach the room service.
///
///   server "inproc:NAME", useNameServer true:   the in-process server's region list (every
///                                                 region code is served by it)
///   server "udp://HOST:PORT", useNameServer true:  HOST:PORT is a name server: it lists the
///                                                 regions, the client pings them (or takes
///                                                 fixedRegion) and connects to the chosen one
///   server "udp://HOST:PORT", useNameServer false: HOST:PORT is a room server, reached directly
struct AppSettings {
  std::string appIdRealtime;  ///< the real-time application id ("" when not configured)
  std::string appVersion;     ///< the game version; clients only meet clients of the same version
  std::string server;         ///< "inproc:NAME" (an in-process server) or a transport's address
  std::string fixedRegion;    ///< region to connect to; empty: the best region
  bool useNameServer = true;  ///< regions come from the server's region list (or name server)
  /// How long a client whose connection was lost in a room that keeps places (a player time to
  /// live) tries to take its place back; 0: it leaves the room at once.
  double rejoinSeconds = kRejoinWindowMs / 1000.0;
};

/// The identity the client presents when it connects.
struct AuthenticationValues {
  std::string userId;  ///< empty: the server assigns one
};

/// One row of the lobby's room list.
struct RoomInfo {
  std::string name;
  int playerCount = 0;
  int maxPlayers = 0;
  bool isOpen = true;
  bool isVisible = true;
  Hashtable customProperties;    ///< only the lobby-listed properties; a password shows as "*"
  bool removedFromList = false;  ///< in a room list update: this room is gone from the lobby
};

/// A region and its measured round trip.
struct RegionInfo {
  std::string code;
  int pingMs = 0;  ///< -1: not measured (the region did not answer, or was asked for by code)
};

/// A received game event (RaiseEvent).
struct EventData {
  uint8_t code = 0;
  Value data;
  ActorNumber sender = 0;
};

/// Options of Network::RaiseEvent.
struct RaiseEventOptions {
  ReceiverGroup receivers = ReceiverGroup::Others;
  std::vector<ActorNumber> targetActors;  ///< for ReceiverGroup::Targets
  EventCaching caching = EventCaching::DoNotCache;
  int32_t cacheKey = 0;
};

/// Event codes from this value up are used by network views; game events use lower codes.
inline constexpr uint8_t kFirstReservedEventCode = 200;

/// The standard region codes, in the order the region list reports them.
const std::vector<std::string>& StandardRegionCodes();

}  // namespace net
