#pragma once
// The region protocol: how a client learns the regions and measures them.
//
// Region list. Over an ordinary ENet connection to the name server, on channel 0, in the room
// service's message envelope (net/Protocol.h), with two extra kinds the room core never sees:
//
//   request  [1, 90,  {1: appId (str), 2: gameVersion (str)}]
//   answer   [1, 190, {1: codes (string[]), 2: addresses (string[], "HOST:PORT", same order)}]
//
// A wrong application id or a game version the server does not accept closes the connection
// with a Disconnect event (InvalidAppId, InvalidGameVersion) instead of the answer.
//
// Ping. One raw UDP datagram to a region's address, answered by the same server, outside ENet
// (so measuring a region needs no connection):
//
//   ping  "HUNTPING" + nonce (8 bytes) + client time (8 bytes)     24 bytes
//   pong  "HUNTPONG" + the same 16 bytes                           24 bytes
//
// The pong is never larger than the ping, and pings are rate-limited per source address.
//
// Server-timeout notice. A server that dropped a peer because it stopped answering tells that
// peer's address, if it hears from it again within a minute, with one raw datagram
// "HUNTGONE" + the ENet connect id (4 bytes, big-endian): the client then knows that the server
// timed it out (LinkCause::ServerTimeout) rather than the other way round.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace net::udp {

inline constexpr int32_t kRegionRequestKind = 90;
inline constexpr int32_t kRegionAnswerKind = 190;
inline constexpr std::size_t kPingBytes = 24;
inline constexpr std::size_t kGoneBytes = 12;

/// The region codes the game uses, in the order the default name server lists them ("none"
/// is not a region one can reach).
const std::vector<std::string>& GameRegionCodes();

struct RegionEntry {
  std::string code;
  std::string address;  ///< "HOST:PORT"
  bool operator==(const RegionEntry&) const = default;
};

std::vector<uint8_t> EncodeRegionRequest(const std::string& appId, const std::string& gameVersion);
std::vector<uint8_t> EncodeRegionAnswer(const std::vector<RegionEntry>& regions);

/// What a message on the name-server connection is.
struct RegionMessage {
  enum class Kind : uint8_t { Other, Request, Answer, Invalid } kind = Kind::Other;
  std::string appId, gameVersion;    ///< of a request
  std::vector<RegionEntry> regions;  ///< of an answer
  std::string error;                 ///< of an invalid request or answer
};
/// Reads a message as a region request or answer; Kind::Other for any other message.
RegionMessage ReadRegionMessage(std::span<const uint8_t> bytes);

std::array<uint8_t, kPingBytes> MakePing(uint64_t nonce, double clientTime);
/// True when `datagram` is a ping; then `pong` is its answer.
bool AnswerPing(std::span<const uint8_t> datagram, std::array<uint8_t, kPingBytes>& pong);
/// Reads a pong: its nonce and client time.
bool ReadPong(std::span<const uint8_t> datagram, uint64_t& nonce, double& clientTime);

std::array<uint8_t, kGoneBytes> MakeGoneNotice(uint32_t connectId);
bool ReadGoneNotice(std::span<const uint8_t> datagram, uint32_t& connectId);

/// Splits "HOST:PORT" (also "udp://HOST:PORT" and "[v6]:PORT"); false when it is not one.
bool ParseHostPort(std::string_view text, std::string& host, uint16_t& port);

}  // namespace net::udp
