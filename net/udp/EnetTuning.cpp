#include "net/udp/EnetTuning.h"

#include <algorithm>
#include <initializer_list>

namespace net::udp {

void CapRetransmissions(ENetPeer& peer, uint32_t capMs) {
  if (capMs == 0 || peer.state == ENET_PEER_STATE_DISCONNECTED) return;
  // While the connection opens, ENet's round trip is its guess (500 ms), not a measurement.
  const bool opening = peer.state == ENET_PEER_STATE_CONNECTING || peer.state == ENET_PEER_STATE_ACKNOWLEDGING_CONNECT;
  const enet_uint32 most =
      opening ? capMs : std::max<enet_uint32>(capMs, peer.roundTripTime + 4 * peer.roundTripTimeVariance);
  for (ENetList* list : {&peer.sentReliableCommands, &peer.outgoingCommands})
    for (ENetListIterator it = enet_list_begin(list); it != enet_list_end(list); it = enet_list_next(it)) {
      auto* c = reinterpret_cast<ENetOutgoingCommand*>(it);
      if (c->roundTripTimeout > most) c->roundTripTimeout = most;
    }
  if (!enet_list_empty(&peer.sentReliableCommands)) {
    auto* first = static_cast<ENetOutgoingCommand*>(enet_list_front(&peer.sentReliableCommands));
    const enet_uint32 due = first->sentTime + first->roundTripTimeout;
    // ENet's clock is milliseconds that wrap around: `due` is earlier when the difference is
    // "negative".
    if (static_cast<int32_t>(due - peer.nextTimeout) < 0) peer.nextTimeout = due;
  }
}

void FloorFirstWait(ENetPeer& peer, uint32_t floorMs) {
  if (floorMs == 0) return;
  const enet_uint32 wait = std::max<enet_uint32>(floorMs, peer.roundTripTime + 4 * peer.roundTripTimeVariance);
  // Commands not sent yet have no wait (ENet sets it at their first send when it is 0). The
  // new ones are at the end of the queue.
  for (ENetListIterator it = enet_list_previous(enet_list_end(&peer.outgoingCommands));
       it != enet_list_end(&peer.outgoingCommands); it = enet_list_previous(it)) {
    auto* c = reinterpret_cast<ENetOutgoingCommand*>(it);
    if (c->sendAttempts != 0 || c->roundTripTimeout != 0) break;
    if (!(c->command.header.command & ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE)) continue;
    c->roundTripTimeout = wait;
    c->roundTripTimeoutLimit = peer.timeoutLimit * wait;
  }
}

}  // namespace net::udp
