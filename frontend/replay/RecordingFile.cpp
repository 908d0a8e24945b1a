// The recording file: encoding the header and the records, and reading a file back with every
// length, count and depth bounded before anything is allocated for it (docs/replay.md, "The
// file").

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <system_error>

#include "frontend/replay/Recording.h"
#include "frontend/replay/RecordingCodec.h"

// MessagePack's core only: no Boost, the same API as the room service's wire format.
#ifndef MSGPACK_NO_BOOST
#define MSGPACK_NO_BOOST
#endif
#ifndef MSGPACK_DEFAULT_API_VERSION
// This has to be set before msgpack.hpp is included, because the header picks its API namespace
// from it. The guard lets a value given by the build win.
#define MSGPACK_DEFAULT_API_VERSION 3
#endif
#include <zstd.h>
#include <msgpack.hpp>

namespace frontend::replay {

namespace {

// Exactly eight characters with no terminating zero, so sizeof kMagic is the 8 bytes that the file
// holds.
constexpr char kMagic[8] = {'H', 'U', 'N', 'T', 'R', 'E', 'C', '\n'};
// Offsets 0 to 7 hold the magic, 8 to 11 the version and 12 to 15 the header's length.
// EncodeHeader and ReadRecording both use these offsets as literal numbers, so a change here has
// to be made there too.
constexpr std::size_t kPreambleBytes = 16;  // magic, version, header length
// How deep a record's MessagePack nests: the record, its argument list, then two levels (the
// value and its payload) for each of the at most kMaxValueDepth nested values.
constexpr int kMaxRecordDepth = 2 + 2 * kMaxValueDepth;
// The header is a map of lists of lists; later versions may add keys holding a little more.
constexpr int kMaxHeaderDepth = 8;
// The most that ReadRecordingFile loads, counted in bytes on disk. ReadLimits bounds something
// else: what those bytes become once decompressed and decoded.
constexpr std::size_t kFileReadCap = std::size_t{1} << 30;

// The first entry of each record's array, so the numbers are part of the file format: renumbering
// one would make existing files decode as something else. A new type also has to move kLastType,
// since ReadRecords refuses any number above it.
enum RecordType : std::uint8_t {
  kFrame = 1,
  kInput = 2,
  kLink = 3,
  kCheck = 4,
  kEnd = 5,
  kRemote = 6,
  kLastType = kRemote
};

// ---- encoding ----------------------------------------------------------------------------------

struct ByteSink {
  // Not owned. The vector has to outlive the packer, and whoever made the sink can go on using the
  // vector afterwards, as EncodeHeader does to fill in its length.
  std::vector<std::uint8_t>* out;
  void write(const char* data, std::size_t n) {
    out->insert(out->end(), reinterpret_cast<const std::uint8_t*>(data),
                reinterpret_cast<const std::uint8_t*>(data) + n);
  }
};
using Packer = msgpack::packer<ByteSink>;

// A string is two calls to the packer, its length and then its bytes. Keeping them together here
// ensures that the announced length matches the body that follows.
void PackStr(Packer& pk, std::string_view s) {
  pk.pack_str(static_cast<std::uint32_t>(s.size()));
  pk.pack_str_body(s.data(), static_cast<std::uint32_t>(s.size()));
}

// Writes [type, payload], with the payload's shape chosen by the type: Int 7 becomes [2, 7] and a
// Vector2 becomes [6, [x, y]]. DecodeValue is the mirror image, so a change to either needs the
// same change in the other. Lists recurse without a depth check; ValueFits tells beforehand
// whether a reader takes the value back.
void PackValue(Packer& pk, const Value& v) {
  using T = Value::Type;
  const auto type = static_cast<std::uint8_t>(v.type);
  // A type past Last has no known payload, so only its number is written. The array stays well
  // formed, but DecodeValue refuses the number.
  if (v.type == T::Null || v.type > T::Last) {
    pk.pack_array(1);
    pk.pack_uint8(type);
    return;
  }
  pk.pack_array(2);
  pk.pack_uint8(type);
  // Writes the first n components of the shared four-float array as their own list. DecodeValue
  // expects exactly n entries, so the count has to agree with the type.
  auto floats = [&](int n) {
    pk.pack_array(static_cast<std::uint32_t>(n));
    for (int k = 0; k < n; ++k) pk.pack_float(v.v[static_cast<std::size_t>(k)]);
  };
  switch (v.type) {
    case T::Bool: pk.pack(v.b); break;
    case T::Int:
    case T::Player: pk.pack_int64(v.i); break;
    case T::Float: pk.pack_double(v.f); break;
    case T::String: PackStr(pk, v.s); break;
    case T::Enum:
      pk.pack_array(2);
      PackStr(pk, v.enumType);
      PackStr(pk, v.s);
      break;
    case T::Vector2: floats(2); break;
    case T::Vector3: floats(3); break;
    case T::Quaternion:
    case T::Color: floats(4); break;
    case T::Ref:
      pk.pack_array(3);
      pk.pack_uint64(v.ref.object);
      PackStr(pk, v.ref.component);
      pk.pack_int(v.ref.index);
      break;
    case T::List:
      pk.pack_array(static_cast<std::uint32_t>(v.list.size()));
      for (const Value& e : v.list) PackValue(pk, e);
      break;
    case T::Null: break;
  }
}

// A link record's fields after [type, frame, call], in file order. Trailing fields that hold
// their defaults are left out; the reader gives missing fields their defaults.
int LinkFieldCount(const LinkRecord& r) {
  // Tested from the last field to the first, so the result reaches up to the last field that
  // differs from its default. A State call on link 2 that answered state 3 gives 4: link, ok,
  // reliable and state are written, though ok and reliable hold their defaults, because fields are
  // told apart by position alone.
  if (!r.regions.empty()) return 10;
  if (!r.bytes.empty()) return 9;
  if (!r.error.empty()) return 8;
  if (!r.region.empty()) return 7;
  if (!r.address.empty()) return 6;
  if (r.hash != 0) return 5;
  if (r.state != 0) return 4;
  // The default here is true, as in LinkRecord, so it is false that has to be written. Changing a
  // default in LinkRecord without changing this test would alter what a left-out field means.
  if (!r.reliable) return 3;
  if (r.ok) return 2;
  if (r.link != 0) return 1;
  return 0;
}

void PackRecord(Packer& pk, const FrameRecord& r) {
  pk.pack_array(5);
  pk.pack_uint8(kFrame);
  pk.pack_uint64(r.frame);
  pk.pack_double(r.dt);
  pk.pack_int(r.screenWidth);
  pk.pack_int(r.screenHeight);
}

void PackRecord(Packer& pk, const InputRecord& r) {
  pk.pack_array(7);
  pk.pack_uint8(kInput);
  pk.pack_uint64(r.frame);
  pk.pack_uint8(static_cast<std::uint8_t>(r.kind));
  pk.pack_uint64(r.target.object);
  PackStr(pk, r.target.component);
  pk.pack_int(r.target.index);
  pk.pack_array(static_cast<std::uint32_t>(r.args.size()));
  for (const Value& v : r.args) PackValue(pk, v);
}

void PackRecord(Packer& pk, const LinkRecord& r) {
  const int fields = LinkFieldCount(r);
  // Three fixed entries plus the counted ones, so from 3 to 13 in all, the range DecodeRecord
  // accepts. MessagePack states the count up front, so each condition below has to write exactly
  // one entry for its number.
  pk.pack_array(static_cast<std::uint32_t>(3 + fields));
  pk.pack_uint8(kLink);
  pk.pack_uint64(r.frame);
  pk.pack_uint8(static_cast<std::uint8_t>(r.call));
  if (fields >= 1) pk.pack_uint32(r.link);
  if (fields >= 2) pk.pack(r.ok);
  if (fields >= 3) pk.pack(r.reliable);
  if (fields >= 4) pk.pack_uint8(r.state);
  if (fields >= 5) pk.pack_uint32(r.hash);
  if (fields >= 6) PackStr(pk, r.address);
  if (fields >= 7) PackStr(pk, r.region);
  if (fields >= 8) PackStr(pk, r.error);
  if (fields >= 9) {
    pk.pack_bin(static_cast<std::uint32_t>(r.bytes.size()));
    pk.pack_bin_body(reinterpret_cast<const char*>(r.bytes.data()), static_cast<std::uint32_t>(r.bytes.size()));
  }
  if (fields >= 10) {
    pk.pack_array(static_cast<std::uint32_t>(r.regions.size()));
    for (const RegionEntry& e : r.regions) {
      pk.pack_array(2);
      PackStr(pk, e.code);
      pk.pack_int(e.pingMs);
    }
  }
}

// The two lists sit in one record as nested arrays, and their order matters: changed objects are
// entry 4 and removed ones entry 5, both read by position.
void PackRecord(Packer& pk, const CheckRecord& r) {
  pk.pack_array(6);
  pk.pack_uint8(kCheck);
  pk.pack_uint64(r.frame);
  pk.pack_uint64(r.total);
  pk.pack_uint64(r.profile);
  pk.pack_array(static_cast<std::uint32_t>(r.changed.size()));
  for (const ObjectHash& o : r.changed) {
    // The name only where the object first appears.
    pk.pack_array(o.name.empty() ? 2 : 3);
    pk.pack_uint64(o.object);
    pk.pack_uint32(o.hash);
    if (!o.name.empty()) PackStr(pk, o.name);
  }
  pk.pack_array(static_cast<std::uint32_t>(r.removed.size()));
  for (std::uint64_t id : r.removed) pk.pack_uint64(id);
}

void PackRecord(Packer& pk, const EndRecord& r) {
  pk.pack_array(3);
  pk.pack_uint8(kEnd);
  pk.pack_uint64(r.frames);
  PackStr(pk, r.reason);
}

void PackRecord(Packer& pk, const RemoteRecord& r) {
  pk.pack_array(8);
  pk.pack_uint8(kRemote);
  pk.pack_uint64(r.frame);
  pk.pack_uint64(r.request);
  pk.pack_int(r.status);
  PackStr(pk, r.body);
  PackStr(pk, r.error);
  PackStr(pk, r.cached);
  PackStr(pk, r.cacheError);
}

// Overwrites four bytes that must already exist, lowest byte first: 300 is stored as 2c 01 00 00.
// EncodeHeader therefore grows the buffer to the full preamble before it calls this.
void PutU32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) out[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> (8 * k));
}
// The caller makes sure that four bytes are there. Each byte is widened to unsigned before its
// shift, since a plain byte would become a signed int and shifting 0x80 or more by 24 would run
// into the sign bit.
std::uint32_t GetU32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

