/*
 * Keeps empty datagrams away from ENet and explains in words why an address cannot be listened on.
 * The empty datagrams are dropped either by a kernel filter or, where that cannot be attached, by
 * reading them off the queue. ListenError finds its answer by really binding a short-lived socket.
 * The functions share no state.
 */
#include "net/udp/Socket.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <linux/filter.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace net::udp {

// The filter loads the length and keeps the whole datagram when it exceeds 8, else skips one
// instruction to the return of 0, which drops it. One payload byte makes 9 and passes.
bool DropEmptyDatagrams(int fd) {
  // A UDP socket's filter sees the datagram from its UDP header on: a length of 8 is a
  // datagram without payload.
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_LEN, 0),
      BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, 8, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, 0xffffffffu),
      BPF_STMT(BPF_RET | BPF_K, 0),
  };
  sock_fprog prog{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
  return setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof prog) == 0;
}

// Stops at the first datagram with payload, which stays queued; empty ones behind it are left for
// a later call.
int DiscardEmptyDatagrams(int fd) {
  int n = 0;
  uint8_t byte = 0;
  // MSG_TRUNC makes recv return the datagram's real length, so a peek of one byte tells an
  // empty datagram (0) from a longer one; -1 means nothing is waiting.
  while (recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT | MSG_TRUNC) == 0) {
    if (recv(fd, &byte, 1, MSG_DONTWAIT) < 0) break;
    ++n;
  }
  return n;
}

// Takes dotted IPv4 text only: inet_pton resolves no names, so "localhost" gives false.
bool IsLoopbackHost(const std::string& host) {
  in_addr a{};
  return inet_pton(AF_INET, host.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

bool IsWildcardHost(const std::string& host) { return host.empty() || host == "0.0.0.0" || host == "*"; }

// The answer holds only for the moment of the call, as the probe socket is closed again and
// another program may take the port. May block on a name lookup.
std::string ListenError(const std::string& host, uint16_t port) {
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1)
    return fmt::format(
        "\"{}\" is an IPv6 address; this transport speaks IPv4 only (listen on an IPv4 address, "
        "or 0.0.0.0 for every interface)",
        host);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (IsWildcardHost(host)) {
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
  } else if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0 || !found) {
      // The second lookup only chooses the wording: a name with IPv6 addresses alone gets its own
      // message. rc still holds the first lookup's result.
      hints.ai_family = AF_INET6;
      addrinfo* v6found = nullptr;
      const bool onlyV6 = getaddrinfo(host.c_str(), nullptr, &hints, &v6found) == 0 && v6found;
      if (v6found) freeaddrinfo(v6found);
      if (onlyV6) return fmt::format("\"{}\" has only IPv6 addresses; this transport speaks IPv4 only", host);
      return fmt::format("cannot resolve \"{}\": {}", host, rc != 0 ? gai_strerror(rc) : "no IPv4 address");
    }
    // Only the first address found is probed.
    addr.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
  }
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return fmt::format("cannot open a UDP socket: {}", std::strerror(errno));
  const int rc = bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  // Saved before close, which may overwrite errno.
  const int err = errno;
  close(fd);
  if (rc == 0) return {};
  switch (err) {
    case EACCES:
      return fmt::format(
          "permission denied for {}:{}: ports below 1024 need root or the CAP_NET_BIND_SERVICE "
          "capability (or a lower net.ipv4.ip_unprivileged_port_start)",
          host, port);
    case EADDRINUSE: return fmt::format("{}:{} is in use by another program", host, port);
    case EADDRNOTAVAIL: return fmt::format("{} is not an address of this machine", host);
    default: return fmt::format("cannot listen on {}:{}: {}", host, port, std::strerror(err));
  }
}

}  // namespace net::udp
