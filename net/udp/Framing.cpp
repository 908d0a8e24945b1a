/*
 * Writes messages as length-prefixed frames and parses a packet back into them. AppendFrame relies
 * on FrameSize to grow the buffer once, then fills it in place. The SplitFrames that returns a
 * SplitResult wraps the one that fills the caller's buffers. The views point into the packet, so
 * its bytes must outlive them.
 */
#include "net/udp/Framing.h"

#include <fmt/format.h>

#include <cstring>

namespace net::udp {

std::size_t FrameSize(std::size_t size) {
  std::size_t n = 1;
  for (std::size_t v = size; v >= 0x80; v >>= 7) ++n;
  return n + size;
}

void AppendFrame(std::vector<uint8_t>& out, std::span<const uint8_t> message) {
  const std::size_t at = out.size();
  out.resize(at + FrameSize(message.size()));
  uint8_t* p = out.data() + at;
  uint64_t v = message.size();
  // Seven bits go out per byte, lowest first: 300 becomes 0xAC 0x02, matching the two bytes
  // FrameSize counts.
  while (v >= 0x80) {
    *p++ = static_cast<uint8_t>(v | 0x80);
    v >>= 7;
  }
  *p++ = static_cast<uint8_t>(v);
  // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!message.empty()) std::memcpy(p, message.data(), message.size());
}

bool SplitFrames(std::span<const uint8_t> packet, std::size_t maxMessage,
                 std::vector<std::span<const uint8_t>>& messages, std::string& error) {
  messages.clear();
  auto fail = [&](std::string why) {
    messages.clear();
    error = std::move(why);
    return false;
  };
  if (packet.empty()) return fail("empty packet");
  std::size_t pos = 0;
  while (pos < packet.size()) {
    uint64_t len = 0;
    int shift = 0;
    bool done = false;
    const std::size_t start = pos;
    // Five bytes carry 35 bits, so a length above 32 bits can still come out and is refused below.
    for (int i = 0; i < 5 && pos < packet.size(); ++i) {
      const uint8_t b = packet[pos++];
      len |= static_cast<uint64_t>(b & 0x7f) << shift;
      shift += 7;
      if (!(b & 0x80)) {
        // The shortest form only (a last byte of 0 after others is a longer spelling of the
        // same length): every packet then has one reading.
        done = b != 0 || i == 0;
        break;
      }
    }
    if (!done) return fail(fmt::format("bad frame length at byte {}", start));
    if (len == 0 || len > 0xffffffffu) return fail(fmt::format("frame of length {} at byte {}", len, pos));
    if (len > maxMessage) return fail(fmt::format("message of {} bytes (limit {})", len, maxMessage));
    // Comparing with the bytes left avoids a sum that could overflow.
    if (len > packet.size() - pos)
      return fail(fmt::format("frame of {} bytes runs past the packet end ({} left)", len, packet.size() - pos));
    messages.push_back(packet.subspan(pos, static_cast<std::size_t>(len)));
    pos += static_cast<std::size_t>(len);
  }
  error.clear();
  return true;
}

SplitResult SplitFrames(std::span<const uint8_t> packet, std::size_t maxMessage) {
  SplitResult r;
  if (!SplitFrames(packet, maxMessage, r.messages, r.error) && r.error.empty()) r.error = "invalid packet";
  return r;
}

}  // namespace net::udp
