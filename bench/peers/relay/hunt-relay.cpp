// hunt-relay: the zero-work reference relay for bench/peers/compare.
//
//   hunt-relay --listen HOST:PORT [--max-rooms N] [--batch B]
//
// Plain UDP, one datagram per delivery, no reliability, no ordering, no sessions: what this
// machine's kernel allows a relay of rooms of four at most, measured with the same load as
// hunt-server (hunt-load --raw). Every datagram starts with hunt-load's event header:
//
//     room u32 | seat u8 | kind u8 | 2 spare | sequence u32 | pad u32 | send time f64 | pattern
//
// kind 1 (hello) binds the sender's address to (room, seat), replacing an earlier one, and is answered
// with kind 2 (welcome) whose byte 6 holds the seats of the room bound so far; kind 0 (data)
// from a bound address is forwarded unchanged to the other bound seats of its room. Anything
// else (short datagrams, unknown rooms or seats, data from an address that is not the seat's)
// is dropped and counted. Datagrams are read with recvmmsg and written with sendmmsg in
// batches; the relay checks once at start that a batch read really returns several datagrams
// and exits 1 if it does not, so its figures never silently come from one call per datagram.
//
// SIGINT / SIGTERM print one JSON line of counters on stdout and exit 0.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kHeaderBytes = 24;
constexpr int kSeats = 4;
constexpr uint8_t kData = 0, kHello = 1, kWelcome = 2;
constexpr std::size_t kMaxDatagram = 2048;

volatile sig_atomic_t gStop = 0;
extern "C" void OnSignal(int) { gStop = 1; }

struct Room {
  sockaddr_in seat[kSeats]{};
  uint8_t bound = 0;  // bit per seat
};

bool SameAddress(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

int OpenSocket(const std::string& host, uint16_t port, std::string& error) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
    error = "\"" + host + "\" is not an IPv4 address";
    return -1;
  }
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    error = std::strerror(errno);
    return -1;
  }
  const int size = 8 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    error = std::string("cannot bind: ") + std::strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

