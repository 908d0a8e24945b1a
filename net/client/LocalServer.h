#pragma once
// An in-process room server: a ServerCore behind a LoopbackHub, registered with the link
// factory as "inproc:NAME" so that room clients reach it through their settings' server
// address. It serves every region code of its region list. Time is whatever the owner pumps
// (Pump(now)); nothing moves in between.
//
// Link conditions (latency, jitter, loss, ...) apply per connecting device: the default, or
// the ones set for the name of the world that connects.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "net/LoopbackLink.h"
#include "net/ServerCore.h"
#include "net/client/ClientTypes.h"

namespace net {

struct LocalServerOptions {
  ServerConfig config;
  uint64_t seed = 1;
  LinkConditions conditions;  ///< for every device without conditions of its own
  /// Regions the server answers, with their round trips; empty: every standard code at 0 ms.
  std::vector<RegionInfo> regions;
};

class LocalServer {
 public:
  /// Registers under `name`; a name already registered is replaced for new connections.
  explicit LocalServer(std::string name = "local", LocalServerOptions options = {});
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  /// "inproc:NAME".
  std::string Address() const { return "inproc:" + name_; }
  const std::string& Name() const { return name_; }

  ServerCore& Core() { return *core_; }
  LoopbackHub& Hub() { return hub_; }
  /// Advances the server clock to `now` and delivers every message due.
  void Pump(double now) { hub_.Pump(now); }

  void SetDefaultConditions(const LinkConditions& c) { defaults_ = c; }
  /// Conditions for the device world named `worldName` (for links it opens from now on).
  void SetConditionsFor(const std::string& worldName, const LinkConditions& c) { perWorld_[worldName] = c; }
  /// Cuts the link of the device world named `worldName` as a network failure would: nothing
  /// passes either way and new connections from it fail, until it is given back (`cut` false).
  /// Both ends notice only when their reliable messages go unanswered (LinkConditions::giveUpAfter).
  void CutLink(const std::string& worldName, bool cut);

 private:
  std::string name_;
  LoopbackHub hub_;
  std::unique_ptr<ServerCore> core_;
  LinkConditions defaults_;
  std::map<std::string, LinkConditions> perWorld_;
  std::map<std::string, PeerId> lastPeer_;  // by world name
  std::set<std::string> cut_;

  LinkConditions ConditionsFor(const std::string& worldName) const;
};

}  // namespace net