// ---- measuring a MessagePack value without building it --------------------------------------

enum class Extent { Whole, Short, TooLarge, TooDeep, Invalid };

// MessagePack stores its lengths highest byte first, unlike the file's own preamble: the bytes 01
// 00 give 256 here and 1 through GetU32.
std::uint64_t BigEndian(const std::uint8_t* p, int n) {
  std::uint64_t v = 0;
  for (int k = 0; k < n; ++k) v = (v << 8) | p[k];
  return v;
}

// Walks the value that starts at p[0]: `size` is its length when it is whole in p[0, n). A
// string, binary or extension longer than `maxBytes`, or a list or map of more entries, cannot
// fit (every entry takes a byte at least) and is TooLarge however many bytes follow; lists and
// maps nested deeper than `maxDepth` are TooDeep. Nothing is allocated.
Extent Measure(const std::uint8_t* p, std::size_t n, std::size_t maxBytes, int maxDepth, std::size_t& size) {
  // The walk keeps its state in a fixed array rather than recursing, so hostile nesting cannot
  // exhaust the call stack. Clamping maxDepth to 31 keeps the deepest index inside the 32 slots
  // whatever the caller passes.
  constexpr int kStack = 32;
  if (maxDepth >= kStack) maxDepth = kStack - 1;
  std::uint64_t left[kStack];  // entries still to read at each depth
  int depth = 0;
  // The value to measure counts as a single entry at depth 0. For the bytes 92 01 02 the list uses
  // up that entry and pushes 2 at depth 1, the two integers bring that to 0, and the walk drops
  // back to depth 0 with a size of 3.
  left[0] = 1;
  std::size_t pos = 0;
  for (;;) {
    while (depth > 0 && left[depth] == 0) --depth;
    // Finished levels have just been dropped, so reaching depth 0 with nothing left means that the
    // outermost value is complete. Bytes after it are not looked at; they belong to the next
    // record.
    if (depth == 0 && left[0] == 0) {
      size = pos;
      return Extent::Whole;
    }
    // Short is the one answer that more input can change, which is why ReadRecords decompresses
    // further on it. The other failures are final.
    if (pos >= n) return Extent::Short;
    const std::uint8_t b = p[pos++];
    // An entry is charged to its parent as soon as its type byte is read. When a nested container
    // later runs out, its parent needs no further bookkeeping.
    --left[depth];
    int lengthBytes = 0;     // a big-endian length or count follows the type byte
    std::uint64_t skip = 0;  // payload bytes
    std::uint64_t entries = 0;
    bool container = false, pairs = false;
    int extra = 0;  // an extension's type byte
    if (b <= 0x7f || b >= 0xe0 || b == 0xc0 || b == 0xc2 || b == 0xc3) {
      // fixint, nil, bool
    } else if (b <= 0x8f) {
      container = pairs = true;
      // The small forms carry their count in the type byte: 0x83 is a map of 3 pairs, 0x93 a list
      // of 3 entries and 0xa5 a string of 5 bytes.
      entries = b & 0x0f;
    } else if (b <= 0x9f) {
      container = true;
      entries = b & 0x0f;
    } else if (b <= 0xbf) {
      skip = b & 0x1f;
    } else {
      switch (b) {
        case 0xc4:
        case 0xd9: lengthBytes = 1; break;  // bin 8, str 8
        case 0xc5:
        case 0xda: lengthBytes = 2; break;
        case 0xc6:
        case 0xdb: lengthBytes = 4; break;
        case 0xc7:
          lengthBytes = 1;
          extra = 1;
          break;  // ext 8
        case 0xc8:
          lengthBytes = 2;
          extra = 1;
          break;
        case 0xc9:
          lengthBytes = 4;
          extra = 1;
          break;
        case 0xca: skip = 4; break;  // float 32
        case 0xcb: skip = 8; break;
        case 0xcc:
        case 0xd0: skip = 1; break;  // (u)int 8
        case 0xcd:
        case 0xd1: skip = 2; break;
        case 0xce:
        case 0xd2: skip = 4; break;
        case 0xcf:
        case 0xd3: skip = 8; break;
        // A fixext has no length field, so its type byte is counted into the skip: 1, 2, 4, 8 and
        // 16 data bytes make 2, 3, 5, 9 and 17.
        case 0xd4: skip = 2; break;  // fixext 1
        case 0xd5: skip = 3; break;
        case 0xd6: skip = 5; break;
        case 0xd7: skip = 9; break;
        case 0xd8: skip = 17; break;
        case 0xdc:
          lengthBytes = 2;
          container = true;
          break;  // array 16
        case 0xdd:
          lengthBytes = 4;
          container = true;
          break;
        case 0xde:
          lengthBytes = 2;
          container = pairs = true;
          break;  // map 16
        case 0xdf:
          lengthBytes = 4;
          container = pairs = true;
          break;
        default: return Extent::Invalid;  // 0xc1, never used
      }
    }
    if (lengthBytes > 0) {
      // pos never passes n, so the subtraction cannot wrap. Writing it as pos + lengthBytes > n
      // would give the same answer here, but for the large payload lengths below this form also
      // rules out overflow.
      if (n - pos < static_cast<std::size_t>(lengthBytes)) return Extent::Short;
      const std::uint64_t length = BigEndian(p + pos, lengthBytes);
      pos += static_cast<std::size_t>(lengthBytes);
      if (container) {
        entries = length;
      } else {
        skip = length + static_cast<std::uint64_t>(extra);
      }
    }
    if (container) {
      // Every pair is two values to walk, the key and what it maps to. The count came from at most
      // four bytes, so doubling it fits easily in 64 bits.
      if (pairs) entries *= 2;
      if (entries > maxBytes) return Extent::TooLarge;
      if (entries > 0) {
        if (depth + 1 > maxDepth) return Extent::TooDeep;
        // Only a container with entries gets a level of its own. An empty one is complete already,
        // but the branch below still holds it to the depth limit.
        left[++depth] = entries;
      } else if (depth + 1 > maxDepth) {
        return Extent::TooDeep;
      }
      continue;
    }
    // Checked before asking whether the bytes are there, so a string that claims 4 GB is refused
    // on its length alone. Reporting it as Short would make the reader decompress more and more in
    // search of its end.
    if (skip > maxBytes) return Extent::TooLarge;
    if (n - pos < skip) return Extent::Short;
    pos += static_cast<std::size_t>(skip);
  }
}

