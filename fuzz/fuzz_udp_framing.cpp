// Fuzzes the UDP transport's framing of several messages in one packet.
//
// A packet either splits into frames that cover it exactly, each message non-empty and within
// the limit, and framing those messages again gives the same bytes; or it splits into nothing
// at all, with a reason. Both entry points agree.
//
//   build/fuzz/fuzz/fuzz_udp_framing fuzz/corpus/udp_framing -max_total_time=60

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "net/udp/Framing.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> packet(data, size);
  // The first byte picks the message limit, so that "too long" is reached too.
  const std::size_t limit = size > 0 ? 1 + (std::size_t{data[0]} << 4) : 1;
  net::udp::SplitResult r = net::udp::SplitFrames(packet, limit);
  std::vector<std::span<const uint8_t>> again;
  std::string error;
  const bool ok = net::udp::SplitFrames(packet, limit, again, error);
  Check(ok == r.ok() && again.size() == r.messages.size());
  if (!r.ok()) {
    Check(r.messages.empty() && !r.error.empty() && again.empty() && !error.empty());
    return 0;
  }
  std::vector<uint8_t> reframed;
  for (std::span<const uint8_t> m : r.messages) {
    Check(!m.empty() && m.size() <= limit);
    Check(m.data() >= data && m.data() + m.size() <= data + size);
    net::udp::AppendFrame(reframed, m);
  }
  Check(reframed.size() == size && std::equal(reframed.begin(), reframed.end(), data));
  return 0;
}
