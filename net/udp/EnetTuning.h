#pragma once
// What the transport changes in ENet's own peer state (its structures are public), for both
// ends of a connection. Included only by the transport's sources.

#include <enet/enet.h>

#include <cstdint>

namespace net::udp {

/// Caps the wait before the next try of each reliable packet of `peer` at `capMs` (never below
/// its round trip plus four deviations, once the round trip is measured) instead of ENet's doubling, which on a lossy
/// network makes unlucky packets wait seconds and gives a peer up after a few unlucky tries in a row. With the cap, and
/// the peer's time-outs set to one value, a peer is given up only when nothing at all came back for that time. Call at
/// least once per cap interval.
void CapRetransmissions(ENetPeer& peer, uint32_t capMs);

/// Makes the first try of each reliable packet of `peer` that ENet has not sent yet wait at
/// least `floorMs` for its acknowledgement (ENet's own wait, its round trip plus four
/// deviations, stays when longer). Only the wait changes, not ENet's round-trip estimate. Call
/// right after handing ENet a packet.
void FloorFirstWait(ENetPeer& peer, uint32_t floorMs);

}  // namespace net::udp
