// hunt-load: load generator for hunt-server.
//
//   hunt-load --server HOST:PORT --rooms N --rate K --bytes P --seconds S [--server-pid PID]
//             [--drain D] [--threads T] [--no-rooms] [--raw] [--app-id ID] [--game-version V]
//             [--drop-every S]
//
// --raw drives bench/peers/relay (hunt-relay) instead: plain datagrams, the same rooms, header,
// rates and checks, so that both servers meet exactly the same load.
//
// N rooms of 4 clients, each its own UDP connection. Once every room is full, every client
// raises K events per second of P bytes to Others (reliable). Each event carries its room, its
// sender's seat, a sequence number and the send time, so every receiver checks that each event
// reaches exactly the three others of its room, once, in order per sender, and never another
// room. All clients of a room run on the same thread (one thread per ~250 clients).
//
// "lost" counts events not received within --drain seconds (default 5) after the last send.
// The server's CPU share is taken over the send window from /proc/PID/stat, its memory from
// /proc/PID/status (VmRSS at the end of the window). The last line printed is one JSON object.
// --rate 0 with --no-rooms holds idle connections for S seconds (memory per client).
// --drop-every S closes one client's connection on each driver thread every S seconds of the
// send window and takes its place back at once over a new connection (rooms then keep places
// for 30 s): what the client missed and what it sent meanwhile must still arrive once and in
// order; the JSON line adds the rejoins and their time from the drop to the answer.
//
// Exit status: 0 when every event reached every receiver once, in order, and no client was
// disconnected; 1 when anything was lost, duplicated, out of order, misrouted or corrupt, a
// client was disconnected, or the clients could not all get ready (the JSON line is printed
// whenever the run got to sending); 2 on a usage error (a --server-pid that is no process).

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <cerrno>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/Protocol.h"
#include "net/udp/UdpClientLink.h"

namespace {

constexpr int kClientsPerRoom = 4;
constexpr std::size_t kHeaderBytes = 24;  // room u32, seat u8, 3 spare, seq u32, pad u32, send time f64
constexpr uint8_t kEventCode = 1;
// Latency histogram: 10 us steps up to 1 s, then 1 ms steps up to 60 s (lossy networks).
constexpr double kFineStepUs = 10;
constexpr std::size_t kFineBuckets = 100000;
constexpr double kCoarseStepUs = 1000;
constexpr std::size_t kHistSize = kFineBuckets + 59000;

std::size_t HistBucket(double us) {
  if (us < kFineStepUs * kFineBuckets) return static_cast<std::size_t>(std::max(0.0, us / kFineStepUs));
  const auto coarse = static_cast<std::size_t>((us - kFineStepUs * kFineBuckets) / kCoarseStepUs);
  return std::min(kFineBuckets + coarse, kHistSize);
}
double HistMidMs(std::size_t i) {
  if (i < kFineBuckets) return (static_cast<double>(i) + 0.5) * kFineStepUs / 1000.0;
  return (kFineStepUs * kFineBuckets + (static_cast<double>(i - kFineBuckets) + 0.5) * kCoarseStepUs) / 1000.0;
}

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

struct Options {
  std::string server;
  int rooms = 1;
  double rate = 20;
  int bytes = 64;
  double seconds = 10;
  int serverPid = 0;
  double drain = 5;
  int threads = 0;
  bool noRooms = false;
  bool raw = false;    // plain UDP against hunt-relay, no room service
  bool cross = false;  // joiners start on another server of the list than their room's
  std::string appId = "hunt";
  std::string gameVersion = "1.0";
  double dropEvery = 0;
};

struct Counters {
  uint64_t sent = 0, delivered = 0, outOfOrder = 0, duplicates = 0, misrouted = 0, corrupt = 0, disconnects = 0;
  uint64_t rateLimited = 0, errors = 0, rejoins = 0, rejoinsRefused = 0;
  std::vector<double> rejoinMs;
  double maxUs = 0, lastDelivery = 0;
  std::vector<uint64_t> hist = std::vector<uint64_t>(kHistSize + 1, 0);
  // sent and delivered as the main thread may read them while the worker runs (the drain).
  std::atomic<uint64_t> sentSoFar{0}, deliveredSoFar{0};
};

enum class Phase { Connecting, Connected, Creating, WaitRoom, Joining, InRoom, Failed };

struct Client {
  int room = 0, seat = 0;
  std::unique_ptr<net::udp::UdpClientLink> link;
  int fd = -1;              // --raw: a plain UDP socket connected to the relay
  std::string ticket;       // a seat another server kept for this client (RoomRedirect)
  std::string pendingLink;  // the server to connect to next
  int redirects = 0;
  double nextHello = 0;
  Phase phase = Phase::Connecting;
  bool sentConnect = false;
  int players = 0;
  double nextSend = 0, retryAt = 0;
  uint32_t seq = 0;
  std::array<std::vector<bool>, kClientsPerRoom> seen;
  std::array<int64_t, kClientsPerRoom> highest{-1, -1, -1, -1};
  std::string lastError;
  // Taking the place back (--drop-every): the token, the room messages taken in and
  // acknowledged, the events sent (the last of them kept to send again).
  net::ActorNumber actor = 0;
  std::string token;
  int64_t received = 0, acked = 0, opsSent = 0;
  double lastAck = 0, droppedAt = 0;
  bool rejoining = false;
  std::deque<std::vector<uint8_t>> keptOps;
};

constexpr std::size_t kKeptOps = 512;  // events kept per client to send again after a rejoin

struct Shared {
  Options opt;
  std::string roomPrefix;
  std::vector<std::atomic<int>> roomCreated;  // 0 not yet, 1 created
  std::atomic<int> ready{0};
  std::atomic<int> failed{0};
  std::atomic<double> t0{0};
  std::atomic<bool> abort{false};
  std::atomic<bool> sendDone{false};
  explicit Shared(const Options& o) : opt(o), roomCreated(static_cast<std::size_t>(o.rooms)) {}
};

bool ReadProcCpuSeconds(int pid, double& out) {
  std::ifstream f(fmt::format("/proc/{}/stat", pid));
  std::string line;
  if (!std::getline(f, line)) return false;
  const auto close = line.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  out = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  return true;
}

long ReadProcStatusKib(int pid, const char* key) {
  std::ifstream f(fmt::format("/proc/{}/status", pid));
  std::string line;
  const std::size_t n = std::strlen(key);
  while (std::getline(f, line))
    if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':') return std::atol(line.c_str() + n + 1);
  return -1;
}

