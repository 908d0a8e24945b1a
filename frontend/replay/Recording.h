#pragma once
// A recorded match: what entered one device, frame by frame, so that the match can be played
// again exactly (the device's world is deterministic: fixed steps, a seeded random source).
//
// A recording is the device's starting point (the header: seed, device name, frame step, the
// room client's settings, the stored preferences) and one ordered stream of records:
//   - Frame: a frame begins, with the real time it covers and the screen size;
//   - Input: something from outside the frames (a touch, a key, a menu shortcut), before the
//     frame it preceded;
//   - Link: one call of the room client on its link to the room service and what it answered
//     (the connection, its state, each message received), in the order the client made them;
//   - Check: a hash of the world's state after a frame (objects, transforms, component fields,
//     stored preferences), every `checkEvery` frames, with the objects whose hash changed;
//   - Remote: an answer of the remote configuration service, in the frame it took effect;
//   - End: the recording's last record.
//
// The file: the 8 magic bytes "HUNTREC\n", the format version (4 bytes, little endian), the
// header's length (4 bytes, little endian) and the header as one MessagePack map, then the
// records as MessagePack arrays in one zstd stream. See docs/replay.md.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "engine/core/Observer.h"

namespace frontend::replay {

inline constexpr std::uint32_t kFormatVersion = 1;
/// Header::source of a recording of the windowed game.
inline constexpr const char* kWindowSource = "window";

/// Caps on what a reader accepts: a hostile file gets an error, never an unbounded allocation.
struct ReadLimits {
  std::size_t maxHeaderBytes = 1 << 20;              ///< 1 MiB
  std::size_t maxRecordBytes = 4 << 20;              ///< one record, 4 MiB (a room message is at most 1 MiB)
  std::size_t maxTotalBytes = std::size_t{1} << 30;  ///< every record together, decompressed: 1 GiB
  std::size_t maxRecords = 64u << 20;
  /// The records as read into memory (a value two bytes long in the file takes more than a
  /// hundred in memory): 4 GiB, a few hours of a co-op match.
  std::size_t maxDecodedBytes = std::size_t{4} << 30;
};

struct PrefEntry {
  std::string key;
  std::uint8_t type = 1;  ///< engine::PrefType: 1 int, 2 float, 3 string
  std::int64_t i = 0;
  double f = 0;
  std::string s;
  bool operator==(const PrefEntry&) const = default;
};

struct Header {
  std::uint32_t formatVersion = kFormatVersion;
  std::string producer;     ///< what wrote it: "hunt 0.9.0"
  std::string gameVersion;  ///< the game configuration's version
  std::string createdUtc;   ///< "2026-12-24T09:00:00Z"
  std::string source;       ///< how it was made: "play --mode coop", "window"
  std::string device;       ///< the world's name (seeds the ad network and default random sources)
  std::uint64_t seed = 1;
  double frameStep = 1.0 / 60.0;
  std::uint32_t checkEvery = 60;
  // The room client's settings and identity when recording began.
  std::string server, fixedRegion, appId, appVersion, nickName;
  bool useNameServer = true;
  double rejoinSeconds = 30;
  int screenWidth = 0, screenHeight = 0;
  /// The game configuration (GameData) was loaded into the world when recording began.
  bool configLoaded = false;
  std::vector<PrefEntry> prefs;  ///< the stored preferences when recording began
  bool operator==(const Header&) const = default;
};

/// One argument of an input, as stored.
struct Value {
  enum class Type : std::uint8_t {
    Null = 0,
    Bool,
    Int,
    Float,
    String,
    Enum,  ///< `s` names the value, `enumType` the enumeration
    Vector2,
    Vector3,
    Quaternion,
    Color,
    Ref,     ///< `ref` names an object or component
    Player,  ///< `i` is the player number
    List,
    Last = List
  };
  Type type = Type::Null;
  bool b = false;
  std::int64_t i = 0;
  double f = 0;
  std::string s, enumType;
  std::array<float, 4> v{};
  engine::InputTarget ref;
  std::vector<Value> list;  ///< nested lists at most 8 deep
  bool operator==(const Value&) const = default;
};

struct FrameRecord {
  std::uint64_t frame = 0;  ///< 1 for the first frame of the world
  double dt = 0;            ///< the real time the frame covers
  int screenWidth = 0, screenHeight = 0;
  bool operator==(const FrameRecord&) const = default;
};

struct InputRecord {
  std::uint64_t frame = 0;  ///< frames done when it came (it precedes frame + 1)
  engine::InputKind kind = engine::InputKind::Press;
  engine::InputTarget target;
  std::vector<Value> args;
  bool operator==(const InputRecord&) const = default;
};

enum class LinkCall : std::uint8_t {
  Connect = 1,     ///< address, region -> ok, error; `link` is the new link's number
  Regions = 2,     ///< address -> regions
  State = 3,       ///< -> state
  Send = 4,        ///< reliable, hash of the bytes -> ok
  Poll = 5,        ///< -> ok, bytes, reliable
  Disconnect = 6,  ///< (nothing)
  Service = 7,     ///< (nothing)
  Last = Service
};
const char* LinkCallName(LinkCall call);

struct RegionEntry {
  std::string code;
  int pingMs = 0;
  bool operator==(const RegionEntry&) const = default;
};

struct LinkRecord {
  std::uint64_t frame = 0;  ///< the frame it happened in (frames done, + 1 inside a frame)
  LinkCall call = LinkCall::State;
  std::uint32_t link = 0;  ///< links are numbered 1, 2, ... in the order they were made
  bool ok = false;
  bool reliable = true;
  std::uint8_t state = 0;  ///< net::LinkState
  std::uint32_t hash = 0;  ///< Send: FNV-1a of the bytes sent
  std::string address, region, error;
  std::vector<std::uint8_t> bytes;   ///< Poll: the message received
  std::vector<RegionEntry> regions;  ///< Regions: the answer
  bool operator==(const LinkRecord&) const = default;
};

struct ObjectHash {
  std::uint64_t object = 0;  ///< creation index + 1
  std::uint32_t hash = 0;
  std::string name;  ///< the object's name, where the object first appears in the checks
  bool operator==(const ObjectHash&) const = default;
};

struct CheckRecord {
  std::uint64_t frame = 0;
  std::uint64_t total = 0;             ///< over every object and the profile
  std::uint64_t profile = 0;           ///< over the stored preferences
  std::vector<ObjectHash> changed;     ///< objects new or changed since the previous check
  std::vector<std::uint64_t> removed;  ///< objects gone since the previous check
  bool operator==(const CheckRecord&) const = default;
};

struct EndRecord {
  std::uint64_t frames = 0;
  std::string reason;  ///< "" when the recording ended normally, else why it was cut
  bool operator==(const EndRecord&) const = default;
};

/// An answer of the remote configuration service as it reached the device (see
/// services::RemoteAnswer), in the frame it took effect.
struct RemoteRecord {
  std::uint64_t frame = 0;
  std::uint64_t request = 0;
  int status = 0;
  std::string body, error, cached, cacheError;
  bool operator==(const RemoteRecord&) const = default;
};

using Record = std::variant<FrameRecord, InputRecord, LinkRecord, CheckRecord, EndRecord, RemoteRecord>;

struct Recording {
  Header header;
  std::vector<Record> records;
};

/// What reading a file gave: the recording (as far as it could be read) and, when the file is
/// not a whole recording, why. `truncated` says the file ends early (a crash, a full disk):
/// the records before the cut are good and can still be replayed.
struct ReadResult {
  std::optional<Recording> recording;  ///< absent when not even the header could be read
  std::string error;                   ///< "" for a whole, sound file
  bool truncated = false;
  bool ok() const { return recording && error.empty(); }
};

// ---- encoding (RecordingFile.cpp)
/// The file's beginning: magic, version, header length, header.
std::vector<std::uint8_t> EncodeHeader(const Header& header);
/// One record as a MessagePack array, appended to `out`.
void AppendRecord(std::vector<std::uint8_t>& out, const Record& record);
/// A whole recording in memory (header, then the records compressed), as a file holds it.
std::vector<std::uint8_t> EncodeRecording(const Recording& recording);

// ---- reading
ReadResult ReadRecording(std::span<const std::uint8_t> file, const ReadLimits& limits = {});
ReadResult ReadRecordingFile(const std::string& path, const ReadLimits& limits = {});

}  // namespace frontend::replay
