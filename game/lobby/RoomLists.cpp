/*
 * Fills the menu's room and player lists with rows made from templates, and turns clicks and the
 * custom-room form into calls on the lobby controller or the room service. Each room row keeps the
 * room data it was last filled with, so its later click works from that data rather than asking
 * the service again. The list menus apply room and player events to their own row lists, matching
 * rooms by name and players by pointer. Every row that leaves a list has its game object destroyed
 * as well as its reference dropped.
 */
#include "game/lobby/RoomLists.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "engine/core/Log.h"
#include "engine/core/Scene.h"
#include "engine/core/World.h"
#include "game/lobby/NetworkConnectionManager.h"
#include "game/profile/PropertiesKeys.h"
#include "net/client/Network.h"

using engine::Debug;

namespace {

// A missing property and one that is not a string both come back as empty text, so callers cannot
// tell either from a property set to "".
std::string StringProperty(const net::RoomInfo& room, const char* key) {
  const net::Value* v = room.customProperties.Find(key);
  return v && v->isString() ? v->asString() : std::string();
}

void SetShown(const engine::Ref<engine::GameObject>& o, bool shown) {
  if (o) o->SetActive(shown);
}

// A row made from a template under a parent; null (the half-built row removed) when the
// template has no component of type T.
template <class T>
T* MakeRow(engine::World& world, const std::string& templateName, const engine::Ref<engine::GameObject>& parent) {
  engine::GameObject* row = world.templates().Instantiate(templateName, {}, {}, parent ? parent.get() : nullptr);
  if (!row) return nullptr;
  T* item = row->GetComponent<T>();
  // A template without the component would leave a row that no list tracks, so it is destroyed
  // here and the caller gets null, as it does when instantiation fails.
  if (!item) {
    Debug::LogError(fmt::format("The row template \"{}\" has no {}", templateName, T::kTypeName));
    engine::Object::Destroy(row);
  }
  return item;
}

}  // namespace

// ---------------------------------------------------------------- RoomInfoItem

void RoomInfoItem::Reflect(engine::TypeBuilder<RoomInfoItem>& t) {
  t.field("RoomNameText", &RoomInfoItem::RoomNameText);
  t.field("MapNameText", &RoomInfoItem::MapNameText);
  t.field("PlayersText", &RoomInfoItem::PlayersText);
  t.field("GameModeText", &RoomInfoItem::GameModeText);
  t.field("PingText", &RoomInfoItem::PingText);
  t.field("MaxKillText", &RoomInfoItem::MaxKillText);
  t.field("JoinButton", &RoomInfoItem::JoinButton);
  t.field("FullText", &RoomInfoItem::FullText);
  t.field("PrivateUI", &RoomInfoItem::PrivateUI);
  // Reflection exposes the room's name in place of the whole record, or "" until GetInfo has run.
  t.property("cacheInfo", [](const RoomInfoItem& r) { return r.cacheInfo ? r.cacheInfo->name : std::string(); });
  t.field("Lobby", &RoomInfoItem::Lobby);
  t.field("lockImage", &RoomInfoItem::lockImage);
  t.field("lockSprite", &RoomInfoItem::lockSprite);
  t.field("unlockSprite", &RoomInfoItem::unlockSprite);
  t.method("JoinRoom", &RoomInfoItem::JoinRoom);
}

// Any non-empty property text counts as locked, so "*" gives true and "" gives false. A row that
// was never filled reports no password.
bool RoomInfoItem::HasPassword() const {
  return cacheInfo && !StringProperty(*cacheInfo, PropertiesKeys::RoomPassworld).empty();
}

void RoomInfoItem::GetInfo(const net::RoomInfo& room) {
  // This must come before HasPassword() below, which reads cacheInfo and not the argument;
  // otherwise the lock would show the previous room's state.
  cacheInfo = room;
  Lobby = *NetworkConnectionManager::instance;
  if (RoomNameText) RoomNameText->text = room.name;
  if (MapNameText) MapNameText->text = "Forest";
  // Only the exact text "COOPS" shows as co-op; any other mode, or a missing property, falls to
  // the second label.
  if (GameModeText)
    GameModeText->text = StringProperty(room, PropertiesKeys::GameModeKey) == "COOPS" ? "CO-OP" : "D Av Arozure";
  if (PlayersText) PlayersText->text = fmt::format("{}/{}", room.playerCount, room.maxPlayers);
  if (MaxKillText) MaxKillText->text = "3 RuzEzuvs";
  const bool locked = HasPassword();
  SetShown(PrivateUI, locked);
  if (lockImage) lockImage->sprite = locked ? lockSprite : unlockSprite;
  // The comparison is strict: 3 of 4 players keeps the row visible, 4 of 4 hides the whole row. A
  // maximum of 0 also counts as full.
  const bool open = room.playerCount < room.maxPlayers;
  gameObject().SetActive(open);
  SetShown(JoinButton, open);
  SetShown(FullText, !open);
}