/// One event as a receiver got it: its size, room and sender, once and in order per sender.
void CheckDelivery(Shared& sh, Client& c, Counters& k, const uint8_t* data, std::size_t size) {
  const double now = Now();
  if (size < kHeaderBytes || size != std::max<std::size_t>(kHeaderBytes, static_cast<std::size_t>(sh.opt.bytes))) {
    k.corrupt++;
    return;
  }
  uint32_t room = 0, seq = 0;
  double sentAt = 0;
  std::memcpy(&room, data, 4);
  const uint8_t seat = data[4];
  std::memcpy(&seq, data + 8, 4);
  std::memcpy(&sentAt, data + 16, 8);
  if (static_cast<int>(room) != c.room || seat >= kClientsPerRoom || seat == c.seat) {
    k.misrouted++;
    return;
  }
  std::vector<bool>& seen = c.seen[seat];
  if (seq >= seen.size()) seen.resize(std::max<std::size_t>(seq + 1, seen.size() * 2), false);
  if (seen[seq]) {
    k.duplicates++;
    return;
  }
  seen[seq] = true;
  if (static_cast<int64_t>(seq) < c.highest[seat]) k.outOfOrder++;
  c.highest[seat] = std::max<int64_t>(c.highest[seat], seq);
  k.delivered++;
  k.deliveredSoFar.store(k.delivered, std::memory_order_relaxed);
  const double us = (now - sentAt) * 1e6;
  k.maxUs = std::max(k.maxUs, us);
  k.lastDelivery = std::max(k.lastDelivery, now);
  k.hist[HistBucket(us)]++;
}

void SendOp(Client& c, const net::Operation& op) { c.link->Send(net::EncodeOperation(op), true); }

