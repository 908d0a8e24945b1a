#pragma once
// An empty marker on the parent object of player avatars.

#include "engine/core/Object.h"
#include "engine/core/TypeInfo.h"

class NetworkPlayerParent : public engine::Component {
  HUNT_COMPONENT(NetworkPlayerParent)
};
