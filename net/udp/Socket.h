#pragma once
// Socket-level helpers of the UDP transport.

#include <cstdint>
#include <string>

namespace net::udp {

/// Has the kernel throw away UDP datagrams without payload before they reach the socket. ENet
/// takes a zero-length read for "nothing more to read" and ends its receive round there, so
/// that every empty datagram would hold back the ones queued behind it. False when the filter
/// cannot be attached (the caller then drains empty datagrams itself, DiscardEmptyDatagrams).
bool DropEmptyDatagrams(int fd);

/// Reads away the zero-length datagrams at the head of the socket's queue, without blocking.
/// Returns how many it took.
int DiscardEmptyDatagrams(int fd);

/// Why a UDP socket cannot listen on HOST:PORT, in words for an operator: permission denied for
/// a privileged port, the address in use, not an address of this machine, an IPv6 address (this
/// transport is IPv4 only), a name that does not resolve. Empty when a probe socket binds fine.
std::string ListenError(const std::string& host, uint16_t port);

/// True for an IPv4 address in 127.0.0.0/8 (the text form, "127.0.0.1").
bool IsLoopbackHost(const std::string& host);
/// True for "", "0.0.0.0", "*" (every interface).
bool IsWildcardHost(const std::string& host);

}  // namespace net::udp
