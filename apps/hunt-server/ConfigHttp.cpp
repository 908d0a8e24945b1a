/*
 * Reads settings documents from a TOML file and serves them as JSON to clients that hold a token.
 * LoadConfigHttp converts each environment's table to JSON text once, and ConfigHttpServer keeps
 * the result in Impl. Start draws the key, registers the handlers and binds before it gives the
 * listening loop to a thread, so a bind error reaches the caller; Stop ends the loop and joins.
 * The handlers share Impl's settings and key but only read them, so they take no lock.
 */
#include "apps/hunt-server/ConfigHttp.h"

#include <fmt/format.h>
#include <httplib.h>
#include <sodium.h>

#include <toml++/toml.h>
#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "net/udp/UdpServer.h"

namespace hunt_server {

using nlohmann::json;

namespace {

std::string Where(const std::string& path, const toml::node& n) {
  return fmt::format("{}:{}:{}", path, n.source().begin.line, n.source().begin.column);
}

// The lambda takes an unsigned char because isalnum is undefined for negative values, which bytes
// from 0x80 up would give where plain char is signed.
bool ValidEnvironment(std::string_view name) {
  return !name.empty() && name.size() <= 64 && name != "." && name != ".." &&
         std::all_of(name.begin(), name.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_' || c == '.'; });
}

json ToJson(const toml::node& n) {
  if (auto t = n.as_table()) {
    json o = json::object();
    for (const auto& [k, v] : *t) o[std::string(k.str())] = ToJson(v);
    return o;
  }
  if (auto a = n.as_array()) {
    json arr = json::array();
    for (const toml::node& v : *a) arr.push_back(ToJson(v));
    return arr;
  }
  // value_exact answers only for the node's own type, so 1 stays an integer, 1.0 a float and true
  // a boolean. value() would also convert between them.
  if (auto s = n.value_exact<std::string>()) return *s;
  if (auto i = n.value_exact<int64_t>()) return *i;
  if (auto d = n.value_exact<double>()) return *d;
  if (auto b = n.value_exact<bool>()) return *b;
  // Dates and times: their TOML text.
  std::ostringstream text;
  n.visit([&](const auto& v) { text << v; });
  return text.str();
}

std::string Hex(const unsigned char* p, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += fmt::format("{:02x}", p[i]);
  return out;
}

}  // namespace

bool LoadConfigHttp(const std::string& path, ConfigHttpSettings& s, std::string& error) {
  toml::table root;
  try {
    // A file that cannot be opened is also reported as a parse_error.
    root = toml::parse_file(path);
  } catch (const toml::parse_error& e) {
    error = fmt::format("{}:{}:{}: {}", path, e.source().begin.line, e.source().begin.column, e.description());
    return false;
  }
  if (const toml::node* http = root.get("http")) {
    const toml::table* t = http->as_table();
    if (!t) {
      error = Where(path, *http) + ": [http] wants a table";
      return false;
    }
    for (const auto& [key, node] : *t) {
      if (key.str() != "listen") {
        error = fmt::format("{}: unknown key \"http.{}\"", Where(path, node), key.str());
        return false;
      }
      // The type test has to come first: value() is empty for a node it cannot turn into a string,
      // and dereferencing that is undefined.
      if (!node.is_string() || !net::udp::ParseHostPort(*node.value<std::string>(), s.host, s.port)) {
        error = Where(path, node) + ": http.listen wants \"HOST:PORT\"";
        return false;
      }
      // An [http] table without `listen` leaves this false, and then main opens no HTTP port.
      s.enabled = true;
    }
  }
  if (const toml::node* rc = root.get("remote_config")) {
    const toml::table* t = rc->as_table();
    if (!t) {
      error = Where(path, *rc) + ": [remote_config] wants a table of environments";
      return false;
    }
    for (const auto& [key, node] : *t) {
      const std::string name(key.str());
      if (!node.is_table() || !ValidEnvironment(name)) {
        error =
            fmt::format("{}: remote_config.{} wants to be a table named with 1 to 64 letters, digits, '-', '_' or '.'",
                        Where(path, node), name);
        return false;
      }
      s.environments[name] = ToJson(node).dump();
    }
  }
  return true;
}

struct ConfigHttpServer::Impl {
  ConfigHttpSettings settings;
  httplib::Server server;
  std::thread thread;
  int port = 0;
  unsigned char key[crypto_auth_KEYBYTES];