// A room without a password is joined directly by name; a locked one is handed to the controller's
// password check, and this row sends no join itself.
void RoomInfoItem::JoinRoom() {
  if (!cacheInfo) return;
  NetworkConnectionManager* lobby = Lobby ? Lobby.get() : NetworkConnectionManager::instance->get();
  if (!HasPassword()) {
    if (lobby && lobby->FadeImage) {
      lobby->FadeImage->SetActive(true);
      if (auto* anim = lobby->FadeImage->GetComponent<engine::Animator>()) anim->speed = 2;
    }
    // The count dates from the last GetInfo, so the room may have filled since then and the
    // service can still refuse the join.
    if (cacheInfo->playerCount < cacheInfo->maxPlayers) net::Network::JoinRoom(cacheInfo->name);
    return;
  }
  if (lobby) lobby->CheckRoomPassword(*cacheInfo);
}

// ---------------------------------------------------------------- RoomListingItem / RoomListingMenu

void RoomListingItem::Reflect(engine::TypeBuilder<RoomListingItem>& t) {
  t.field("roomName", &RoomListingItem::roomName);
  t.field("playersInRoom", &RoomListingItem::playersInRoom);
  t.field("thisButton", &RoomListingItem::thisButton);
  t.field("roomFulText", &RoomListingItem::roomFulText);
  t.property("roomInfo", [](const RoomListingItem& r) { return r.roomInfo_ ? r.roomInfo_->name : std::string(); });
  t.method("joinRoom", &RoomListingItem::joinRoom);
}

// Pass addClickHandler as true only once per row, when it is created. Listeners add up, so a
// second true would make one click call joinRoom twice.
void RoomListingItem::SetRoomInfo(const net::RoomInfo& room, bool addClickHandler) {
  if (roomName) roomName->text = room.name;
  if (playersInRoom) playersInRoom->text = fmt::format("{}/{}", room.playerCount, room.maxPlayers);
  roomInfo_ = room;
  if (addClickHandler && thisButton) {
    // The listener captures a reference and tests it at click time, because the list may destroy
    // the row. It reads roomInfo_ only when clicked, so later updates need no new listener.
    engine::Ref<RoomListingItem> self(this);
    thisButton->onClick.AddListener([self] {
      if (self) self->joinRoom();
    });
  }
  if (roomFulText) roomFulText->text = room.playerCount == room.maxPlayers ? "Room Full" : "Join";
}

void RoomListingItem::joinRoom() {
  if (!roomInfo_) return;
  if (roomInfo_->playerCount == roomInfo_->maxPlayers) {
    Debug::Log("Room is full");
    return;
  }
  Debug::Log("join room clicked ");
  if (NetworkConnectionManager* lobby = NetworkConnectionManager::instance->get())
    lobby->OnclickConnectToRoom(roomInfo_->name);
}

void RoomListingMenu::Reflect(engine::TypeBuilder<RoomListingMenu>& t) {
  t.field("Content", &RoomListingMenu::Content);
  t.field("_roomListingItem", &RoomListingMenu::_roomListingItem);
  t.field("roomlistningItemList", &RoomListingMenu::roomlistningItemList);
  t.method("ClearRoomListining", &RoomListingMenu::ClearRoomListining);
}

// The argument holds only the rooms that changed; rows of rooms not mentioned stay as they are.
void RoomListingMenu::OnRoomListUpdate(const std::vector<net::RoomInfo>& changed) {
  Debug::Log(fmt::format("list changed check work  ======={}", changed.size()));
  if (!Content) return;
  for (const net::RoomInfo& room : changed) {
    auto it = std::find_if(
        roomlistningItemList.begin(), roomlistningItemList.end(),
        [&](const engine::Ref<RoomListingItem>& r) { return r && r->roomInfo() && r->roomInfo()->name == room.name; });
    const bool exists = it != roomlistningItemList.end();
    // A listed room that turns invisible is dropped like a removed one. An invisible room without
    // a row matches none of the branches and is ignored.
    if (room.removedFromList || (exists && !room.isVisible)) {
      if (exists) {
        // Destroy has to precede erase, which invalidates the iterator.
        engine::Object::Destroy(&(*it)->gameObject());
        roomlistningItemList.erase(it);
      }
    } else if (exists) {
      Debug::Log("somthing with existing room");
      (*it)->SetRoomInfo(room, false);
    } else if (room.isVisible) {
      if (RoomListingItem* item = MakeRow<RoomListingItem>(world(), _roomListingItem, Content)) {
        item->SetRoomInfo(room, true);
        roomlistningItemList.emplace_back(item);
      }
    }
  }
}

void RoomListingMenu::ClearRoomListining() {
  for (const auto& row : roomlistningItemList)
    if (row) engine::Object::Destroy(&row->gameObject());
  roomlistningItemList.clear();
}

// ---------------------------------------------------------------- PlayerListningMenu

void PlayerListingItem::Reflect(engine::TypeBuilder<PlayerListingItem>& t) {
  t.field("playerName", &PlayerListingItem::playerName);
  t.property("player", [](const PlayerListingItem& r) { return r.player_; });
}

