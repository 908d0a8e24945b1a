#pragma once
// Values carried by the room service: room and player properties, event data and remote-call
// arguments.
//
// A `Value` holds exactly one of the types below and keeps it: an int stays an int (never a
// long, a float or a string), a byte stays a byte, a typed array stays typed. The wire format
// (net/Wire.h) preserves every type across the network.
//
//   null, bool, byte (uint8), int (int32), long (int64), float, double, string, byte array,
//   Vector3, Quaternion, player reference (an actor number with its own type),
//   typed arrays (bool, int, long, float, double, string, Vector3, Quaternion),
//   mixed arrays of Values, and maps (`Hashtable`) whose keys are strings, ints or bools.
//
// Typed accessors come in three forms: `isInt()` tests the type, `tryGetInt(out)` reads it when
// the type matches, and `asInt(fallback)` returns the value or the fallback when the type does
// not match (never throws).

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/math/Math.h"

namespace net {

using engine::Quaternion;
using engine::Vector3;

/// A reference to a player of the current room, by actor number. Distinct from an int on the
/// wire so that a receiver knows it names a player.
struct PlayerRef {
  int32_t actorNumber = 0;
  constexpr bool operator==(const PlayerRef&) const = default;
};

using ByteArray = std::vector<uint8_t>;
using BoolArray = std::vector<bool>;
using IntArray = std::vector<int32_t>;
using LongArray = std::vector<int64_t>;
using FloatArray = std::vector<float>;
using DoubleArray = std::vector<double>;
using StringArray = std::vector<std::string>;
using Vector3Array = std::vector<Vector3>;
using QuaternionArray = std::vector<Quaternion>;

class Value;
class Hashtable;
using ValueArray = std::vector<Value>;

/// The type held by a Value. The order matches the storage variant's alternatives.
enum class ValueType : uint8_t {
  Null,
  Bool,
  Byte,
  Int,
  Long,
  Float,
  Double,
  String,
  ByteArray,
  Vector3,
  Quaternion,
  PlayerRef,
  BoolArray,
  IntArray,
  LongArray,
  FloatArray,
  DoubleArray,
  StringArray,
  Vector3Array,
  QuaternionArray,
  Array,  // mixed array of Values
  Map,    // Hashtable
};

/// Short name of a type ("int", "string[]", "map", ...).
const char* ValueTypeName(ValueType type);

/// A key of a Hashtable: a string, an int or a bool. Keys of different kinds never compare
/// equal ("1", 1 and true are three keys). Ordering: bools, then ints, then strings.
class PropertyKey {
 public:
  PropertyKey() : v_(std::string()) {}
  PropertyKey(const char* s) : v_(std::string(s)) {}       // NOLINT: implicit on purpose
  PropertyKey(std::string s) : v_(std::move(s)) {}         // NOLINT
  PropertyKey(std::string_view s) : v_(std::string(s)) {}  // NOLINT
  PropertyKey(int32_t i) : v_(i) {}                        // NOLINT
  PropertyKey(bool b) : v_(b) {}                           // NOLINT

  bool isBool() const { return v_.index() == 0; }
  bool isInt() const { return v_.index() == 1; }
  bool isString() const { return v_.index() == 2; }
  bool asBool() const { return isBool() && std::get<0>(v_); }
  int32_t asInt() const { return isInt() ? std::get<1>(v_) : 0; }
  /// The string key, or an empty string for a bool or int key.
  const std::string& asString() const;

  /// `"GameMode"`, `7` or `true`.
  std::string ToString() const;

  bool operator==(const PropertyKey& o) const { return v_ == o.v_; }
  bool operator<(const PropertyKey& o) const { return v_ < o.v_; }

 private:
  std::variant<bool, int32_t, std::string> v_;
};

/// Owns one heap object and copies it deeply; lets Value hold a Hashtable by value.
template <class T>
class Box {
 public:
  Box() : p_(std::make_unique<T>()) {}
  explicit Box(T v) : p_(std::make_unique<T>(std::move(v))) {}
  Box(const Box& o) : p_(std::make_unique<T>(*o.p_)) {}
  Box(Box&& o) noexcept : p_(std::move(o.p_)) {}
  Box& operator=(const Box& o) {
    if (this != &o) p_ = std::make_unique<T>(*o.p_);
    return *this;
  }
  Box& operator=(Box&& o) noexcept {
    p_ = std::move(o.p_);
    return *this;
  }
  ~Box() = default;
  T& get() { return *p_; }
  const T& get() const { return *p_; }
  bool operator==(const Box& o) const { return *p_ == *o.p_; }

