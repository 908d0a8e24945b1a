#include "frontend/headless/GameDevice.h"

#include "content/Content.h"
#include "engine/core/Scene.h"
#include "engine/core/TypeInfo.h"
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

namespace frontend {

void LoadFirstScene(engine::World& device) {
  engine::WorldScope scope(device);
  if (!engine::FindType("AdsManager") && device.scenes().Has("Menu")) {
    device.scenes().LoadScene("Menu");
    return;
  }
  if (device.scenes().sceneCountInBuildSettings() > 0) device.scenes().LoadScene(0);
}

}  // namespace frontend
