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
        LinkConditions c = defaults_;
        if (engine::World* w = engine::World::CurrentOrNull()) {
          auto it = perWorld_.find(w->name());
          if (it != perWorld_.end()) c = it->second;
        }
        return hub_.Connect(c);
      },
      std::move(regions));
}

LocalServer::~LocalServer() { LinkFactory::UnregisterInProc(name_); }

}  // namespace net