  std::string Mac(const std::string& player) const {
    unsigned char mac[crypto_auth_BYTES];
    crypto_auth(mac, reinterpret_cast<const unsigned char*>(player.data()), player.size(), key);
    return Hex(mac, sizeof mac);
  }
  bool ValidToken(const std::string& token) const {
    // The first dot is the separator, since player ids are hex and hold none: 32 id digits, the
    // dot, then the MAC's digits. A token without a dot is refused.
    const auto dot = token.find('.');
    if (dot == std::string::npos) return false;
    const std::string player = token.substr(0, dot), mac = token.substr(dot + 1);
    // Hex digests compare in constant time.
    const std::string expected = Mac(player);
    // sodium_memcmp reads the same number of bytes from both sides, so the lengths must match
    // first.
    return mac.size() == expected.size() && sodium_memcmp(mac.data(), expected.data(), mac.size()) == 0;
  }
};

ConfigHttpServer::ConfigHttpServer(ConfigHttpSettings settings) : impl_(std::make_unique<Impl>()) {
  impl_->settings = std::move(settings);
}

ConfigHttpServer::~ConfigHttpServer() { Stop(); }

bool ConfigHttpServer::Start(std::string& error) {
  if (sodium_init() < 0) {
    error = "libsodium could not start";
    return false;
  }
  Impl& m = *impl_;
  crypto_auth_keygen(m.key);
  m.server.set_payload_max_length(4096);
  m.server.set_read_timeout(5, 0);
  m.server.set_write_timeout(5, 0);
  // The handlers outlive this call, so they copy `reply`. They may hold `m` by reference because
  // Impl stays at one heap address until the destructor has joined the thread.
  auto reply = [](httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
  };
  m.server.Get("/v1/status", [reply](const httplib::Request&, httplib::Response& res) {
    reply(res, 200, {{"status", "ok"}});
  });
  m.server.Post("/v1/auth/anonymous", [&m, reply](const httplib::Request&, httplib::Response& res) {
    unsigned char id[16];
    randombytes_buf(id, sizeof id);
    const std::string player = Hex(id, sizeof id);
    reply(res, 200, {{"playerId", player}, {"token", player + "." + m.Mac(player)}});
  });
  m.server.Get("/v1/config", [&m, reply](const httplib::Request& req, httplib::Response& res) {
    const std::string auth = req.get_header_value("Authorization");
    // rfind with position 0 can only match at the start, which makes it a prefix test; 7 is the
    // length of "Bearer ".
    if (auth.rfind("Bearer ", 0) != 0 || !m.ValidToken(auth.substr(7))) {
      reply(res, 401, {{"error", "sign in first"}});
      return;
    }
    const std::string env = req.has_param("environment") ? req.get_param_value("environment") : "production";
    auto it = m.settings.environments.find(env);
    if (it == m.settings.environments.end()) {
      reply(res, 404, {{"error", "no such environment"}});
      return;
    }
    reply(res, 200, {{"environment", env}, {"configs", json::parse(it->second)}});
  });
  // Both branches end in one convention: the bound port, or -1 on failure. bind_to_any_port
  // returns that itself, while bind_to_port returns a bool that is mapped to it.
  m.port = m.settings.port == 0 ? m.server.bind_to_any_port(m.settings.host)
                                : (m.server.bind_to_port(m.settings.host, m.settings.port) ? m.settings.port : -1);
  if (m.port <= 0) {
    error = fmt::format("cannot listen for HTTP on {}:{}", m.settings.host, m.settings.port);
    return false;
  }
  m.thread = std::thread([&m] { m.server.listen_after_bind(); });
  return true;
}

void ConfigHttpServer::Stop() {
  // Not joinable means never started or already stopped, so the destructor may call this again
  // after an explicit Stop.
  if (!impl_->thread.joinable()) return;
  impl_->server.stop();
  impl_->thread.join();
}

std::string ConfigHttpServer::Address() const { return fmt::format("{}:{}", impl_->settings.host, impl_->port); }

}  // namespace hunt_server
