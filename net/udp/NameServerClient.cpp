/*
 * Finds the region to play in by asking a name server for its list and, unless the settings fix a
 * region, pinging the listed ones. NameServerClient is a state machine advanced by Service: it
 * fetches the list over a link, hands it to a RegionPinger, and ends in Done or Failed.
 * RegionPinger runs rounds of datagrams on its own socket and takes the median per region. Both
 * need repeated Service calls to progress; Run and PingAll are the loops that make them.
 */
#include "net/udp/NameServerClient.h"

#include <enet/enet.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "net/Protocol.h"
#include "net/udp/EnetAlloc.h"

namespace net::udp {

namespace {

double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Takes a copy because it sorts. The list must not be empty, as the even case reads the element
// before the middle. For 10, 90, 20, 30 the result is (20 + 30) / 2 = 25.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

// --- RegionPinger --------------------------------------------------------------------------------

struct RegionPinger::Impl {
  // The four vectors run in parallel: one index means the same region in each, and that index also
  // travels in the ping's nonce.
  std::vector<RegionPing> regions;
  std::vector<ENetAddress> addresses;
  std::vector<bool> valid;
  std::vector<bool> answered;  // in the current round
  int pings = 5;
  double roundTimeout = 1;
  // -1 means not started; the first Service call begins round 0, so no time is lost between
  // construction and first use.
  int round = -1;
  double roundStart = 0;
  bool done = false;
  ENetSocket socket = ENET_SOCKET_NULL;

  void StartRound() {
    ++round;
    if (round >= pings || socket == ENET_SOCKET_NULL) {
      done = true;
      return;
    }
    roundStart = SteadySeconds();
    std::fill(answered.begin(), answered.end(), false);
    for (std::size_t i = 0; i < regions.size(); ++i) {
      if (!valid[i]) {
        // A region whose address did not resolve counts as answered, or it would hold every round
        // until the timeout.
        answered[i] = true;
        continue;
      }
      // Round in the high half, region index in the low half: round 2, region 3 gives
      // 0x0000000200000003.
      const uint64_t nonce = (uint64_t{static_cast<uint32_t>(round)} << 32) | i;
      auto ping = MakePing(nonce, SteadySeconds());
      ENetBuffer b{ping.data(), ping.size()};
      enet_socket_send(socket, &addresses[i], &b, 1);
    }
  }