 private:
  std::unique_ptr<T> p_;
};

class Value {
 public:
  using Storage = std::variant<std::monostate, bool, uint8_t, int32_t, int64_t, float, double, std::string, ByteArray,
                               Vector3, Quaternion, PlayerRef, BoolArray, IntArray, LongArray, FloatArray, DoubleArray,
                               StringArray, Vector3Array, QuaternionArray, ValueArray, Box<Hashtable>>;

  Value();
  Value(std::nullptr_t);      // NOLINT
  Value(bool b);              // NOLINT
  Value(uint8_t b);           // NOLINT: a byte
  Value(int32_t i);           // NOLINT
  Value(int64_t l);           // NOLINT: a long
  Value(float f);             // NOLINT
  Value(double d);            // NOLINT
  Value(const char* s);       // NOLINT
  Value(std::string s);       // NOLINT
  Value(std::string_view s);  // NOLINT
  Value(ByteArray b);         // NOLINT
  Value(Vector3 v);           // NOLINT
  Value(Quaternion q);        // NOLINT
  Value(PlayerRef p);         // NOLINT
  Value(BoolArray a);         // NOLINT
  Value(IntArray a);          // NOLINT
  Value(LongArray a);         // NOLINT
  Value(FloatArray a);        // NOLINT
  Value(DoubleArray a);       // NOLINT
  Value(StringArray a);       // NOLINT
  Value(Vector3Array a);      // NOLINT
  Value(QuaternionArray a);   // NOLINT
  Value(ValueArray a);        // NOLINT
  Value(Hashtable m);         // NOLINT

  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();

  /// Explicit factories where a C++ literal would pick another type.
  static Value Byte(uint8_t b) { return Value(b); }
  static Value Int(int32_t i) { return Value(i); }
  static Value Long(int64_t l) { return Value(l); }
  static Value Player(int32_t actorNumber) { return Value(PlayerRef{actorNumber}); }

  ValueType type() const { return static_cast<ValueType>(storage_.index()); }
  const Storage& storage() const { return storage_; }

  bool isNull() const { return type() == ValueType::Null; }
  bool isBool() const { return type() == ValueType::Bool; }
  bool isByte() const { return type() == ValueType::Byte; }
  bool isInt() const { return type() == ValueType::Int; }
  bool isLong() const { return type() == ValueType::Long; }
  bool isFloat() const { return type() == ValueType::Float; }
  bool isDouble() const { return type() == ValueType::Double; }
  bool isString() const { return type() == ValueType::String; }
  bool isBytes() const { return type() == ValueType::ByteArray; }
  bool isVector3() const { return type() == ValueType::Vector3; }
  bool isQuaternion() const { return type() == ValueType::Quaternion; }
  bool isPlayerRef() const { return type() == ValueType::PlayerRef; }
  bool isArray() const { return type() == ValueType::Array; }
  bool isMap() const { return type() == ValueType::Map; }
  /// True for the eight typed array kinds (not for byte arrays or mixed arrays).
  bool isTypedArray() const;

  bool asBool(bool fallback = false) const { return get<bool>(fallback); }
  uint8_t asByte(uint8_t fallback = 0) const { return get<uint8_t>(fallback); }
  int32_t asInt(int32_t fallback = 0) const { return get<int32_t>(fallback); }
  int64_t asLong(int64_t fallback = 0) const { return get<int64_t>(fallback); }
  float asFloat(float fallback = 0) const { return get<float>(fallback); }
  double asDouble(double fallback = 0) const { return get<double>(fallback); }
  Vector3 asVector3(Vector3 fallback = {}) const { return get<Vector3>(fallback); }
  Quaternion asQuaternion(Quaternion fallback = {}) const { return get<Quaternion>(fallback); }
  PlayerRef asPlayerRef(PlayerRef fallback = {}) const { return get<PlayerRef>(fallback); }
  /// The string, or an empty string when this is not a string.
  const std::string& asString() const;
  const ByteArray& asBytes() const;
  const ValueArray& asArray() const;
  const Hashtable& asMap() const;

