#pragma once
// Why a UDP connection to the room service ended, as the client sees it.
//
// The first values are the room service's own DisconnectCause (the server tells them in a
// Disconnect event); the others belong to the transport. The server sends the transport causes
// too, in a Disconnect event or as the ENet disconnect code, so both ends use one numbering.

#include <cstdint>

#include "net/Protocol.h"

namespace net::udp {

enum class LinkCause : int32_t {
  None = 0,
  ClientRequest = 1,       ///< this client asked for it
  InvalidData = 2,         ///< kicked: the client sent data that does not decode or breaks a limit
  ProtocolMismatch = 3,    ///< kicked: another protocol version
  InvalidAppId = 4,        ///< the server does not serve this application id
  ServerFull = 5,
  ServerShutdown = 6,
  ClientTimeout = 7,       ///< this client stopped hearing from the server (DisconnectCause::Timeout)
  ServerTimeout = 32,      ///< the server stopped hearing from this client and dropped it
  ExceptionOnConnect = 33, ///< the connection could not be made (bad address, nobody answering)
  InvalidGameVersion = 34, ///< the server does not accept this game version
  TooManyConnections = 35, ///< too many connections from this client's address
  SendBacklog = 36,        ///< the client fell too far behind in taking what the server sent
  UnknownRegion = 37,      ///< a region code the name server does not list
};

const char* LinkCauseName(LinkCause cause);
inline DisconnectCause ToDisconnectCause(LinkCause c) { return static_cast<DisconnectCause>(static_cast<int32_t>(c)); }
inline LinkCause ToLinkCause(DisconnectCause c) { return static_cast<LinkCause>(static_cast<int32_t>(c)); }

}  // namespace net::udp
