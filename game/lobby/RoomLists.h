#pragma once
// The lists the player sees: the lobby's room rows (RoomInfoItem, kept by the connection
// controller), a simpler room list (RoomListingMenu with RoomListingItem rows), the players of
// the current room (PlayerListningMenu with PlayerListingItem rows), the custom room panel
// (CreateCustomRoom) and one scoreboard row (PlayerState).
//
// Room lists follow the lobby's updates: each update names the rooms that changed, removed or
// hidden ones included; rows are matched by room name.

#include <optional>
#include <string>
#include <vector>

#include "engine/core/TypeInfo.h"
#include "engine/ui/Graphics.h"
#include "engine/ui/Widgets.h"
#include "net/client/NetworkBehaviour.h"

class NetworkConnectionManager;

/// A row of the lobby list.
class RoomInfoItem : public engine::Component {
  HUNT_COMPONENT(RoomInfoItem)

 public:
  static void Reflect(engine::TypeBuilder<RoomInfoItem>& t);

  engine::Ref<engine::Text> RoomNameText, MapNameText, PlayersText, GameModeText, PingText, MaxKillText;
  engine::Ref<engine::GameObject> JoinButton, FullText, PrivateUI;
  std::optional<net::RoomInfo> cacheInfo;
  engine::Ref<NetworkConnectionManager> Lobby;
  engine::Ref<engine::Image> lockImage;
  std::string lockSprite = "Lock";
  std::string unlockSprite = "Unlock";

  void GetInfo(const net::RoomInfo& room);
  void JoinRoom();
  /// The row's room has a password (the lobby lists "*" for one).
  bool HasPassword() const;
};

/// A row of the simpler room list.
class RoomListingItem : public engine::Component {
  HUNT_COMPONENT(RoomListingItem)

 public:
  static void Reflect(engine::TypeBuilder<RoomListingItem>& t);

  engine::Ref<engine::Text> roomName, playersInRoom;
  engine::Ref<engine::Button> thisButton;
  engine::Ref<engine::Text> roomFulText;

  const std::optional<net::RoomInfo>& roomInfo() const { return roomInfo_; }
  void SetRoomInfo(const net::RoomInfo& room, bool addClickHandler);
  void joinRoom();

 private:
  std::optional<net::RoomInfo> roomInfo_;
};

/// The simpler room list: rows made from `_roomListingItem` under `Content`.
class RoomListingMenu : public net::NetworkBehaviour {
  HUNT_COMPONENT(RoomListingMenu)

 public:
  static void Reflect(engine::TypeBuilder<RoomListingMenu>& t);

  engine::Ref<engine::GameObject> Content;
  std::string _roomListingItem;  ///< row template
  std::vector<engine::Ref<RoomListingItem>> roomlistningItemList;

  void OnRoomListUpdate(const std::vector<net::RoomInfo>& changed) override;
  void OnRegionListReceived(const std::vector<net::RegionInfo>&) override {}
  void ClearRoomListining();
};

/// A row of the room's player list.
class PlayerListingItem : public engine::Component {
  HUNT_COMPONENT(PlayerListingItem)

 public:
  static void Reflect(engine::TypeBuilder<PlayerListingItem>& t);

  engine::Ref<engine::Text> playerName;
  net::Player* player() const { return player_; }
  void SetPlayerInfo(net::Player* p);

 private:
  net::Player* player_ = nullptr;
};

/// The players of the current room, in the room's order, while the panel is enabled.
class PlayerListningMenu : public net::NetworkBehaviour {
  HUNT_COMPONENT(PlayerListningMenu)

 public:
  static void Reflect(engine::TypeBuilder<PlayerListningMenu>& t);

  engine::Ref<engine::GameObject> Content;
  std::string _playerListingItem;  ///< row template
  std::vector<engine::Ref<PlayerListingItem>> playerlistningItemList;

  void OnEnable() override;
  void OnPlayerEnteredRoom(net::Player* player) override;
  void OnPlayerLeftRoom(net::Player* player) override;

 private:
  void AddPlayerListing(net::Player* player);
};

/// A small panel that creates a room from a typed name and a maximum-players choice.
class CreateCustomRoom : public engine::Component {
  HUNT_COMPONENT(CreateCustomRoom)

 public:
  static void Reflect(engine::TypeBuilder<CreateCustomRoom>& t);

  engine::Ref<engine::Dropdown> maxPlayer;
  engine::Ref<engine::Dropdown> region;
  engine::Ref<engine::InputField> roomName;
  engine::Ref<engine::Text> ErrorMessage;

  void OnEnable() override;
  void createRoom();
};

/// One scoreboard row.
class PlayerState : public engine::Component {
  HUNT_COMPONENT(PlayerState)

 public:
  static void Reflect(engine::TypeBuilder<PlayerState>& t);

  engine::Ref<engine::Text> playerName, playerScore, playerPosition;
  engine::Ref<engine::GameObject> LocalPlayerBar;

  void SetPlayerStates(std::string name, std::string score, std::string position, bool isLocalPlayer);
};
