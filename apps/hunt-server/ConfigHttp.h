#pragma once
// hunt-server's remote configuration service: the game's settings document over HTTP, from the
// server's TOML file, so that a self-hosted setup needs no other service.
//
//   [http]
//   listen = "127.0.0.1:8080"        # absent: no HTTP port
//   [remote_config.production]       # one table per environment; its keys are the document
//   version = "1.0.0"
//
// Protocol (the game's services::RemoteConfig speaks it; docs/services.md):
//   GET  /v1/status                   200 {"status":"ok"}
//   POST /v1/auth/anonymous           200 {"playerId":"<32 hex>","token":"<id>.<mac>"}
//   GET  /v1/config?environment=NAME  with "Authorization: Bearer <token>":
//                                     200 {"environment":"NAME","configs":{...}}
//                                     401 without a valid token, 404 for an unknown environment
// Tokens carry a MAC under a key drawn when the server starts (libsodium crypto_auth): the
// server keeps no list of players, and tokens end with the process.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace hunt_server {

struct ConfigHttpSettings {
  std::string host;
  std::uint16_t port = 0;  ///< 0 with a host: a free port chosen by the system
  bool enabled = false;
  /// Environment name -> its settings as a JSON object text.
  std::map<std::string, std::string> environments;
};

/// Reads [http] and [remote_config] from the TOML file. False with `error` ("file:line:col: what")
/// on a bad value or an unknown key.
bool LoadConfigHttp(const std::string& path, ConfigHttpSettings& settings, std::string& error);

class ConfigHttpServer {
 public:
  explicit ConfigHttpServer(ConfigHttpSettings settings);
  ~ConfigHttpServer();
  ConfigHttpServer(const ConfigHttpServer&) = delete;
  ConfigHttpServer& operator=(const ConfigHttpServer&) = delete;

  /// Binds and starts serving on a thread of its own. False with `error` when it cannot bind.
  bool Start(std::string& error);
  void Stop();
  /// "HOST:PORT" as bound.
  std::string Address() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace hunt_server
