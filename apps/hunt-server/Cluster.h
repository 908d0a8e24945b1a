#pragma once
// hunt-server --cluster redis://HOST:PORT: the region's room directory in Redis.

#include <memory>
#include <string>

#include "net/RoomDirectory.h"

namespace hunt_server {

/// Connects to the Redis the URL names; null with `problem` set (a bad URL, no answer).
std::unique_ptr<net::RoomDirectory> OpenClusterDirectory(const std::string& url, std::string& problem);

}  // namespace hunt_server
