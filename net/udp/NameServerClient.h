#pragma once
// Finding a region: the region list from the name server, pings, the best-region summary.
//
// NameServerClient connects to the name server (net/udp/RegionProtocol.h), asks for the region
// list, then either picks the requested region (no pinging) or pings every region with a
// RegionPinger and picks the fastest. It is driven by Service() once per frame (or by Run()).
//
// The best-region summary is the text the game stores and reads back. Its parts are separated
// by ";": the first part is the best region's code, then one "code:ms" part per region that
// answered, fastest first (the median of its pings, whole milliseconds):
//
//     "eu;eu:12;us:48;asia:131"
//
// Regions that did not answer are left out; when none answered the summary is "".
// While connected through the name server, the client's cloud region reads "<code>/*".

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/udp/RegionProtocol.h"
#include "net/udp/UdpCauses.h"
#include "net/udp/UdpClientLink.h"

namespace net::udp {

struct RegionPing {
  std::string code;
  std::string address;
  int pingMs = -1;                ///< median round trip; -1: no answer
  std::vector<double> samplesMs;  ///< every answered ping
};

/// Pings a set of regions: `pings` rounds, each sending one ping to every region and waiting
/// for all answers or `roundTimeout` seconds.
class RegionPinger {
 public:
  RegionPinger(std::vector<RegionEntry> regions, int pings = 5, double roundTimeoutSeconds = 1.0);
  ~RegionPinger();
  RegionPinger(const RegionPinger&) = delete;
  RegionPinger& operator=(const RegionPinger&) = delete;

  /// Sends and receives; never blocks.
  void Service();
  bool Done() const;
  /// Sorted fastest first; regions that never answered come last.
  std::vector<RegionPing> Results() const;
  /// Pings and waits until done.
  static std::vector<RegionPing> PingAll(std::vector<RegionEntry> regions, int pings = 5, double roundTimeout = 1.0);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// The best-region summary of ping results (see above).
std::string BestRegionSummary(const std::vector<RegionPing>& results);
/// The cloud region text for a region reached through the name server: "<code>/*".
std::string CloudRegionText(const std::string& code);

struct NameServerSettings {
  std::string address;  ///< "udp://HOST:PORT" of the name server
  std::string appId;
  std::string gameVersion;
  std::string fixedRegion;  ///< empty: the best region
  int pings = 5;
  double roundTimeoutSeconds = 1.0;
  UdpClientOptions link;
};

class NameServerClient {
 public:
  enum class Phase : uint8_t { FetchingRegions, Pinging, Done, Failed };

  explicit NameServerClient(NameServerSettings settings);
  ~NameServerClient();
  NameServerClient(const NameServerClient&) = delete;
  NameServerClient& operator=(const NameServerClient&) = delete;

  void Service();
  /// Services until done or failed, or `timeoutSeconds` passed (then fails with ClientTimeout).
  Phase Run(double timeoutSeconds = 10);

  Phase phase() const;
  /// Why it failed: UnknownRegion, InvalidAppId, InvalidGameVersion, ExceptionOnConnect, ...
  LinkCause FailCause() const;
  const std::string& FailMessage() const;

  const std::vector<RegionEntry>& Regions() const;
  /// Ping results (empty when a fixed region was asked for).
  const std::vector<RegionPing>& Pings() const;
  /// The best-region summary ("" until pinged).
  const std::string& Summary() const;
  /// The chosen region once Done.
  const RegionEntry& Chosen() const;
  /// The chosen region's server address, "udp://HOST:PORT".
  std::string ChosenServer() const;
  /// "<code>/*" of the chosen region.
  std::string CloudRegion() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace net::udp
