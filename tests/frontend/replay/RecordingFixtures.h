/*
 * Supplies sample values, headers and records, and the steps that turn them into file bytes. Raw
 * encodes records back to back, Compress wraps them in one zstd frame, and File puts the magic,
 * version and header length in front. A test can spoil the bytes at any of these stages and leave
 * the others valid. TempDir gives tests that need real files a folder that goes away with the
 * object. The sample's contents are also compared with stored fuzz seeds, so changing them means
 * writing those seeds again.
 */
#pragma once
// Recordings for the file tests: one that holds every record and value type, and the pieces to
// build damaged files byte by byte.

#include <zstd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "frontend/replay/Recording.h"

namespace replay_test {

using namespace frontend::replay;
using Bytes = std::vector<std::uint8_t>;

// The other fields keep their defaults, so callers fill in only what the type uses. Nothing checks
// `type`, which lets tests pass numbers cast to it.
inline Value Make(Value::Type type) {
  Value v;
  v.type = type;
  return v;
}

/// One value of every type, lists nested three deep among them.
inline std::vector<Value> EveryValue() {
  using T = Value::Type;
  std::vector<Value> out;
  out.push_back(Make(T::Null));
  Value b = Make(T::Bool);
  b.b = true;
  out.push_back(b);
  Value lo = Make(T::Int);
  lo.i = std::numeric_limits<std::int64_t>::min();
  out.push_back(lo);
  Value hi = Make(T::Int);
  hi.i = std::numeric_limits<std::int64_t>::max();
  out.push_back(hi);
  Value f = Make(T::Float);
  // Far beyond the range of a 32-bit float, so storing it with less than double precision would
  // show.
  f.f = -1.25e300;
  out.push_back(f);
  Value s = Make(T::String);
  // The explicit length keeps all four bytes: without it the string would end at the NUL after
  // "a". The 0xff byte is not valid UTF-8, so the text has to survive as plain bytes.
  s.s = std::string("a\0b\xff", 4);
  out.push_back(s);
  Value e = Make(T::Enum);
  e.enumType = "LightType";
  e.s = "Spot";
  out.push_back(e);
  Value v2 = Make(T::Vector2);
  v2.v = {1.5f, -2.25f, 0, 0};
  out.push_back(v2);
  Value v3 = Make(T::Vector3);
  v3.v = {1e-30f, 3.4e38f, -0.0f, 0};
  out.push_back(v3);
  Value q = Make(T::Quaternion);
  q.v = {0.5f, -0.5f, 0.5f, -0.5f};
  out.push_back(q);
  Value c = Make(T::Color);
  c.v = {1, 0.5f, 0.25f, 0.125f};
  out.push_back(c);
  Value r = Make(T::Ref);
  r.ref = {7, "Camera", 2};
  out.push_back(r);
  Value p = Make(T::Player);
  p.i = 3;
  out.push_back(p);
  Value inner = Make(T::List);
  // The inner list ends in an empty one, so the sample covers a list without elements as well as
  // the third level of nesting.
  inner.list = {s, Make(T::List)};
  Value list = Make(T::List);
  list.list = {hi, inner};
  out.push_back(list);
  return out;
}

inline Header SampleHeader() {
  Header h;
  h.producer = "hunt 0.1.0";
  h.gameVersion = "3";
  h.createdUtc = "2026-12-24T09:00:00Z";
  h.source = "play --mode coop";
  h.device = "device-2";
  // The top bit is set, so the seed would not fit a signed 64-bit integer.
  h.seed = 0xfedcba9876543210ull;
  h.frameStep = 1.0 / 30;
  h.checkEvery = 30;
  h.server = "127.0.0.1:5055";
  h.fixedRegion = "eu";
  h.appId = "hunt-app";
  h.appVersion = "1.2";
  h.nickName = "Ana";
  h.useNameServer = false;
  h.rejoinSeconds = 12.5;
  h.screenWidth = 1280;
  h.screenHeight = 720;
  // The second field picks which of the next three holds the value: 1 the integer -5, 2 the
  // fraction 0.75, 3 the text "Ana".
  h.prefs = {{"Coins", 1, -5, 0, ""}, {"Volume", 2, 0, 0.75, ""}, {"Nick", 3, 0, 0, "Ana"}};
  return h;
}

// Leaves the remaining fields at their defaults; callers set those that their call needs. `call`
// may be a number cast to LinkCall, as the tests for unknown calls do.
inline LinkRecord Link(std::uint64_t frame, LinkCall call, std::uint32_t link) {
  LinkRecord r;
  r.frame = frame;
  r.call = call;
  r.link = link;
  return r;
}

/// Every record type, every value type and every link call, without the End record.
inline std::vector<Record> SampleRecords() {
  std::vector<Record> out;
  out.push_back(FrameRecord{1, 1.0 / 30, 1280, 720});
  out.push_back(InputRecord{1, engine::InputKind::Press, {3, "Button", 0}, {}});
  out.push_back(InputRecord{1, engine::InputKind::Operation, {0, "", 0}, EveryValue()});
  LinkRecord connect = Link(1, LinkCall::Connect, 1);
  connect.ok = true;
  connect.address = "127.0.0.1:5055";
  connect.region = "eu";
  out.push_back(connect);
  LinkRecord regions = Link(2, LinkCall::Regions, 1);
  regions.address = "127.0.0.1:5056";
  regions.regions = {{"eu", 30}, {"us", -1}};
  out.push_back(regions);
  LinkRecord state = Link(2, LinkCall::State, 1);
  state.state = 3;
  out.push_back(state);
  LinkRecord send = Link(2, LinkCall::Send, 1);
  send.ok = true;
  send.reliable = false;
  send.hash = 0xdeadbeef;
  out.push_back(send);
  LinkRecord poll = Link(2, LinkCall::Poll, 1);
  poll.ok = true;
  // Each byte value from 0 to 255 once, so a byte changed or dropped on the way shows in the
  // comparison.
  for (int k = 0; k < 256; ++k) poll.bytes.push_back(static_cast<std::uint8_t>(k));
  out.push_back(poll);
  out.push_back(Link(2, LinkCall::Poll, 1));  // nothing received: every field after the call left out
  out.push_back(FrameRecord{2, 0.034, 1280, 720});
  out.push_back(Link(2, LinkCall::Service, 1));
  out.push_back(Link(3, LinkCall::Disconnect, 1));
  LinkRecord refused = Link(3, LinkCall::Connect, 2);
  refused.error = "connection refused";
  out.push_back(refused);
  out.push_back(FrameRecord{3, 1.0 / 30, 720, 1280});
  out.push_back(CheckRecord{3, 0xffffffffffffffffull, 42, {{1, 0xabcdef01, "Player"}, {5, 7, ""}}, {9, 10}});
  // The two remote records carry frame 4 although the last frame record is 3. The End record
  // expected after this sample still says 3, so it follows the frame records and not the highest
  // frame number seen.
  out.push_back(RemoteRecord{4, 2, 200, R"({"configs":{"version":"1.2"}})", "", "", ""});
  out.push_back(RemoteRecord{4, 3, 0, "", "Connection refused", R"({"version":"1.0"})", "cannot write x.json"});
  return out;
}

inline Bytes Raw(const std::vector<Record>& records) {
  Bytes raw;
  for (const Record& r : records) AppendRecord(raw, r);
  return raw;
}

/// `raw` as one whole zstd frame.
inline Bytes Compress(const Bytes& raw) {
  // ZSTD_compressBound gives the worst-case size, so even data that does not shrink fits. The
  // buffer is cut to the real size afterwards.
  Bytes out(ZSTD_compressBound(raw.size()));
  const std::size_t n = ZSTD_compress(out.data(), out.size(), raw.data(), raw.size(), 3);
  if (ZSTD_isError(n)) throw std::runtime_error(ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

inline void PutU32(Bytes& out, std::uint32_t v) {
  // Lowest byte first, whatever the machine's own byte order: 1000 becomes e8 03 00 00.
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

/// A file from its parts: the magic, `version`, the header's declared length and bytes, the rest.
inline Bytes File(const Bytes& header, const Bytes& rest, std::uint32_t version = kFormatVersion,
                  std::uint32_t declaredLength = std::numeric_limits<std::uint32_t>::max()) {
  Bytes out = {'H', 'U', 'N', 'T', 'R', 'E', 'C', '\n'};
  PutU32(out, version);
  // The largest 32-bit number means "use the real size", so that one length cannot be declared on
  // purpose. Others go in unchecked: 1000 with a shorter header makes a file that ends inside its
  // header.
  PutU32(out, declaredLength == std::numeric_limits<std::uint32_t>::max() ? static_cast<std::uint32_t>(header.size())
                                                                          : declaredLength);
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

/// The MessagePack map of a header, as EncodeHeader writes it after the first 16 bytes.
inline Bytes HeaderMap(const Header& h = {}) {
  Bytes all = EncodeHeader(h);
  // The 16 bytes dropped are 8 of magic, 4 of version and 4 of length, the same ones File puts
  // back.
  return Bytes(all.begin() + 16, all.end());
}

// Owns one folder for the length of a test. Copying is disabled because the first copy destroyed
// would delete the folder the other still uses.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "hunt-recording-XXXXXX").string();
    // mkdtemp writes the final name over the X's in `pattern`, so the path is stored only after
    // the call has succeeded.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
  }
  ~TempDir() {
    // With an error_code, remove_all reports failures through it instead of throwing a filesystem
    // error out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

}  // namespace replay_test