  void Service() {
    if (done) return;
    if (round < 0) StartRound();
    uint8_t buf[64];
    // Takes everything that is waiting; 0 means nothing is left and a negative value is an error,
    // and both end the loop.
    for (;;) {
      ENetAddress from{};
      ENetBuffer b{buf, sizeof buf};
      const int n = enet_socket_receive(socket, &from, &b, 1);
      if (n <= 0) break;
      uint64_t nonce = 0;
      double sentAt = 0;
      if (!ReadPong(std::span<const uint8_t>(buf, static_cast<std::size_t>(n)), nonce, sentAt)) continue;
      const uint32_t r = static_cast<uint32_t>(nonce >> 32);
      const std::size_t i = static_cast<std::size_t>(nonce & 0xffffffffu);
      // The index comes from the network, so it is checked before use. Answers from an earlier
      // round and duplicates are dropped, which leaves a region at most one sample per round.
      if (i >= regions.size() || static_cast<int>(r) != round || answered[i]) continue;
      if (from.host != addresses[i].host || from.port != addresses[i].port) continue;
      answered[i] = true;
      // The send time comes back inside the answer, so no table of outstanding pings is needed.
      regions[i].samplesMs.push_back((SteadySeconds() - sentAt) * 1000.0);
    }
    const bool all = std::all_of(answered.begin(), answered.end(), [](bool a) { return a; });
    // The next round starts as soon as the last answer is in. After the final round this call sets
    // done instead, and the medians below are then computed.
    if (all || SteadySeconds() - roundStart >= roundTimeout) StartRound();
    if (done)
      for (RegionPing& p : regions)
        if (!p.samplesMs.empty()) p.pingMs = static_cast<int>(std::lround(Median(p.samplesMs)));
  }
};

RegionPinger::RegionPinger(std::vector<RegionEntry> regions, int pings, double roundTimeoutSeconds)
    : impl_(std::make_unique<Impl>()) {
  // ENet has to be initialised before the socket is created and host names are resolved.
  InitEnetPooled();
  Impl& s = *impl_;
  s.pings = std::max(1, pings);
  s.roundTimeout = roundTimeoutSeconds;
  s.socket = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
  // Without this the receive loop in Service would wait for a packet instead of returning when
  // none is there.
  if (s.socket != ENET_SOCKET_NULL) enet_socket_set_option(s.socket, ENET_SOCKOPT_NONBLOCK, 1);
  for (RegionEntry& r : regions) {
    RegionPing p;
    p.code = r.code;
    p.address = r.address;
    std::string host;
    uint16_t port = 0;
    ENetAddress a{};
    // A bad address is kept and marked invalid rather than skipped, so that the vectors stay in
    // step and the region still appears in the results.
    bool ok = ParseHostPort(r.address, host, port) && enet_address_set_host(&a, host.c_str()) == 0;
    a.port = port;
    s.regions.push_back(std::move(p));
    s.addresses.push_back(a);
    s.valid.push_back(ok);
    s.answered.push_back(false);
  }
}

RegionPinger::~RegionPinger() {
  if (impl_->socket != ENET_SOCKET_NULL) enet_socket_destroy(impl_->socket);
}

void RegionPinger::Service() { impl_->Service(); }
bool RegionPinger::Done() const { return impl_->done; }

std::vector<RegionPing> RegionPinger::Results() const {
  std::vector<RegionPing> out = impl_->regions;
  std::stable_sort(out.begin(), out.end(), [](const RegionPing& a, const RegionPing& b) {
    // A negative ping means no answer and sorts last: 40, -1, 25 becomes 25, 40, -1. Ties keep the
    // name server's order.
    if ((a.pingMs < 0) != (b.pingMs < 0)) return a.pingMs >= 0;
    return a.pingMs < b.pingMs;
  });
  return out;
}

std::vector<RegionPing> RegionPinger::PingAll(std::vector<RegionEntry> regions, int pings, double roundTimeout) {
  RegionPinger p(std::move(regions), pings, roundTimeout);
  // Blocks the caller for up to about pings times roundTimeout when regions stay silent.
  while (!p.Done()) {
    p.Service();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return p.Results();
}

std::string BestRegionSummary(const std::vector<RegionPing>& results) {
  std::vector<const RegionPing*> ok;
  for (const RegionPing& r : results)
    if (r.pingMs >= 0) ok.push_back(&r);
  std::stable_sort(ok.begin(), ok.end(),
                   [](const RegionPing* a, const RegionPing* b) { return a->pingMs < b->pingMs; });
  if (ok.empty()) return {};
  // The best code leads and is then repeated with its time, as in "eu;eu:25;us:90". Regions
  // without an answer are left out.
  std::string s = ok.front()->code;
  for (const RegionPing* r : ok) s += fmt::format(";{}:{}", r->code, r->pingMs);
  return s;
}

std::string CloudRegionText(const std::string& code) { return code + "/*"; }

// --- NameServerClient ----------------------------------------------------------------------------

struct NameServerClient::Impl {
  NameServerSettings settings;
  Phase phase = Phase::FetchingRegions;
  std::unique_ptr<UdpClientLink> link;
  // Service runs many times before the answer arrives; this keeps the request to one send.
  bool requested = false;
  std::vector<RegionEntry> regions;
  std::unique_ptr<RegionPinger> pinger;
  std::vector<RegionPing> pings;
  std::string summary;
  RegionEntry chosen;
  LinkCause cause = LinkCause::None;
  std::string message;

  // Ends the attempt: Service does nothing in the Failed phase, so the cause and message stay as
  // set here.
  void Fail(LinkCause c, std::string why) {
    phase = Phase::Failed;
    cause = c;
    message = std::move(why);
    if (link) link->Disconnect();
  }

  // Called once the list is in. A fixed region must match a listed code exactly and goes straight
  // to Done without pings, leaving the pings and summary empty.
  void Choose() {
    if (!settings.fixedRegion.empty()) {
      auto it = std::find_if(regions.begin(), regions.end(),
                             [&](const RegionEntry& r) { return r.code == settings.fixedRegion; });
      if (it == regions.end()) {
        std::string known;
        for (const RegionEntry& r : regions) known += (known.empty() ? "" : ", ") + r.code;
        return Fail(LinkCause::UnknownRegion,
                    fmt::format("unknown region \"{}\" (the name server lists: {})", settings.fixedRegion, known));
      }
      chosen = *it;
      phase = Phase::Done;
      return;
    }
    if (regions.empty()) return Fail(LinkCause::UnknownRegion, "the name server lists no region");
    // The pinger gets a copy, because the chosen entry is later looked up in this list.
    pinger = std::make_unique<RegionPinger>(regions, settings.pings, settings.roundTimeoutSeconds);
    phase = Phase::Pinging;
  }

  void Service() {
    if (phase == Phase::FetchingRegions) {
      link->Service();
      if (link->IsConnected() && !requested) {
        link->Send(EncodeRegionRequest(settings.appId, settings.gameVersion), true);
        link->Flush();
        requested = true;
      }
      std::vector<uint8_t> m;
      while (phase == Phase::FetchingRegions && link->Poll(m)) {
        RegionMessage rm = ReadRegionMessage(m);
        if (rm.kind == RegionMessage::Kind::Answer) {
          regions = std::move(rm.regions);
          // The link has served its purpose once the list is in; pinging uses the pinger's own
          // socket.
          link->Disconnect();
          Choose();
          break;
        }
        Decoded<ServerEvent> d = DecodeEvent(m);
        if (d.ok())
          if (const auto* bye = std::get_if<ev::Disconnect>(&*d.value))
            return Fail(ToLinkCause(bye->cause), bye->message);
      }
      // Checked after the queued messages are read, so that a reason sent by the server wins over
      // the link's own close cause.
      if (phase == Phase::FetchingRegions && link->State() == LinkState::Disconnected)
        return Fail(link->CloseCause(), link->CloseMessage());
    }
    // Not an else: when Choose has just switched to Pinging, the first round goes out in this same
    // call.
    if (phase == Phase::Pinging) {
      pinger->Service();
      if (pinger->Done()) {
        pings = pinger->Results();
        summary = BestRegionSummary(pings);
        // Results are sorted best first, so a negative ping at the front means that no region
        // answered.
        if (pings.empty() || pings.front().pingMs < 0)
          return Fail(LinkCause::ExceptionOnConnect, "no region answered the pings");
        const std::string best = pings.front().code;
        // Dereferenced without a check because the pinger's codes were copied from this same list.
        chosen = *std::find_if(regions.begin(), regions.end(), [&](const RegionEntry& r) { return r.code == best; });
        phase = Phase::Done;
      }
    }
  }
};

NameServerClient::NameServerClient(NameServerSettings settings) : impl_(std::make_unique<Impl>()) {
  impl_->settings = std::move(settings);
  // Reads the stored settings, since the parameter has been moved from.
  impl_->link = UdpClientLink::Open(impl_->settings.address, impl_->settings.link);
}
NameServerClient::~NameServerClient() = default;

void NameServerClient::Service() { impl_->Service(); }

NameServerClient::Phase NameServerClient::Run(double timeoutSeconds) {
  // One deadline covers both fetching the list and pinging.
  const double end = SteadySeconds() + timeoutSeconds;
  while (impl_->phase == Phase::FetchingRegions || impl_->phase == Phase::Pinging) {
    if (SteadySeconds() > end) {
      impl_->Fail(LinkCause::ClientTimeout, "the name server did not answer in time");
      break;
    }
    impl_->Service();
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return impl_->phase;
}

NameServerClient::Phase NameServerClient::phase() const { return impl_->phase; }
LinkCause NameServerClient::FailCause() const { return impl_->cause; }
const std::string& NameServerClient::FailMessage() const { return impl_->message; }
const std::vector<RegionEntry>& NameServerClient::Regions() const { return impl_->regions; }
const std::vector<RegionPing>& NameServerClient::Pings() const { return impl_->pings; }
const std::string& NameServerClient::Summary() const { return impl_->summary; }
const RegionEntry& NameServerClient::Chosen() const { return impl_->chosen; }
// Meaningful once the phase is Done, as the chosen region is filled in just before that.
std::string NameServerClient::ChosenServer() const { return "udp://" + impl_->chosen.address; }
std::string NameServerClient::CloudRegion() const { return CloudRegionText(impl_->chosen.code); }

}  // namespace net::udp