// Strings and binaries point into the buffer being read instead of being copied into the zone.
bool ReferenceEverything(msgpack::type::object_type, std::size_t, void*) { return true; }

// Builds the object of a value that Measure found whole and of `size` bytes; no entry count or
// length can exceed it.
msgpack::object_handle Unpack(const std::uint8_t* p, std::size_t size, int maxDepth) {
  // The returned object's strings and binaries point into p, so that buffer must stay in place and
  // unchanged until the handle is gone. The decoders copy everything they keep. Passing size as
  // the limit for lists, maps, strings, binaries and extensions costs nothing, since Measure
  // already showed that none can be larger.
  std::size_t off = 0;
  const msgpack::unpack_limit limit(size, size, size, size, size, static_cast<std::size_t>(maxDepth));
  return msgpack::unpack(reinterpret_cast<const char*>(p), size, off, ReferenceEverything, nullptr, limit);
}

// ---- decoding objects ---------------------------------------------------------------------------

// What is wrong with a record or the header, as the end of a sentence ("has a bad frame").
struct Bad {
  // Deliberately placed after a subject: "record 5 (frame record) " followed by "has a frame that
  // is not an unsigned integer" reads as one sentence, and so does "its header " in front of it.
  std::string what;
};

// Bad does not derive from std::exception, so the handlers for msgpack's own errors do not catch
// it. Whoever calls a decoder needs a separate catch for Bad.
[[noreturn]] void Fail(std::string what) { throw Bad{std::move(what)}; }

// Reading o.via is only valid for the member that o.type names, so every accessor here checks the
// type first. A field of the wrong type ends the decoding instead of being converted.
std::uint64_t U64(const msgpack::object& o, const char* name) {
  if (o.type != msgpack::type::POSITIVE_INTEGER) Fail(fmt::format("has a {} that is not an unsigned integer", name));
  return o.via.u64;
}
std::uint32_t U32(const msgpack::object& o, const char* name) {
  const std::uint64_t v = U64(o, name);
  if (v > std::numeric_limits<std::uint32_t>::max()) Fail(fmt::format("has a {} out of range ({})", name, v));
  return static_cast<std::uint32_t>(v);
}
std::uint8_t U8(const msgpack::object& o, const char* name) {
  const std::uint64_t v = U64(o, name);
  if (v > 255) Fail(fmt::format("has a {} out of range ({})", name, v));
  return static_cast<std::uint8_t>(v);
}
// msgpack reports a value of zero or more as POSITIVE_INTEGER even when a signed one was packed,
// so both kinds must be accepted. Only an unsigned value above the signed maximum does not fit.
std::int64_t I64(const msgpack::object& o, const char* name) {
  if (o.type == msgpack::type::NEGATIVE_INTEGER) return o.via.i64;
  if (o.type == msgpack::type::POSITIVE_INTEGER) {
    if (o.via.u64 > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      Fail(fmt::format("has a {} out of range ({})", name, o.via.u64));
    }
    return static_cast<std::int64_t>(o.via.u64);
  }
  Fail(fmt::format("has a {} that is not an integer", name));
}
int Int(const msgpack::object& o, const char* name) {
  const std::int64_t v = I64(o, name);
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
    Fail(fmt::format("has a {} out of range ({})", name, v));
  }
  return static_cast<int>(v);
}
// Whole numbers are accepted too, because another MessagePack writer may store 1.0 as the integer
// 1. msgpack widens a 32-bit float to f64, so both float types are read from the same member.
double Double(const msgpack::object& o, const char* name) {
  switch (o.type) {
    case msgpack::type::FLOAT32:
    case msgpack::type::FLOAT64: return o.via.f64;
    case msgpack::type::POSITIVE_INTEGER: return static_cast<double>(o.via.u64);
    case msgpack::type::NEGATIVE_INTEGER: return static_cast<double>(o.via.i64);
    default: Fail(fmt::format("has a {} that is not a number", name));
  }
}
bool Bool(const msgpack::object& o, const char* name) {
  if (o.type != msgpack::type::BOOLEAN) Fail(fmt::format("has a {} that is not true or false", name));
  return o.via.boolean;
}
std::string Str(const msgpack::object& o, const char* name) {
  if (o.type != msgpack::type::STR) Fail(fmt::format("has a {} that is not a string", name));
  return std::string(o.via.str.ptr, o.via.str.size);
}
// The one way to a list's entries: after it returns, indices below minSize can be read without
// another check. With no maxSize the count is bounded only by the size of the record, which
// Measure has already limited.
const msgpack::object_array& Array(const msgpack::object& o, const char* name, std::uint32_t minSize,
                                   std::uint32_t maxSize = std::numeric_limits<std::uint32_t>::max()) {
  if (o.type != msgpack::type::ARRAY) Fail(fmt::format("has a {} that is not a list", name));
  if (o.via.array.size < minSize || o.via.array.size > maxSize) {
    Fail(minSize == maxSize ? fmt::format("has a {} of {} entries instead of {}", name, o.via.array.size, minSize)
                            : fmt::format("has a {} of {} entries (from {} to {} expected)", name, o.via.array.size,
                                          minSize, maxSize));
  }
  return o.via.array;
}

