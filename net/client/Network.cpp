/*
 * Finds the current world's room client; the player lookup returns null when there is no world or
 * client.
 */
#include "net/client/Network.h"

#include "engine/core/World.h"

namespace net {

RoomClient& Network::Client() { return engine::World::Current().system<RoomClient>(); }

Player* FindPlayerOfCurrentWorld(ActorNumber actor) {
  engine::World* w = engine::World::CurrentOrNull();
  RoomClient* c = w ? w->findSystem<RoomClient>() : nullptr;
  return c ? c->GetPlayer(actor) : nullptr;
}

}  // namespace net
