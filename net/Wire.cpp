/*
 * Turns Value trees into MessagePack bytes and back. Encoding walks the tree once: Encoder picks
 * an Item overload for the stored type and writes to a stream that either appends to a vector or
 * just counts, so EncodeValue and EncodedSize share one code path. For decoding, DecodeValue
 * checks the overall size, then msgpack::parse calls Builder as it reads. Builder keeps a stack of
 * open arrays and maps, hands a finished value to the container on top, and keeps the first error
 * it meets. The ext numbers and payload layouts appear on both sides and must change together.
 */
#include "net/Wire.h"

#include <fmt/format.h>

#include <cstring>
#include <limits>
#include <msgpack.hpp>
#include <optional>

namespace net {

namespace {

// Extension type numbers (see the table in Wire.h).
enum ExtType : int8_t {
  // These numbers go on the wire, so renumbering one breaks exchange with peers that use the old
  // value.
  kExtByte = 1,
  kExtLong = 2,
  kExtVector3 = 3,
  kExtQuaternion = 4,
  kExtPlayer = 5,
  kExtBoolArray = 16,
  kExtIntArray = 17,
  kExtLongArray = 18,
  kExtFloatArray = 19,
  kExtDoubleArray = 20,
  kExtVector3Array = 21,
  kExtQuaternionArray = 22,
  kExtStringArrayMarker = 23,
};

// --- big-endian numbers ------------------------------------------------------------------------

void PutU32(std::string& out, uint32_t v) {
  // Shifting gives the same bytes on any host: 0x01020304 becomes 01 02 03 04.
  char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
  out.append(b, 4);
}
void PutU64(std::string& out, uint64_t v) {
  PutU32(out, static_cast<uint32_t>(v >> 32));
  PutU32(out, static_cast<uint32_t>(v));
}
void PutF32(std::string& out, float f) {
  uint32_t u;
  // Copies the bit pattern; a numeric cast would turn 1.5 into 1.
  std::memcpy(&u, &f, 4);
  PutU32(out, u);
}
void PutF64(std::string& out, double d) {
  uint64_t u;
  std::memcpy(&u, &d, 8);
  PutU64(out, u);
}
uint32_t GetU32(const char* p) {
  // Plain char may be signed, and 0xff would then widen to a negative number and fill the higher
  // bits. The caller must guarantee four readable bytes; the size checks in visit_ext and Fixed do
  // that.
  auto b = reinterpret_cast<const unsigned char*>(p);
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}
uint64_t GetU64(const char* p) { return (uint64_t{GetU32(p)} << 32) | GetU32(p + 4); }
float GetF32(const char* p) {
  uint32_t u = GetU32(p);
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}
double GetF64(const char* p) {
  uint64_t u = GetU64(p);
  double d;
  std::memcpy(&d, &u, 8);
  return d;
}

// --- encoding ----------------------------------------------------------------------------------

struct VectorStream {
  std::vector<uint8_t>* out;
  void write(const char* data, std::size_t n) {
    out->insert(out->end(), reinterpret_cast<const uint8_t*>(data), reinterpret_cast<const uint8_t*>(data) + n);
  }
};

struct CountingStream {
  std::size_t n = 0;
  void write(const char*, std::size_t len) { n += len; }
};

// Holds a reference to the stream, which must outlive it. Write and Item call each other for
// nested arrays and maps, so call depth follows the nesting of the value.
template <class Stream>
class Encoder {
 public:
  explicit Encoder(Stream& s) : s_(s), pk_(s) {}

  void Key(const PropertyKey& k) {
    if (k.isBool()) {
      k.asBool() ? pk_.pack_true() : pk_.pack_false();
    } else if (k.isInt()) {
      pk_.pack_int32(k.asInt());
    } else {
      Str(k.asString());
    }
  }

  void Write(const Value& v) {
    // Overload resolution on the stored type picks the Item. A type added to Value needs its own
    // overload: without one the build may fail, or the value may convert quietly to another
    // arithmetic type.
    std::visit([this](const auto& x) { this->Item(x); }, v.storage());
  }

