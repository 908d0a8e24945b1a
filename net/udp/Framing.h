#pragma once
// Framing of several room-service messages in one transport packet.
//
// A packet is a run of frames, each a message's length as an unsigned LEB128 varint (1 to 5
// bytes, at most 2^32 - 1, in its shortest form) followed by that many bytes. An empty packet,
// a frame of length 0, a varint longer than 5 bytes or longer than it needs to be, or a length
// that runs past the end of the packet make the whole packet invalid: SplitFrames then hands out nothing at all, so
// that nothing of a packet that does not decode reaches the room.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace net::udp {

/// Bytes AppendFrame adds for a message of `size` bytes.
std::size_t FrameSize(std::size_t size);
/// Appends one frame holding `message` to `out`.
void AppendFrame(std::vector<uint8_t>& out, std::span<const uint8_t> message);

/// The messages of one packet, as views into it.
struct SplitResult {
  std::vector<std::span<const uint8_t>> messages;
  std::string error;  ///< empty when the packet is valid
  bool ok() const { return error.empty(); }
};
/// Splits `packet` into its frames. No message is returned unless the whole packet is valid,
/// and no message is longer than `maxMessage`.
SplitResult SplitFrames(std::span<const uint8_t> packet, std::size_t maxMessage);
/// The same into buffers the caller keeps from packet to packet (no allocation once they have
/// grown): true with `messages` filled, or false with `messages` empty and `error` set.
bool SplitFrames(std::span<const uint8_t> packet, std::size_t maxMessage,
                 std::vector<std::span<const uint8_t>>& messages, std::string& error);

}  // namespace net::udp
