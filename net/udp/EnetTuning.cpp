#include "net/udp/EnetTuning.h"

#include <algorithm>
#include <initializer_list>

namespace net::udp {

void CapRetransmissions(ENetPeer& peer, uint32_t capMs) {
  if (capMs == 0 || peer.state == ENET_PEER_STATE_DISCONNECTED) return;
  const enet_uint32 most = std::max<enet_uint32>(capMs, peer.roundTripTime + 4 * peer.roundTripTimeVariance);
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

}  // namespace net::udp
