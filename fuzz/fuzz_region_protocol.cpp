// Fuzzes the region protocol: the name server's request and answer, pings and pongs, the
// server-timeout notice and the "HOST:PORT" addresses the answers carry.
//
// Whatever reads as a request or an answer encodes back to what reads the same; an invalid one
// says why; a ping's answer is never larger than the ping and reads as its pong.
//
//   build/fuzz/fuzz/fuzz_region_protocol fuzz/corpus/region_protocol -max_total_time=60

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "net/udp/RegionProtocol.h"

namespace {

using namespace net::udp;

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);

  const RegionMessage m = ReadRegionMessage(bytes);
  switch (m.kind) {
    case RegionMessage::Kind::Request: {
      const RegionMessage again = ReadRegionMessage(EncodeRegionRequest(m.appId, m.gameVersion));
      Check(again.kind == RegionMessage::Kind::Request && again.appId == m.appId && again.gameVersion == m.gameVersion);
      break;
    }
    case RegionMessage::Kind::Answer: {
      const RegionMessage again = ReadRegionMessage(EncodeRegionAnswer(m.regions));
      Check(again.kind == RegionMessage::Kind::Answer && again.regions == m.regions);
      break;
    }
    case RegionMessage::Kind::Invalid: Check(!m.error.empty()); break;
    case RegionMessage::Kind::Other: break;
  }

  std::array<uint8_t, kPingBytes> pong{};
  if (AnswerPing(bytes, pong)) {
    Check(pong.size() <= size);
    uint64_t nonce = 0;
    double sentAt = 0;
    Check(ReadPong(pong, nonce, sentAt));
  }
  uint64_t nonce = 0;
  double sentAt = 0;
  if (ReadPong(bytes, nonce, sentAt)) Check(size == kPingBytes);
  uint32_t connectId = 0;
  if (ReadGoneNotice(bytes, connectId)) {
    const auto notice = MakeGoneNotice(connectId);
    Check(std::equal(notice.begin(), notice.end(), data) && notice.size() == size);
  }

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string host;
  uint16_t port = 0;
  if (ParseHostPort(text, host, port)) {
    Check(!host.empty());
    std::string host2;
    uint16_t port2 = 0;
    const bool v6 = host.find(':') != std::string::npos;
    Check(ParseHostPort((v6 ? "[" + host + "]" : host) + ":" + std::to_string(port), host2, port2));
    Check(host2 == host && port2 == port);
  }
  return 0;
}