void OnEvent(Shared& sh, Client& c, Counters& k, const net::ServerEvent& e) {
  using namespace net;
  if (std::get_if<ev::ConnectedToMaster>(&e) && c.rejoining) {
    SendOp(c, op::RejoinRoom{fmt::format("{}-{}", sh.roomPrefix, c.room), c.actor, c.token, c.received});
  } else if (const auto* r = std::get_if<ev::Rejoined>(&e)) {
    c.rejoining = false;
    c.token = r->rejoinToken;
    c.received = c.acked = r->replayFrom;
    const int64_t first = c.opsSent - static_cast<int64_t>(c.keptOps.size());
    if (r->operationsReceived < first) k.errors++;  // sent events no longer kept: they count as lost
    for (int64_t i = std::max(first, r->operationsReceived); i < c.opsSent; ++i)
      c.link->Send(c.keptOps[static_cast<std::size_t>(i - first)], true);
    k.rejoins++;
    k.rejoinMs.push_back((Now() - c.droppedAt) * 1000.0);
  } else if (const auto* m = std::get_if<ev::ConnectedToMaster>(&e)) {
    (void)m;
    c.phase = Phase::Connected;
    if (sh.opt.noRooms) {
      c.phase = Phase::InRoom;
      sh.ready++;
    } else if (!c.ticket.empty()) {
      op::JoinRoom jr;
      jr.roomName = fmt::format("{}-{}", sh.roomPrefix, c.room);
      jr.ticket = c.ticket;
      SendOp(c, jr);
      c.phase = Phase::Joining;
    } else if (c.seat == 0) {
      op::CreateRoom cr;
      cr.roomName = fmt::format("{}-{}", sh.roomPrefix, c.room);
      cr.options.maxPlayers = kClientsPerRoom;
      cr.options.isVisible = false;
      if (sh.opt.dropEvery > 0) cr.options.playerTtlMs = 30'000;
      SendOp(c, cr);
      c.phase = Phase::Creating;
    } else {
      c.phase = Phase::WaitRoom;
    }
  } else if (const auto* j = std::get_if<ev::JoinedRoom>(&e)) {
    c.phase = Phase::InRoom;
    c.actor = j->localActor;
    c.token = j->rejoinToken;
    c.players = static_cast<int>(j->players.size());
    if (c.seat == 0) sh.roomCreated[static_cast<std::size_t>(c.room)].store(1);
    if (c.players == kClientsPerRoom) sh.ready++;
  } else if (std::get_if<ev::PlayerEntered>(&e)) {
    if (++c.players == kClientsPerRoom) sh.ready++;
  } else if (const auto* f = std::get_if<ev::JoinRoomFailed>(&e)) {
    if (c.rejoining) {
      c.lastError = f->message;
      c.rejoining = false;
      c.phase = Phase::Failed;
      k.rejoinsRefused++;
    } else if (f->code == ErrorCode::RoomNotFound) {
      c.phase = Phase::WaitRoom;
      c.retryAt = Now() + 0.05;
    } else {
      c.lastError = f->message;
      c.phase = Phase::Failed;
      sh.failed++;
    }
  } else if (const auto* cf = std::get_if<ev::CreateRoomFailed>(&e)) {
    c.lastError = cf->message;
    c.phase = Phase::Failed;
    sh.failed++;
  } else if (const auto* ev = std::get_if<ev::Event>(&e)) {
    const ByteArray* data = ev->data.getIf<ByteArray>();
    if (ev->code != kEventCode || !data) {
      k.corrupt++;
      return;
    }
    CheckDelivery(sh, c, k, data->data(), data->size());
  } else if (const auto* rd = std::get_if<ev::RoomRedirect>(&e)) {
    // The room is on another server: connect there and join with the seat it kept.
    if (++c.redirects > 3) {
      c.lastError = "redirected more than three times";
      c.phase = Phase::Failed;
      sh.failed++;
      return;
    }
    c.ticket = rd->ticket;
    c.pendingLink = rd->address;
  } else if (const auto* er = std::get_if<ev::Error>(&e)) {
    if (er->code == ErrorCode::RateLimited)
      k.rateLimited++;
    else
      k.errors++;
  }
}

