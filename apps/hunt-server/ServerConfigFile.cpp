#include "apps/hunt-server/ServerConfigFile.h"

#include <fmt/format.h>

#include <functional>
#include <map>
#include <set>
#include <toml++/toml.h>

namespace hunt_server {

using net::udp::RegionEntry;
using net::udp::ServerRole;

Settings DefaultSettings() {
  Settings s;
  for (const std::string& code : net::udp::GameRegionCodes()) s.transport.regions.push_back({code, ""});
  return s;
}

bool SetListen(const std::string& text, Settings& settings) {
  std::string host;
  uint16_t port = 0;
  if (!net::udp::ParseHostPort(text, host, port)) return false;
  settings.transport.host = host;
  settings.transport.port = port;
  return true;
}

bool ParseRole(const std::string& text, ServerRole& role) {
  if (text == "all") role = ServerRole::All;
  else if (text == "nameserver") role = ServerRole::NameServer;
  else if (text == "game") role = ServerRole::Game;
  else return false;
  return true;
}

namespace {

struct Reader {
  std::string path;
  std::string error;

  std::string Where(const toml::node& n) const {
    const auto& src = n.source();
    return fmt::format("{}:{}:{}", path, src.begin.line, src.begin.column);
  }
  bool Fail(const toml::node& n, std::string what) {
    if (error.empty()) error = fmt::format("{}: {}", Where(n), what);
    return false;
  }

  using Field = std::function<bool(const toml::node&)>;

  /// Reads each key of `table` through `fields`; an unknown key is an error.
  bool Table(const toml::table& table, const std::string& name, const std::map<std::string, Field>& fields) {
    for (const auto& [key, node] : table) {
      auto it = fields.find(std::string(key.str()));
      if (it == fields.end())
        return Fail(node, fmt::format("unknown key \"{}{}\"", name.empty() ? "" : name + ".", key.str()));
      if (!it->second(node)) return false;
    }
    return true;
  }

