/*
 * Fills a device world with the game's content by delegating to RegisterContent.
 */
#include "frontend/headless/GameDevice.h"

#include "content/Content.h"
#include "engine/core/World.h"

namespace frontend {

void PrepareGameDevice(engine::World& device) { content::RegisterContent(device); }

}  // namespace frontend