Value DecodeValue(const msgpack::object& o, int depth) {
  using T = Value::Type;
  // Recursion stops here with a message that names the limit. The argument list starts at depth 1,
  // so eight nested values pass and a ninth fails.
  if (depth > kMaxValueDepth) Fail(fmt::format("nests its values more than {} deep", kMaxValueDepth));
  const auto& a = Array(o, "value", 1, 2);
  Value v;
  const std::uint64_t type = U64(a.ptr[0], "value type");
  // The range is checked while the number is still 64 bits wide. Casting first would cut 256 down
  // to 0 and turn an unknown type into Null.
  if (type > static_cast<std::uint64_t>(T::Last)) Fail(fmt::format("has an unknown value type {}", type));
  v.type = static_cast<T>(type);
  if (v.type == T::Null) {
    // A null is taken both as [0], which PackValue writes, and as [0, nil].
    if (a.size == 2 && a.ptr[1].type != msgpack::type::NIL) Fail("has a null value with a payload");
    return v;
  }
  if (a.size != 2) Fail("has a value without its payload");
  const msgpack::object& p = a.ptr[1];
  // Asks for exactly n entries, which also keeps k inside the four-element array. The entries pass
  // through double and are narrowed back to float; a value that began as a float returns
  // unchanged.
  auto floats = [&](std::uint32_t n) {
    const auto& f = Array(p, "vector or colour", n, n);
    for (std::uint32_t k = 0; k < n; ++k) v.v[k] = static_cast<float>(Double(f.ptr[k], "vector or colour entry"));
  };
  switch (v.type) {
    case T::Bool: v.b = Bool(p, "bool value"); break;
    case T::Int: v.i = I64(p, "int value"); break;
    case T::Player: v.i = I64(p, "player number"); break;
    case T::Float: v.f = Double(p, "float value"); break;
    case T::String: v.s = Str(p, "string value"); break;
    case T::Enum: {
      const auto& e = Array(p, "enum value", 2, 2);
      v.enumType = Str(e.ptr[0], "enumeration name");
      v.s = Str(e.ptr[1], "enum value name");
      break;
    }
    case T::Vector2: floats(2); break;
    case T::Vector3: floats(3); break;
    case T::Quaternion:
    case T::Color: floats(4); break;
    case T::Ref: {
      const auto& r = Array(p, "reference", 3, 3);
      v.ref.object = U64(r.ptr[0], "referenced object");
      v.ref.component = Str(r.ptr[1], "referenced component");
      v.ref.index = Int(r.ptr[2], "referenced component index");
      break;
    }
    case T::List: {
      const auto& l = Array(p, "list value", 0);
      v.list.reserve(l.size);
      for (std::uint32_t k = 0; k < l.size; ++k) v.list.push_back(DecodeValue(l.ptr[k], depth + 1));
      break;
    }
    case T::Null: break;
  }
  return v;
}

// What a record takes in memory, near enough: the record and what its strings and lists hold.
std::size_t Footprint(const Value& v) {
  // An entry's own size is counted by its own call, so it is not added again for the list that
  // holds it. A list of three integers comes to four times sizeof(Value), although the file may
  // need only some ten bytes for it.
  std::size_t n = sizeof(Value) + v.s.size() + v.enumType.size() + v.ref.component.size();
  for (const Value& e : v.list) n += Footprint(e);
  return n;
}
std::size_t Footprint(const Record& record) {
  // The variant is at least as large as its largest alternative, so a frame record of a few bytes
  // in the file still counts in full. Many tiny records therefore reach the memory limit well
  // before the limit on decompressed bytes.
  std::size_t n = sizeof(Record);
  if (const auto* in = std::get_if<InputRecord>(&record)) {
    n += in->target.component.size();
    for (const Value& v : in->args) n += Footprint(v);
  } else if (const auto* link = std::get_if<LinkRecord>(&record)) {
    n += link->address.size() + link->region.size() + link->error.size() + link->bytes.size();
    for (const RegionEntry& e : link->regions) n += sizeof e + e.code.size();
  } else if (const auto* check = std::get_if<CheckRecord>(&record)) {
    for (const ObjectHash& o : check->changed) n += sizeof o + o.name.size();
    n += check->removed.size() * sizeof(std::uint64_t);
  } else if (const auto* end = std::get_if<EndRecord>(&record)) {
    n += end->reason.size();
  }
  return n;
}

const char* RecordTypeName(std::uint64_t type) {
  switch (type) {
    case kFrame: return "frame";
    case kInput: return "input";
    case kLink: return "link";
    case kCheck: return "check";
    case kEnd: return "end";
    case kRemote: return "remote answer";
    default: return "unknown";
  }
}

