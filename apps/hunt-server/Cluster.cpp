/*
 * Turns a cluster URL into a connected room directory. The URL is parsed first, so a malformed one
 * fails before any connection is tried; each failure fills `problem` and returns null.
 */
#include "apps/hunt-server/Cluster.h"

#include "net/cluster/RedisDirectory.h"

namespace hunt_server {

std::unique_ptr<net::RoomDirectory> OpenClusterDirectory(const std::string& url, std::string& problem) {
  std::string host;
  int port = 0;
  if (!net::cluster::ParseRedisUrl(url, host, port)) {
    problem = "wants redis://HOST:PORT";
    return nullptr;
  }
  std::string error;
  auto dir = net::cluster::RedisDirectory::Connect(host, port, error);
  if (!dir) {
    problem = "cannot reach Redis at " + host + ":" + std::to_string(port) + ": " + error;
    return nullptr;
  }
  return dir;
}

}  // namespace hunt_server