 private:
  void Str(const std::string& s) {
    pk_.pack_str(static_cast<uint32_t>(s.size()));
    pk_.pack_str_body(s.data(), static_cast<uint32_t>(s.size()));
  }
  void Ext(int8_t type, const std::string& payload) {
    pk_.pack_ext(payload.size(), type);
    if (!payload.empty()) pk_.pack_ext_body(payload.data(), static_cast<uint32_t>(payload.size()));
  }

  void Item(const std::monostate&) { pk_.pack_nil(); }
  void Item(bool b) { b ? pk_.pack_true() : pk_.pack_false(); }
  void Item(uint8_t b) { Ext(kExtByte, std::string(1, static_cast<char>(b))); }
  void Item(int32_t i) { pk_.pack_int32(i); }
  // The ext keeps a long distinct from an int whatever its value: 5 as int32 is the single byte
  // 05, as int64 ten bytes, two of header and type and eight of number.
  void Item(int64_t l) {
    std::string p;
    PutU64(p, static_cast<uint64_t>(l));
    Ext(kExtLong, p);
  }
  // Written by hand: the library's packer turns whole-valued floats into integers, which would
  // change the type.
  void Item(float f) {
    // 0xca is the float 32 header, so 1.0f becomes ca 3f 80 00 00. Bypassing pk_ keeps the order
    // right because the packer sends its bytes to the same stream at once.
    std::string b(1, static_cast<char>(0xca));
    PutF32(b, f);
    s_.write(b.data(), b.size());
  }
  void Item(double d) {
    std::string b(1, static_cast<char>(0xcb));
    PutF64(b, d);
    s_.write(b.data(), b.size());
  }
  void Item(const std::string& s) { Str(s); }
  void Item(const ByteArray& b) {
    pk_.pack_bin(static_cast<uint32_t>(b.size()));
    if (!b.empty()) pk_.pack_bin_body(reinterpret_cast<const char*>(b.data()), static_cast<uint32_t>(b.size()));
  }
  void Item(const Vector3& v) {
    std::string p;
    PutF32(p, v.x), PutF32(p, v.y), PutF32(p, v.z);
    Ext(kExtVector3, p);
  }
  void Item(const Quaternion& q) {
    std::string p;
    PutF32(p, q.x), PutF32(p, q.y), PutF32(p, q.z), PutF32(p, q.w);
    Ext(kExtQuaternion, p);
  }
  void Item(const PlayerRef& r) {
    std::string p;
    PutU32(p, static_cast<uint32_t>(r.actorNumber));
    Ext(kExtPlayer, p);
  }
  void Item(const BoolArray& a) {
    std::string p;
    for (bool b : a) p.push_back(b ? 1 : 0);
    Ext(kExtBoolArray, p);
  }
  void Item(const IntArray& a) {
    std::string p;
    for (int32_t i : a) PutU32(p, static_cast<uint32_t>(i));
    Ext(kExtIntArray, p);
  }
  void Item(const LongArray& a) {
    std::string p;
    for (int64_t i : a) PutU64(p, static_cast<uint64_t>(i));
    Ext(kExtLongArray, p);
  }
  void Item(const FloatArray& a) {
    std::string p;
    for (float f : a) PutF32(p, f);
    Ext(kExtFloatArray, p);
  }
  void Item(const DoubleArray& a) {
    std::string p;
    for (double d : a) PutF64(p, d);
    Ext(kExtDoubleArray, p);
  }
  void Item(const Vector3Array& a) {
    std::string p;
    for (const auto& v : a) PutF32(p, v.x), PutF32(p, v.y), PutF32(p, v.z);
    Ext(kExtVector3Array, p);
  }
  void Item(const QuaternionArray& a) {
    std::string p;
    for (const auto& q : a) PutF32(p, q.x), PutF32(p, q.y), PutF32(p, q.z), PutF32(p, q.w);
    Ext(kExtQuaternionArray, p);
  }
  void Item(const StringArray& a) {
    // The marker takes one place, hence the + 1. It tells a string[] from a mixed array that
    // happens to hold strings: a string[] with the one item "a" becomes 92 c7 00 17 a1 61, the
    // mixed array 91 a1 61. An empty string[] still writes its marker.
    pk_.pack_array(static_cast<uint32_t>(a.size() + 1));
    Ext(kExtStringArrayMarker, std::string());
    for (const auto& s : a) Str(s);
  }
  void Item(const ValueArray& a) {
    pk_.pack_array(static_cast<uint32_t>(a.size()));
    for (const auto& v : a) Write(v);
  }
  void Item(const Box<Hashtable>& m) {
    const Hashtable& h = m.get();
    // The header promises h.size() pairs, so each entry must write exactly one key and one value;
    // skipping one would make the reader take later bytes as part of the map.
    pk_.pack_map(static_cast<uint32_t>(h.size()));
    for (const auto& [k, v] : h) {
      Key(k);
      Write(v);
    }
  }