Record DecodeRecord(const msgpack::object& o) {
  const msgpack::object_array& a = o.via.array;  // the caller checked: an array of a known type
  // The type is known to be from kFrame to kLastType, and the default branch stands for kEnd. A
  // new record type needs a case of its own, or it would be decoded as an end record.
  switch (o.via.array.ptr[0].via.u64) {
    case kFrame: {
      // Each case checks the entry count before it touches a.ptr[1] and beyond. The result is not
      // needed, because a already refers to the same list.
      Array(o, "field list", 5, 5);
      FrameRecord r;
      r.frame = U64(a.ptr[1], "frame");
      r.dt = Double(a.ptr[2], "frame time");
      r.screenWidth = Int(a.ptr[3], "screen width");
      r.screenHeight = Int(a.ptr[4], "screen height");
      return r;
    }
    case kInput: {
      Array(o, "field list", 7, 7);
      InputRecord r;
      r.frame = U64(a.ptr[1], "frame");
      const std::uint64_t kind = U64(a.ptr[2], "input kind");
      if (kind < 1 || kind > static_cast<std::uint64_t>(engine::InputKind::Last)) {
        Fail(fmt::format("has an unknown input kind {}", kind));
      }
      r.kind = static_cast<engine::InputKind>(kind);
      r.target.object = U64(a.ptr[3], "target object");
      r.target.component = Str(a.ptr[4], "target component");
      r.target.index = Int(a.ptr[5], "target component index");
      const auto& args = Array(a.ptr[6], "argument list", 0);
      r.args.reserve(args.size);
      for (std::uint32_t k = 0; k < args.size; ++k) r.args.push_back(DecodeValue(args.ptr[k], 1));
      return r;
    }
    case kLink: {
      // The bounds follow from the writer: three fixed entries and up to ten optional ones.
      Array(o, "field list", 3, 13);
      LinkRecord r;
      r.frame = U64(a.ptr[1], "frame");
      const std::uint64_t call = U64(a.ptr[2], "link call");
      if (call < 1 || call > static_cast<std::uint64_t>(LinkCall::Last)) {
        Fail(fmt::format("has an unknown link call {}", call));
      }
      r.call = static_cast<LinkCall>(call);
      const std::uint32_t n = a.size;
      // Each test mirrors one field of PackRecord. A missing field keeps the default from
      // LinkRecord, so a record of 7 entries is read up to its state, and one of 4 entries still
      // has reliable set to true.
      if (n > 3) r.link = U32(a.ptr[3], "link number");
      if (n > 4) r.ok = Bool(a.ptr[4], "success flag");
      if (n > 5) r.reliable = Bool(a.ptr[5], "reliable flag");
      if (n > 6) r.state = U8(a.ptr[6], "link state");
      if (n > 7) r.hash = U32(a.ptr[7], "message hash");
      if (n > 8) r.address = Str(a.ptr[8], "address");
      if (n > 9) r.region = Str(a.ptr[9], "region");
      if (n > 10) r.error = Str(a.ptr[10], "error");
      if (n > 11) {
        const msgpack::object& b = a.ptr[11];
        if (b.type != msgpack::type::BIN) Fail("has a message that is not binary");
        // Copies the message out, since the unpacked object only points into the decompression
        // buffer, which is reused for later records.
        r.bytes.assign(reinterpret_cast<const std::uint8_t*>(b.via.bin.ptr),
                       reinterpret_cast<const std::uint8_t*>(b.via.bin.ptr) + b.via.bin.size);
      }
      if (n > 12) {
        const auto& list = Array(a.ptr[12], "region list", 0);
        r.regions.reserve(list.size);
        for (std::uint32_t k = 0; k < list.size; ++k) {
          const auto& e = Array(list.ptr[k], "region entry", 2, 2);
          r.regions.push_back({Str(e.ptr[0], "region code"), Int(e.ptr[1], "region ping")});
        }
      }
      return r;
    }
    case kCheck: {
      Array(o, "field list", 6, 6);
      CheckRecord r;
      r.frame = U64(a.ptr[1], "frame");
      r.total = U64(a.ptr[2], "total hash");
      r.profile = U64(a.ptr[3], "profile hash");
      const auto& changed = Array(a.ptr[4], "changed object list", 0);
      r.changed.reserve(changed.size);
      for (std::uint32_t k = 0; k < changed.size; ++k) {
        // Two entries mean that the object was named in an earlier check, or has no name; h.name
        // then stays empty, which is also what the writer takes as the sign to leave it out.
        const auto& e = Array(changed.ptr[k], "changed object", 2, 3);
        ObjectHash h;
        h.object = U64(e.ptr[0], "changed object number");
        h.hash = U32(e.ptr[1], "object hash");
        if (e.size == 3) h.name = Str(e.ptr[2], "object name");
        r.changed.push_back(std::move(h));
      }
      const auto& removed = Array(a.ptr[5], "removed object list", 0);
      r.removed.reserve(removed.size);
      for (std::uint32_t k = 0; k < removed.size; ++k) r.removed.push_back(U64(removed.ptr[k], "removed object"));
      return r;
    }
    case kRemote: {
      Array(o, "field list", 8, 8);
      RemoteRecord r;
      r.frame = U64(a.ptr[1], "frame");
      r.request = U64(a.ptr[2], "request number");
      r.status = Int(a.ptr[3], "status");
      r.body = Str(a.ptr[4], "body");
      r.error = Str(a.ptr[5], "error");
      r.cached = Str(a.ptr[6], "cached document");
      r.cacheError = Str(a.ptr[7], "cache error");
      return r;
    }
    default: {  // kEnd
      Array(o, "field list", 3, 3);
      EndRecord r;
      r.frames = U64(a.ptr[1], "frame count");
      r.reason = Str(a.ptr[2], "reason");
      return r;
    }
  }
}

void DecodeHeaderField(Header& h, std::string_view key, const msgpack::object& v) {
  // Str wants a C string for its message, so the view's data must end in a zero. That holds
  // because ReadRecording passes a std::string as the key.
  auto text = [&](std::string& field) { field = Str(v, key.data()); };
  if (key == "producer")
    text(h.producer);
  else if (key == "game_version")
    text(h.gameVersion);
  else if (key == "created_utc")
    text(h.createdUtc);
  else if (key == "source")
    text(h.source);
  else if (key == "device")
    text(h.device);
  else if (key == "seed")
    h.seed = U64(v, "seed");
  else if (key == "frame_step") {
    h.frameStep = Double(v, "frame_step");
    // The isfinite test is needed besides the comparison: NaN <= 0 is false, so NaN would
    // otherwise pass, and so would infinity.
    if (!std::isfinite(h.frameStep) || h.frameStep <= 0) Fail("has a frame_step that is not a positive number");
  } else if (key == "check_every")
    h.checkEvery = U32(v, "check_every");
  else if (key == "server")
    text(h.server);
  else if (key == "fixed_region")
    text(h.fixedRegion);
  else if (key == "app_id")
    text(h.appId);
  else if (key == "app_version")
    text(h.appVersion);
  else if (key == "nick_name")
    text(h.nickName);
  else if (key == "use_name_server")
    h.useNameServer = Bool(v, "use_name_server");
  else if (key == "rejoin_seconds")
    h.rejoinSeconds = Double(v, "rejoin_seconds");
  else if (key == "config_loaded")
    h.configLoaded = Bool(v, "config_loaded");
  else if (key == "screen_width")
    h.screenWidth = Int(v, "screen_width");
  else if (key == "screen_height")
    h.screenHeight = Int(v, "screen_height");
  else if (key == "prefs") {
    const auto& list = Array(v, "prefs list", 0);
    // A map may repeat a key. Clearing first makes the last list win, as happens for the plain
    // fields, instead of joining the two.
    h.prefs.clear();
    h.prefs.reserve(list.size);
    for (std::uint32_t k = 0; k < list.size; ++k) {
      const auto& e = Array(list.ptr[k], "stored preference", 3, 3);
      PrefEntry p;
      p.key = Str(e.ptr[0], "preference key");
      p.type = U8(e.ptr[1], "preference type");
      // The type decides which of the three members is filled and how the third entry must look;
      // the other two keep their defaults. Type 1 with a string as its value is therefore refused.
      switch (p.type) {
        case 1: p.i = I64(e.ptr[2], "int preference"); break;
        case 2: p.f = Double(e.ptr[2], "float preference"); break;
        case 3: p.s = Str(e.ptr[2], "string preference"); break;
        default: Fail(fmt::format("has a stored preference \"{}\" of unknown type {}", p.key, p.type));
      }
      h.prefs.push_back(std::move(p));
    }
  }
  // Other keys come from later versions: ignored.
}

std::string SizeText(std::size_t bytes) {
  // A unit is used only when it divides the size exactly, so a message never rounds a limit:
  // 4194304 gives "4 MiB", while 1536 stays "1536 bytes".
  if (bytes >= (1u << 30) && bytes % (1u << 30) == 0) return fmt::format("{} GiB", bytes >> 30);
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
  if (bytes >= (1u << 10) && bytes % (1u << 10) == 0) return fmt::format("{} KiB", bytes >> 10);
  return fmt::format("{} bytes", bytes);
}

std::string AfterFrame(std::uint64_t lastFrame, const char* cut) {
  // Frames are numbered from 1, so 0 means that none was read. With "cut " and 12 the text is "cut
  // after frame 12"; an empty prefix gives "after frame 12".
  if (lastFrame == 0) return fmt::format("{}before its first frame", cut);
  return fmt::format("{}after frame {}", cut, lastFrame);
}

