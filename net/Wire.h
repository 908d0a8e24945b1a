#pragma once
// Wire format of Values: MessagePack, with extension types for the types MessagePack lacks.
//
// Every Value is one MessagePack object:
//
//   Value type        MessagePack form
//   ----------        ----------------
//   null              nil
//   bool              true / false
//   int (int32)       integer (smallest form); a decoded integer outside int32 is an error
//   float             float 32 (always, whole values included)
//   double            float 64 (always)
//   string            str (bytes as given; UTF-8 by convention)
//   byte array        bin
//   mixed array       array of Values
//   map               map; keys are str, integer (int32) or bool; duplicate keys are an error
//   byte              ext  1, 1 byte
//   long              ext  2, 8 bytes, big-endian two's complement
//   Vector3           ext  3, 12 bytes: x, y, z as big-endian IEEE float 32
//   Quaternion        ext  4, 16 bytes: x, y, z, w as big-endian float 32
//   player reference  ext  5, 4 bytes: the actor number, big-endian int32
//   bool[]            ext 16, n bytes, each 0 or 1
//   int[]             ext 17, 4n bytes (big-endian int32 each)
//   long[]            ext 18, 8n bytes
//   float[]           ext 19, 4n bytes (big-endian float 32 each)
//   double[]          ext 20, 8n bytes (big-endian float 64 each)
//   Vector3[]         ext 21, 12n bytes
//   Quaternion[]      ext 22, 16n bytes
//   string[]          array whose first element is the marker ext 23 with an empty payload,
//                     followed by n str elements (so a string[] of n items is an array of n + 1)
//
// The marker ext 23 is valid only as the first element of an array; any other ext type, a
// payload of the wrong size, or a bool byte other than 0/1 is an error.
//
// Decoding untrusted bytes never throws and never crashes: it returns a DecodeResult whose
// `error` says what was wrong. Allocation is bounded: the input size, nesting depth, string and
// binary lengths, elements per container and elements per message are capped by WireLimits, and
// every declared element count is checked against the input size before anything is reserved
// (each element takes at least one byte, each map entry two).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "net/Value.h"

namespace net {

/// Caps applied while decoding. The defaults suit the game's messages; the server configures
/// its own.
struct WireLimits {
  std::size_t maxTotalBytes = 64 * 1024;  ///< whole encoded message
  uint32_t maxDepth = 16;                 ///< nested arrays / maps (the root container is depth 1)
  uint32_t maxStringBytes = 16 * 1024;    ///< one str
  uint32_t maxBinaryBytes = 32 * 1024;    ///< one bin or typed-array payload
  uint32_t maxContainerElements = 4096;   ///< items of one array, map or typed array
  uint32_t maxTotalElements = 65536;      ///< items of all containers of the message
};

enum class WireError : uint8_t {
  None = 0,
  Empty,            ///< no bytes
  TooLarge,         ///< input larger than maxTotalBytes
  Truncated,        ///< input ends inside an object, or declares more elements than it can hold
  TrailingBytes,    ///< bytes left after the object
  Malformed,        ///< not MessagePack (reserved byte 0xc1)
  TooDeep,          ///< nesting beyond maxDepth
  TooManyElements,  ///< a container or the whole message over its element cap
  StringTooLong,
  BinaryTooLong,
  IntOutOfRange,  ///< a MessagePack integer outside int32
  BadKey,         ///< a map key that is not str, int32 or bool, or a duplicate key
  BadExtension,   ///< an unknown ext type, wrong payload size or misplaced marker
};

const char* WireErrorName(WireError error);

struct DecodeResult {
  Value value;  ///< the decoded Value when ok()
  WireError error = WireError::None;
  std::string message;  ///< human-readable detail when !ok()
  bool ok() const { return error == WireError::None; }
};

/// Appends the encoding of `value` to `out`.
void EncodeValue(const Value& value, std::vector<uint8_t>& out);
/// The encoding of `value`.
std::vector<uint8_t> EncodeValue(const Value& value);
/// Number of bytes EncodeValue would produce (computed without allocating).
std::size_t EncodedSize(const Value& value);

/// Decodes exactly one Value filling all of `bytes`.
DecodeResult DecodeValue(std::span<const uint8_t> bytes, const WireLimits& limits = {});

}  // namespace net