  template <class T>
  Field Int(T& out, int64_t min, int64_t max) {
    return [this, &out, min, max](const toml::node& n) {
      auto v = n.value<int64_t>();
      if (!n.is_integer() || !v) return Fail(n, "wants an integer");
      if (*v < min || *v > max) return Fail(n, fmt::format("wants {}..{}, got {}", min, max, *v));
      out = static_cast<T>(*v);
      return true;
    };
  }
  Field Number(double& out, double min, double max, double scale = 1) {
    return [this, &out, min, max, scale](const toml::node& n) {
      if (!n.is_number()) return Fail(n, "wants a number");
      const double v = *n.value<double>();
      if (!(v >= min && v <= max)) return Fail(n, fmt::format("wants {}..{}, got {}", min, max, v));
      out = v * scale;
      return true;
    };
  }
  Field Bool(bool& out) {
    return [this, &out](const toml::node& n) {
      if (!n.is_boolean()) return Fail(n, "wants true or false");
      out = *n.value<bool>();
      return true;
    };
  }
  Field Str(std::string& out, std::size_t maxLen = 256) {
    return [this, &out, maxLen](const toml::node& n) {
      if (!n.is_string()) return Fail(n, "wants a string");
      std::string v = *n.value<std::string>();
      if (v.size() > maxLen) return Fail(n, fmt::format("longer than {} characters", maxLen));
      out = std::move(v);
      return true;
    };
  }
};

}  // namespace

bool LoadConfigFile(const std::string& path, Settings& s, std::string& error) {
  toml::table root;
  try {
    root = toml::parse_file(path);
  } catch (const toml::parse_error& e) {
    const auto& src = e.source();
    error = fmt::format("{}:{}:{}: {}", path, src.begin.line, src.begin.column, e.description());
    return false;
  }
  Reader r{path, {}};
  net::udp::UdpServerConfig& t = s.transport;
  net::ServerLimits& L = s.core.limits;
  net::udp::TransportLimits& T = t.limits;

  std::map<std::string, Reader::Field> top;
  top["app_id"] = r.Str(s.core.appId, 64);
  top["listen"] = [&](const toml::node& n) {
    if (!n.is_string() || !SetListen(*n.value<std::string>(), s)) return r.Fail(n, "wants \"HOST:PORT\"");
    return true;
  };
  top["role"] = [&](const toml::node& n) {
    if (!n.is_string() || !ParseRole(*n.value<std::string>(), t.role))
      return r.Fail(n, "wants \"all\", \"nameserver\" or \"game\"");
    return true;
  };
  top["game_versions"] = [&](const toml::node& n) {
    const toml::array* a = n.as_array();
    if (!a) return r.Fail(n, "wants an array of strings");
    t.gameVersions.clear();
    for (const toml::node& v : *a) {
      if (!v.is_string()) return r.Fail(v, "wants a string");
      t.gameVersions.push_back(*v.value<std::string>());
    }
    return true;
  };
  top["regions"] = [&](const toml::node& n) {
    const toml::array* a = n.as_array();
    if (!a) return r.Fail(n, "wants an array of tables ([[regions]])");
    t.regions.clear();
    std::set<std::string> seen;
    for (const toml::node& v : *a) {
      const toml::table* tt = v.as_table();
      if (!tt) return r.Fail(v, "wants a table with code and address");
      RegionEntry e;
      if (!r.Table(*tt, "regions", {{"code", r.Str(e.code, 16)}, {"address", r.Str(e.address)}})) return false;
      if (e.code.empty()) return r.Fail(v, "a region needs a code");
      if (!seen.insert(e.code).second) return r.Fail(v, fmt::format("region \"{}\" listed twice", e.code));
      std::string h;
      uint16_t p = 0;
      if (!e.address.empty() && !net::udp::ParseHostPort(e.address, h, p))
        return r.Fail(v, fmt::format("region \"{}\": address wants \"HOST:PORT\"", e.code));
      t.regions.push_back(std::move(e));
    }
    return true;
  };
  top["log"] = [&](const toml::node& n) {
    const toml::table* tt = n.as_table();
    if (!tt) return r.Fail(n, "wants a table");
    return r.Table(*tt, "log", {{"level", r.Str(s.logLevel, 16)}});
  };
  top["stats"] = [&](const toml::node& n) {
    const toml::table* tt = n.as_table();
    if (!tt) return r.Fail(n, "wants a table");
    return r.Table(*tt, "stats", {{"interval", r.Number(s.statsInterval, 0, 86400)}, {"json", r.Bool(s.statsJson)}});
  };
  top["limits"] = [&](const toml::node& n) {
    const toml::table* tt = n.as_table();
    if (!tt) return r.Fail(n, "wants a table");
    constexpr int64_t kBig = 1ll << 31;
    return r.Table(*tt, "limits",
                   {
                       {"max_message_bytes", r.Int(L.maxMessageBytes, 64, 1 << 20)},
                       {"max_peers", r.Int(L.maxPeers, 1, 1 << 20)},
                       {"max_rooms", r.Int(L.maxRooms, 1, 1 << 20)},
                       {"max_players_per_room", r.Int(L.maxPlayersPerRoom, 1, 255)},
                       {"max_room_name_length", r.Int(L.maxRoomNameLength, 1, 4096)},
                       {"max_nick_name_length", r.Int(L.maxNickNameLength, 1, 4096)},
                       {"max_user_id_length", r.Int(L.maxUserIdLength, 1, 4096)},
                       {"max_app_id_length", r.Int(L.maxAppIdLength, 1, 4096)},
                       {"max_password_length", r.Int(L.maxPasswordLength, 1, 4096)},
                       {"max_properties_per_target", r.Int(L.maxPropertiesPerTarget, 1, 65536)},
                       {"max_property_key_length", r.Int(L.maxPropertyKeyLength, 1, 4096)},
                       {"max_property_value_bytes", r.Int(L.maxPropertyValueBytes, 1, 1 << 20)},
                       {"max_property_bytes_per_target", r.Int(L.maxPropertyBytesPerTarget, 1, 1 << 22)},
                       {"max_lobby_property_keys", r.Int(L.maxLobbyPropertyKeys, 0, 1024)},
                       {"max_expected_properties", r.Int(L.maxExpectedProperties, 0, 1024)},
                       {"max_event_data_bytes", r.Int(L.maxEventDataBytes, 1, 1 << 20)},
                       {"max_target_actors", r.Int(L.maxTargetActors, 1, 4096)},
                       {"max_cached_events_per_room", r.Int(L.maxCachedEventsPerRoom, 0, 1 << 20)},
                       {"max_cache_bytes_per_room", r.Int(L.maxCacheBytesPerRoom, 0, kBig)},
                       {"events_per_second", r.Number(L.eventsPerSecond, 0.1, 1e6)},
                       {"event_burst", r.Number(L.eventBurst, 1, 1e6)},
                       {"operations_per_second", r.Number(L.operationsPerSecond, 0.1, 1e6)},
                       {"operation_burst", r.Number(L.operationBurst, 1, 1e6)},
                       {"max_player_ttl_ms", r.Int(L.maxPlayerTtlMs, 0, kBig - 1)},
                       {"max_empty_room_ttl_ms", r.Int(L.maxEmptyRoomTtlMs, 0, kBig - 1)},
                   });
  };
  top["transport"] = [&](const toml::node& n) {
    const toml::table* tt = n.as_table();
    if (!tt) return r.Fail(n, "wants a table");
    return r.Table(*tt, "transport",
                   {
                       {"max_packet_bytes", r.Int(T.maxPacketBytes, 1024, 1 << 24)},
                       {"max_waiting_bytes_per_peer", r.Int(T.maxWaitingBytesPerPeer, 4096, 1ll << 32)},
                       {"backlog_grace_seconds", r.Number(T.backlogGraceSeconds, 0, 60)},
                       {"max_peers_per_address", r.Int(T.maxPeersPerAddress, 1, 1 << 20)},
                       {"connects_per_address_per_second", r.Number(T.connectsPerAddressPerSecond, 1, 1e6)},
                       {"pings_per_address_per_second", r.Number(T.pingsPerAddressPerSecond, 1, 1e6)},
                       {"exempt_loopback", r.Bool(T.exemptLoopback)},
                       {"peer_timeout_ms", r.Int(T.peerTimeoutMs, 1000, 600000)},
                       {"max_connections", r.Int(t.maxPeers, 1, 4095)},
                       {"service_timeout_ms", r.Int(t.serviceTimeoutMs, 0, 1000)},
                       {"tick_interval_ms", r.Int(t.tickIntervalMs, 0, 1000)},
                       {"min_loop_interval_us", r.Int(t.minLoopIntervalUs, 0, 100000)},
                       {"min_round_trip_ms", r.Int(t.minRoundTripMs, 0, 1000)},
                       {"pong_delay_ms", r.Number(t.pongDelaySeconds, 0, 10000, 0.001)},
                   });
  };
  // Read by ConfigHttp (the remote configuration service), from the same file.
  top["http"] = top["remote_config"] = [](const toml::node&) { return true; };
  if (!r.Table(root, "", top)) {
    error = r.error;
    return false;
  }
  return true;
}

}  // namespace hunt_server