/// Sends a few datagrams to the socket itself and reads them with one recvmmsg: false when the
/// kernel hands them over one per call (the batching would not be in effect).
bool BatchingWorks(int fd) {
  sockaddr_in self{};
  socklen_t len = sizeof self;
  getsockname(fd, reinterpret_cast<sockaddr*>(&self), &len);
  const int probe = socket(AF_INET, SOCK_DGRAM, 0);
  if (probe < 0) return false;
  char byte = 0x7f;
  for (int i = 0; i < 4; ++i) sendto(probe, &byte, 1, 0, reinterpret_cast<sockaddr*>(&self), sizeof self);
  close(probe);
  char bufs[4][16];
  iovec iov[4];
  mmsghdr msgs[4]{};
  for (int i = 0; i < 4; ++i) {
    iov[i] = {bufs[i], sizeof bufs[i]};
    msgs[i].msg_hdr.msg_iov = &iov[i];
    msgs[i].msg_hdr.msg_iovlen = 1;
  }
  timespec wait{1, 0};
  int got = 0;
  // The four datagrams are in the queue once the sends returned (loopback delivers inline).
  const int n = recvmmsg(fd, msgs, 4, MSG_WAITFORONE, &wait);
  if (n > 0) got = n;
  return got >= 2;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"hunt-relay: a zero-work UDP relay of rooms of four, the reference for bench/peers/compare"};
  std::string listen = "127.0.0.1:5056";
  unsigned maxRooms = 100000;
  unsigned batch = 256;
  app.add_option("--listen", listen, "HOST:PORT to listen on (IPv4)");
  app.add_option("--max-rooms", maxRooms, "room indexes accepted (0 .. N-1)")->check(CLI::Range(1u, 10000000u));
  app.add_option("--batch", batch, "datagrams per recvmmsg")->check(CLI::Range(1u, 1024u));
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int rc = app.exit(e);
    return e.get_exit_code() == 0 ? rc : 2;
  }
  const auto colon = listen.rfind(':');
  if (colon == std::string::npos) {
    std::fprintf(stderr, "hunt-relay: --listen wants HOST:PORT, got \"%s\"\n", listen.c_str());
    return 2;
  }
  const std::string host = listen.substr(0, colon);
  const unsigned long port = std::strtoul(listen.c_str() + colon + 1, nullptr, 10);
  if (port > 65535) {
    std::fprintf(stderr, "hunt-relay: bad port in \"%s\"\n", listen.c_str());
    return 2;
  }
  std::string error;
  const int fd = OpenSocket(host, static_cast<uint16_t>(port), error);
  if (fd < 0) {
    std::fprintf(stderr, "hunt-relay: %s: %s\n", listen.c_str(), error.c_str());
    return 1;
  }
  if (!BatchingWorks(fd)) {
    std::fprintf(stderr,
                 "hunt-relay: recvmmsg returned one datagram where four were queued; batching is not in effect\n");
    return 1;
  }

  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);  // no SA_RESTART: a signal ends the blocking read
  sigaction(SIGTERM, &sa, nullptr);

  std::vector<Room> rooms(maxRooms);
  std::vector<char> in(static_cast<std::size_t>(batch) * kMaxDatagram);
  std::vector<iovec> inIov(batch);
  std::vector<sockaddr_in> from(batch);
  std::vector<mmsghdr> inMsgs(batch);
  // Every datagram read gives at most three deliveries (or one welcome).
  const std::size_t outCap = static_cast<std::size_t>(batch) * (kSeats - 1);
  std::vector<iovec> outIov(outCap);
  std::vector<sockaddr_in> to(outCap);
  std::vector<mmsghdr> outMsgs(outCap);
  std::vector<char> welcome(static_cast<std::size_t>(batch) * kHeaderBytes);

  unsigned long long datagramsIn = 0, datagramsOut = 0, dropped = 0, recvCalls = 0, sendCalls = 0, sendErrors = 0;
  while (!gStop) {
    for (unsigned i = 0; i < batch; ++i) {
      inIov[i] = {in.data() + static_cast<std::size_t>(i) * kMaxDatagram, kMaxDatagram};
      inMsgs[i] = {};
      inMsgs[i].msg_hdr.msg_iov = &inIov[i];
      inMsgs[i].msg_hdr.msg_iovlen = 1;
      inMsgs[i].msg_hdr.msg_name = &from[i];
      inMsgs[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
    }
    const int n = recvmmsg(fd, inMsgs.data(), batch, MSG_WAITFORONE, nullptr);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "hunt-relay: recvmmsg: %s\n", std::strerror(errno));
      return 1;
    }
    recvCalls++;
    datagramsIn += static_cast<unsigned>(n);
    std::size_t out = 0;
    for (int i = 0; i < n; ++i) {
      auto* d = reinterpret_cast<uint8_t*>(inIov[static_cast<std::size_t>(i)].iov_base);
      const std::size_t len = inMsgs[static_cast<std::size_t>(i)].msg_len;
      if (len < kHeaderBytes) {
        dropped++;
        continue;
      }
      uint32_t roomIndex = 0;
      std::memcpy(&roomIndex, d, 4);
      const uint8_t seat = d[4], kind = d[5];
      if (roomIndex >= maxRooms || seat >= kSeats) {
        dropped++;
        continue;
      }
      Room& room = rooms[roomIndex];
      const sockaddr_in& src = from[static_cast<std::size_t>(i)];
      const uint8_t bit = static_cast<uint8_t>(1u << seat);
      if (kind == kHello) {
        // The latest hello takes the seat (a new run of the load reuses the room indexes).
        room.seat[seat] = src;
        room.bound |= bit;
        char* w = welcome.data() + static_cast<std::size_t>(i) * kHeaderBytes;
        std::memcpy(w, d, kHeaderBytes);
        w[5] = static_cast<char>(kWelcome);
        w[6] = static_cast<char>(__builtin_popcount(room.bound));
        outIov[out] = {w, kHeaderBytes};
        to[out] = src;
        out++;
        continue;
      }
      if (kind != kData || !(room.bound & bit) || !SameAddress(room.seat[seat], src)) {
        dropped++;
        continue;
      }
      for (int s = 0; s < kSeats; ++s) {
        if (s == seat || !(room.bound & (1u << s))) continue;
        outIov[out] = {d, len};
        to[out] = room.seat[s];
        out++;
      }
    }
    for (std::size_t i = 0; i < out; ++i) {
      outMsgs[i] = {};
      outMsgs[i].msg_hdr.msg_iov = &outIov[i];
      outMsgs[i].msg_hdr.msg_iovlen = 1;
      outMsgs[i].msg_hdr.msg_name = &to[i];
      outMsgs[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
    }
    for (std::size_t sent = 0; sent < out;) {
      const int m = sendmmsg(fd, outMsgs.data() + sent, static_cast<unsigned>(out - sent), 0);
      sendCalls++;
      if (m < 0) {
        if (errno == EINTR) continue;
        // A receiver gone (ECONNREFUSED from an ICMP) or a full buffer: that datagram is lost,
        // as any UDP datagram may be.
        sendErrors++;
        sent++;
        continue;
      }
      sent += static_cast<std::size_t>(m);
      datagramsOut += static_cast<unsigned>(m);
    }
  }
  std::printf(
      "{\"datagrams_in\":%llu,\"datagrams_out\":%llu,\"dropped\":%llu,\"recv_calls\":%llu,\"send_calls\":%llu,"
      "\"send_errors\":%llu}\n",
      datagramsIn, datagramsOut, dropped, recvCalls, sendCalls, sendErrors);
  close(fd);
  return 0;
}
