// Fuzzes the server core with arbitrary traffic from a few peers.
//
// The input is cut into messages: each starts with a control byte (peer in the low two bits;
// the next bits say: send the message, connect, disconnect or let time pass) and a length byte.
// Messages are often valid operations (the fuzzer finds them from the corpus), so rooms, events,
// caches and lobby updates all get exercised. Nothing may crash, and every message the server
// sends must decode as an event.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "net/Protocol.h"
#include "net/ServerCore.h"

namespace {

struct CheckingSink : net::ServerSink {
  void Send(net::PeerId, std::span<const uint8_t> bytes, bool) override {
    if (!net::DecodeEvent(bytes).ok()) std::abort();
  }
  void Close(net::PeerId, net::DisconnectCause, std::string_view) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckingSink sink;
  net::ServerConfig config;
  config.limits.maxMessageBytes = 4096;
  net::ServerCore server(sink, config);
  double now = 0;
  std::size_t i = 0;
  bool connected[4] = {false, false, false, false};
  while (i + 2 <= size) {
    const uint8_t control = data[i];
    const std::size_t len = data[i + 1];
    i += 2;
    const net::PeerId peer = 1 + (control & 3);
    switch ((control >> 2) & 3) {
      case 0:
      case 1: {
        const std::size_t n = len < size - i ? len : size - i;
        if (!connected[peer - 1]) {
          server.OnConnect(peer, "fuzz");
          connected[peer - 1] = true;
        }
        server.OnMessage(peer, std::span<const uint8_t>(data + i, n), (control & 0x10) == 0);
        i += n;
        break;
      }
      case 2:
        server.OnDisconnect(peer);
        connected[peer - 1] = false;
        break;
      case 3:
        now += len * 0.05;
        server.Tick(now);
        break;
    }
  }
  server.Tick(now + 1000);
  return 0;
}
