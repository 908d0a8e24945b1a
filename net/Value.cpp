/*
 * Backs the value types of the room service: reading a held type without throwing, exact
 * comparison, and text for people. A Value's variant index is its type, so the methods either
 * switch on type() or probe the storage with get_if and fall back to a shared empty object.
 * Comparison and text both recurse: a mixed array or map hands each element back to Value's own
 * operator== or ToString. The helpers in the unnamed namespace hold the float and quoting rules,
 * so that a number or string is treated alike alone and inside an array.
 */
#include "net/Value.h"

#include <fmt/format.h>

#include <cmath>

namespace net {

namespace {

// The reference-returning accessors need something that outlives the call when the type does not
// match, so they return one of these. They are shared by all callers.
const std::string kEmptyString;
const ByteArray kEmptyBytes;
const ValueArray kEmptyArray;
const Hashtable kEmptyMap;

// Plain == makes NaN differ from itself, so a value holding NaN would not equal its own copy. Zero
// and negative zero still count as equal. Floats widen to double exactly, so one function serves
// both widths.
bool SameFloat(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

template <class T>
bool SameFloats(const std::vector<T>& a, const std::vector<T>& b) {
  // The size test must come first: the loop indexes b by a's length.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!SameFloat(a[i], b[i])) return false;
  return true;
}

bool SameVec(const Vector3& a, const Vector3& b) {
  return SameFloat(a.x, b.x) && SameFloat(a.y, b.y) && SameFloat(a.z, b.z);
}
// Compares components, not rotations: q and -q turn a vector the same way but are unequal here.
bool SameQuat(const Quaternion& a, const Quaternion& b) {
  return SameFloat(a.x, b.x) && SameFloat(a.y, b.y) && SameFloat(a.z, b.z) && SameFloat(a.w, b.w);
}

std::string QuoteString(const std::string& s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        // The cast matters where char is signed: the UTF-8 byte 0xC3 would read as -61, fall below
        // 0x20 and be escaped. With it, only control bytes are escaped (1 becomes \x01), and UTF-8
        // text passes through unchanged.
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

// No ".0" is added for whole numbers, since the suffix already tells a float from an int or a
// double.
std::string FloatText(float f) { return fmt::format("{}f", f); }
// Text that already has a point or an exponent, such as 1e+30, is left alone. The isfinite test
// keeps infinity and NaN from becoming "inf.0" and "nan.0".
std::string DoubleText(double d) {
  std::string s = fmt::format("{}", d);
  // Keep doubles recognisable next to ints: 2 prints as 2.0.
  if (std::isfinite(d) && s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}
std::string VecText(const Vector3& v) { return fmt::format("({}, {}, {})", v.x, v.y, v.z); }
std::string QuatText(const Quaternion& q) { return fmt::format("({}, {}, {}, {})", q.x, q.y, q.z, q.w); }

// Puts the type name before the braces, so even an empty array shows its kind: int[]{}. The
// callback formats one element.
template <class T, class F>
std::string ListText(const char* prefix, const std::vector<T>& items, F&& text) {
  std::string out = prefix;
  out += "{";
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ", ";
    first = false;
    out += text(item);
  }
  out += "}";
  return out;
}

}  // namespace

const char* ValueTypeName(ValueType type) {
  switch (type) {
    case ValueType::Null: return "null";
    case ValueType::Bool: return "bool";
    case ValueType::Byte: return "byte";
    case ValueType::Int: return "int";
    case ValueType::Long: return "long";
    case ValueType::Float: return "float";
    case ValueType::Double: return "double";
    case ValueType::String: return "string";
    case ValueType::ByteArray: return "byte[]";
    case ValueType::Vector3: return "Vector3";
    case ValueType::Quaternion: return "Quaternion";
    case ValueType::PlayerRef: return "player";
    case ValueType::BoolArray: return "bool[]";
    case ValueType::IntArray: return "int[]";
    case ValueType::LongArray: return "long[]";
    case ValueType::FloatArray: return "float[]";
    case ValueType::DoubleArray: return "double[]";
    case ValueType::StringArray: return "string[]";
    case ValueType::Vector3Array: return "Vector3[]";
    case ValueType::QuaternionArray: return "Quaternion[]";
    case ValueType::Array: return "array";
    case ValueType::Map: return "map";
  }
  return "?";
}

// --- PropertyKey -----------------------------------------------------------------------------

const std::string& PropertyKey::asString() const {
  const std::string* s = std::get_if<std::string>(&v_);
  return s ? *s : kEmptyString;
}

// String keys are quoted, which keeps the distinct keys 1 and "1" apart in the text.
std::string PropertyKey::ToString() const {
  if (isBool()) return asBool() ? "true" : "false";
  if (isInt()) return fmt::format("{}", asInt());
  return QuoteString(asString());
}

// --- Value -----------------------------------------------------------------------------------

Value::Value() = default;
// Leaves the storage on its first alternative, monostate, which is ValueType::Null.
Value::Value(std::nullptr_t) {}
Value::Value(bool b) : storage_(b) {}
Value::Value(uint8_t b) : storage_(b) {}
Value::Value(int32_t i) : storage_(i) {}
Value::Value(int64_t l) : storage_(l) {}
Value::Value(float f) : storage_(f) {}
Value::Value(double d) : storage_(d) {}
// Without this overload a string literal would become a bool, because C++ prefers the built-in
// pointer-to-bool conversion to one that builds a std::string. A null pointer gives an empty
// string, not a Null value.
Value::Value(const char* s) : storage_(std::string(s ? s : "")) {}
Value::Value(std::string s) : storage_(std::move(s)) {}
Value::Value(std::string_view s) : storage_(std::string(s)) {}
Value::Value(ByteArray b) : storage_(std::move(b)) {}
Value::Value(Vector3 v) : storage_(v) {}
Value::Value(Quaternion q) : storage_(q) {}
Value::Value(PlayerRef p) : storage_(p) {}
Value::Value(BoolArray a) : storage_(std::move(a)) {}
Value::Value(IntArray a) : storage_(std::move(a)) {}
Value::Value(LongArray a) : storage_(std::move(a)) {}
Value::Value(FloatArray a) : storage_(std::move(a)) {}
Value::Value(DoubleArray a) : storage_(std::move(a)) {}
Value::Value(StringArray a) : storage_(std::move(a)) {}
Value::Value(Vector3Array a) : storage_(std::move(a)) {}
Value::Value(QuaternionArray a) : storage_(std::move(a)) {}
Value::Value(ValueArray a) : storage_(std::move(a)) {}
// The map sits behind a Box because Hashtable is still incomplete where Value declares its
// storage; the Box needs only a pointer there.
Value::Value(Hashtable m) : storage_(Box<Hashtable>(std::move(m))) {}

// These are defaulted here, not in the header, because copying or destroying the Box needs the
// complete Hashtable. Copies are deep: changing a map in the copy leaves the source alone.
Value::Value(const Value&) = default;
// A source that held a map keeps the type Map but its Box is left empty, so afterwards it may only
// be assigned to or destroyed.
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() = default;

// A new typed array kind must be added to this list, as the default answers false for it.
bool Value::isTypedArray() const {
  switch (type()) {
    case ValueType::BoolArray:
    case ValueType::IntArray:
    case ValueType::LongArray:
    case ValueType::FloatArray:
    case ValueType::DoubleArray:
    case ValueType::StringArray:
    case ValueType::Vector3Array:
    case ValueType::QuaternionArray: return true;
    default: return false;
  }
}

// The reference points into this Value, so it lasts only until the Value is reassigned or
// destroyed. An empty result does not tell an empty string from another type; test isString() for
// that.
const std::string& Value::asString() const {
  const auto* p = std::get_if<std::string>(&storage_);
  return p ? *p : kEmptyString;
}
const ByteArray& Value::asBytes() const {
  const auto* p = std::get_if<ByteArray>(&storage_);
  return p ? *p : kEmptyBytes;
}
const ValueArray& Value::asArray() const {
  const auto* p = std::get_if<ValueArray>(&storage_);
  return p ? *p : kEmptyArray;
}
const Hashtable& Value::asMap() const {
  const auto* p = std::get_if<Box<Hashtable>>(&storage_);
  return p ? p->get() : kEmptyMap;
}

// A bool is not a number here, and on false `out` keeps its old value. Longs beyond 2^53 may
// round: 9007199254740993 comes out as 9007199254740992.
bool Value::tryGetNumber(double& out) const {
  switch (type()) {
    case ValueType::Byte: out = std::get<uint8_t>(storage_); return true;
    case ValueType::Int: out = std::get<int32_t>(storage_); return true;
    case ValueType::Long: out = static_cast<double>(std::get<int64_t>(storage_)); return true;
    case ValueType::Float: out = std::get<float>(storage_); return true;
    case ValueType::Double: out = std::get<double>(storage_); return true;
    default: return false;
  }
}

bool Value::operator==(const Value& o) const {
  // Different types are never equal, so int 1 differs from long 1. This also guarantees that each
  // std::get on `o` below finds its type.
  if (storage_.index() != o.storage_.index()) return false;
  switch (type()) {
    case ValueType::Float: return SameFloat(std::get<float>(storage_), std::get<float>(o.storage_));
    case ValueType::Double: return SameFloat(std::get<double>(storage_), std::get<double>(o.storage_));
    case ValueType::FloatArray: return SameFloats(std::get<FloatArray>(storage_), std::get<FloatArray>(o.storage_));
    case ValueType::DoubleArray: return SameFloats(std::get<DoubleArray>(storage_), std::get<DoubleArray>(o.storage_));
    case ValueType::Vector3: return SameVec(std::get<Vector3>(storage_), std::get<Vector3>(o.storage_));
    case ValueType::Quaternion: return SameQuat(std::get<Quaternion>(storage_), std::get<Quaternion>(o.storage_));
    // Goes through SameVec so that the NaN rule reaches every component.
    case ValueType::Vector3Array: {
      const auto& a = std::get<Vector3Array>(storage_);
      const auto& b = std::get<Vector3Array>(o.storage_);
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (!SameVec(a[i], b[i])) return false;
      return true;
    }
    case ValueType::QuaternionArray: {
      const auto& a = std::get<QuaternionArray>(storage_);
      const auto& b = std::get<QuaternionArray>(o.storage_);
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (!SameQuat(a[i], b[i])) return false;
      return true;
    }
    // Mixed arrays and maps come back to this operator for each element, so NaN equals NaN at any
    // depth.
    default: return storage_ == o.storage_;
  }
}

std::string Value::ToString() const {
  switch (type()) {
    case ValueType::Null: return "null";
    case ValueType::Bool: return std::get<bool>(storage_) ? "true" : "false";
    case ValueType::Byte: return fmt::format("(byte){}", std::get<uint8_t>(storage_));
    case ValueType::Int: return fmt::format("{}", std::get<int32_t>(storage_));
    case ValueType::Long: return fmt::format("{}L", std::get<int64_t>(storage_));
    case ValueType::Float: return FloatText(std::get<float>(storage_));
    case ValueType::Double: return DoubleText(std::get<double>(storage_));
    case ValueType::String: return QuoteString(std::get<std::string>(storage_));
    case ValueType::ByteArray: {
      const auto& b = std::get<ByteArray>(storage_);
      // The doubled brace is fmt's escape for a single one; the closing brace is appended outside
      // fmt and needs no doubling.
      std::string out = fmt::format("byte[{}]{{", b.size());
      for (std::size_t i = 0; i < b.size(); ++i) {
        if (i) out += ' ';
        out += fmt::format("{:02x}", b[i]);
      }
      return out + "}";
    }
    case ValueType::Vector3: return VecText(std::get<Vector3>(storage_));
    case ValueType::Quaternion: return QuatText(std::get<Quaternion>(storage_));
    case ValueType::PlayerRef: return fmt::format("#{}", std::get<PlayerRef>(storage_).actorNumber);
    case ValueType::BoolArray: {
      std::vector<bool> items = std::get<BoolArray>(storage_);
      std::string out = "bool[]{";
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += items[i] ? "true" : "false";
      }
      return out + "}";
    }
    case ValueType::IntArray:
      return ListText("int[]", std::get<IntArray>(storage_), [](int32_t v) { return fmt::format("{}", v); });
    case ValueType::LongArray:
      return ListText("long[]", std::get<LongArray>(storage_), [](int64_t v) { return fmt::format("{}L", v); });
    case ValueType::FloatArray: return ListText("float[]", std::get<FloatArray>(storage_), FloatText);
    case ValueType::DoubleArray: return ListText("double[]", std::get<DoubleArray>(storage_), DoubleText);
    case ValueType::StringArray: return ListText("string[]", std::get<StringArray>(storage_), QuoteString);
    case ValueType::Vector3Array: return ListText("Vector3[]", std::get<Vector3Array>(storage_), VecText);
    case ValueType::QuaternionArray: return ListText("Quaternion[]", std::get<QuaternionArray>(storage_), QuatText);
    // Has no type prefix because each element shows its own type: int 1, long 1 and the string "1"
    // print as [1, 1L, "1"].
    case ValueType::Array: {
      const auto& a = std::get<ValueArray>(storage_);
      std::string out = "[";
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (i) out += ", ";
        out += a[i].ToString();
      }
      return out + "]";
    }
    case ValueType::Map: return std::get<Box<Hashtable>>(storage_).get().ToString();
  }
  // Reached when the variant holds nothing, which can happen after an assignment threw: its index
  // then matches no ValueType.
  return "?";
}

// --- Hashtable -------------------------------------------------------------------------------

const Value* Hashtable::Find(const PropertyKey& key) const {
  // The pointer stays valid while other keys are added or removed, until this key is erased or the
  // table is cleared, assigned or destroyed.
  auto it = map_.find(key);
  return it == map_.end() ? nullptr : &it->second;
}

Value* Hashtable::Find(const PropertyKey& key) {
  auto it = map_.find(key);
  return it == map_.end() ? nullptr : &it->second;
}

// A Null value is stored like any other: the key stays present and Find returns a pointer to a
// Null. Removing a key takes Erase.
void Hashtable::Set(PropertyKey key, Value value) { map_.insert_or_assign(std::move(key), std::move(value)); }

std::string Hashtable::ToString() const {
  std::string out = "{";
  bool first = true;
  // Follows key order, not insertion order, so equal tables give equal text: keys "a", 2 and true
  // print as {true=..., 2=..., "a"=...}.
  for (const auto& [k, v] : map_) {
    if (!first) out += ", ";
    first = false;
    out += k.ToString();
    out += '=';
    out += v.ToString();
  }
  return out + "}";
}

}  // namespace net
