#pragma once
// Why a UDP connection to the room service ended, as the client sees it.
//
// The transport uses the room service's own numbering (net::DisconnectCause, net/Protocol.h):
// values 1-7 are the room core's causes, 32-37 the transport's (ServerTimeout,
// ExceptionOnConnect, InvalidGameVersion, TooManyConnections, SendBacklog, UnknownRegion). The
// server sends them in a Disconnect event or as the ENet disconnect code, so both ends and the
// room client read the same values. `LinkCause` is only another name for that enum.

#include <cstdint>

#include "net/Protocol.h"

namespace net::udp {

using LinkCause = DisconnectCause;

inline const char* LinkCauseName(LinkCause cause) { return DisconnectCauseName(cause); }
inline constexpr DisconnectCause ToDisconnectCause(LinkCause c) { return c; }
inline constexpr LinkCause ToLinkCause(DisconnectCause c) { return c; }

}  // namespace net::udp
