#include "frontend/headless/GameDevice.h"

#include "content/Content.h"
#include "engine/core/World.h"
#include "net/client/RoomClient.h"

namespace frontend {

void PrepareGameDevice(engine::World& device) {
  content::RegisterContent(device);
  // The game's real-time application id, which the menu's region changes need.
  net::AppSettings& settings = device.system<net::RoomClient>().Settings();
  if (settings.appIdRealtime.empty()) settings.appIdRealtime = kGameAppId;
}

}  // namespace frontend
