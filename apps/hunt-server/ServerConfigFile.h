#pragma once
// hunt-server's configuration: defaults, the TOML file (see hunt-server.toml), then the
// command line on top.

#include <string>
#include <string_view>

#include "net/ServerCore.h"
#include "net/udp/UdpServer.h"

namespace hunt_server {

struct Settings {
  net::udp::UdpServerConfig transport;  ///< listen address, role, regions, transport limits
  net::ServerConfig core;               ///< app id and ServerLimits
  std::string logLevel = "info";
  double statsInterval = 10;  ///< seconds; 0: no stats lines
  bool statsJson = false;
};

/// The settings with no file at all: 127.0.0.1:5055, name server and game server in one
/// process, every region code of the game pointing at this process.
Settings DefaultSettings();

/// Reads a TOML file over `settings`. False with `error` ("file:line:col: what") on a syntax
/// error, a wrong type, a bad value or an unknown key.
bool LoadConfigFile(const std::string& path, Settings& settings, std::string& error);
/// The same from text already read; `path` names it in errors.
bool LoadConfigText(std::string_view text, const std::string& path, Settings& settings, std::string& error);

/// The settings as a configuration file (every key, with its value): what --print-config shows.
/// Reading it back gives the same settings.
std::string PrintConfig(const Settings& settings);

/// Parses "HOST:PORT" into the listen address. False when it is not one.
bool SetListen(const std::string& text, Settings& settings);

/// Parses "all" / "nameserver" / "game".
bool ParseRole(const std::string& text, net::udp::ServerRole& role);

}  // namespace hunt_server