void PlayerListingItem::SetPlayerInfo(net::Player* p) {
  player_ = p;
  if (playerName && p) playerName->text = p->NickName();
}

void PlayerListningMenu::Reflect(engine::TypeBuilder<PlayerListningMenu>& t) {
  t.field("Content", &PlayerListningMenu::Content);
  t.field("_playerListingItem", &PlayerListningMenu::_playerListingItem);
  t.field("playerlistningItemList", &PlayerListningMenu::playerlistningItemList);
}

// Rebuilds the list from the current room on every enable. Without clearing first, a second enable
// would list each player twice; outside a room the list stays empty.
void PlayerListningMenu::OnEnable() {
  for (const auto& row : playerlistningItemList)
    if (row) engine::Object::Destroy(&row->gameObject());
  playerlistningItemList.clear();
  if (net::Network::InRoom())
    for (net::Player* p : net::Network::PlayerList()) AddPlayerListing(p);
}

void PlayerListningMenu::OnPlayerEnteredRoom(net::Player* player) {
  Debug::Log("PLAYER ENTERED IN ROOM " + player->NickName());
  AddPlayerListing(player);
}

void PlayerListningMenu::OnPlayerLeftRoom(net::Player* player) {
  // Matching by pointer keeps two players with the same nickname apart.
  auto it = std::find_if(playerlistningItemList.begin(), playerlistningItemList.end(),
                         [&](const engine::Ref<PlayerListingItem>& r) { return r && r->player() == player; });
  // The index serves only the log line, where -1 means the player had no row.
  const long index = it == playerlistningItemList.end() ? -1 : static_cast<long>(it - playerlistningItemList.begin());
  Debug::Log(fmt::format("{}   player leave roof {}", index, player->NickName()));
  if (it == playerlistningItemList.end()) return;
  engine::Object::Destroy(&(*it)->gameObject());
  playerlistningItemList.erase(it);
}

// There is no check for an existing row, so calling this twice for one player adds two rows.
void PlayerListningMenu::AddPlayerListing(net::Player* player) {
  PlayerListingItem* item = MakeRow<PlayerListingItem>(world(), _playerListingItem, Content);
  if (!item) return;
  item->SetPlayerInfo(player);
  playerlistningItemList.emplace_back(item);
}

// ---------------------------------------------------------------- CreateCustomRoom, PlayerState

void CreateCustomRoom::Reflect(engine::TypeBuilder<CreateCustomRoom>& t) {
  t.field("maxPlayer", &CreateCustomRoom::maxPlayer);
  t.field("region", &CreateCustomRoom::region);
  t.field("roomName", &CreateCustomRoom::roomName);
  t.field("ErrorMessage", &CreateCustomRoom::ErrorMessage);
  t.method("createRoom", &CreateCustomRoom::createRoom);
}

// Clears a message left from an earlier attempt, since createRoom only ever shows it.
void CreateCustomRoom::OnEnable() {
  if (ErrorMessage) ErrorMessage->gameObject().SetActive(false);
}

void CreateCustomRoom::createRoom() {
  std::string name = roomName ? roomName->text() : std::string();
  const auto first = name.find_first_not_of(" \t\r\n\v\f");
  // Trims both ends: "  My Room " has first = 2 and last = 8, so substr(2, 7) gives "My Room". An
  // all-blank name must be caught first, because substr throws when given npos as its start.
  name =
      first == std::string::npos ? std::string() : name.substr(first, name.find_last_not_of(" \t\r\n\v\f") - first + 1);
  if (name.empty()) {
    Debug::Log("room name is empty");
    if (ErrorMessage) ErrorMessage->gameObject().SetActive(true);
    return;
  }
  // Stays 0 when the dropdown is unassigned, its value is out of range or the option text does not
  // start with a number; atoi reads leading digits, so "6" gives 6.
  int maximum = 0;
  if (maxPlayer && maxPlayer->value() >= 0 && maxPlayer->value() < static_cast<int>(maxPlayer->options.size()))
    maximum = std::atoi(maxPlayer->options[static_cast<std::size_t>(maxPlayer->value())].text.c_str());
  if (NetworkConnectionManager* lobby = NetworkConnectionManager::instance->get()) lobby->createRoom(name, maximum);
}

void PlayerState::Reflect(engine::TypeBuilder<PlayerState>& t) {
  t.field("playerName", &PlayerState::playerName);
  t.field("playerScore", &PlayerState::playerScore);
  t.field("playerPosition", &PlayerState::playerPosition);
  t.field("LocalPlayerBar", &PlayerState::LocalPlayerBar);
  t.method("SetPlayerStates", &PlayerState::SetPlayerStates);
}

// The texts are taken by value so they can be moved into the widgets; a widget left unassigned is
// skipped.
void PlayerState::SetPlayerStates(std::string name, std::string score, std::string position, bool isLocalPlayer) {
  if (playerName) playerName->text = std::move(name);
  if (playerScore) playerScore->text = std::move(score);
  if (playerPosition) playerPosition->text = std::move(position);
  if (LocalPlayerBar) LocalPlayerBar->SetActive(isLocalPlayer);
}
