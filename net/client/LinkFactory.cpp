/*
 * Turns a server address into a client link or a region list by way of one mutex-guarded,
 * process-wide registry. The text before the first colon selects the table: "inproc" looks up a
 * server by name, anything else looks up a transport by scheme. Registering a key again replaces
 * its entry. Connect and region callbacks are copied out under the lock and run after it is
 * released.
 */
#include "net/client/LinkFactory.h"

#include <fmt/format.h>

#include <map>
#include <mutex>

#include "net/udp/UdpClientLink.h"

namespace net {

namespace {

struct InProc {
  std::function<std::unique_ptr<ClientLink>()> connect;
  // A fixed list stored at registration, whereas a Scheme's lister is called for each query.
  std::vector<RegionInfo> regions;
};
struct Scheme {
  LinkFactory::Connector connect;
  LinkFactory::RegionLister regions;
};
struct Registry {
  std::mutex mutex;
  // std::less<> lets find take a string_view without building a std::string.
  std::map<std::string, InProc, std::less<>> inproc;
  std::map<std::string, Scheme, std::less<>> schemes;
  Registry() {
    // "udp://HOST:PORT": a room server over ENet. Its regions come from a name server
    // (net/udp/NameServerClient.h), not from a list here.
    schemes["udp"] = Scheme{[](std::string_view rest, std::string_view) -> std::unique_ptr<ClientLink> {
                              if (rest.substr(0, 2) == "//") rest.remove_prefix(2);
                              return udp::MakeUdpClientLink(rest);
                            },
                            {}};
  }
};
Registry& registry() {
  // Built on first use, with thread-safe initialisation, so registering during static start-up of
  // another file works.
  static Registry r;
  return r;
}

// Splits at the first colon only, so a port stays in `rest`. A missing or leading colon returns
// false and leaves the outputs untouched. Both results point into `address` and must not outlive
// its characters.
bool Split(std::string_view address, std::string_view& scheme, std::string_view& rest) {
  const auto colon = address.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  scheme = address.substr(0, colon);
  rest = address.substr(colon + 1);
  return true;
}

}  // namespace

void LinkFactory::RegisterScheme(std::string scheme, Connector connect, RegionLister regions) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.schemes[std::move(scheme)] = Scheme{std::move(connect), std::move(regions)};
}

void LinkFactory::UnregisterScheme(std::string_view scheme) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // Erases through the iterator because find accepts a string_view; an unknown scheme is ignored.
  if (auto it = r.schemes.find(scheme); it != r.schemes.end()) r.schemes.erase(it);
}

void LinkFactory::RegisterInProc(std::string name, std::function<std::unique_ptr<ClientLink>()> connect,
                                 std::vector<RegionInfo> regions) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.inproc[std::move(name)] = InProc{std::move(connect), std::move(regions)};
}

void LinkFactory::UnregisterInProc(std::string_view name) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (auto it = r.inproc.find(name); it != r.inproc.end()) r.inproc.erase(it);
}

bool LinkFactory::HasInProc(std::string_view name) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.inproc.find(name) != r.inproc.end();
}

std::unique_ptr<ClientLink> LinkFactory::Connect(std::string_view address, std::string_view region,
                                                 std::string* error) {
  std::string_view scheme, rest;
  if (!Split(address, scheme, rest)) {
    if (error)
      *error =
          fmt::format("server address \"{}\" has no scheme (expected \"inproc:NAME\" or \"udp://HOST:PORT\")", address);
    return nullptr;
  }
  // Copy the connector out so that it runs without the lock (it may register things itself).
  std::function<std::unique_ptr<ClientLink>()> inproc;
  Connector connector;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // Checked before the scheme table, so a transport registered as "inproc" would not be
    // consulted.
    if (scheme == "inproc") {
      auto it = r.inproc.find(rest);
      if (it != r.inproc.end()) inproc = it->second.connect;
    } else {
      auto it = r.schemes.find(scheme);
      if (it != r.schemes.end()) connector = it->second.connect;
    }
  }
  std::unique_ptr<ClientLink> link;
  // An entry registered with an empty function is treated as not found.
  if (inproc)
    link = inproc();
  else if (connector)
    link = connector(rest, region);
  else {
    if (error)
      *error = scheme == "inproc" ? fmt::format("no in-process server named \"{}\"", rest)
                                  : fmt::format("no transport for \"{}\" addresses", scheme);
    return nullptr;
  }
  // Reached when a callback ran but returned null, as a LocalServer's does for a device whose link
  // is cut.
  if (!link && error) *error = fmt::format("could not open a link to \"{}\"", address);
  return link;
}

std::vector<RegionInfo> LinkFactory::Regions(std::string_view address) {
  std::string_view scheme, rest;
  if (!Split(address, scheme, rest)) return {};
  RegionLister lister;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (scheme == "inproc") {
      auto it = r.inproc.find(rest);
      // The list is copied while the lock is still held, so a concurrent unregister cannot free it
      // midway.
      return it == r.inproc.end() ? std::vector<RegionInfo>{} : it->second.regions;
    }
    auto it = r.schemes.find(scheme);
    if (it != r.schemes.end()) lister = it->second.regions;
  }
  // A transport without a lister, such as the built-in udp one, yields an empty list.
  return lister ? lister(rest) : std::vector<RegionInfo>{};
}

}  // namespace net