  bool tryGetBool(bool& out) const { return tryGet(out); }
  bool tryGetByte(uint8_t& out) const { return tryGet(out); }
  bool tryGetInt(int32_t& out) const { return tryGet(out); }
  bool tryGetLong(int64_t& out) const { return tryGet(out); }
  bool tryGetFloat(float& out) const { return tryGet(out); }
  bool tryGetDouble(double& out) const { return tryGet(out); }
  bool tryGetString(std::string& out) const { return tryGet(out); }
  bool tryGetVector3(Vector3& out) const { return tryGet(out); }
  bool tryGetQuaternion(Quaternion& out) const { return tryGet(out); }
  bool tryGetPlayerRef(PlayerRef& out) const { return tryGet(out); }
  /// Any of byte, int, long, float or double, widened to double.
  bool tryGetNumber(double& out) const;

  /// Pointer to the held object of type T (one of the Storage alternatives, or Hashtable), or
  /// nullptr when another type is held. `getIf<IntArray>()`, `getIf<Hashtable>()`, ...
  template <class T>
  const T* getIf() const {
    if constexpr (std::is_same_v<T, Hashtable>) {
      auto* b = std::get_if<Box<Hashtable>>(&storage_);
      return b ? &b->get() : nullptr;
    } else {
      return std::get_if<T>(&storage_);
    }
  }
  template <class T>
  T* getIf() {
    return const_cast<T*>(static_cast<const Value*>(this)->getIf<T>());
  }
  template <class T>
  bool is() const {
    return getIf<T>() != nullptr;
  }

  /// Readable text: `null`, `true`, `(byte)7`, `42`, `42L`, `1.5f`, `1.5`, `"text"`,
  /// `byte[3]{01 02 ff}`, `(1, 2, 3)`, `(0, 0, 0, 1)`, `#3` (player), `int[]{1, 2}`,
  /// `[1, "a"]`, `{"GameMode"="COOPS", true=true}`.
  std::string ToString() const;

  /// Same type and same value. Floats compare by value, except that NaN equals NaN.
  bool operator==(const Value& o) const;
  bool operator!=(const Value& o) const { return !(*this == o); }

 private:
  template <class T>
  T get(T fallback) const {
    const T* p = std::get_if<T>(&storage_);
    return p ? *p : fallback;
  }
  template <class T>
  bool tryGet(T& out) const {
    const T* p = std::get_if<T>(&storage_);
    if (!p) return false;
    out = *p;
    return true;
  }

  Storage storage_;
};

/// A map from PropertyKey to Value, ordered by key (so its text and encoding are
/// deterministic). Used for room and player properties and as a map Value.
class Hashtable {
 public:
  using Map = std::map<PropertyKey, Value>;
  using const_iterator = Map::const_iterator;

  Hashtable() = default;
  Hashtable(std::initializer_list<std::pair<const PropertyKey, Value>> items) : map_(items) {}

  /// The value under `key`, or nullptr.
  const Value* Find(const PropertyKey& key) const;
  Value* Find(const PropertyKey& key);
  bool Contains(const PropertyKey& key) const { return map_.count(key) != 0; }
  /// Sets (or replaces) the value under `key`.
  void Set(PropertyKey key, Value value);
  /// Removes `key`; true when it was there.
  bool Erase(const PropertyKey& key) { return map_.erase(key) != 0; }
  void Clear() { map_.clear(); }

  std::size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  const_iterator begin() const { return map_.begin(); }
  const_iterator end() const { return map_.end(); }
  const Map& items() const { return map_; }

  bool operator==(const Hashtable& o) const { return map_ == o.map_; }
  bool operator!=(const Hashtable& o) const { return !(*this == o); }
  std::string ToString() const;

 private:
  Map map_;
};

}  // namespace net