// Decompresses the record stream on demand, never more than the total the limits allow.
class Inflater {
 public:
  // Keeps only a pointer to the compressed bytes, so they must outlive the object. A constructor
  // that fails to get its context leaves an error behind, and More then returns false without
  // using the context.
  Inflater(std::span<const std::uint8_t> compressed, std::size_t maxTotal)
      : in_{compressed.data(), compressed.size(), 0}, maxTotal_(maxTotal), dctx_(ZSTD_createDCtx(), ZSTD_freeDCtx) {
    if (!dctx_) {
      error_ = "the recording could not be read: out of memory";
      return;
    }
    // 2 to the 24th is 16 MiB. zstd refuses a stream that asks for a larger window, which bounds
    // the memory that a file's own header can demand. ConfigureCompressor has to stay within the
    // same bound.
    ZSTD_DCtx_setParameter(dctx_.get(), ZSTD_d_windowLogMax, 24);
  }

  /// The bytes not yet taken.
  const std::uint8_t* data() const { return buffer_.data() + pos_; }
  std::size_t available() const { return buffer_.size() - pos_; }
  // Only moves the read position; the bytes stay where they are until the next More. Pointers from
  // data() are thus good across Take but not across More, which may move or reallocate the buffer.
  // n must not exceed available().
  void Take(std::size_t n) { pos_ += n; }

  /// Decompresses some more; false when nothing more can come (the end, an error, the cap).
  bool More() {
    if (ended_ || !error_.empty() || tooLarge_) return false;
    constexpr std::size_t kChunk = 128 << 10;
    constexpr std::size_t kInputPiece = 4 << 10;
    // Dropping taken bytes only once they fill at least half of the buffer means that an erase
    // moves about as many bytes as it frees at most. Erasing after each small record would shift
    // the whole remainder every time.
    if (pos_ > 0 && pos_ >= buffer_.size() / 2) {
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(pos_));
      pos_ = 0;
    }
    const std::size_t before = buffer_.size();
    for (;;) {
      // zstd may still hold decompressed bytes when the output chunk was filled, even with all
      // input consumed. Only a call that leaves room in the chunk shows that nothing is waiting,
      // so the end is declared when both conditions hold.
      if (in_.pos == in_.size && !lastOutputFull_) {
        ended_ = true;
        return buffer_.size() > before;
      }
      const std::size_t old = buffer_.size();
      buffer_.resize(old + kChunk);
      ZSTD_outBuffer out{buffer_.data() + old, kChunk, 0};
      // A little input at a time: a call that fails keeps none of its output, so a damaged
      // block costs only the records of the last few kilobytes before it.
      ZSTD_inBuffer piece{in_.src, std::min(in_.size, in_.pos + kInputPiece), in_.pos};
      const std::size_t r = ZSTD_decompressStream(dctx_.get(), &out, &piece);
      // The piece is a local view of at most 4 KiB, so how far zstd got must be carried back by
      // hand. Without this the same input would be fed again.
      in_.pos = piece.pos;
      // The buffer was grown by a whole chunk to give zstd room; this cuts it back to what was
      // really written, so available() never counts filler bytes.
      buffer_.resize(old + out.pos);
      lastOutputFull_ = out.pos == kChunk;
      if (ZSTD_isError(r)) {
        error_ = fmt::format("the recording is corrupt: zstd: {}", ZSTD_getErrorName(r));
        return buffer_.size() > before;
      }
      frameOpen_ = r != 0;
      total_ += out.pos;
      if (total_ > maxTotal_) {
        // Keeps the bytes up to the cap exactly: with a cap of 100 and a total of 130, the last 30
        // go. Whole records in front of the cap can still be read before the caller reports the
        // size.
        buffer_.resize(buffer_.size() - (total_ - maxTotal_));
        tooLarge_ = true;
        return buffer_.size() > before;
      }
      // zstd can consume a piece without producing output, for example when a block is not
      // complete yet. The loop then feeds the next piece, so a true result always means new bytes.
      if (buffer_.size() > before) return true;
    }
  }

  /// Why no more can come, "" at the end of the input.
  const std::string& error() const { return error_; }
  bool tooLarge() const { return tooLarge_; }
  /// The input ended inside a zstd frame.
  bool frameOpen() const { return frameOpen_; }

 private:
  ZSTD_inBuffer in_;
  std::size_t maxTotal_;
  std::unique_ptr<ZSTD_DCtx, std::size_t (*)(ZSTD_DCtx*)> dctx_;
  std::vector<std::uint8_t> buffer_;
  std::size_t pos_ = 0;
  std::size_t total_ = 0;
  // Starts as true so that the first More calls zstd at least once, even when there is no input at
  // all.
  bool lastOutputFull_ = true;
  bool ended_ = false;
  bool frameOpen_ = false;
  bool tooLarge_ = false;
  std::string error_;
};

