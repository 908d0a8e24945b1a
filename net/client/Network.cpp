#include "net/client/Network.h"

#include "engine/core/World.h"

namespace net {

RoomClient& Network::Client() { return engine::World::Current().system<RoomClient>(); }

}  // namespace net
