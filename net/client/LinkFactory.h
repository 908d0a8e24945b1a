#pragma once
// Makes the ClientLink for a server address. Process-wide registry:
//
//   "inproc:NAME"  an in-process server registered under NAME (LocalServer does that);
//   "udp://HOST:PORT"  a room server over UDP (ENet), registered here;
//   "SCHEME:REST"  a transport registered for SCHEME with RegisterScheme.
//
// An address may also carry the region list the server answers (with each region's round
// trip); the client uses it to pick the best region. Registration and lookups may come from
// any thread.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/Link.h"
#include "net/client/ClientTypes.h"

namespace net {

/// Where a room client takes its links from, when not from LinkFactory directly: a recorder
/// that notes what the links answer, or a replay that answers as they did.
class LinkSource {
 public:
  virtual ~LinkSource() = default;
  virtual std::unique_ptr<ClientLink> Connect(std::string_view address, std::string_view region,
                                              std::string* error) = 0;
  virtual std::vector<RegionInfo> Regions(std::string_view address) = 0;
};

class LinkFactory {
 public:
  /// Connects to `rest` (the address after "SCHEME:") for a region; null when impossible.
  using Connector = std::function<std::unique_ptr<ClientLink>(std::string_view rest, std::string_view region)>;
  /// The regions served behind `rest`, with their round trips (empty: none known).
  using RegionLister = std::function<std::vector<RegionInfo>(std::string_view rest)>;

  static void RegisterScheme(std::string scheme, Connector connect, RegionLister regions = {});
  static void UnregisterScheme(std::string_view scheme);

  /// An in-process server under "inproc:NAME". `connect` is called on the thread of the world
  /// that connects (which is current), so it may pick per-device link conditions.
  static void RegisterInProc(std::string name, std::function<std::unique_ptr<ClientLink>()> connect,
                             std::vector<RegionInfo> regions = {});
  static void UnregisterInProc(std::string_view name);
  static bool HasInProc(std::string_view name);

  /// A link to `address`, or null with `error` set.
  static std::unique_ptr<ClientLink> Connect(std::string_view address, std::string_view region, std::string* error);
  static std::vector<RegionInfo> Regions(std::string_view address);
};

}  // namespace net