// Needs result.recording to be set already. Records are appended to it one by one, so whatever
// stops the reading, those before that point stay available to the caller along with the error.
void ReadRecords(std::span<const std::uint8_t> stream, const ReadLimits& limits, ReadResult& result) {
  Recording& rec = *result.recording;
  Inflater inflater(stream, limits.maxTotalBytes);
  std::uint64_t lastFrame = 0;
  std::size_t decoded = 0;
  // Set by the end record. It separates a finished recording from one that merely stops, and makes
  // any further record an error.
  bool ended = false;
  auto corrupt = [&](std::string what) { result.error = "the recording is corrupt: " + std::move(what); };
  for (;;) {
    // Counted from 1 and used in messages only.
    const std::size_t number = rec.records.size() + 1;
    std::size_t size = 0;
    Extent extent = Extent::Short;
    if (inflater.available() > 0 || inflater.More()) {
      for (;;) {
        const std::size_t window = std::min(inflater.available(), limits.maxRecordBytes);
        // Measured again from the record's first byte after each More, because both the buffer and
        // the window may have changed. Nothing is unpacked until the whole record is there.
        extent = Measure(inflater.data(), window, limits.maxRecordBytes, kMaxRecordDepth, size);
        if (extent != Extent::Short) break;
        // The record is still incomplete although the window has reached the limit, so it must be
        // larger than the limit. More input could not change that.
        if (window == limits.maxRecordBytes) {
          extent = Extent::TooLarge;
          break;
        }
        if (!inflater.More()) break;
      }
    } else {
      // Nothing more: the stream ended between records.
      if (!inflater.error().empty()) {
        result.error = inflater.error();
      } else if (inflater.tooLarge()) {
        result.error = fmt::format("the recording is too large: its records come to more than {} decompressed",
                                   SizeText(limits.maxTotalBytes));
      } else if (!ended) {
        result.truncated = true;
        result.error = fmt::format("the recording has no end record ({})", AfterFrame(lastFrame, "cut "));
      } else if (inflater.frameOpen()) {
        result.truncated = true;
        result.error = "the recording is truncated: its compressed stream ends early (after its end record)";
      }
      return;
    }
    switch (extent) {
      case Extent::Whole: break;
      case Extent::Short:
        // Input ran out inside a record. Only when neither zstd nor the cap is the cause is it
        // called truncated, which tells the caller that the file simply ends early.
        if (!inflater.error().empty()) {
          result.error = inflater.error();
        } else if (inflater.tooLarge()) {
          result.error = fmt::format("the recording is too large: its records come to more than {} decompressed",
                                     SizeText(limits.maxTotalBytes));
        } else {
          result.truncated = true;
          result.error = fmt::format("the recording is truncated: it ends inside record {} ({})", number,
                                     AfterFrame(lastFrame, ""));
        }
        return;
      case Extent::TooLarge:
        result.error = fmt::format("the recording is corrupt: record {} is larger than {}", number,
                                   SizeText(limits.maxRecordBytes));
        return;
      case Extent::TooDeep:
        corrupt(fmt::format("record {} is nested too deep (values nest at most {} deep)", number, kMaxValueDepth));
        return;
      case Extent::Invalid: corrupt(fmt::format("record {} is not MessagePack", number)); return;
    }
    if (ended) {
      corrupt(fmt::format("record {} follows the end record", number));
      return;
    }
    // Tested before unpacking, so exactly maxRecords are accepted and the next one costs no work.
    if (rec.records.size() >= limits.maxRecords) {
      result.error = fmt::format("the recording is too large: it has more than {} records", limits.maxRecords);
      return;
    }
    try {
      // The object points into the inflater's buffer. It lives only inside this try block, where
      // More is not called, and Take comes after it is gone.
      msgpack::object_handle handle = Unpack(inflater.data(), size, kMaxRecordDepth);
      const msgpack::object& o = handle.get();
      // These are the conditions that DecodeRecord relies on without testing them again: a list
      // with at least one entry, whose first entry is a known type number.
      if (o.type != msgpack::type::ARRAY || o.via.array.size == 0 ||
          o.via.array.ptr[0].type != msgpack::type::POSITIVE_INTEGER || o.via.array.ptr[0].via.u64 < kFrame ||
          o.via.array.ptr[0].via.u64 > kLastType) {
        corrupt(fmt::format("record {} is not a MessagePack array of a known record type", number));
        return;
      }
      const std::uint64_t type = o.via.array.ptr[0].via.u64;
      // Bad is caught in here because the message names the record's type, which is known only by
      // now. The outer handler takes what msgpack and the standard library throw.
      try {
        Record r = DecodeRecord(o);
        // Added up before the record is stored, so the one that crosses the limit is dropped and
        // the earlier ones are kept.
        decoded += Footprint(r);
        if (decoded > limits.maxDecodedBytes) {
          result.error = fmt::format("the recording is too large: its records take more than {} of memory",
                                     SizeText(limits.maxDecodedBytes));
          return;
        }
        if (const auto* f = std::get_if<FrameRecord>(&r)) lastFrame = f->frame;
        if (std::holds_alternative<EndRecord>(r)) ended = true;
        rec.records.push_back(std::move(r));
      } catch (const Bad& bad) {
        corrupt(fmt::format("record {} ({} record) {}", number, RecordTypeName(type), bad.what));
        return;
      }
    } catch (const std::exception& e) {
      corrupt(fmt::format("record {} cannot be unpacked ({})", number, e.what()));
      return;
    }
    inflater.Take(size);
  }
}

}  // namespace

bool ValueFits(const Value& value, int depth) {
  // The same two conditions that DecodeValue enforces, so the two have to change together. A list
  // 8 deep fits while it is empty, but any entry in it would be 9 deep and does not.
  if (depth > kMaxValueDepth || value.type > Value::Type::Last) return false;
  if (value.type != Value::Type::List) return true;
  for (const Value& e : value.list) {
    if (!ValueFits(e, depth + 1)) return false;
  }
  return true;
}

const char* LinkCallName(LinkCall call) {
  switch (call) {
    case LinkCall::Connect: return "connect";
    case LinkCall::Regions: return "regions";
    case LinkCall::State: return "state";
    case LinkCall::Send: return "send";
    case LinkCall::Poll: return "poll";
    case LinkCall::Disconnect: return "disconnect";
    case LinkCall::Service: return "service";
  }
  // Reached only by a number outside the enumeration. Last needs no case, since it equals Service.
  return "unknown";
}

std::vector<std::uint8_t> EncodeHeader(const Header& h) {
  std::vector<std::uint8_t> out(kMagic, kMagic + sizeof kMagic);
  // Makes room for the version and the header's length, so the packer appends right behind the
  // preamble. The length is not known yet and is filled in at the end.
  out.resize(kPreambleBytes);
  // The version describes the layout that this code writes, so it is the constant and not
  // h.formatVersion, which only tells what a recording was read from.
  PutU32(out, 8, kFormatVersion);
  ByteSink sink{&out};
  Packer pk(sink);
  // Must equal the number of keys written below. With any other number the map would end too early
  // or too late, and ReadRecording would refuse the header because its measured size differs from
  // the stated one.
  pk.pack_map(19);
  auto text = [&](std::string_view key, const std::string& value) {
    PackStr(pk, key);
    PackStr(pk, value);
  };
  text("producer", h.producer);
  text("game_version", h.gameVersion);
  text("created_utc", h.createdUtc);
  text("source", h.source);
  text("device", h.device);
  PackStr(pk, "seed");
  pk.pack_uint64(h.seed);
  PackStr(pk, "frame_step");
  pk.pack_double(h.frameStep);
  PackStr(pk, "check_every");
  pk.pack_uint32(h.checkEvery);
  text("server", h.server);
  text("fixed_region", h.fixedRegion);
  text("app_id", h.appId);
  text("app_version", h.appVersion);
  text("nick_name", h.nickName);
  PackStr(pk, "use_name_server");
  pk.pack(h.useNameServer);
  PackStr(pk, "rejoin_seconds");
  pk.pack_double(h.rejoinSeconds);
  PackStr(pk, "config_loaded");
  pk.pack(h.configLoaded);
  PackStr(pk, "screen_width");
  pk.pack_int(h.screenWidth);
  PackStr(pk, "screen_height");
  pk.pack_int(h.screenHeight);
  PackStr(pk, "prefs");
  pk.pack_array(static_cast<std::uint32_t>(h.prefs.size()));
  for (const PrefEntry& p : h.prefs) {
    pk.pack_array(3);
    PackStr(pk, p.key);
    pk.pack_uint8(p.type);
    switch (p.type) {
      case 1: pk.pack_int64(p.i); break;
      case 2: pk.pack_double(p.f); break;
      case 3: PackStr(pk, p.s); break;
      // Keeps the entry at three fields, so that the map around it stays well formed.
      // DecodeHeaderField takes types 1 to 3 only.
      default: pk.pack_nil(); break;
    }
  }
  // Counts the bytes after the preamble: with 316 bytes in all, 300 is stored.
  PutU32(out, 12, static_cast<std::uint32_t>(out.size() - kPreambleBytes));
  return out;
}

void AppendRecord(std::vector<std::uint8_t>& out, const Record& record) {
  ByteSink sink{&out};
  Packer pk(sink);
  // Overload resolution picks the PackRecord for the alternative held, so a type added to Record
  // without one does not compile. Bytes already in out are kept, which lets a caller gather
  // several records in one buffer.
  std::visit([&](const auto& r) { PackRecord(pk, r); }, record);
}

