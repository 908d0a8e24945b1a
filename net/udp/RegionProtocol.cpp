/*
 * Turns region requests, region answers, pings and gone notices into bytes and back, without
 * touching a socket. Region messages are built through Envelope and taken apart by
 * ReadRegionMessage, so both sides must agree on the three-element array and on body keys 1 and 2.
 * The raw datagrams skip that encoding and are told apart by exact size plus an eight-byte magic.
 * ParseHostPort splits the text form of an address before a connection is opened.
 */
#include "net/udp/RegionProtocol.h"

#include <charconv>
#include <cstring>

#include "net/Protocol.h"
#include "net/Value.h"
#include "net/Wire.h"
#include "net/udp/UdpCauses.h"

namespace net::udp {

namespace {

// The magics fill their arrays exactly and have no terminating zero, so they must be compared and
// copied with an explicit length of 8.
constexpr char kPingMagic[8] = {'H', 'U', 'N', 'T', 'P', 'I', 'N', 'G'};
constexpr char kPongMagic[8] = {'H', 'U', 'N', 'T', 'P', 'O', 'N', 'G'};
constexpr char kGoneMagic[8] = {'H', 'U', 'N', 'T', 'G', 'O', 'N', 'E'};

std::vector<uint8_t> Envelope(int32_t kind, Hashtable body) {
  ValueArray a;
  a.emplace_back(kProtocolVersion);
  a.emplace_back(kind);
  a.emplace_back(std::move(body));
  return EncodeValue(Value(std::move(a)));
}

}  // namespace

const std::vector<std::string>& GameRegionCodes() {
  static const std::vector<std::string> codes = {"eu", "us",  "asia", "jp", "au", "usw",
                                                 "sa", "cae", "kr",   "in", "ru", "rue"};
  return codes;
}

// The keys carry different meanings by kind: 1 and 2 are strings here but string lists in an
// answer, so a reader must check the kind first.
std::vector<uint8_t> EncodeRegionRequest(const std::string& appId, const std::string& gameVersion) {
  Hashtable body;
  body.Set(PropertyKey(1), Value(appId));
  body.Set(PropertyKey(2), Value(gameVersion));
  return Envelope(kRegionRequestKind, std::move(body));
}

std::vector<uint8_t> EncodeRegionAnswer(const std::vector<RegionEntry>& regions) {
  StringArray codes, addresses;
  // Both lists are filled in one pass because the reader pairs code i with address i.
  for (const RegionEntry& r : regions) {
    codes.push_back(r.code);
    addresses.push_back(r.address);
  }
  Hashtable body;
  body.Set(PropertyKey(1), Value(std::move(codes)));
  body.Set(PropertyKey(2), Value(std::move(addresses)));
  return Envelope(kRegionAnswerKind, std::move(body));
}

// Anything that does not decode, has another shape or carries an unknown kind stays Kind::Other.
// Once the kind matches, a defect is reported as Invalid with an error text instead.
RegionMessage ReadRegionMessage(std::span<const uint8_t> bytes) {
  RegionMessage m;
  WireLimits limits;
  limits.maxTotalBytes = 64 * 1024;
  DecodeResult d = DecodeValue(bytes, limits);
  if (!d.ok() || !d.value.isArray()) return m;
  const ValueArray& a = d.value.asArray();
  if (a.size() != 3 || !a[0].isInt() || !a[1].isInt() || !a[2].isMap()) return m;
  const int32_t kind = a[1].asInt();
  if (kind != kRegionRequestKind && kind != kRegionAnswerKind) return m;
  const Hashtable& body = a[2].asMap();
  // Checked after the kind, so a foreign message is Other whatever its version, and only a region
  // message is Invalid for its version.
  if (a[0].asInt() != kProtocolVersion) {
    m.kind = RegionMessage::Kind::Invalid;
    m.error = "another protocol version";
    return m;
  }
  if (kind == kRegionRequestKind) {
    const Value* app = body.Find(PropertyKey(1));
    const Value* ver = body.Find(PropertyKey(2));
    // A missing key is accepted and leaves the field empty; only a value of the wrong type makes
    // the request invalid.
    if ((app && !app->isString()) || (ver && !ver->isString())) {
      m.kind = RegionMessage::Kind::Invalid;
      m.error = "region request with a non-string app id or version";
      return m;
    }
    m.kind = RegionMessage::Kind::Request;
    if (app) m.appId = app->asString();
    if (ver) m.gameVersion = ver->asString();
    return m;
  }
  const Value* codes = body.Find(PropertyKey(1));
  const Value* addresses = body.Find(PropertyKey(2));
  // A missing key and a value that is not a string list both become null here and share the error
  // below.
  const StringArray* c = codes ? codes->getIf<StringArray>() : nullptr;
  const StringArray* ad = addresses ? addresses->getIf<StringArray>() : nullptr;
  if (!c || !ad || c->size() != ad->size()) {
    m.kind = RegionMessage::Kind::Invalid;
    m.error = "region answer without matching code and address lists";
    return m;
  }
  m.kind = RegionMessage::Kind::Answer;
  for (std::size_t i = 0; i < c->size(); ++i) m.regions.push_back({(*c)[i], (*ad)[i]});
  return m;
}

// Layout: magic at 0, nonce at 8, time at 16. The last two are in host byte order, which works
// because the server echoes them unread and the same client reads them back.
std::array<uint8_t, kPingBytes> MakePing(uint64_t nonce, double clientTime) {
  std::array<uint8_t, kPingBytes> p{};
  std::memcpy(p.data(), kPingMagic, 8);
  std::memcpy(p.data() + 8, &nonce, 8);
  std::memcpy(p.data() + 16, &clientTime, 8);
  return p;
}

bool AnswerPing(std::span<const uint8_t> datagram, std::array<uint8_t, kPingBytes>& pong) {
  if (datagram.size() != kPingBytes || std::memcmp(datagram.data(), kPingMagic, 8) != 0) return false;
  std::memcpy(pong.data(), kPongMagic, 8);
  std::memcpy(pong.data() + 8, datagram.data() + 8, 16);
  return true;
}

bool ReadPong(std::span<const uint8_t> datagram, uint64_t& nonce, double& clientTime) {
  if (datagram.size() != kPingBytes || std::memcmp(datagram.data(), kPongMagic, 8) != 0) return false;
  std::memcpy(&nonce, datagram.data() + 8, 8);
  std::memcpy(&clientTime, datagram.data() + 16, 8);
  return true;
}

std::array<uint8_t, kGoneBytes> MakeGoneNotice(uint32_t connectId) {
  std::array<uint8_t, kGoneBytes> g{};
  std::memcpy(g.data(), kGoneMagic, 8);
  for (int i = 0; i < 4; ++i) g[8 + i] = static_cast<uint8_t>(connectId >> (24 - 8 * i));
  return g;
}

// Rebuilds the id from its most significant byte: 01 02 03 04 gives 0x01020304. On false,
// connectId keeps its old value.
bool ReadGoneNotice(std::span<const uint8_t> datagram, uint32_t& connectId) {
  if (datagram.size() != kGoneBytes || std::memcmp(datagram.data(), kGoneMagic, 8) != 0) return false;
  connectId = 0;
  for (int i = 0; i < 4; ++i) connectId = (connectId << 8) | datagram[8 + i];
  return true;
}

// Host and port are written only on success. Port 0 passes, so a caller that needs a real port
// must check for it.
bool ParseHostPort(std::string_view text, std::string& host, uint16_t& port) {
  if (text.substr(0, 6) == "udp://") text.remove_prefix(6);
  std::string_view h, p;
  if (!text.empty() && text.front() == '[') {
    // For "[::1]:5055" the bracket closes at 4, so the host is the three characters from 1, "::1",
    // and the port text starts at 6.
    const auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return false;
    h = text.substr(1, close - 1);
    p = text.substr(close + 2);
  } else {
    // Splitting at the last colon lets the check below refuse a bare IPv6 address: "::1:5055"
    // leaves "::1", which still holds a colon.
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return false;
    h = text.substr(0, colon);
    p = text.substr(colon + 1);
    if (h.find(':') != std::string_view::npos) return false;
  }
  // Brackets only ever enclose an IPv6 address; a host holding one is no address.
  if (h.empty() || p.empty() || h.find_first_of("[]") != std::string_view::npos) return false;
  unsigned value = 0;
  // The end check refuses trailing text such as "5055x"; a number too large for unsigned is caught
  // through ec.
  auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), value);
  if (ec != std::errc() || end != p.data() + p.size() || value > 65535) return false;
  host = std::string(h);
  port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace net::udp
