/*
 * Moves a Settings object to and from TOML text through one list of keys. Layout ties each key to
 * a field of a given Settings by reference; LoadConfigText walks the parsed document and lets the
 * matching key check and store each value, while PrintConfig walks the same list and writes the
 * values out. Regions are a list of tables, so Reader and PrintConfig handle them apart from
 * Layout. Keys missing from the file leave their fields alone, so the caller fills in defaults
 * first and applies command-line overrides afterwards.
 */
#include "apps/hunt-server/ServerConfigFile.h"

#include <fmt/format.h>

#include <toml++/toml.h>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

namespace hunt_server {

using net::udp::RegionEntry;
using net::udp::ServerRole;

// Each known region code starts with an empty address, which ReadRegions also accepts from a file.
Settings DefaultSettings() {
  Settings s;
  for (const std::string& code : net::udp::GameRegionCodes()) s.transport.regions.push_back({code, ""});
  return s;
}

bool SetListen(const std::string& text, Settings& settings) {
  // Parsed into locals, so text that is not HOST:PORT leaves the current address and port as they
  // were.
  std::string host;
  uint16_t port = 0;
  if (!net::udp::ParseHostPort(text, host, port)) return false;
  settings.transport.host = host;
  settings.transport.port = port;
  return true;
}

// Matches the exact lower-case names; on false `role` keeps its old value.
bool ParseRole(const std::string& text, ServerRole& role) {
  if (text == "all")
    role = ServerRole::All;
  else if (text == "nameserver")
    role = ServerRole::NameServer;
  else if (text == "game")
    role = ServerRole::Game;
  else
    return false;
  return true;
}

namespace {

/// A TOML basic string: quotes, backslashes and control characters escaped.
std::string TomlString(const std::string& s) {
  std::string out = "\"";
  for (const char ch : s) {
    // As a signed char, a UTF-8 byte from 0x80 up would be negative, pass the `< 0x20` test and be
    // escaped as a control character.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\u{:04x}", c);
    } else {
      out += ch;
    }
  }
  return out + '"';
}

// Two versions give ["1.0", "1.1"]; an empty vector gives [], which reads back as an empty list.
std::string TomlStrings(const std::vector<std::string>& v) {
  std::string out = "[";
  for (std::size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + TomlString(v[i]);
  return out + "]";
}

/// One key of the file: how it is read from a node and written back as TOML text. Reading and
/// printing go through the same list, so that every key read is also printed.
struct Key {
  std::string name;
  // Checks the node and stores its value; on false `why` holds the reason without a position,
  // which Reader::Read adds.
  std::function<bool(const toml::node&, std::string& why)> read;
  // Left empty by the extra keys LoadConfigText adds for tables and regions. Calling an empty
  // std::function throws, so only keys from Layout may be printed.
  std::function<std::string()> write;
};

// Binds an integer field with an inclusive range. The key keeps a reference to `out`, so the field
// must outlive it. The range is checked on the 64-bit value before the narrowing cast, so a large
// number cannot wrap into range: max_players_per_room = 256 fails with "wants 1..255, got 256".
template <class T>
Key Int(std::string name, T& out, int64_t min, int64_t max) {
  return {std::move(name),
          [&out, min, max](const toml::node& n, std::string& why) {
            auto v = n.value<int64_t>();
            // value() also makes lossless conversions, so is_integer is what refuses 5.0. The
            // comma expression sets `why` and then returns false, here and in the other keys.
            if (!n.is_integer() || !v) return why = "wants an integer", false;
            if (*v < min || *v > max) return why = fmt::format("wants {}..{}, got {}", min, max, *v), false;
            out = static_cast<T>(*v);
            return true;
          },
          [&out] { return fmt::format("{}", out); }};
}

/// A number; the file holds it in units of `1 / scale` of the setting (milliseconds for seconds).
Key Number(std::string name, double& out, double min, double max, double scale = 1) {
  // The range is in the file's units and is checked before scaling. With scale 0.001,
  // pong_delay_ms = 2000 is checked against 0..10000 and stored as 2 seconds; printing divides by
  // the scale and gives 2000 again.
  return {std::move(name),
          [&out, min, max, scale](const toml::node& n, std::string& why) {
            if (!n.is_number()) return why = "wants a number", false;
            const double v = *n.value<double>();
            // Written as a negated test so that TOML's nan is refused too: every ordered
            // comparison with it is false.
            if (!(v >= min && v <= max)) return why = fmt::format("wants {}..{}, got {}", min, max, v), false;
            out = v * scale;
            return true;
          },
          [&out, scale] {
            const double v = out / scale;
            // Whole values without a fraction; others as TOML floats.
            return v == static_cast<double>(static_cast<int64_t>(v)) ? fmt::format("{}", static_cast<int64_t>(v))
                                                                     : fmt::format("{}", v);
          }};
}

Key Bool(std::string name, bool& out) {
  return {std::move(name),
          [&out](const toml::node& n, std::string& why) {
            if (!n.is_boolean()) return why = "wants true or false", false;
            out = *n.value<bool>();
            return true;
          },
          [&out] { return std::string(out ? "true" : "false"); }};
}

Key Str(std::string name, std::string& out, std::size_t maxLen = 256) {
  return {std::move(name),
          [&out, maxLen](const toml::node& n, std::string& why) {
            if (!n.is_string()) return why = "wants a string", false;
            std::string v = *n.value<std::string>();
            if (v.size() > maxLen) return why = fmt::format("longer than {} characters", maxLen), false;
            out = std::move(v);
            return true;
          },
          [&out] { return TomlString(out); }};
}

struct Table {
  std::string name;  // "" for the top level
  std::vector<Key> keys;
};

/// Every key of the file, bound to `s`.
std::vector<Table> Layout(Settings& s) {
  // t, L and T are aliases into `s`, and the keys returned hold references to its fields. `s` must
  // therefore stay alive and in place for as long as the layout is used.
  net::udp::UdpServerConfig& t = s.transport;
  net::ServerLimits& L = s.core.limits;
  net::udp::TransportLimits& T = t.limits;
  // 2^31, so the time limits that use kBig - 1 stop at 2147483647, the largest signed 32-bit
  // value.
  constexpr int64_t kBig = 1ll << 31;

  Key listen{"listen",
             [&s](const toml::node& n, std::string& why) {
               if (!n.is_string() || !SetListen(*n.value<std::string>(), s)) return why = "wants \"HOST:PORT\"", false;
               return true;
             },
             [&t] { return TomlString(fmt::format("{}:{}", t.host, t.port)); }};
  Key role{"role",
           [&t](const toml::node& n, std::string& why) {
             if (!n.is_string() || !ParseRole(*n.value<std::string>(), t.role))
               return why = "wants \"all\", \"nameserver\" or \"game\"", false;
             return true;
           },
           [&t] { return TomlString(net::udp::ServerRoleName(t.role)); }};
  Key versions{"game_versions",
               [&t](const toml::node& n, std::string& why) {
                 const toml::array* a = n.as_array();
                 if (!a) return why = "wants an array of strings", false;
                 // Collected aside and moved in at the end, so one item of the wrong type leaves
                 // the old list whole.
                 std::vector<std::string> v;
                 for (const toml::node& item : *a) {
                   if (!item.is_string()) return why = "wants an array of strings", false;
                   v.push_back(*item.value<std::string>());
                 }
                 t.gameVersions = std::move(v);
                 return true;
               },
               [&t] { return TomlStrings(t.gameVersions); }};

  // The unnamed table has to stay first. LoadConfigText takes the front entry as the document's
  // root, and PrintConfig writes it without a header; in TOML, a bare key that follows a header
  // belongs to that header's table. A setting added to this list is both read and printed.
  return {
      {"", {Str("app_id", s.core.appId, 64), versions, role, listen, Str("advertised_address", t.advertisedAddress)}},
      {"log", {Str("level", s.logLevel, 16)}},
      {"stats", {Number("interval", s.statsInterval, 0, 86400), Bool("json", s.statsJson)}},
      {"limits",
       {
           Int("max_message_bytes", L.maxMessageBytes, 64, 1 << 20),
           Int("max_peers", L.maxPeers, 1, 1 << 20),
           Int("max_rooms", L.maxRooms, 1, 1 << 20),
           Int("max_players_per_room", L.maxPlayersPerRoom, 1, 255),
           Int("max_room_name_length", L.maxRoomNameLength, 1, 4096),
           Int("max_nick_name_length", L.maxNickNameLength, 1, 4096),
           Int("max_user_id_length", L.maxUserIdLength, 1, 4096),
           Int("max_app_id_length", L.maxAppIdLength, 1, 4096),
           Int("max_password_length", L.maxPasswordLength, 1, 4096),
           Int("max_properties_per_target", L.maxPropertiesPerTarget, 1, 65536),
           Int("max_property_key_length", L.maxPropertyKeyLength, 1, 4096),
           Int("max_property_value_bytes", L.maxPropertyValueBytes, 1, 1 << 20),
           Int("max_property_bytes_per_target", L.maxPropertyBytesPerTarget, 1, 1 << 22),
           Int("max_lobby_property_keys", L.maxLobbyPropertyKeys, 0, 1024),
           Int("max_expected_properties", L.maxExpectedProperties, 0, 1024),
           Int("max_event_data_bytes", L.maxEventDataBytes, 1, 1 << 20),
           Int("max_target_actors", L.maxTargetActors, 1, 4096),
           Int("max_cached_events_per_room", L.maxCachedEventsPerRoom, 0, 1 << 20),
           Int("max_cache_bytes_per_room", L.maxCacheBytesPerRoom, 0, kBig),
           Int("max_cache_bytes_total", L.maxCacheBytesTotal, 0, 1ll << 40),
           Number("events_per_second", L.eventsPerSecond, 0.1, 1e6),
           Number("event_burst", L.eventBurst, 1, 1e6),
           Number("operations_per_second", L.operationsPerSecond, 0.1, 1e6),
           Number("operation_burst", L.operationBurst, 1, 1e6),
           Number("rooms_per_peer_per_minute", L.roomsPerPeerPerMinute, 0.01, 1e9),
           Number("room_burst_per_peer", L.roomBurstPerPeer, 1, 1e9),
           Number("rooms_per_address_per_minute", L.roomsPerAddressPerMinute, 0.01, 1e9),
           Number("room_burst_per_address", L.roomBurstPerAddress, 1, 1e9),
           Int("max_player_ttl_ms", L.maxPlayerTtlMs, 0, kBig - 1),
           Int("max_rejoin_bytes_per_player", L.maxRejoinBytesPerPlayer, 0, kBig),
           Int("max_empty_room_ttl_ms", L.maxEmptyRoomTtlMs, 0, kBig - 1),
       }},
      {"transport",
       {
           Int("max_packet_bytes", T.maxPacketBytes, 1024, 1 << 24),
           Int("max_waiting_bytes_per_peer", T.maxWaitingBytesPerPeer, 4096, 1ll << 32),
           Number("backlog_grace_seconds", T.backlogGraceSeconds, 0, 60),
           Int("max_peers_per_address", T.maxPeersPerAddress, 1, 1 << 20),
           Number("connects_per_address_per_second", T.connectsPerAddressPerSecond, 1, 1e6),
           Number("pings_per_address_per_second", T.pingsPerAddressPerSecond, 1, 1e6),
           Bool("exempt_loopback", T.exemptLoopback),
           Int("peer_timeout_ms", T.peerTimeoutMs, 1000, 600000),
           Int("handshake_timeout_ms", T.handshakeTimeoutMs, 100, 600000),
           Int("max_handshaking_peers", T.maxHandshakingPeers, 1, 1 << 20),
           Int("max_handshaking_peers_per_address", T.maxHandshakingPeersPerAddress, 1, 1 << 20),
           Int("max_retransmit_ms", T.maxRetransmitMs, 0, 60000),
           Int("max_connections", t.maxPeers, 1, 4095),
           Int("service_timeout_ms", t.serviceTimeoutMs, 0, 1000),
           Int("tick_interval_ms", t.tickIntervalMs, 0, 1000),
           Int("min_loop_interval_us", t.minLoopIntervalUs, 0, 100000),
           Int("min_retransmit_ms", t.minRetransmitMs, 0, 1000),
           Number("pong_delay_ms", t.pongDelaySeconds, 0, 10000, 0.001),
       }},
  };
}

struct Reader {
  std::string path;
  std::string error;

  bool Fail(const toml::node& n, const std::string& what) {
    // The first message wins. When a key inside a table fails, the inner Read records the exact
    // place and returns false with an empty `why`; the outer Read then calls Fail again for the
    // whole table, and that vaguer message is dropped.
    if (error.empty()) {
      const auto& src = n.source();
      error = fmt::format("{}:{}:{}: {}", path, src.begin.line, src.begin.column, what);
    }
    return false;
  }

  /// Reads each key of `table` through `keys`; an unknown key is an error.
  bool Read(const toml::table& table, const std::string& name, const std::vector<Key>& keys) {
    // The loop runs over what the file contains, not over the known keys, so an absent key is no
    // error and its field keeps its value.
    for (const auto& [key, node] : table) {
      const std::string_view k = key.str();  // (clang 14 cannot capture a structured binding)
      auto it = std::find_if(keys.begin(), keys.end(), [k](const Key& known) { return known.name == k; });
      if (it == keys.end()) return Fail(node, fmt::format("unknown key \"{}{}\"", name.empty() ? "" : name + ".", k));
      std::string why;
      if (!it->read(node, why)) return Fail(node, fmt::format("{}: {}", k, why));
    }
    return true;
  }

  bool ReadRegions(const toml::node& n, std::vector<RegionEntry>& out) {
    const toml::array* a = n.as_array();
    if (!a) return Fail(n, "regions: wants an array of tables ([[regions]])");
    // Regions in the file replace the defaults as a whole; the two lists are not merged.
    out.clear();
    std::set<std::string> seen;
    for (const toml::node& v : *a) {
      const toml::table* tt = v.as_table();
      if (!tt) return Fail(v, "regions: wants a table with code and address");
      RegionEntry e;
      // The two keys are built anew for each entry because they are bound to this round's `e`. A
      // missing code leaves it empty, which the next check refuses.
      if (!Read(*tt, "regions", {Str("code", e.code, 16), Str("address", e.address)})) return false;
      if (e.code.empty()) return Fail(v, "a region needs a code");
      if (!seen.insert(e.code).second) return Fail(v, fmt::format("region \"{}\" listed twice", e.code));
      // Scratch values: ParseHostPort is called just to check the text, and the address is stored
      // as written.
      std::string h;
      uint16_t p = 0;
      if (!e.address.empty()) {
        const std::vector<std::string> servers = net::udp::RegionServers(e.address);
        if (servers.empty()) return Fail(v, fmt::format("region \"{}\": address wants \"HOST:PORT\"", e.code));
        for (const std::string& one : servers)
          if (!net::udp::ParseHostPort(one, h, p))
            return Fail(
                v, fmt::format("region \"{}\": address wants \"HOST:PORT\" or several separated by commas", e.code));
      }
      out.push_back(std::move(e));
    }
    return true;
  }
};

}  // namespace

bool LoadConfigFile(const std::string& path, Settings& s, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = fmt::format("{}: cannot read the file", path);
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return LoadConfigText(text.str(), path, s, error);
}

// A syntax error leaves `s` untouched, because parsing ends before the first key is stored. A bad
// value found later does not: keys read before it have already been written, so after false the
// caller should drop `s`, as main does by exiting.
bool LoadConfigText(std::string_view text, const std::string& path, Settings& s, std::string& error) {
  toml::table root;
  try {
    root = toml::parse(text, path);
  } catch (const toml::parse_error& e) {
    const auto& src = e.source();
    error = fmt::format("{}:{}:{}: {}", path, src.begin.line, src.begin.column, e.description());
    return false;
  }
  Reader r{path, {}};
  // The table keys below capture references to elements of this vector, so it must live,
  // unresized, until r.Read is done.
  const std::vector<Table> layout = Layout(s);
  std::vector<Key> top = layout.front().keys;
  // ReadRegions reports through `r` itself, so `why` stays unset here and the position of the
  // faulty entry is kept.
  top.push_back(
      {"regions", [&](const toml::node& n, std::string&) { return r.ReadRegions(n, s.transport.regions); }, {}});
  for (std::size_t i = 1; i < layout.size(); ++i) {
    const Table& t = layout[i];
    // Each named table becomes one key of the root whose read descends into the table, so a single
    // Read call covers the whole document.
    top.push_back({t.name,
                   [&r, &t](const toml::node& n, std::string& why) {
                     const toml::table* tt = n.as_table();
                     if (!tt) return why = "wants a table", false;
                     return r.Read(*tt, t.name, t.keys);
                   },
                   {}});
  }
  // Read by ConfigHttp (the remote configuration service), from the same file.
  for (const char* other : {"http", "remote_config"})
    top.push_back({other, [](const toml::node&, std::string&) { return true; }, {}});
  // A misspelt table fails like a misspelt key: [logs] gives unknown key "logs", and a bad key
  // inside [log] is named "log.KEY".
  if (!r.Read(root, "", top)) {
    error = r.error;
    return false;
  }
  return true;
}

std::string PrintConfig(const Settings& settings) {
  Settings s = settings;  // the layout binds to a mutable object; nothing is changed
  std::string out;
  const std::vector<Table> layout = Layout(s);
  for (const Table& t : layout) {
    if (!t.name.empty()) out += fmt::format("\n[{}]\n", t.name);
    for (const Key& k : t.keys) out += fmt::format("{} = {}\n", k.name, k.write());
  }
  // Regions can come last because a [[regions]] header counts from the document's root, whichever
  // table was open before it.
  for (const RegionEntry& r : s.transport.regions)
    out += fmt::format("\n[[regions]]\ncode = {}\naddress = {}\n", TomlString(r.code), TomlString(r.address));
  return out;
}

}  // namespace hunt_server