std::vector<std::uint8_t> EncodeRecording(const Recording& recording) {
  std::vector<std::uint8_t> raw;
  for (const Record& r : recording.records) AppendRecord(raw, r);
  std::vector<std::uint8_t> out = EncodeHeader(recording.header);
  std::unique_ptr<ZSTD_CCtx, std::size_t (*)(ZSTD_CCtx*)> cctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
  if (!cctx) throw std::bad_alloc();
  ConfigureCompressor(cctx.get(), 3);
  const std::size_t header = out.size();
  // ZSTD_compressBound gives the worst case for this many bytes, so a single call with ZSTD_e_end
  // can finish the stream. The unused rest is cut off below.
  out.resize(header + ZSTD_compressBound(raw.size()));
  ZSTD_outBuffer o{out.data() + header, out.size() - header, 0};
  ZSTD_inBuffer i{raw.data(), raw.size(), 0};
  const std::size_t left = ZSTD_compressStream2(cctx.get(), &o, &i, ZSTD_e_end);
  // The call returns 0 only when the stream is complete and flushed. A positive number means that
  // output is still waiting inside zstd, which would leave the file without its end.
  if (ZSTD_isError(left) || left != 0) {
    throw std::runtime_error(fmt::format("cannot compress a recording: zstd: {}",
                                         ZSTD_isError(left) ? ZSTD_getErrorName(left) : "output too small"));
  }
  out.resize(header + o.pos);
  return out;
}

// Has to run before the first byte is compressed, as zstd fixes the window and the checksum flag
// when a frame begins.
void ConfigureCompressor(ZSTD_CCtx* cctx, int level) {
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level);
  // The checksum at the end of the stream catches a damaged file that still decompresses.
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
  // Readers refuse windows over 16 MiB; only the slowest levels would choose larger ones.
  if (level > 19) ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, 24);
}

// Checks the file from front to back, and each length test makes the next read possible: 12 bytes
// for the version, 16 for the header's length, then the header itself. result.recording is set
// only after the header is decoded, so its absence means that nothing could be used.
ReadResult ReadRecording(std::span<const std::uint8_t> file, const ReadLimits& limits) {
  ReadResult result;
  if (file.empty()) {
    result.error = "not a hunt recording (the file is empty)";
    return result;
  }
  // A file shorter than the magic is compared over the bytes it has. One holding just "HUNT"
  // matches and is reported as truncated below, while "HUNK" is not a recording at all.
  if (file.size() < sizeof kMagic ? std::memcmp(file.data(), kMagic, file.size()) != 0
                                  : std::memcmp(file.data(), kMagic, sizeof kMagic) != 0) {
    result.error = "not a hunt recording (the file does not start with HUNTREC)";
    return result;
  }
  if (file.size() < 12) {
    result.truncated = true;
    result.error = "the recording is truncated: it ends inside its header";
    return result;
  }
  const std::uint32_t version = GetU32(file.data() + 8);
  // Tested before anything behind it is interpreted, since another version may arrange the rest
  // differently.
  if (version != kFormatVersion) {
    result.error = fmt::format("recording format version {} is not supported (this build reads version {})", version,
                               kFormatVersion);
    return result;
  }
  if (file.size() < kPreambleBytes) {
    result.truncated = true;
    result.error = "the recording is truncated: it ends inside its header";
    return result;
  }
  const std::size_t headerBytes = GetU32(file.data() + 12);
  // The length comes from the file, so it is held to the limit before it is used. It also comes
  // before the truncation test, so an absurd length is called corrupt and not a cut file.
  if (headerBytes > limits.maxHeaderBytes) {
    result.error =
        fmt::format("the recording is corrupt: its header is larger than {}", SizeText(limits.maxHeaderBytes));
    return result;
  }
  if (file.size() - kPreambleBytes < headerBytes) {
    result.truncated = true;
    result.error = fmt::format("the recording is truncated: it ends inside its header ({} of {} bytes)",
                               file.size() - kPreambleBytes, headerBytes);
    return result;
  }
  const std::uint8_t* header = file.data() + kPreambleBytes;
  std::size_t size = 0;
  const Extent extent = Measure(header, headerBytes, headerBytes, kMaxHeaderDepth, size);
  // The three ways MessagePack can begin a map: 0x80 to 0x8f for up to 15 pairs, 0xde and 0xdf for
  // a 16-bit or 32-bit count. The first test keeps header[0] from being read when the header is
  // empty.
  const bool isMap = headerBytes > 0 && ((header[0] & 0xf0) == 0x80 || header[0] == 0xde || header[0] == 0xdf);
  // Requiring the measured size to equal the stated one refuses a header with bytes left over
  // behind its map.
  if (!isMap || extent != Extent::Whole || size != headerBytes) {
    result.error = "the recording is corrupt: its header is not a MessagePack map";
    return result;
  }
  // Filled aside and moved into the result only once every field is decoded, so a header that
  // fails half way never reaches the caller.
  Recording rec;
  rec.header.formatVersion = version;
  try {
    msgpack::object_handle handle = Unpack(header, headerBytes, kMaxHeaderDepth);
    const msgpack::object& map = handle.get();
    for (std::uint32_t k = 0; k < map.via.map.size; ++k) {
      const msgpack::object_kv& kv = map.via.map.ptr[k];
      if (kv.key.type != msgpack::type::STR) continue;  // not one of ours: ignored with the unknown keys
      const std::string key(kv.key.via.str.ptr, kv.key.via.str.size);
      try {
        DecodeHeaderField(rec.header, key, kv.val);
      } catch (const Bad& bad) {
        result.error = fmt::format("the recording is corrupt: its header {}", bad.what);
        return result;
      }
    }
  } catch (const std::exception& e) {
    result.error = fmt::format("the recording is corrupt: its header cannot be unpacked ({})", e.what());
    return result;
  }
  result.recording = std::move(rec);
  ReadRecords(file.subspan(kPreambleBytes + headerBytes), limits, result);
  return result;
}

ReadResult ReadRecordingFile(const std::string& path, const ReadLimits& limits) {
  ReadResult result;
  // Reads errno, so it must be called directly after the system call that failed, before anything
  // else can change it.
  auto fail = [&](const char* what) {
    result.error =
        fmt::format("cannot {} {}: {}", what, path, std::error_code(errno, std::generic_category()).message());
    return result;
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("open");
  // Closes the descriptor on every way out from here on. The returned message is already built by
  // then, so close cannot disturb the errno it was made from.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail("read");
  // The size below is meaningful for a regular file only; a directory, pipe or device is turned
  // away here.
  if (!S_ISREG(st.st_mode)) {
    result.error = fmt::format("cannot read {}: not a regular file", path);
    return result;
  }
  // Comes before the vector is allocated, because the size decides how much memory is asked for.
  if (static_cast<std::uint64_t>(st.st_size) > kFileReadCap) {
    result.error = fmt::format("cannot read {}: the file is larger than {} ({} bytes)", path, SizeText(kFileReadCap),
                               static_cast<std::uint64_t>(st.st_size));
    return result;
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  // read may return fewer bytes than asked for, so it is repeated until the size from fstat is
  // reached. Data appended to the file in the meantime is not picked up.
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    // A signal arrived before any data was read; nothing is lost and the same read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("read");
    if (n == 0) break;  // the file shrank while it was read
    got += static_cast<std::size_t>(n);
  }
  // Drops the zero bytes behind the data when the file shrank, so that the parser sees an early
  // end instead of taking them for content.
  bytes.resize(got);
  return ReadRecording(bytes, limits);
}

}  // namespace frontend::replay
