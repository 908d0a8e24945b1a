/*
 * Joins a ServerCore to a LoopbackHub and registers a connect callback for it. The callback
 * identifies the device by the current world's name, which selects its conditions, tells whether
 * it is cut and records its newest peer for CutLink.
 */
#include "net/client/LocalServer.h"

#include "engine/core/World.h"
#include "net/client/LinkFactory.h"

namespace net {

LocalServer::LocalServer(std::string name, LocalServerOptions options)
    : name_(std::move(name)), hub_(options.seed), defaults_(options.conditions) {
  core_ = std::make_unique<ServerCore>(hub_, std::move(options.config));
  hub_.AttachServer(*core_);
  std::vector<RegionInfo> regions = std::move(options.regions);
  if (regions.empty())
    for (const std::string& code : StandardRegionCodes()) regions.push_back({code, 0});
  LinkFactory::RegisterInProc(
      name_,
      [this]() -> std::unique_ptr<ClientLink> {
        const engine::World* w = engine::World::CurrentOrNull();
        const std::string world = w ? w->name() : std::string();
        if (cut_.count(world)) return nullptr;
        std::unique_ptr<ClientLink> link = hub_.Connect(ConditionsFor(world));
        lastPeer_[world] = LoopbackHub::PeerOf(*link);
        return link;
      },
      std::move(regions));
}

// The registered callback captures `this`, so it must not outlive the object.
LocalServer::~LocalServer() { LinkFactory::UnregisterInProc(name_); }

LinkConditions LocalServer::ConditionsFor(const std::string& worldName) const {
  auto it = perWorld_.find(worldName);
  return it != perWorld_.end() ? it->second : defaults_;
}

void LocalServer::CutLink(const std::string& worldName, bool cut) {
  if (cut)
    cut_.insert(worldName);
  else
    cut_.erase(worldName);
  auto it = lastPeer_.find(worldName);
  // Without an earlier link there is nothing to change; the entry in cut_ alone refuses new ones.
  if (it == lastPeer_.end()) return;
  LinkConditions c = ConditionsFor(worldName);
  if (cut) {
    // Overrides only this copy, so giving the link back restores the configured conditions.
    c.loss = 1;
    c.duplicate = 0;
  }
  hub_.SetConditions(it->second, c);
}

}  // namespace net
