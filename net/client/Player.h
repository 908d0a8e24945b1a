#pragma once
// A player of the current room and the room itself, as one client sees them.
//
// Both are views of what the server announced: custom properties change when the server's
// announcement of an accepted update arrives (on every client, the sender included), not when
// the update is sent. `CustomProperties()` is also writable directly: such a write changes only
// this client's copy and is never sent.
//
// Player objects are owned by the room client. A player who leaves is removed from the room's
// list but its object (with its last nick name and properties) stays valid until the client
// enters its next room or is destroyed, so pointers kept by game code never dangle in between.

#include <map>
#include <string>
#include <vector>

#include "engine/core/TypeInfo.h"
#include "net/Protocol.h"
#include "net/Value.h"

namespace net {

class RoomClient;

class Player {
 public:
  Player(RoomClient& client, const PlayerInfo& info, bool isLocal);

  net::ActorNumber ActorNumber() const { return actor_; }
  const std::string& NickName() const { return nickName_; }
  /// The user id, when the room publishes user ids (always for the local player).
  const std::string& UserId() const { return userId_; }
  const Hashtable& CustomProperties() const { return properties_; }
  /// This client's copy; writing it changes nothing elsewhere.
  Hashtable& CustomProperties() { return properties_; }
  bool IsLocal() const { return isLocal_; }
  bool IsMasterClient() const;
  bool IsInactive() const { return inactive_; }
  /// False once the player left the room (the object keeps its last values).
  bool IsInRoom() const { return inRoom_; }

  /// Sends a property update seen by every client (a null value removes a key). With expected
  /// values the update is a compare-and-set: it is applied only if they all hold at the server.
  /// False (with a log line) when the update cannot be sent.
  bool SetCustomProperties(const Hashtable& properties, const Hashtable& expected = {});

  /// Adds `delta` to the int property `key` (absent counts as 0) with a compare-and-set that is
  /// retried with the server's current value when another client changed it first, so
  /// concurrent additions from several clients all count.
  bool AddToIntProperty(const PropertyKey& key, int delta);

  /// "#3 'Anna'".
  std::string ToString() const;

 private:
  friend class RoomClient;
  RoomClient* client_;
  net::ActorNumber actor_ = 0;
  std::string nickName_, userId_;
  Hashtable properties_;
  bool isLocal_ = false;
  bool inactive_ = false;
  bool inRoom_ = true;
};

class Room {
 public:
  Room(RoomClient& client, const ev::JoinedRoom& joined);

  const std::string& Name() const { return name_; }
  /// Players holding a place in the room (active and inactive).
  int PlayerCount() const { return static_cast<int>(players_.size()); }
  int MaxPlayers() const { return options_.maxPlayers; }
  bool IsOpen() const { return options_.isOpen; }
  bool IsVisible() const { return options_.isVisible; }
  /// Changes the flag here at once and sends it to the room.
  void SetIsOpen(bool open);
  void SetIsVisible(bool visible);
  const Hashtable& CustomProperties() const { return properties_; }
  Hashtable& CustomProperties() { return properties_; }
  bool SetCustomProperties(const Hashtable& properties, const Hashtable& expected = {});
  const RoomOptions& Options() const { return options_; }
  ActorNumber MasterClientId() const { return master_; }

  /// Players by actor number (the local one included).
  const std::map<net::ActorNumber, Player*>& Players() const { return players_; }
  Player* GetPlayer(net::ActorNumber actor) const;

 private:
  friend class RoomClient;
  RoomClient* client_;
  std::string name_;
  RoomOptions options_;
  Hashtable properties_;
  std::map<net::ActorNumber, Player*> players_;
  net::ActorNumber master_ = 0;
};

}  // namespace net

namespace net {
/// The player of the current world's room with this actor number, or null.
Player* FindPlayerOfCurrentWorld(ActorNumber actor);
}  // namespace net

/// Players in the type table: a player of the current room, by actor number, so bound
/// operations and fields of type net::Player* work from data, widgets and calls by name.
template <>
struct engine::ValueTraits<net::Player*> {
  static ValueType type() { return {Kind::Player}; }
  static bool from(const Variant& v, net::Player*& out) {
    out = nullptr;
    if (v.isNull()) return true;
    if (!v.is<PlayerId>()) return false;
    out = net::FindPlayerOfCurrentWorld(v.get<PlayerId>().actorNumber);
    return true;
  }
  static Variant to(const net::Player* p) { return p ? Variant(PlayerId{p->ActorNumber()}) : Variant(); }
};