  Stream& s_;
  msgpack::packer<Stream> pk_;
};

// --- decoding ----------------------------------------------------------------------------------

// Builds Values from the parser's callbacks, checking every limit before anything is stored.
class Builder {
 public:
  // Keeps a reference to limits, which must outlive the Builder. Use one Builder per message, as
  // its counters, error and root are not reset.
  Builder(const WireLimits& limits, std::size_t inputSize) : limits_(limits), inputSize_(inputSize) {}

  WireError error = WireError::None;
  std::string message;
  std::optional<Value> root;

  bool visit_nil() { return Emit(Value()); }
  bool visit_boolean(bool v) { return Emit(Value(v)); }
  bool visit_positive_integer(uint64_t v) {
    // A plain MessagePack integer stands for an int32 here, so 2147483647 passes and 2147483648
    // fails; a larger number has to arrive as a long ext.
    if (v > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
      return Fail(WireError::IntOutOfRange, fmt::format("integer {} is outside int32", v));
    return Emit(Value(static_cast<int32_t>(v)));
  }
  bool visit_negative_integer(int64_t v) {
    if (v < std::numeric_limits<int32_t>::min())
      return Fail(WireError::IntOutOfRange, fmt::format("integer {} is outside int32", v));
    return Emit(Value(static_cast<int32_t>(v)));
  }
  bool visit_float32(float v) { return Emit(Value(v)); }
  bool visit_float64(double v) { return Emit(Value(v)); }
  bool visit_str(const char* v, uint32_t size) {
    if (size > limits_.maxStringBytes)
      return Fail(WireError::StringTooLong, fmt::format("string of {} bytes (limit {})", size, limits_.maxStringBytes));
    return Emit(Value(std::string(v, size)));
  }
  bool visit_bin(const char* v, uint32_t size) {
    if (size > limits_.maxBinaryBytes)
      return Fail(WireError::BinaryTooLong, fmt::format("binary of {} bytes (limit {})", size, limits_.maxBinaryBytes));
    const auto* b = reinterpret_cast<const uint8_t*>(v);
    return Emit(Value(ByteArray(b, b + size)));
  }
  bool visit_ext(const char* v, uint32_t size) {
    if (size < 1) return Fail(WireError::BadExtension, "extension without a type");
    // The type byte and the payload arrive as one block and size counts both: a Vector3 comes with
    // size 13, which leaves n = 12.
    const int8_t type = static_cast<int8_t>(v[0]);
    const char* p = v + 1;
    const uint32_t n = size - 1;
    if (n > limits_.maxBinaryBytes)
      return Fail(WireError::BinaryTooLong, fmt::format("extension of {} bytes (limit {})", n, limits_.maxBinaryBytes));
    switch (type) {
      case kExtByte:
        if (n != 1) return BadSize("byte", n);
        return Emit(Value(static_cast<uint8_t>(p[0])));
      case kExtLong:
        if (n != 8) return BadSize("long", n);
        return Emit(Value(static_cast<int64_t>(GetU64(p))));
      case kExtVector3:
        if (n != 12) return BadSize("Vector3", n);
        return Emit(Value(Vector3(GetF32(p), GetF32(p + 4), GetF32(p + 8))));
      case kExtQuaternion:
        if (n != 16) return BadSize("Quaternion", n);
        return Emit(Value(Quaternion(GetF32(p), GetF32(p + 4), GetF32(p + 8), GetF32(p + 12))));
      case kExtPlayer:
        if (n != 4) return BadSize("player", n);
        return Emit(Value(PlayerRef{static_cast<int32_t>(GetU32(p))}));
      case kExtBoolArray: {
        if (!CountOk(n)) return false;
        BoolArray a(n);
        for (uint32_t i = 0; i < n; ++i) {
          if (p[i] != 0 && p[i] != 1) return Fail(WireError::BadExtension, "bool[] item other than 0 or 1");
          a[i] = p[i] == 1;
        }
        return Emit(Value(std::move(a)));
      }
      case kExtIntArray: return Fixed<IntArray>(p, n, 4, [](const char* q) { return static_cast<int32_t>(GetU32(q)); });
      case kExtLongArray:
        return Fixed<LongArray>(p, n, 8, [](const char* q) { return static_cast<int64_t>(GetU64(q)); });
      case kExtFloatArray: return Fixed<FloatArray>(p, n, 4, GetF32);
      case kExtDoubleArray: return Fixed<DoubleArray>(p, n, 8, GetF64);
      case kExtVector3Array:
        return Fixed<Vector3Array>(p, n, 12,
                                   [](const char* q) { return Vector3(GetF32(q), GetF32(q + 4), GetF32(q + 8)); });
      case kExtQuaternionArray:
        return Fixed<QuaternionArray>(p, n, 16, [](const char* q) {
          return Quaternion(GetF32(q), GetF32(q + 4), GetF32(q + 8), GetF32(q + 12));
        });
      case kExtStringArrayMarker: {
        if (n != 0) return BadSize("string[] marker", n);
        // typed has to be tested as well as array.empty(): the first marker stores nothing in
        // array, so a second one would still find it empty.
        if (frames_.empty() || frames_.back().kind != Frame::Array || !frames_.back().array.empty() ||
            frames_.back().typed)
          return Fail(WireError::BadExtension, "string[] marker outside the first place of an array");
        Frame& f = frames_.back();
        f.typed = true;
        // declared counts the marker, so it is at least 1 here and the subtraction cannot wrap. No
        // Emit follows, so the marker itself does not become an item.
        f.strings.reserve(f.declared - 1);
        return true;
      }
      default: return Fail(WireError::BadExtension, fmt::format("unknown extension type {}", static_cast<int>(type)));
    }
  }

  bool start_array(uint32_t n) {
    // Must pass before the reserve below, since n is just a number from the input and could claim
    // four billion items.
    if (!OpenContainer(n, n)) return false;
    Frame f;
    f.kind = Frame::Array;
    f.declared = n;
    f.array.reserve(n);
    frames_.push_back(std::move(f));
    return true;
  }
  bool start_array_item() { return true; }
  bool end_array_item() { return true; }
  bool end_array() {
    // The frame leaves the stack before Emit, so the finished array goes to its parent, or to root
    // if it was the outermost. Emitting first would add it to itself. end_map follows the same
    // order.
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    if (f.typed) return Emit(Value(std::move(f.strings)));
    return Emit(Value(std::move(f.array)));
  }
  bool start_map(uint32_t n) {
    // Each entry takes at least two bytes (key and value).
    if (!OpenContainer(n, static_cast<uint64_t>(n) * 2)) return false;
    Frame f;
    f.kind = Frame::Map;
    f.declared = n;
    frames_.push_back(std::move(f));
    return true;
  }
  bool start_map_key() {
    // Emit uses this flag to tell a key from the value that follows it. It lives in the frame, so
    // a map nested as a value does not disturb its parent's state.
    frames_.back().expectKey = true;
    return true;
  }
  bool end_map_key() { return true; }
  bool start_map_value() {
    frames_.back().expectKey = false;
    return true;
  }
  bool end_map_value() { return true; }
  bool end_map() {
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    return Emit(Value(std::move(f.map)));
  }
  void parse_error(std::size_t, std::size_t errorOffset) {
    if (error == WireError::None)
      Fail(WireError::Malformed, fmt::format("invalid MessagePack at byte {}", errorOffset));
  }
  void insufficient_bytes(std::size_t, std::size_t errorOffset) {
    if (error == WireError::None) Fail(WireError::Truncated, fmt::format("input ends at byte {}", errorOffset));
  }
  bool referenced() const { return false; }
  void set_referenced(bool) {}

 private:
  struct Frame {
    enum Kind { Array, Map } kind = Array;
    uint32_t declared = 0;
    bool typed = false;  // an array that turned out to be a string[]
    ValueArray array;
    StringArray strings;
    Hashtable map;
    bool expectKey = false;
    PropertyKey key;
  };

  bool Fail(WireError e, std::string msg) {
    // The first failure is kept, so a later, vaguer one cannot hide the cause.
    if (error == WireError::None) {
      error = e;
      message = std::move(msg);
    }
    return false;
  }
  bool BadSize(const char* what, uint32_t n) {
    return Fail(WireError::BadExtension, fmt::format("{} payload of {} bytes", what, n));
  }
  bool CountOk(uint64_t count) {
    // Sums run over the whole message: [[1,2],[3]] counts 2 + 2 + 1 = 5 items. A map entry counts
    // once. A string[] marker counts as an item too, so under a container limit of 4096 a string[]
    // holds at most 4095 strings.
    if (count > limits_.maxContainerElements)
      return Fail(WireError::TooManyElements,
                  fmt::format("container of {} items (limit {})", count, limits_.maxContainerElements));
    totalElements_ += count;
    if (totalElements_ > limits_.maxTotalElements)
      return Fail(WireError::TooManyElements, fmt::format("message with more than {} items", limits_.maxTotalElements));
    return true;
  }
  template <class Array, class Read>
  bool Fixed(const char* p, uint32_t n, uint32_t width, Read read) {
    // The payload must divide evenly: 10 bytes at width 4 fail, while 24 bytes at width 12 give
    // two Vector3 items.
    if (n % width != 0) return BadSize("typed array", n);
    const uint32_t count = n / width;
    if (!CountOk(count)) return false;
    Array a;
    a.reserve(count);
    for (uint32_t i = 0; i < count; ++i) a.push_back(read(p + i * width));
    return Emit(Value(std::move(a)));
  }
  bool OpenContainer(uint32_t count, uint64_t minBytes) {
    if (!frames_.empty() && frames_.back().kind == Frame::Map && frames_.back().expectKey)
      return Fail(WireError::BadKey, "map key that is an array or map");
    // frames_ holds the containers already open and + 1 adds the new one: with maxDepth 16 the
    // 17th level fails.
    if (frames_.size() + 1 > limits_.maxDepth)
      return Fail(WireError::TooDeep, fmt::format("nesting deeper than {}", limits_.maxDepth));
    if (!CountOk(count)) return false;
    // Every declared element needs bytes of its own: the sum of all declared counts can never
    // exceed the input size in valid data. Checked before anything is reserved.
    declaredBytes_ += minBytes;
    if (declaredBytes_ > inputSize_)
      return Fail(WireError::Truncated, fmt::format("declares {} items in {} bytes", count, inputSize_));
    return true;
  }
  bool Emit(Value v) {
    if (frames_.empty()) {
      root = std::move(v);
      return true;
    }
    Frame& f = frames_.back();
    if (f.kind == Frame::Map) {
      if (f.expectKey) {
        switch (v.type()) {
          case ValueType::String: f.key = PropertyKey(v.asString()); break;
          case ValueType::Int: f.key = PropertyKey(v.asInt()); break;
          case ValueType::Bool: f.key = PropertyKey(v.asBool()); break;
          default: return Fail(WireError::BadKey, fmt::format("map key of type {}", ValueTypeName(v.type())));
        }
        if (f.map.Contains(f.key))
          return Fail(WireError::BadKey, fmt::format("duplicate map key {}", f.key.ToString()));
        return true;
      }
      // The key was stored by an earlier Emit on this frame and may have waited while nested
      // containers were built.
      f.map.Set(std::move(f.key), std::move(v));
      return true;
    }
    if (f.typed) {
      if (!v.isString())
        return Fail(WireError::BadExtension, fmt::format("string[] item of type {}", ValueTypeName(v.type())));
      f.strings.push_back(v.asString());
      return true;
    }
    f.array.push_back(std::move(v));
    return true;
  }

  const WireLimits& limits_;
  const std::size_t inputSize_;
  std::vector<Frame> frames_;
  uint64_t totalElements_ = 0;
  uint64_t declaredBytes_ = 0;
};

}  // namespace

const char* WireErrorName(WireError error) {
  // There is no default case, so compilers that warn about unhandled enumerators point out a new
  // WireError missing here. The final return covers values outside the enum.
  switch (error) {
    case WireError::None: return "none";
    case WireError::Empty: return "empty";
    case WireError::TooLarge: return "too large";
    case WireError::Truncated: return "truncated";
    case WireError::TrailingBytes: return "trailing bytes";
    case WireError::Malformed: return "malformed";
    case WireError::TooDeep: return "too deep";
    case WireError::TooManyElements: return "too many elements";
    case WireError::StringTooLong: return "string too long";
    case WireError::BinaryTooLong: return "binary too long";
    case WireError::IntOutOfRange: return "integer out of range";
    case WireError::BadKey: return "bad key";
    case WireError::BadExtension: return "bad extension";
  }
  return "?";
}

// No WireLimits are checked here; they apply on decoding, so a receiver can refuse a value that
// encoded without trouble.
void EncodeValue(const Value& value, std::vector<uint8_t>& out) {
  VectorStream s{&out};
  Encoder<VectorStream> enc(s);
  enc.Write(value);
}

std::vector<uint8_t> EncodeValue(const Value& value) {
  std::vector<uint8_t> out;
  EncodeValue(value, out);
  return out;
}

std::size_t EncodedSize(const Value& value) {
  CountingStream s;
  // Running the real Encoder keeps the size in step with EncodeValue when a format changes.
  Encoder<CountingStream> enc(s);
  enc.Write(value);
  return s.n;
}

DecodeResult DecodeValue(std::span<const uint8_t> bytes, const WireLimits& limits) {
  DecodeResult r;
  if (bytes.empty()) {
    r.error = WireError::Empty;
    r.message = "no bytes";
    return r;
  }
  if (bytes.size() > limits.maxTotalBytes) {
    r.error = WireError::TooLarge;
    r.message = fmt::format("{} bytes (limit {})", bytes.size(), limits.maxTotalBytes);
    return r;
  }
  try {
    Builder b(limits, bytes.size());
    std::size_t off = 0;
    const bool parsed = msgpack::parse(reinterpret_cast<const char*>(bytes.data()), bytes.size(), off, b);
    if (!parsed || !b.root) {
      r.error = b.error != WireError::None ? b.error : WireError::Malformed;
      r.message = b.error != WireError::None ? b.message : "invalid MessagePack";
      return r;
    }
    // parse also returns true when input is left over after one complete object, so the offset has
    // to show that the value fills the span: the bytes 01 02 give off = 1 and fail.
    if (off != bytes.size()) {
      r.error = WireError::TrailingBytes;
      r.message = fmt::format("{} bytes after the value", bytes.size() - off);
      return r;
    }
    // Moved out last, so the error returns above leave a default Value in the result.
    r.value = std::move(*b.root);
  } catch (const std::exception& e) {
    // A std::exception thrown while building, such as std::bad_alloc, becomes an error result
    // instead of reaching the caller.
    r.error = WireError::Malformed;
    r.message = fmt::format("decoder failure: {}", e.what());
  }
  return r;
}

}  // namespace net