void Worker(Shared& sh, std::vector<Client>& clients, Counters& k) {
  const Options& o = sh.opt;
  std::vector<uint8_t> msg;
  std::vector<uint8_t> payload(std::max<std::size_t>(kHeaderBytes, static_cast<std::size_t>(o.bytes)), 0xab);
  std::vector<bool> down(clients.size(), false);
  std::vector<std::unique_ptr<net::udp::UdpClientLink>> closing;  // dropped links, finishing
  std::size_t nextDropped = 0;
  double nextDrop = 0;
  for (;;) {
    for (auto& l : closing) l->Service();
    std::erase_if(closing, [](const auto& l) { return l->Finished(); });
    if (sh.abort.load()) break;
    const double now = Now();
    const double t0 = sh.t0.load();
    const bool sending = t0 > 0 && now >= t0 && now < t0 + o.seconds && o.rate > 0;
    if (t0 > 0 && now >= t0 + o.seconds + o.drain) break;
    if (t0 > 0 && now >= t0 + o.seconds && sh.sendDone.load()) break;
    bool busy = false;
    if (o.dropEvery > 0 && sending) {
      if (nextDrop == 0) nextDrop = t0 + o.dropEvery;
      if (now >= nextDrop && !clients.empty()) {
        nextDrop += o.dropEvery;
        Client& c = clients[nextDropped++ % clients.size()];
        if (c.phase == Phase::InRoom && !c.rejoining && !c.token.empty()) {
          c.link->Disconnect();
          closing.push_back(std::move(c.link));
          c.link = net::udp::UdpClientLink::Open(o.server);
          c.sentConnect = false;
          c.rejoining = true;
          c.droppedAt = now;
        }
      }
    }
    for (auto it = closing.begin(); it != closing.end();) {
      (*it)->Service();
      it = (*it)->Finished() ? closing.erase(it) : std::next(it);
    }
    for (std::size_t i = 0; i < clients.size(); ++i) {
      Client& c = clients[i];
      c.link->Service();
      if (c.link->IsConnected() && !c.sentConnect) {
        net::op::Connect cn;
        cn.appId = o.appId;
        cn.gameVersion = o.gameVersion;
        cn.nickName = fmt::format("load{}-{}", c.room, c.seat);
        SendOp(c, cn);
        c.sentConnect = true;
      }
      while (c.link->Poll(msg)) {
        busy = true;
        net::Decoded<net::ServerEvent> d = net::DecodeEvent(msg);
        if (!d.ok()) {
          k.corrupt++;
          continue;
        }
        if (const auto* bye = std::get_if<net::ev::Disconnect>(&*d.value)) c.lastError = bye->message;
        if (c.phase == Phase::InRoom && !c.token.empty() && c.link->LastPolledReliable() &&
            net::IsRoomTraffic(*d.value))
          c.received++;
        OnEvent(sh, c, k, *d.value);
      }
      if (!c.pendingLink.empty()) {
        c.link->Disconnect();
        closing.push_back(std::move(c.link));  // finishes its goodbye without holding the others up
        c.link = net::udp::UdpClientLink::Open(c.pendingLink);
        c.pendingLink.clear();
        c.sentConnect = false;
        c.phase = Phase::Connecting;
        continue;
      }
      if (!c.token.empty() && !c.rejoining && c.received != c.acked && now - c.lastAck >= 0.25) {
        SendOp(c, net::op::Acknowledge{c.received});
        c.acked = c.received;
        c.lastAck = now;
      }
      if (!down[i] && !sh.sendDone.load() && c.link->State() == net::LinkState::Disconnected) {
        down[i] = true;
        k.disconnects++;
        if (c.phase != Phase::InRoom) sh.failed++;
        if (c.lastError.empty()) c.lastError = c.link->CloseMessage();
        std::fprintf(stderr, "hunt-load: client %d/%d disconnected: %s (%s)\n", c.room, c.seat,
                     net::udp::LinkCauseName(c.link->CloseCause()), c.lastError.c_str());
      }
      if (c.phase == Phase::WaitRoom && now >= c.retryAt && sh.roomCreated[static_cast<std::size_t>(c.room)].load()) {
        net::op::JoinRoom jr;
        jr.roomName = fmt::format("{}-{}", sh.roomPrefix, c.room);
        SendOp(c, jr);
        c.phase = Phase::Joining;
      }
      if (sending && c.phase == Phase::InRoom && !o.noRooms) {
        if (c.nextSend == 0)
          c.nextSend = t0 + (static_cast<double>((c.room * 7 + c.seat * 13) % 1000) / 1000.0) / o.rate;
        while (c.nextSend <= now && c.nextSend < t0 + o.seconds) {
          const uint32_t room = static_cast<uint32_t>(c.room);
          const double sentAt = Now();
          std::memcpy(payload.data(), &room, 4);
          payload[4] = static_cast<uint8_t>(c.seat);
          std::memcpy(payload.data() + 8, &c.seq, 4);
          std::memcpy(payload.data() + 16, &sentAt, 8);
          net::op::RaiseEvent re;
          re.code = kEventCode;
          re.data = net::Value(net::ByteArray(payload));
          re.receivers = net::ReceiverGroup::Others;
          if (!c.token.empty()) {
            c.keptOps.push_back(net::EncodeOperation(re));
            if (c.keptOps.size() > kKeptOps) c.keptOps.pop_front();
            c.opsSent++;
            if (!c.rejoining) c.link->Send(c.keptOps.back(), true);
          } else {
            SendOp(c, re);
          }
          c.seq++;
          k.sent++;
          k.sentSoFar.store(k.sent, std::memory_order_relaxed);
          c.nextSend += 1.0 / o.rate;
          busy = true;
        }
        c.link->Flush();
      }
    }
    if (!busy) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  for (Client& c : clients) c.link->Disconnect();
  const double end = Now() + 1.0;
  for (bool left = true; left && Now() < end;) {
    left = false;
    for (Client& c : clients) {
      c.link->Service();
      left = left || !c.link->Finished();
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

/// --raw: every client a plain UDP socket against hunt-relay (no sessions, no reliability). A
/// client says hello (kind 1) until the relay's welcome (kind 2) counts four seats in its room,
/// then sends its events as bare datagrams (kind 0) with the same header and checks.
void RawWorker(Shared& sh, std::vector<Client>& clients, Counters& k) {
  constexpr uint8_t kData = 0, kHello = 1, kWelcome = 2;
  const Options& o = sh.opt;
  std::vector<uint8_t> payload(std::max<std::size_t>(kHeaderBytes, static_cast<std::size_t>(o.bytes)), 0xab);
  std::vector<uint8_t> buf(64 * 1024);
  for (;;) {
    if (sh.abort.load()) break;
    const double now = Now();
    const double t0 = sh.t0.load();
    const bool sending = t0 > 0 && now >= t0 && now < t0 + o.seconds && o.rate > 0;
    if (t0 > 0 && now >= t0 + o.seconds + o.drain) break;
    if (t0 > 0 && now >= t0 + o.seconds && sh.sendDone.load()) break;
    bool busy = false;
    for (Client& c : clients) {
      for (;;) {
        const ssize_t n = recv(c.fd, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n < 0) break;
        busy = true;
        const auto size = static_cast<std::size_t>(n);
        if (size >= kHeaderBytes && buf[5] == kWelcome) {
          if (c.phase != Phase::InRoom && buf[6] == kClientsPerRoom) {
            c.phase = Phase::InRoom;
            sh.ready++;
          }
        } else if (size >= kHeaderBytes && buf[5] == kData) {
          CheckDelivery(sh, c, k, buf.data(), size);
        } else {
          k.corrupt++;
        }
      }
      const uint32_t room = static_cast<uint32_t>(c.room);
      std::memcpy(payload.data(), &room, 4);
      payload[4] = static_cast<uint8_t>(c.seat);
      if (c.phase != Phase::InRoom && now >= c.nextHello) {
        payload[5] = kHello;
        send(c.fd, payload.data(), kHeaderBytes, MSG_DONTWAIT);
        c.nextHello = now + 0.05;
      }
      if (sending && c.phase == Phase::InRoom) {
        if (c.nextSend == 0)
          c.nextSend = t0 + (static_cast<double>((c.room * 7 + c.seat * 13) % 1000) / 1000.0) / o.rate;
        payload[5] = kData;
        while (c.nextSend <= now && c.nextSend < t0 + o.seconds) {
          const double sentAt = Now();
          std::memcpy(payload.data() + 8, &c.seq, 4);
          std::memcpy(payload.data() + 16, &sentAt, 8);
          send(c.fd, payload.data(), payload.size(), MSG_DONTWAIT);
          c.seq++;
          k.sent++;
          k.sentSoFar.store(k.sent, std::memory_order_relaxed);
          c.nextSend += 1.0 / o.rate;
          busy = true;
        }
      }
    }
    if (!busy) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  for (Client& c : clients) close(c.fd);
}

/// A UDP socket connected to HOST:PORT; -1 when the address is not an IPv4 HOST:PORT.
int OpenRawSocket(const std::string& address) {
  const auto colon = address.rfind(':');
  if (colon == std::string::npos) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(std::atoi(address.c_str() + colon + 1)));
  if (inet_pton(AF_INET, address.substr(0, colon).c_str(), &addr.sin_addr) != 1) return -1;
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  const int size = 1 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void RaiseFileLimit() {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"hunt-load: N rooms x 4 clients raising events against hunt-server"};
  app.set_version_flag("--version", std::string("hunt-load ") + HUNT_VERSION);
  app.footer(
      "Exit status: 0 all delivered once and in order, nobody disconnected; 1 anything lost, duplicated, "
      "out of order, misrouted or corrupt, a client disconnected, or the clients could not get ready; 2 usage.");
  Options o;
  app.add_option("--server", o.server,
                 "hunt-server address HOST:PORT, or several separated by commas (rooms spread over them)")
      ->required();
  app.add_flag("--cross", o.cross,
               "joiners connect to another server of the list than their room's, and follow its redirect");
  app.add_option("--rooms", o.rooms, "rooms of 4 clients")->required()->check(CLI::Range(1, 100000));
  app.add_option("--rate", o.rate, "events per second per client")->required()->check(CLI::Range(0.0, 10000.0));
  app.add_option("--bytes", o.bytes, "bytes per event (at least 24 are sent)")->required()->check(CLI::Range(0, 16000));
  app.add_option("--seconds", o.seconds, "length of the send window")->required()->check(CLI::Range(0.1, 86400.0));
  app.add_option("--server-pid", o.serverPid, "server process for CPU and memory figures")->check(CLI::PositiveNumber);
  app.add_option("--drain", o.drain, "seconds to wait for late deliveries (default 5)")->check(CLI::Range(0.0, 600.0));
  app.add_option("--threads", o.threads, "driver threads (default: one per 250 clients)")->check(CLI::Range(1, 256));
  app.add_option("--app-id", o.appId, "application id the clients present (default hunt)");
  app.add_option("--game-version", o.gameVersion, "game version the clients present (default 1.0)");
  app.add_flag("--no-rooms", o.noRooms, "connect only, join no room (idle memory per client)");
  app.add_flag("--raw", o.raw, "plain UDP datagrams against hunt-relay, the zero-work reference relay");
  app.add_option("--drop-every", o.dropEvery,
                 "close one client's connection per driver thread every S seconds and take its place back")
      ->check(CLI::Range(0.01, 86400.0));
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int rc = app.exit(e);
    return e.get_exit_code() == 0 ? rc : 2;
  }
  if (o.serverPid != 0 && kill(o.serverPid, 0) != 0 && errno == ESRCH) {
    std::fprintf(stderr, "hunt-load: --server-pid %d: no such process\n", o.serverPid);
    return 2;
  }
  if (double cpu = 0; o.serverPid != 0 && !ReadProcCpuSeconds(o.serverPid, cpu)) {
    std::fprintf(stderr, "hunt-load: --server-pid %d: cannot read /proc/%d/stat\n", o.serverPid, o.serverPid);
    return 2;
  }
  RaiseFileLimit();

  std::vector<std::string> servers;
  for (std::size_t at = 0; at <= o.server.size();) {
    const std::size_t comma = std::min(o.server.find(',', at), o.server.size());
    if (comma > at) servers.push_back(o.server.substr(at, comma - at));
    at = comma + 1;
  }
  if (servers.empty()) {
    std::fprintf(stderr, "hunt-load: --server is empty\n");
    return 2;
  }
  Shared sh(o);
  sh.roomPrefix = fmt::format("load{}", getpid());
  const int clientsTotal = o.rooms * kClientsPerRoom;
  const int hw = std::max(1u, std::thread::hardware_concurrency());
  int threads = o.threads > 0 ? o.threads : std::min(hw, std::max(1, (clientsTotal + 249) / 250));
  threads = std::min(threads, o.rooms);

  const long rssBefore = o.serverPid ? ReadProcStatusKib(o.serverPid, "VmRSS") : -1;
  std::vector<std::vector<Client>> groups(static_cast<std::size_t>(threads));
  for (int r = 0; r < o.rooms; ++r)
    for (int s = 0; s < kClientsPerRoom; ++s) {
      Client c;
      c.room = r;
      c.seat = s;
      if (o.raw) {
        c.fd = OpenRawSocket(o.server);
        if (c.fd < 0) {
          std::fprintf(stderr, "hunt-load: --raw wants --server as an IPv4 HOST:PORT, got \"%s\"\n", o.server.c_str());
          return 2;
        }
      } else {
        // Every room on one server of the list, in turn; with --cross its joiners start on
        // the next ones and are sent to the room's server.
        const std::size_t n = servers.size();
        const std::size_t home = static_cast<std::size_t>(r) % n;
        c.link = net::udp::UdpClientLink::Open(servers[o.cross ? (home + static_cast<std::size_t>(s)) % n : home]);
      }
      groups[static_cast<std::size_t>(r % threads)].push_back(std::move(c));
    }
  std::vector<Counters> counters(static_cast<std::size_t>(threads));
  const double tConnect = Now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back(o.raw ? RawWorker : Worker, std::ref(sh), std::ref(groups[static_cast<std::size_t>(t)]),
                      std::ref(counters[static_cast<std::size_t>(t)]));

  // Wait until every room is full (or everyone connected, with --no-rooms).
  const int wantReady = o.noRooms ? clientsTotal : clientsTotal;
  const double setupLimit = 30 + clientsTotal / 100.0;
  while (sh.ready.load() < wantReady && sh.failed.load() == 0 && Now() - tConnect < setupLimit)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (sh.ready.load() < wantReady) {
    std::fprintf(stderr, "hunt-load: only %d of %d clients got ready in %.1f s (%d failed)\n", sh.ready.load(),
                 wantReady, Now() - tConnect, sh.failed.load());
    sh.abort = true;
    for (auto& th : pool) th.join();
    return 1;
  }
  const double setupS = Now() - tConnect;
  std::fprintf(stderr, "hunt-load: %d clients in %d rooms ready in %.1f s over %d thread(s)\n", clientsTotal, o.rooms,
               setupS, threads);

  const double t0 = Now() + 0.3;
  sh.t0 = t0;
  std::this_thread::sleep_for(std::chrono::duration<double>(t0 - Now()));
  double srv0 = 0, srv1 = 0, srv2 = 0;
  const bool haveServer = o.serverPid && ReadProcCpuSeconds(o.serverPid, srv0);
  std::this_thread::sleep_for(std::chrono::duration<double>(t0 + o.seconds - Now()));
  const double w1 = Now();
  if (haveServer) ReadProcCpuSeconds(o.serverPid, srv1);
  const long rss = o.serverPid ? ReadProcStatusKib(o.serverPid, "VmRSS") : -1;
  const long hwm = o.serverPid ? ReadProcStatusKib(o.serverPid, "VmHWM") : -1;
  const double wallS = w1 - t0;

  // Drain: stop as soon as everything sent has arrived everywhere.
  for (;;) {
    uint64_t sent = 0, delivered = 0;
    for (auto& k : counters) {
      sent += k.sentSoFar.load(std::memory_order_relaxed);
      delivered += k.deliveredSoFar.load(std::memory_order_relaxed);
    }
    if (delivered >= sent * (kClientsPerRoom - 1) || Now() >= w1 + o.drain) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  sh.sendDone = true;
  for (auto& th : pool) th.join();
  if (haveServer) ReadProcCpuSeconds(o.serverPid, srv2);

  Counters total;
  for (auto& k : counters) {
    total.sent += k.sent;
    total.delivered += k.delivered;
    total.outOfOrder += k.outOfOrder;
    total.duplicates += k.duplicates;
    total.misrouted += k.misrouted;
    total.corrupt += k.corrupt;
    total.disconnects += k.disconnects;
    total.rateLimited += k.rateLimited;
    total.errors += k.errors;
    total.rejoins += k.rejoins;
    total.rejoinsRefused += k.rejoinsRefused;
    total.rejoinMs.insert(total.rejoinMs.end(), k.rejoinMs.begin(), k.rejoinMs.end());
    total.maxUs = std::max(total.maxUs, k.maxUs);
    total.lastDelivery = std::max(total.lastDelivery, k.lastDelivery);
    for (std::size_t i = 0; i <= kHistSize; ++i) total.hist[i] += k.hist[i];
  }
  auto percentile = [&](double q) -> std::optional<double> {
    if (total.delivered == 0) return std::nullopt;
    const auto want = static_cast<uint64_t>(std::ceil(q * static_cast<double>(total.delivered)));
    uint64_t acc = 0;
    for (std::size_t i = 0; i <= kHistSize; ++i) {
      acc += total.hist[i];
      if (acc >= want) return HistMidMs(i);
    }
    return total.maxUs / 1000.0;
  };
  const uint64_t expected = o.noRooms ? 0 : total.sent * (kClientsPerRoom - 1);
  const double span = std::max(wallS, total.lastDelivery - t0);
  const auto p50 = percentile(0.50), p99 = percentile(0.99);
  auto num = [](std::optional<double> v, int digits) {
    return v ? fmt::format("{:.{}f}", *v, digits) : std::string("null");
  };
  const std::optional<double> cpuPct = haveServer ? std::optional<double>((srv1 - srv0) / wallS * 100.0) : std::nullopt;
  const std::optional<double> cpuS = haveServer ? std::optional<double>(srv2 - srv0) : std::nullopt;
  std::sort(total.rejoinMs.begin(), total.rejoinMs.end());
  auto rejoinAt = [&](double q) -> std::optional<double> {
    if (total.rejoinMs.empty()) return std::nullopt;
    return total.rejoinMs[std::min(total.rejoinMs.size() - 1, static_cast<std::size_t>(q * total.rejoinMs.size()))];
  };

  std::fprintf(stderr,
               "hunt-load: sent %llu, delivered %llu/%llu, out of order %llu, duplicates %llu, misrouted %llu, "
               "corrupt %llu, disconnects %llu, rate-limited %llu\n",
               static_cast<unsigned long long>(total.sent), static_cast<unsigned long long>(total.delivered),
               static_cast<unsigned long long>(expected), static_cast<unsigned long long>(total.outOfOrder),
               static_cast<unsigned long long>(total.duplicates), static_cast<unsigned long long>(total.misrouted),
               static_cast<unsigned long long>(total.corrupt), static_cast<unsigned long long>(total.disconnects),
               static_cast<unsigned long long>(total.rateLimited));
  std::printf(
      "{\"clients\":%d,\"sent\":%llu,\"delivered\":%llu,\"lost\":%lld,\"out_of_order\":%llu,\"p50_ms\":%s,"
      "\"p99_ms\":%s,\"max_ms\":%s,\"server_cpu_percent\":%s,\"server_rss_kib\":%s,\"duplicates\":%llu,"
      "\"misrouted\":%llu,\"corrupt\":%llu,\"disconnects\":%llu,\"rate_limited\":%llu,\"server_rss_before_kib\":%s,"
      "\"server_hwm_kib\":%s,\"seconds\":%.3f,\"delivery_span_s\":%.3f,\"delivered_per_s\":%.1f,\"server_cpu_s\":%s,"
      "\"msgs_per_server_cpu_s\":%s,\"driver_workers\":%d,\"rejoins\":%llu,\"rejoins_refused\":%llu,"
      "\"rejoin_p50_ms\":%s,\"rejoin_p99_ms\":%s,\"setup_s\":%.3f,\"joins_per_s\":%.0f}\n",
      clientsTotal, static_cast<unsigned long long>(total.sent), static_cast<unsigned long long>(total.delivered),
      static_cast<long long>(expected) - static_cast<long long>(total.delivered),
      static_cast<unsigned long long>(total.outOfOrder), num(p50, 3).c_str(), num(p99, 3).c_str(),
      total.delivered ? fmt::format("{:.3f}", total.maxUs / 1000.0).c_str() : "null", num(cpuPct, 1).c_str(),
      rss >= 0 ? std::to_string(rss).c_str() : "null", static_cast<unsigned long long>(total.duplicates),
      static_cast<unsigned long long>(total.misrouted), static_cast<unsigned long long>(total.corrupt),
      static_cast<unsigned long long>(total.disconnects), static_cast<unsigned long long>(total.rateLimited),
      rssBefore >= 0 ? std::to_string(rssBefore).c_str() : "null", hwm >= 0 ? std::to_string(hwm).c_str() : "null",
      wallS, span, static_cast<double>(total.delivered) / span, num(cpuS, 3).c_str(),
      (cpuS && *cpuS > 0) ? fmt::format("{:.0f}", static_cast<double>(total.delivered) / *cpuS).c_str() : "null",
      threads, static_cast<unsigned long long>(total.rejoins), static_cast<unsigned long long>(total.rejoinsRefused),
      num(rejoinAt(0.50), 1).c_str(), num(rejoinAt(0.99), 1).c_str(), setupS, clientsTotal / std::max(1e-6, setupS));
  std::fflush(stdout);
  const long long lost = static_cast<long long>(expected) - static_cast<long long>(total.delivered);
  if (lost != 0 || total.duplicates || total.outOfOrder || total.misrouted || total.corrupt || total.disconnects ||
      total.rejoinsRefused) {
    std::fprintf(stderr,
                 "hunt-load: FAILED: %lld lost, %llu duplicated, %llu out of order, %llu misrouted, %llu corrupt, "
                 "%llu disconnected\n",
                 lost, static_cast<unsigned long long>(total.duplicates),
                 static_cast<unsigned long long>(total.outOfOrder), static_cast<unsigned long long>(total.misrouted),
                 static_cast<unsigned long long>(total.corrupt), static_cast<unsigned long long>(total.disconnects));
    return 1;
  }
  return 0;
}
