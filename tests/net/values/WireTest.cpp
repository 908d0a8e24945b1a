// Values and their wire format: every type survives the round trip exactly, and malformed bytes
// give an error (never a crash, never a large allocation).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "net/Value.h"
#include "net/Wire.h"

namespace net {
namespace {

using Bytes = std::vector<uint8_t>;

// Two tables drive the parameterized tests: Values that must come back from EncodeValue and
// DecodeValue with the same type, equality and text, and byte strings that must stop with a
// particular WireError. The remaining tests pin what those tables rest on: typed equality and
// accessors, exact bytes, the limits passed to DecodeValue, and its behaviour on cut or random
// input. Sample data is shared, so a change to the nested map reaches the round trip, truncation
// and mutation tests alike.
struct RoundTripCase {
  const char* name;
  Value value;
};

// Mixes string, int and bool keys, one of them negative, with null, an empty string, a typed array
// and an inner map as values. One sample thus takes the codec through key handling and recursion
// together.
Hashtable NestedMap() {
  Hashtable inner{{"hp", Value(100)}, {7, Value("seven")}, {false, Value(nullptr)}};
  Hashtable outer{{"GameMode", Value("COOPS")},
                  {true, Value(true)},  // the room key that is the boolean true
                  {"RoomPassworld", Value("")},
                  {"inner", Value(inner)},
                  {-3, Value(IntArray{1, 2, 3})}};
  return outer;
}

std::vector<RoundTripCase> RoundTripCases() {
  const float fnan = std::numeric_limits<float>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Many entries sit where the encoding changes form. Ints from -32 to 127 fit in one byte, so 128
  // and -33 are the first on either side that need more. A length of 300 no longer fits in 8 bits
  // and 70000 no longer fits in 16. Long 1 would fit an int but must stay a Long, and empty typed
  // arrays must not come back as an empty mixed array. The string with a nul passes its length 3,
  // because construction from a plain literal would stop after "a".
  return {
      {"null", Value()},
      {"true", Value(true)},
      {"false", Value(false)},
      {"byte 0", Value::Byte(0)},
      {"byte 255", Value::Byte(255)},
      {"int 0", Value(0)},
      {"int 1", Value(1)},
      {"int -1", Value(-1)},
      {"int 127", Value(127)},
      {"int 128", Value(128)},
      {"int -33", Value(-33)},
      {"int max", Value(std::numeric_limits<int32_t>::max())},
      {"int min", Value(std::numeric_limits<int32_t>::min())},
      {"long small", Value::Long(1)},
      {"long max", Value::Long(std::numeric_limits<int64_t>::max())},
      {"long min", Value::Long(std::numeric_limits<int64_t>::min())},
      {"float", Value(1.5f)},
      {"float whole", Value(2.0f)},
      {"float nan", Value(fnan)},
      {"float max", Value(std::numeric_limits<float>::max())},
      {"float denormal", Value(std::numeric_limits<float>::denorm_min())},
      {"double", Value(0.1)},
      {"double whole", Value(3.0)},
      {"double -inf", Value(-inf)},
      {"string empty", Value("")},
      {"string", Value("Ruzezuv")},
      {"string utf8", Value("h\xc3\xa9t\xc3\xa9")},
      {"string with nul", Value(std::string("a\0b", 3))},
      {"string 300", Value(std::string(300, 'x'))},
      {"string 70000", Value(std::string(70000, 'y'))},
      {"bytes empty", Value(ByteArray{})},
      {"bytes", Value(ByteArray{0, 1, 0xff})},
      {"vector3", Value(Vector3(1.0f, -2.5f, 1e-7f))},
      {"quaternion", Value(Quaternion(0.0f, 0.7071f, 0.0f, 0.7071f))},
      {"player", Value::Player(3)},
      {"player 0", Value::Player(0)},
      {"bool[]", Value(BoolArray{true, false, true})},
      {"int[] empty", Value(IntArray{})},
      {"int[]", Value(IntArray{0, -1, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()})},
      {"long[]", Value(LongArray{1, std::numeric_limits<int64_t>::min()})},
      {"float[]", Value(FloatArray{0.25f, -1.0f, fnan})},
      {"double[]", Value(DoubleArray{1e300, -0.5})},
      {"string[] empty", Value(StringArray{})},
      {"string[]", Value(StringArray{"a", "", "ccc"})},
      {"Vector3[]", Value(Vector3Array{{1, 2, 3}, {4, 5, 6}})},
      {"Quaternion[]", Value(QuaternionArray{Quaternion::identity(), {1, 0, 0, 0}})},
      {"array empty", Value(ValueArray{})},
      {"array mixed", Value(ValueArray{Value(1), Value("a"), Value::Byte(2), Value::Long(3), Value(4.0f),
                                       Value(StringArray{"x"}), Value(ValueArray{Value()}), Value::Player(2)})},
      {"array of string[] items", Value(ValueArray{Value(StringArray{"a"}), Value(StringArray{})})},
      {"map empty", Value(Hashtable{})},
      {"map nested", Value(NestedMap())},
  };
}

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, KeepsTypeAndValue) {
  const Value& v = GetParam().value;
  Bytes bytes = EncodeValue(v);
  // EncodedSize has to agree exactly with what the encoder writes, so a change to one encoding
  // must be made in both.
  EXPECT_EQ(bytes.size(), EncodedSize(v));
  WireLimits limits;
  // Both limits are raised to 1,048,576 bytes so that the 70000-character string is judged on its
  // encoding and not on a size limit. The other limits keep their defaults.
  limits.maxTotalBytes = 1 << 20;
  limits.maxStringBytes = 1 << 20;
  DecodeResult r = DecodeValue(bytes, limits);
  // ASSERT ends the test here, since comparing the value of a failed decode would only add
  // misleading failures.
  ASSERT_TRUE(r.ok()) << WireErrorName(r.error) << ": " << r.message;
  EXPECT_EQ(r.value.type(), v.type()) << ValueTypeName(r.value.type());
  // The NaN cases pass only because Value equality accepts a NaN as equal to itself, unlike == on
  // floats. Switching to a plain float comparison would break them.
  EXPECT_EQ(r.value, v) << r.value.ToString() << " vs " << v.ToString();
  EXPECT_EQ(r.value.ToString(), v.ToString());
}

INSTANTIATE_TEST_SUITE_P(Values, RoundTrip, ::testing::ValuesIn(RoundTripCases()), [](const auto& info) {
  std::string n = info.param.name;
  // gtest accepts only letters, digits and underscores in these names and needs them unique within
  // the suite. "int 1" becomes "int_1" and "int -1" becomes "int__1", so a new case must still
  // differ after the replacement. The cast matters because isalnum is undefined for negative char
  // values.
  for (char& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
});

// Equality compares the type before the number, so an int 1 differs from a Long, Byte, float or
// player 1, and a typed array differs from a mixed array with the same items.
TEST(Value, TypesAreDistinctAndAccessorsAreTyped) {
  EXPECT_NE(Value(1), Value::Long(1));
  EXPECT_NE(Value(1), Value::Byte(1));
  EXPECT_NE(Value(1), Value(1.0f));
  EXPECT_NE(Value(1), Value("1"));
  EXPECT_NE(Value(1), Value::Player(1));
  EXPECT_NE(Value(IntArray{1}), Value(ValueArray{Value(1)}));
  EXPECT_NE(Value(ByteArray{1}), Value(IntArray{1}));

  Value v(42);
  int32_t i = 0;
  int64_t l = 0;
  EXPECT_TRUE(v.isInt());
  EXPECT_TRUE(v.tryGetInt(i));
  EXPECT_EQ(i, 42);
  // The typed getters do not widen: an int is refused as a Long even though it would fit.
  EXPECT_FALSE(v.tryGetLong(l));
  // On a type mismatch the as... accessors return a fallback instead of failing: an empty string
  // here, the caller's -7 on the next line.
  EXPECT_EQ(v.asString(), "");
  EXPECT_EQ(Value("x").asInt(-7), -7);
  double d = 0;
  // tryGetNumber is the lenient getter: it converts a Byte to double, yet does not parse the
  // string "9".
  EXPECT_TRUE(Value::Byte(9).tryGetNumber(d));
  EXPECT_EQ(d, 9.0);
  EXPECT_FALSE(Value("9").tryGetNumber(d));
  // getIf returns null for another type. The pointer is only compared here, since the temporary
  // Value is gone once the statement ends.
  EXPECT_NE(Value(IntArray{1}).getIf<IntArray>(), nullptr);
  EXPECT_EQ(Value(IntArray{1}).getIf<FloatArray>(), nullptr);
  EXPECT_TRUE(Value(Hashtable{{"a", Value(1)}}).is<Hashtable>());
}

// In C++ a string literal converts to bool by a built-in conversion, which beats a user-defined
// one to std::string. Without a constructor that takes the literal directly, "text" would silently
// become true; the same trap applies to PropertyKey.
TEST(Value, ConstructorsPickTheIntendedType) {
  EXPECT_EQ(Value("text").type(), ValueType::String);  // not bool
  EXPECT_EQ(Value(nullptr).type(), ValueType::Null);
  EXPECT_EQ(Value(uint8_t{3}).type(), ValueType::Byte);
  EXPECT_EQ(Value(int64_t{3}).type(), ValueType::Long);
  EXPECT_EQ(Value(3.0).type(), ValueType::Double);
  EXPECT_EQ(PropertyKey("k").isString(), true);
  EXPECT_EQ(PropertyKey(true).isBool(), true);
  EXPECT_EQ(PropertyKey(1).isInt(), true);
}

// Keys match on kind as well as content, so true, 1, "1" and "true" fill four separate slots, and
// erasing 1 must not disturb its lookalikes.
TEST(Value, HashtableKeysOfDifferentKindsAreDifferentKeys) {
  Hashtable h;
  h.Set(true, Value("bool key"));
  h.Set(1, Value("int key"));
  h.Set("1", Value("string key"));
  h.Set("true", Value("another string key"));
  EXPECT_EQ(h.size(), 4u);
  EXPECT_EQ(h.Find(true)->asString(), "bool key");
  EXPECT_EQ(h.Find(1)->asString(), "int key");
  EXPECT_EQ(h.Find(false), nullptr);
  EXPECT_TRUE(h.Erase(1));
  EXPECT_FALSE(h.Contains(1));
}

TEST(Value, ToStringIsReadable) {
  EXPECT_EQ(Value().ToString(), "null");
  EXPECT_EQ(Value::Byte(7).ToString(), "(byte)7");
  EXPECT_EQ(Value(42).ToString(), "42");
  EXPECT_EQ(Value::Long(42).ToString(), "42L");
  EXPECT_EQ(Value(1.5f).ToString(), "1.5f");
  // The suffixes and the forced ".0" keep types apart in text: 2.0 is a double, while a plain 2
  // would read as an int.
  EXPECT_EQ(Value(2.0).ToString(), "2.0");
  EXPECT_EQ(Value("a\"b").ToString(), "\"a\\\"b\"");
  EXPECT_EQ(Value(ByteArray{1, 0xff}).ToString(), "byte[2]{01 ff}");
  EXPECT_EQ(Value::Player(3).ToString(), "#3");
  EXPECT_EQ(Value(IntArray{1, 2}).ToString(), "int[]{1, 2}");
  EXPECT_EQ(Value(ValueArray{Value(1), Value("a")}).ToString(), "[1, \"a\"]");
  Hashtable h{{"GameMode", Value("COOPS")}, {true, Value(true)}};
  // The bool key is listed second but printed first, so the text does not follow insertion order.
  EXPECT_EQ(Value(h).ToString(), "{true=true, \"GameMode\"=\"COOPS\"}");
}

// The documented encodings, so that other implementations can speak it.
TEST(Wire, EncodingsFollowTheDocumentedTable) {
  EXPECT_EQ(EncodeValue(Value(5)), (Bytes{0x05}));
  EXPECT_EQ(EncodeValue(Value(-1)), (Bytes{0xff}));
  // Types without a native form travel as an extension: a header giving the payload size, a type
  // number, then the payload. Here 0xd4 announces one byte, 0x01 marks a Byte and 0x07 is the
  // value.
  EXPECT_EQ(EncodeValue(Value::Byte(7)), (Bytes{0xd4, 0x01, 0x07}));
  EXPECT_EQ(EncodeValue(Value::Long(1)), (Bytes{0xd7, 0x02, 0, 0, 0, 0, 0, 0, 0, 1}));
  // Payload integers are big-endian: 258 is 1 * 256 + 2, hence 0, 0, 1, 2. The int[] below has the
  // same 0xd6 header for four bytes and differs only by its type number, 0x11.
  EXPECT_EQ(EncodeValue(Value::Player(258)), (Bytes{0xd6, 0x05, 0, 0, 1, 2}));
  EXPECT_EQ(EncodeValue(Value(1.0f)), (Bytes{0xca, 0x3f, 0x80, 0, 0}));
  EXPECT_EQ(EncodeValue(Value(IntArray{1})), (Bytes{0xd6, 0x11, 0, 0, 0, 1}));
  // A string[] is an ordinary array led by an empty extension of type 0x17. The marker counts as
  // an item, so one string gives a count of 2 (0x92), and an empty string[] stays distinct from an
  // empty mixed array.
  EXPECT_EQ(EncodeValue(Value(StringArray{"a"})), (Bytes{0x92, 0xc7, 0x00, 0x17, 0xa1, 'a'}));
  EXPECT_EQ(EncodeValue(Value(Hashtable{{true, Value(false)}})), (Bytes{0x81, 0xc3, 0xc2}));
}

struct BadCase {
  const char* name;
  Bytes bytes;
  WireError expected;
};

std::vector<BadCase> BadCases() {
  Bytes deep(17, 0x91);  // 17 nested one-element arrays ...
  deep.push_back(0x01);  // ... around an int
  // The expected errors also fix the order of checks. A claim of 1,000,000 items (0x000f4240) is
  // refused as TooManyElements although the bytes are missing too, while 1000 (0x03e8) is within
  // the limit and so reports Truncated. A map claiming 3 entries needs at least 6 more bytes and
  // has 3. For integers, 0x80000000 is 2147483648, one above the int32 maximum. An int[] payload
  // must be a multiple of 4 bytes, and the string[] marker is valid only once, empty, and as the
  // first item of an array.
  return {
      {"empty", {}, WireError::Empty},
      {"reserved byte", {0xc1}, WireError::Malformed},
      {"truncated string", {0xa5, 'a', 'b'}, WireError::Truncated},
      {"truncated int", {0xd2, 0x00}, WireError::Truncated},
      {"array claims a million items", {0xdd, 0x00, 0x0f, 0x42, 0x40, 0x01}, WireError::TooManyElements},
      {"array claims more than the input", {0xdc, 0x03, 0xe8, 0x01}, WireError::Truncated},
      {"map claims more than the input", {0x83, 0x01, 0x01, 0x02}, WireError::Truncated},
      {"map claims 4 billion entries", {0xdf, 0xff, 0xff, 0xff, 0xff}, WireError::TooManyElements},
      {"nested claims beyond input", {0x92, 0xdc, 0x0f, 0xff}, WireError::Truncated},
      {"ext32 claims 4 GB", {0xc9, 0xff, 0xff, 0xff, 0xff, 0x01}, WireError::Truncated},
      {"uint32 beyond int32", {0xce, 0x80, 0x00, 0x00, 0x00}, WireError::IntOutOfRange},
      {"uint64", {0xcf, 0, 0, 0, 1, 0, 0, 0, 0}, WireError::IntOutOfRange},
      {"int64 below int32", {0xd3, 0xff, 0xff, 0xff, 0xfe, 0, 0, 0, 0}, WireError::IntOutOfRange},
      {"trailing bytes", {0x01, 0x02}, WireError::TrailingBytes},
      {"unknown ext", {0xd4, 0x63, 0x00}, WireError::BadExtension},
      {"negative ext type", {0xd4, 0xff, 0x00}, WireError::BadExtension},
      {"byte ext of two bytes", {0xd5, 0x01, 0x00, 0x00}, WireError::BadExtension},
      {"int[] of 3 bytes", {0xc7, 0x03, 0x11, 0, 0, 0}, WireError::BadExtension},
      {"bool[] item 2", {0xd4, 0x10, 0x02}, WireError::BadExtension},
      {"marker not first", {0x92, 0x01, 0xc7, 0x00, 0x17}, WireError::BadExtension},
      {"marker at top level", {0xc7, 0x00, 0x17}, WireError::BadExtension},
      {"marker twice", {0x92, 0xc7, 0x00, 0x17, 0xc7, 0x00, 0x17}, WireError::BadExtension},
      {"marker with payload", {0x91, 0xd4, 0x17, 0x00}, WireError::BadExtension},
      {"string[] with an int", {0x92, 0xc7, 0x00, 0x17, 0x01}, WireError::BadExtension},
      {"array as map key", {0x81, 0x90, 0x01}, WireError::BadKey},
      {"float as map key", {0x81, 0xca, 0, 0, 0, 0, 0x01}, WireError::BadKey},
      {"nil as map key", {0x81, 0xc0, 0x01}, WireError::BadKey},
      {"byte ext as map key", {0x81, 0xd4, 0x01, 0x01, 0x01}, WireError::BadKey},
      {"duplicate key", {0x82, 0x01, 0x01, 0x01, 0x02}, WireError::BadKey},
      {"too deep", deep, WireError::TooDeep},
  };
}

class Malformed : public ::testing::TestWithParam<BadCase> {};

TEST_P(Malformed, IsRejectedWithItsError) {
  // Default limits apply here, so the element-count and depth cases depend on them and need new
  // bytes if those defaults change.
  DecodeResult r = DecodeValue(GetParam().bytes);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.error, GetParam().expected) << WireErrorName(r.error) << ": " << r.message;
  EXPECT_FALSE(r.message.empty());
}

INSTANTIATE_TEST_SUITE_P(Wire, Malformed, ::testing::ValuesIn(BadCases()), [](const auto& info) {
  std::string n = info.param.name;
  for (char& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
});

TEST(Wire, LimitsAreConfigurable) {
  WireLimits tight;
  tight.maxStringBytes = 4;
  tight.maxBinaryBytes = 16;
  tight.maxContainerElements = 3;
  tight.maxTotalElements = 5;
  tight.maxDepth = 2;
  tight.maxTotalBytes = 64;
  // Limits are inclusive: with a maximum of 4, "abcd" passes and "abcde" fails.
  EXPECT_EQ(DecodeValue(EncodeValue(Value("abcde")), tight).error, WireError::StringTooLong);
  EXPECT_TRUE(DecodeValue(EncodeValue(Value("abcd")), tight).ok());
  EXPECT_EQ(DecodeValue(EncodeValue(Value(ByteArray(17))), tight).error, WireError::BinaryTooLong);
  // Typed arrays count towards the element limit although they travel as one payload. Four ints
  // take 16 bytes, which maxBinaryBytes allows, so it is the count of 4 against 3 that fails.
  EXPECT_EQ(DecodeValue(EncodeValue(Value(IntArray{1, 2, 3, 4})), tight).error, WireError::TooManyElements);
  EXPECT_TRUE(DecodeValue(EncodeValue(Value(IntArray{1, 2, 3})), tight).ok());
  // Each array holds two items, within the limit of 3, and the nesting is exactly 2, so the
  // running total across containers is what trips: 2 + 2 + 2 exceeds 5.
  Value twoArrays(ValueArray{Value(ValueArray{Value(1), Value(2)}), Value(ValueArray{Value(3), Value(4)})});
  EXPECT_EQ(DecodeValue(EncodeValue(twoArrays), tight).error, WireError::TooManyElements);  // 6 items in all
  Value depth3(ValueArray{Value(ValueArray{Value(ValueArray{})})});
  EXPECT_EQ(DecodeValue(EncodeValue(depth3), tight).error, WireError::TooDeep);
  // This string breaks maxStringBytes as well. TooLarge shows that the size of the whole input is
  // checked before its content is read.
  EXPECT_EQ(DecodeValue(EncodeValue(Value(std::string(70, 'x'))), tight).error, WireError::TooLarge);

  Bytes atLimit(16, 0x91);
  atLimit.push_back(0x01);
  EXPECT_TRUE(DecodeValue(atLimit).ok()) << "16 levels are within the default depth";
}

TEST(Wire, EveryTruncationOfAValidMessageFails) {
  // The mix of keys, extension payloads, a string[] marker and a closing string lets the cuts fall
  // inside many different encodings.
  Value v(ValueArray{Value(NestedMap()), Value(StringArray{"one", "two"}), Value(Vector3Array{{1, 2, 3}}),
                     Value::Long(-5), Value(ByteArray{9, 8, 7}), Value("tail")});
  Bytes full = EncodeValue(v);
  // The complete message must decode first; otherwise the failures below would prove nothing about
  // truncation.
  ASSERT_TRUE(DecodeValue(full).ok());
  // Starts at 0, the empty input, and stops one byte short of the full message.
  for (std::size_t n = 0; n < full.size(); ++n) {
    DecodeResult r = DecodeValue(std::span<const uint8_t>(full.data(), n));
    EXPECT_FALSE(r.ok()) << "prefix of " << n << " bytes decoded";
  }
}

// Random and mutated input never crashes; whatever decodes re-encodes to the same Value.
TEST(Wire, RandomAndMutatedInputIsSafe) {
  // The fixed seed makes the run repeatable, so a failing input comes up again at the same
  // iteration.
  std::mt19937 rng(12345);
  Bytes valid = EncodeValue(Value(ValueArray{Value(NestedMap()), Value(FloatArray{1, 2}), Value::Player(4)}));
  int decoded = 0;
  for (int i = 0; i < 20000; ++i) {
    Bytes b;
    // Even rounds use 0 to 63 random bytes. Odd rounds overwrite up to three bytes of a valid
    // message, which gets past the outer header more often than pure noise does.
    if (i % 2 == 0) {
      b.resize(rng() % 64);
      for (auto& x : b) x = static_cast<uint8_t>(rng());
    } else {
      b = valid;
      for (int k = 0; k < 3; ++k) b[rng() % b.size()] = static_cast<uint8_t>(rng());
    }
    DecodeResult r = DecodeValue(b);
    if (!r.ok()) {
      EXPECT_NE(r.error, WireError::None);
      continue;
    }
    ++decoded;
    // Values are compared, not bytes, so input that spells a value differently from the encoder's
    // own choice still counts as correct. The second decode also uses the default limits, so
    // re-encoding must not push a value past them.
    DecodeResult again = DecodeValue(EncodeValue(r.value));
    ASSERT_TRUE(again.ok()) << r.value.ToString();
    EXPECT_EQ(again.value, r.value);
  }
  // Guards against an empty success: if no input ever decoded, the re-encoding checks above would
  // never have run.
  EXPECT_GT(decoded, 0);
}

}  // namespace
}  // namespace net
