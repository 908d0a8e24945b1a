#include "game/match/GameManager.h"

#include <algorithm>

#include <fmt/format.h>

#include "engine/audio/Audio.h"
#include "engine/core/Log.h"
#include "engine/core/Random.h"
#include "engine/render/Camera.h"
#include "engine/ui/Graphics.h"
#include "game/hud/StartWeapons.h"
#include "game/hud/UIManager.h"
#include "game/match/AIManager.h"
#include "game/match/Guarded.h"
#include "game/match/MatchHooks.h"
#include "game/match/RuzezuvHandler.h"
#include "game/player/NetworkPlayer.h"
#include "game/player/PlayerNameTag.h"
#include "game/player/SpawnPoint.h"
#include "game/profile/Constants.h"
#include "game/profile/GameData.h"
#include "game/profile/PlayerProperties.h"
#include "game/profile/PropertiesKeys.h"
#include "kits/creature/CreatureAI.h"
#include "kits/fps/FPSPlayer.h"
#include "kits/fps/PlayerWeapons.h"
#include "kits/fps/SoldierAI.h"
#include "kits/fps/WeaponBehavior.h"
#include "net/client/Network.h"
#include "net/views/NetworkView.h"

namespace {

constexpr const char* kMenuScene = "Menu";
constexpr const char* kOops = "oops..Stay Away from neighbour";
constexpr const char* kHideNotice = "HidePlayerConnectingStatus";

void SetActive(const engine::Ref<engine::GameObject>& g, bool on) {
  if (g) g->SetActive(on);
}

void SetText(const engine::Ref<engine::Text>& label, const std::string& text) {
  if (label) label->text = text;
}

net::Room* Room() { return net::Network::InRoom() ? net::Network::CurrentRoom() : nullptr; }
int PlayerCount() { return Room() ? Room()->PlayerCount() : 0; }
int MaxPlayers() { return Room() ? Room()->MaxPlayers() : 0; }

bool RoomFlag(const char* key) {
  net::Room* room = Room();
  const net::Value* v = room ? room->CustomProperties().Find(key) : nullptr;
  return v && v->isBool() && v->asBool();
}

}  // namespace

void GameManager::Reflect(engine::TypeBuilder<GameManager>& t) {
  t.property("instance", [](const GameManager&) { return GameManager::instance->get(); });
  t.field("uiManager", &GameManager::uiManager);
  t.field("FPSSpawnPoint", &GameManager::FPSSpawnPoint);
  t.field("ruzEzuvSpawnPoint", &GameManager::ruzEzuvSpawnPoint);
  t.field("playersList", &GameManager::playersList);
  t.property("myNetworkPlayer", [](const GameManager&) { return GameManager::myNetworkPlayer->get(); });
  t.property("FriendlyFire", [](const GameManager&) { return GameManager::FriendlyFire.get(); });
  t.field("maxHealthkit", &GameManager::maxHealthkit);
  t.field("maxTraps", &GameManager::maxTraps);
  t.field("maxBait", &GameManager::maxBait);
  t.field("maxHungerItem", &GameManager::maxHungerItem);
  t.field("maxThirstItem", &GameManager::maxThirstItem);
  t.field("HeighlightCamera", &GameManager::HeighlightCamera);
  t.field("cameraRender", &GameManager::cameraRender);
  t.field("healthkitInHand", &GameManager::healthkitInHand);
  t.field("trapInHand", &GameManager::trapInHand);
  t.field("baitInHand", &GameManager::baitInHand);
  t.field("hungerItemInHand", &GameManager::hungerItemInHand);
  t.field("thirstItemInHand", &GameManager::thirstItemInHand);
  t.field("ruzEzuvCountForHealth", &GameManager::ruzEzuvCountForHealth);
  t.field("currentFPSSpawnPoint", &GameManager::currentFPSSpawnPoint);
  t.field("currentRuzezuvSpawnPoint", &GameManager::currentRuzezuvSpawnPoint);
  t.field("isGameModeSet", &GameManager::isGameModeSet);
  t.field("aiManager", &GameManager::aiManager);
  t.property("newPlayerJoined", [](const GameManager& g) { return g.newPlayerJoined; });
  t.field("VoiceRecorder", &GameManager::VoiceRecorder);
  t.property("nameOfKilledPlayers", [](const GameManager& g) { return g.nameOfKilledPlayers; });
  t.field("MicStatus", &GameManager::MicStatus);
  t.field("mGameMode", &GameManager::mGameMode);
  t.field("okButtonSound", &GameManager::okButtonSound);
  t.field("backButtonSound", &GameManager::backButtonSound);
  t.field("hungerItemUseSound", &GameManager::hungerItemUseSound);
  t.field("thirstItemUseSound", &GameManager::thirstItemUseSound);
  t.field("medkitUseSound", &GameManager::medkitUseSound);
  t.field("trapPlacementSound", &GameManager::trapPlacementSound);
  t.field("mapOpenSound", &GameManager::mapOpenSound);
  t.field("scopeObject", &GameManager::scopeObject);
  t.property("weaponIndex1", [](const GameManager&) { return GameManager::weaponIndex1.get(); });
  t.property("weaponIndex2", [](const GameManager&) { return GameManager::weaponIndex2.get(); });
  t.field("isGameOver", &GameManager::isGameOver);
  t.field("isGameStart", &GameManager::isGameStart);
  t.field("micOn", &GameManager::micOn);
  t.field("micOff", &GameManager::micOff);
  t.field("micButton", &GameManager::micButton);
  t.field("coinupdateTextPanel", &GameManager::coinupdateTextPanel);
  t.field("coinupdateText", &GameManager::coinupdateText);
  t.property("myTeam", [](const GameManager& g) { return g.myTeam(); });

  t.method("SetPlayerTeam", &GameManager::SetPlayerTeam);
  t.method("GetTeam", &GameManager::GetTeam);
  t.method("GetTeamEnum", &GameManager::GetTeamEnum);
  t.method("GetPlayerTeam", engine::Overload<>(&GameManager::GetPlayerTeam));
  t.method("GetPlayerTeam", engine::Overload<net::Player*>(&GameManager::GetPlayerTeam));
  t.method("GetGameMode", &GameManager::GetGameMode);
  t.method("RegisterSpawnPoint", &GameManager::RegisterSpawnPoint);
  t.method("RequestRewardedAd", &GameManager::RequestRewardedAd);
  t.method("GetRespectiveHealthImage", &GameManager::GetRespectiveHealthImage);
  t.method("InitPlayer", &GameManager::InitPlayer);
  t.method("JoinTeam", &GameManager::JoinTeam);
  t.method("EquipWeaponDelayed", &GameManager::EquipWeaponDelayed);
  t.method("ResetAI", &GameManager::ResetAI);
  t.method("InitWeapons", &GameManager::InitWeapons);
  t.method("EnableWeapons", &GameManager::EnableWeapons);
  t.method("WaitToSpawnRuzezuv", &GameManager::WaitToSpawnRuzezuv);
  t.method("_StratGameLocally", &GameManager::_StratGameLocally);
  t.method("DelayFunctionality", &GameManager::DelayFunctionality);
  t.method("Start_I_Am_RuzezuvMode", &GameManager::Start_I_Am_RuzezuvMode);
  t.method("SendDataToBeSynced", &GameManager::SendDataToBeSynced);
  t.method("SendMasterMyName", &GameManager::SendMasterMyName);
  t.method("CheckGameStatus", &GameManager::CheckGameStatus);
  t.method("ReviveMe", &GameManager::ReviveMe);
  t.method("RewardedAd", &GameManager::RewardedAd);
  t.method("Spactate", &GameManager::Spactate);
  t.method("ShowGameOver", &GameManager::ShowGameOver);
  t.method("UpdateCoinTextMessage", &GameManager::UpdateCoinTextMessage);
  t.method("GiveCoinsToPlayer", &GameManager::GiveCoinsToPlayer);
  t.method("GiveCoinsToPlayerWithPopup", &GameManager::GiveCoinsToPlayerWithPopup);
  t.method("GiveAllPlayersCoins", &GameManager::GiveAllPlayersCoins);
  t.method("SpawnRemianingAIPlayer", &GameManager::SpawnRemianingAIPlayer);
  t.method("SynchBotsToAllPlayers", &GameManager::SynchBotsToAllPlayers);
  t.method("SetBotDeath", &GameManager::SetBotDeath);

  net::Rpc(t, "StratGameLocally", &GameManager::StratGameLocally);
  net::Rpc(t, "RPC_ConvertToRuzezuv", &GameManager::RPC_ConvertToRuzezuv);
  net::Rpc(t, "RPCSyncGame", &GameManager::RPCSyncGame);
  net::Rpc(t, "AddMyNameToKilledPlayer", &GameManager::AddMyNameToKilledPlayer);
  net::Rpc(t, "RevivePlayer", &GameManager::RevivePlayer);
  net::Rpc(t, "RPC_SetWinnerTeam", &GameManager::RPC_SetWinnerTeam);
  net::Rpc(t, "AddCoinsToAllPlayers", &GameManager::AddCoinsToAllPlayers);
  net::Rpc(t, "SyncAllBotsStats", &GameManager::SyncAllBotsStats);
  net::Rpc(t, "SyncBotStat", &GameManager::SyncBotStat);
  net::Rpc(t, "ChangeRuzezuvBehaviour", &GameManager::ChangeRuzezuvBehaviour);
  ReflectItems(t);
}

// ---------------------------------------------------------------------------------------------
// Creation and start

void GameManager::Awake() {
  weaponIndex1 = -1;
  weaponIndex2 = -1;
  if (!net::Network::IsConnected()) {
    world().scenes().LoadScene(kMenuScene);
    return;
  }
  instance = engine::Ref<GameManager>(this);
  aiManager = GetComponent<AIManager>();
  uiManager = GetComponent<UIManager>();
  nameOfKilledPlayers.clear();
  VoiceRecorder = Guarded::Find("VoiceRecorder");
  MatchHooks::Install();
  InitPlayer(Team::FPS);
  setMyTeam(TeamName(Team::FPS));
}

void GameManager::Start() {
  if (instance->get() != this) return;
  started_ = true;
  if (Constants::PlayTutorialHuntOnline()) {
    if (!Constants::IsSinglePlayer()) return;
    if (!Constants::IsGameplayTutorialComplete()) {
      engine::Debug::Log("Tutorial Not Complete, Starting Tutorial");
      Guarded::Call("GameplayTutorial", "StartGameplayTutorial");
      return;
    }
    engine::Debug::Log("Tutorial Complete, Trying to equip weapon");
  }
  Invoke("EquipWeaponDelayed", 0.5f);
}

void GameManager::OnDestroy() {
  NetworkBehaviour::OnDestroy();
  if (instance->get() == this) {
    MatchHooks::Remove();
    instance->reset();
  }
}

// ---------------------------------------------------------------------------------------------
// Teams and modes

std::string GameManager::myTeam() const {
  net::RoomClient* client = world().findSystem<net::RoomClient>();
  net::Player* me = client ? client->LocalPlayer() : nullptr;
  const net::Value* v = me ? me->CustomProperties().Find(PropertiesKeys::TeamKey) : nullptr;
  return v && v->isString() ? v->asString() : std::string();
}

void GameManager::setMyTeam(const std::string& team) {
  net::RoomClient* client = world().findSystem<net::RoomClient>();
  if (net::Player* me = client ? client->LocalPlayer() : nullptr)
    me->CustomProperties().Set(PropertiesKeys::TeamKey, team);
}

void GameManager::SetPlayerTeam(Team team) {
  if (NetworkPlayer* avatar = myNetworkPlayer->get())
    if (avatar->PV) avatar->PV->RPC("RPC_SetTeam", net::RpcTarget::AllBuffered, team, net::Network::NickName());
  if (net::Player* me = net::Network::LocalPlayer())
    me->SetCustomProperties({{PropertiesKeys::TeamKey, net::Value(TeamName(team))}});
}

std::string GameManager::GetTeam(net::Player* p) {
  if (!p || !net::Network::IsConnected()) return {};
  const net::Value* v = p->CustomProperties().Find(PropertiesKeys::TeamKey);
  return v && v->isString() ? v->asString() : std::string();
}

Team GameManager::GetTeamEnum(net::Player* p) {
  if (!p || !net::Network::IsConnected()) return Team::None;
  return TeamFromName(GetTeam(p));
}

Team GameManager::GetPlayerTeam() {
  NetworkPlayer* avatar = myNetworkPlayer->get();
  const Team team = avatar ? avatar->myTeam : Team::None;
  engine::Debug::Log(net::Network::NickName() + "(Local) Team is " + TeamName(team));
  return team;
}

Team GameManager::GetPlayerTeam(net::Player*) { return Team::None; }

GameMode GameManager::GetGameMode() {
  net::Room* room = Room();
  if (!room) return GameMode::COOPS;
  if (isGameModeSet) return mGameMode;
  const net::Value* v = room->CustomProperties().Find(PropertiesKeys::GameModeKey);
  GameMode mode = GameMode::COOPS;
  if (v && v->isString() && TryParseGameMode(v->asString(), mode)) {
    isGameModeSet = true;
    mGameMode = mode;
    return mGameMode;
  }
  return GameMode::COOPS;
}

// ---------------------------------------------------------------------------------------------
// Spawn points and avatars

void GameManager::RegisterSpawnPoint(SpawnPoint* point) {
  if (!point) return;
  if (point->m_Team == Team::RUZEZUV)
    ruzEzuvSpawnPoint.emplace_back(&point->gameObject());
  else if (point->m_Team == Team::FPS)
    FPSSpawnPoint.emplace_back(&point->gameObject());
}

engine::Transform* GameManager::GetAnTeamSpawnPoint(Team team, bool sequencial) {
  std::vector<GameObjectRef>& list = team == Team::FPS ? FPSSpawnPoint : ruzEzuvSpawnPoint;
  int& cursor = team == Team::FPS ? currentFPSSpawnPoint : currentRuzezuvSpawnPoint;
  if (list.empty()) {
    engine::Debug::LogError(fmt::format("No {} spawn point in the scene", team == Team::FPS ? "hunter" : "creature"));
    return nullptr;
  }
  const int n = static_cast<int>(list.size());
  const int index = sequencial ? (cursor = (cursor + 1) % n) : world().random().Range(0, n);
  engine::GameObject* g = list[static_cast<std::size_t>(index)].get();
  return g ? &g->transform() : nullptr;
}

void GameManager::InitPlayer(Team team) { RefreshInstance(myNetworkPlayer.get(), GameData::Instance()->Player1, team); }

void GameManager::RefreshInstance(engine::Ref<NetworkPlayer>& player, const std::string& templateName, Team team) {
  engine::GameObject* spawn = nullptr;
  if (team == Team::RUZEZUV) {
    if (!ruzEzuvSpawnPoint.empty())
      spawn = ruzEzuvSpawnPoint[static_cast<std::size_t>(
                                    world().random().Range(0, static_cast<int>(ruzEzuvSpawnPoint.size())))]
                  .get();
  } else if (team == Team::FPS) {
    const int index = PlayerCount();
    if (index >= 0 && index < static_cast<int>(FPSSpawnPoint.size()))
      spawn = FPSSpawnPoint[static_cast<std::size_t>(index)].get();
  } else {
    engine::Debug::LogError("RefreshInstance: a player joins FPS or RUZEZUV, not " + TeamName(team));
    return;
  }
  if (!spawn) {
    engine::Debug::LogError(
        fmt::format("RefreshInstance: no {} spawn point for {} players", TeamName(team), PlayerCount()));
    return;
  }
  if (templateName.empty()) {
    engine::Debug::LogError("RefreshInstance: the game configuration names no avatar template; no avatar created");
    return;
  }
  if (NetworkPlayer* old = player.get()) net::Network::Destroy(&old->gameObject());
  const engine::Vector3 at = spawn->transform().position();
  engine::GameObject* created = net::Network::Instantiate(templateName, at, engine::Quaternion::identity());
  player = created ? created->GetComponent<NetworkPlayer>() : nullptr;
  NetworkPlayer* avatar = player.get();
  if (!avatar) {
    engine::Debug::LogError("RefreshInstance: \"" + templateName + "\" gave no player avatar");
    return;
  }
  if (avatar->fpsPlayer) {
    const float yaw = static_cast<float>(world().random().Range(0, 360));
    avatar->fpsPlayer->transform().SetPositionAndRotation(at, engine::Quaternion::Euler(0, yaw, 0));
  }
  SetPlayerTeam(team);
  ResetAI();
  Invoke("EquipWeaponDelayed", 0.5f);
}

void GameManager::JoinTeam(int id) {
  const Team team = id == 2 ? Team::RUZEZUV : id == 1 ? Team::FPS : Team::None;
  engine::Debug::Log(fmt::format("{}  spawniing player:: {}", id, TeamName(team)));
  if (net::Player* me = net::Network::LocalPlayer())
    me->SetCustomProperties({{PropertiesKeys::TeamKey, net::Value(TeamName(team))}});
  RefreshInstance(myNetworkPlayer.get(), GameData::Instance()->Player2, team);
}

void GameManager::EquipWeaponDelayed() {
  NetworkPlayer* avatar = myNetworkPlayer->get();
  kits::PlayerWeapons* weapons = avatar ? avatar->Weapons() : nullptr;
  if (!weapons) return;
  int slot = Constants::CurrentWeaponEquipped();
  if (weaponIndex2.get() != -1) slot = weaponIndex2.get();
  if (!weapons->SetCarried(slot, true)) return;
  kits::WeaponBehavior* w = weapons->WeaponAt(slot);
  engine::Debug::Log(fmt::format("{} : weapon exists, equipping it : {}", Constants::CurrentWeaponEquipped(),
                                 w->weaponName.empty() ? w->name() : w->weaponName));
  weapons->SelectWeapon(slot);
  weapons->UpdateTotalWeapons();
}

void GameManager::ResetAI() {
  for (engine::GameObject* g : engine::GameObject::FindGameObjectsWithTag("Flesh"))
    if (auto* soldier = g->GetComponent<kits::SoldierAI>()) soldier->InitializeAI();
}

void GameManager::InitWeapons() {
  if (!net::Network::IsMasterClient() || Constants::GameplayTutorialRunning()) return;
  UIManager* hud = uiManager.get();
  if (!hud) return;
  for (const engine::Ref<StartWeapons>& entry : hud->startWeapons) {
    if (!entry) continue;
    if (entry->weaponIndex < 0 || entry->weaponIndex >= static_cast<int>(hud->allWeaponsInGame.size())) {
      engine::Debug::LogError(
          fmt::format("Start weapon \"{}\": no weapon template {}", entry->weaponName, entry->weaponIndex));
      continue;
    }
    const engine::Transform& at = entry->Where();
    net::Network::InstantiateRoomObject(hud->allWeaponsInGame[static_cast<std::size_t>(entry->weaponIndex)],
                                        at.position(), at.rotation());
  }
}

void GameManager::EnableWeapons() {
  if (UIManager* hud = uiManager.get())
    for (const GameObjectRef& w : hud->spawnedweapons) SetActive(w, true);
}

// ---------------------------------------------------------------------------------------------
// "D av Arozure"

void GameManager::WaitToSpawnRuzezuv(int waitingTime) {
  net::Room* room = Room();
  const net::Value* password = room ? room->CustomProperties().Find(PropertiesKeys::RoomPassworld) : nullptr;
  if (password && password->isString() && password->asString().empty())
    Invoke("_StratGameLocally", static_cast<float>(waitingTime));
}

void GameManager::_StratGameLocally() {
  if (net::Network::IsMasterClient() && networkView())
    networkView()->RPC("StratGameLocally", net::RpcTarget::AllBuffered);
}

void GameManager::StratGameLocally(const net::RpcInfo& info) {
  if (!FromMaster(info)) return;
  CancelInvoke("_StratGameLocally");
  Invoke("DelayFunctionality", 2.0f);
  UIManager* hud = uiManager.get();
  if (hud) {
    SetText(hud->playerCountDisplayer, fmt::format("{}/{}", MaxPlayers(), MaxPlayers()));
    if (hud->playerCountDisplayer)
      if (engine::Transform* first = hud->playerCountDisplayer->transform().GetChild(0))
        if (auto* label = first->gameObject().GetComponent<engine::Text>()) label->text = "Game Started";
    if (!hud->RuzEzuvHealth.empty()) SetActive(hud->RuzEzuvHealth[0], true);
  }
  if (NetworkPlayer* avatar = myNetworkPlayer->get(); avatar && avatar->fpsPlayer)
    if (engine::Component* autoShoot = Guarded::FindOn(*avatar->fpsPlayer, "AutoShoot"))
      Guarded::SetField(*autoShoot, "TagFilter", engine::Variant("Player"));
  if (net::Network::IsMasterClient()) {
    if (net::Room* room = Room()) {
      room->SetIsVisible(false);
      room->SetIsOpen(false);
    }
    SpawnRemianingAIPlayer();
  }
}

void GameManager::DelayFunctionality() {
  if (UIManager* hud = uiManager.get(); hud && hud->playerCountDisplayer)
    hud->playerCountDisplayer->gameObject().SetActive(false);
  if (!net::Network::IsMasterClient()) return;
  InitWeapons();
  Start_I_Am_RuzezuvMode();
  for (const engine::Ref<NetworkPlayer>& p : playersList)
    if (p)
      if (engine::GameObject* body = p->SelectedBody())
        if (auto* tag = body->GetComponentInChildren<PlayerNameTag>(true)) tag->setEnabled(false);
}

void GameManager::Start_I_Am_RuzezuvMode() {
  engine::Debug::Log(net::Network::NickName() + " is converted in ruzezuv");
  if (networkView()) networkView()->RPC("RPC_ConvertToRuzezuv", net::RpcTarget::All, net::Network::LocalPlayer());
}

namespace {
// Shows or hides one live control of the HUD layout editor's list, when the scene has the editor.
void SetLayoutControl(engine::Component& editor, int index, bool on) {
  engine::Variant list;
  if (!Guarded::GetField(editor, "uiButtons", list) || !list.isList()) return;
  const auto& entries = list.asList();
  if (index < 0 || index >= static_cast<int>(entries.size())) return;
  engine::Object* o = entries[static_cast<std::size_t>(index)].asObject();
  engine::GameObject* target = dynamic_cast<engine::GameObject*>(o);
  if (auto* c = dynamic_cast<engine::Component*>(o)) {
    engine::Variant control;
    target = Guarded::GetField(*c, "controllButton", control) ? dynamic_cast<engine::GameObject*>(control.asObject())
                                                              : &c->gameObject();
    if (!target)
      if (auto* cc = dynamic_cast<engine::Component*>(control.asObject())) target = &cc->gameObject();
  }
  if (target) target->SetActive(on);
}
}  // namespace

void GameManager::RPC_ConvertToRuzezuv(net::Player* ruzezuvPlayer, const net::RpcInfo& info) {
  if (!FromMaster(info) || !ruzezuvPlayer || !ruzezuvPlayer->IsLocal()) return;
  JoinTeam(2);
  if (engine::Component* editor = Guarded::Find("UICustomization")) {
    SetLayoutControl(*editor, 0, true);
    for (int i : {3, 4, 6, 7, 8, 10, 15}) SetLayoutControl(*editor, i, false);
  }
  if (UIManager* hud = uiManager.get()) {
    SetActive(hud->placeTrapButton, false);
    SetActive(hud->placeBaitButton, false);
    SetActive(hud->buttonSwitchBackfromTrap, false);
    SetActive(hud->buttonSwitchBackfromBait, false);
    if (!hud->RuzEzuvHealth.empty()) SetActive(hud->RuzEzuvHealth[0], false);
    if (hud->playerHealth) hud->playerHealth->sprite = hud->PlayerruzEzuvIcon;
    SetActive(hud->goggleButtton, true);
  }
}

// ---------------------------------------------------------------------------------------------
// Co-op late-join snapshot

void GameManager::SendDataToBeSynced() {
  if (!net::Network::IsMasterClient() || !networkView()) return;
  net::StringArray state;
  net::IntArray healths;
  for (engine::GameObject* g : engine::GameObject::FindGameObjectsWithTag("Flesh")) {
    state.push_back(g->name());
    auto* creature = g->GetComponent<kits::CreatureAI>();
    healths.push_back(creature ? creature->CurrentHealth : 0);
  }
  networkView()->RPC("RPCSyncGame", net::RpcTarget::All, state, healths, newPlayerJoined);
}

void GameManager::RPCSyncGame(net::StringArray state, net::IntArray healths, net::Player* newPlayer,
                              const net::RpcInfo& info) {
  if (!FromMaster(info) || !newPlayer || !newPlayer->IsLocal()) return;
  (void)state;  // matched by position, not by name
  std::vector<engine::GameObject*> flesh = engine::GameObject::FindGameObjectsWithTag("Flesh");
  const std::size_t n = std::min(flesh.size(), healths.size());
  for (std::size_t i = 0; i < n; ++i)
    if (auto* handler = flesh[i]->GetComponent<RuzezuvHandler>()) handler->ReceiveSnapshot(healths[i]);
}

// ---------------------------------------------------------------------------------------------
// Outcome, death, revive, spectating, coins

void GameManager::SendMasterMyName() {
  engine::Debug::Log("RPC Player Killed AddMyNameToKilledPlayer");
  if (networkView()) networkView()->RPC("AddMyNameToKilledPlayer", net::RpcTarget::All, net::Network::LocalPlayer());
}

void GameManager::AddMyNameToKilledPlayer(net::Player* newPlayer, const net::RpcInfo& info) {
  if (!newPlayer || !FromPlayer(info, newPlayer)) return;
  nameOfKilledPlayers.push_back(newPlayer);
  if (GetGameMode() == GameMode::IAMRUZEZUV && net::Network::IsMasterClient()) {
    engine::Debug::Log("Check Game States");
    CheckGameStatus(newPlayer, false, false);
  }
}

void GameManager::CheckGameStatus(net::Player* newPlayer, bool isGameLeft, bool isBotKilled) {
  if (net::Player* me = net::Network::LocalPlayer()) engine::Debug::Log(me->ToString());
  net::NetworkView* view = networkView();
  if (!isBotKilled && GetTeamEnum(newPlayer) == Team::RUZEZUV) {
    engine::Debug::Log(
        isGameLeft
            ? "RuzEzuvType left game show game complete to every one else with message that ruzezuv left room"
            : "RuzEzuvType died game show game complete to every one else that they killed ruzezuv with killer name");
    if (view) view->RPC("RPC_SetWinnerTeam", net::RpcTarget::All, Team::FPS);
    Guarded::LogEvent("ruzezuv_loose_other players wine");
    return;
  }
  bool allBotsDown = true;
  if (AIManager* ai = aiManager.get())
    for (const AIManager::BotsStats& r : ai->BotsStatistics)
      if (r.Deaths == 0) allBotsDown = false;
  const int killed = static_cast<int>(nameOfKilledPlayers.size());
  engine::Debug::Log(
      fmt::format("All Bost Killed {}No of player {}   {}", allBotsDown ? "True" : "False", killed, PlayerCount()));
  if (allBotsDown && killed + 1 >= PlayerCount()) {
    if (view) view->RPC("RPC_SetWinnerTeam", net::RpcTarget::All, Team::RUZEZUV);
    Guarded::LogEvent("ruzezuv_Win_all_other_player_died");
  }
}

void GameManager::RPC_SetWinnerTeam(Team winnerTeam) {
  UIManager* hud = uiManager.get();
  if (TeamName(winnerTeam) == myTeam()) {
    engine::Debug::Log("i won game ");
    if (hud) hud->ShowSuccessfull();
    return;
  }
  if (hud) {
    hud->RuzEzuvDead(kOops, false, 0);
    SetActive(hud->spectateButton, false);
  }
}

void GameManager::ReviveMe() {
  Constants::SetEnableRewardedBtn(false);
  if (UIManager* hud = uiManager.get()) {
    SetActive(hud->gameOverPanel, false);
    SetActive(hud->btnRevive, false);
    SetActive(hud->controlsObj, true);
  }
  InitPlayer(Team::FPS);
  if (NetworkPlayer* avatar = myNetworkPlayer->get()) avatar->SetPlayerDead(0);
  if (networkView()) networkView()->RPC("RevivePlayer", net::RpcTarget::All, net::Network::LocalPlayer());
}

void GameManager::RevivePlayer(net::Player* newPlayer, const net::RpcInfo& info) {
  if (!newPlayer || !FromPlayer(info, newPlayer)) return;
  std::erase(nameOfKilledPlayers, newPlayer);
}

void GameManager::RewardedAd(std::string str) { RequestRewardedAd(str, 0); }

void GameManager::RequestRewardedAd(const std::string& rewardType, int amount) {
  if (engine::Component* ads = Guarded::AdsManager()) {
    Guarded::CallOn(*ads, "ShowRewardedAd", {engine::Variant(rewardType), engine::Variant(amount)});
    return;
  }
  RewardWithoutAds(rewardType, amount);
}

void GameManager::RewardWithoutAds(const std::string& rewardType, int amount) {
  engine::Debug::Log(fmt::format("No ads manager: reward \"{}\" given without an ad", rewardType));
  if (rewardType == "continue") {
    if (GameManager* gm = instance->get()) gm->ReviveMe();
  } else if (rewardType == "DoubleReward") {
    Constants::SetCoins(Constants::Coins() + amount);
  }
}

void GameManager::Spactate() {
  UIManager* hud = uiManager.get();
  if (hud) {
    for (const GameObjectRef& g : hud->objectToDisableForSpectating) SetActive(g, false);
    SetActive(hud->controlsObj, true);
    SetActive(hud->spactatePlayerStick, true);
  }
  const std::string& camera = GameData::Instance()->SpactatePlayer;
  const int index = PlayerCount();
  if (camera.empty() || index >= static_cast<int>(FPSSpawnPoint.size()) ||
      !FPSSpawnPoint[static_cast<std::size_t>(index)]) {
    engine::Debug::LogError("Spactate: no spectator camera template or no hunter spawn point for it");
    return;
  }
  world().templates().Instantiate(camera, FPSSpawnPoint[static_cast<std::size_t>(index)]->transform().position(),
                                  engine::Quaternion::identity());
}

void GameManager::ShowGameOver() {
  isGameOver = true;
  net::Network::LeaveRoom(true);
}

void GameManager::UpdateCoinTextMessage(std::string str) {
  SetActive(coinupdateTextPanel, false);
  SetText(coinupdateText, str);
  SetActive(coinupdateTextPanel, true);
}

void GameManager::GiveCoinsToPlayer(int amount) {
  Constants::SetCoins(Constants::Coins() + amount);
  NetworkPlayer* avatar = myNetworkPlayer->get();
  engine::Debug::Log(
      fmt::format("{} coins have been added to player {}", amount, avatar ? avatar->name() : std::string()));
}

void GameManager::GiveCoinsToPlayerWithPopup(int amount) {
  GiveCoinsToPlayer(amount);
  UpdateCoinTextMessage(fmt::format("{} coins have been rewarded", amount));
}

void GameManager::GiveAllPlayersCoins(int amount) {
  if (networkView()) networkView()->RPC("AddCoinsToAllPlayers", net::RpcTarget::All, amount);
}

void GameManager::AddCoinsToAllPlayers(int amount, const net::RpcInfo& info) {
  if (!FromMaster(info)) return;
  Constants::SetCoins(Constants::Coins() + amount);
  UpdateCoinTextMessage(fmt::format("congrats! {} coins have been rewarded", amount));
  engine::Debug::Log(fmt::format("Added {} Coins to ALL PLAYERS", amount));
}

void GameManager::OnLocalPlayerDeath(kits::FPSPlayer& player) {
  (void)player;
  UIManager* hud = uiManager.get();
  NetworkPlayer* avatar = myNetworkPlayer->get();
  if (hud) hud->PlayerDead(kOops, false, 0);
  if (avatar) avatar->SetPlayerDead(1);
  SendMasterMyName();
  if (kits::PlayerWeapons* weapons = avatar ? avatar->Weapons() : nullptr) {
    weaponIndex1 = weapons->currentWeapon;
    for (int slot = 1; slot < weapons->slotCount(); ++slot) {
      kits::WeaponBehavior* w = weapons->WeaponAt(slot);
      if (w && w->haveWeapon && slot != weapons->currentWeapon) {
        weaponIndex2 = slot;
        break;
      }
    }
  }
  engine::Component* ads = Guarded::AdsManager();
  if (!ads) return;
  const GameMode mode = GetGameMode();
  if (RoomFlag(PropertiesKeys::OfflineKey))
    Guarded::LogEvent("offline_playerdead_gameover");
  else if (mode == GameMode::COOPS)
    Guarded::LogEvent("COOP_playerdead_gameover");
  if (!hud) return;
  if (myTeam() == TeamName(Team::RUZEZUV) && mode == GameMode::IAMRUZEZUV) {
    SetActive(hud->btnRevive, false);
  } else if (mode != GameMode::IAMRUZEZUV) {
    bool ready = false;
    if (Constants::EnableRewardedBtn()) ready = Guarded::Ask(*ads, "IsRewardedAd");
    SetActive(hud->btnRevive, ready);
  }
}

// ---------------------------------------------------------------------------------------------
// Bots (the roster's remote calls and death bookkeeping)

void GameManager::SpawnRemianingAIPlayer() {
  const int free = MaxPlayers() - PlayerCount();
  engine::Debug::Log(fmt::format("Remaining Player {}", free));
  if (AIManager* ai = aiManager.get())
    for (int id = 0; id < free; ++id) ai->SpawnBot(nullptr, Team::FPS, id);
}

void GameManager::SynchBotsToAllPlayers() {
  if (!net::Network::IsMasterClient() || !networkView()) return;
  AIManager* ai = aiManager.get();
  networkView()->RPC("SyncAllBotsStats", net::RpcTarget::All,
                     AIManager::SnapshotText(ai ? ai->BotsStatistics : std::vector<AIManager::BotsStats>{}));
}

void GameManager::SyncAllBotsStats(std::string stats, const net::RpcInfo& info) {
  if (!FromMaster(info)) return;
  AIManager* ai = aiManager.get();
  if (!ai) return;
  ai->BotsStatistics = AIManager::ParseSnapshot(stats);
  // Only the master named its bots when it spawned them: the records tell the others by view.
  for (const AIManager::BotsStats& r : ai->BotsStatistics) {
    net::NetworkView* view = net::Network::GetNetworkView(r.ViewID);
    kits::SoldierAI* soldier = view ? view->GetComponent<kits::SoldierAI>() : nullptr;
    if (!soldier) continue;
    soldier->SetName(r.Name);
    if (auto* stats = view->GetComponent<AIMultiplayerStats>()) stats->AIName = r.Name;
  }
}

void GameManager::SetBotDeath(std::string killed) {
  AIManager* ai = aiManager.get();
  AIManager::BotsStats* r = ai ? ai->FindRecord(killed) : nullptr;
  if (!r) return;
  ++r->Deaths;
  if (networkView()) networkView()->RPC("SyncBotStat", net::RpcTarget::Others, killed, uint8_t{1});
}

void GameManager::SyncBotStat(std::string botName, uint8_t cmd) {
  AIManager* ai = aiManager.get();
  AIManager::BotsStats* r = ai ? ai->FindRecord(botName) : nullptr;
  if (!r) return;
  if (cmd == 1)
    ++r->Deaths;
  else if (cmd == 0)
    ++r->Kills;
}

void GameManager::OnBotDeath(kits::SoldierAI& soldier, net::Player* attacker) {
  SetBotDeath(soldier.botName);
  PlayerProperties::PostKill(attacker, 1);
  CheckGameStatus(net::Network::LocalPlayer(), false, true);
}

// ---------------------------------------------------------------------------------------------
// Creatures

void GameManager::ChangeRuzezuvBehaviour() {
  engine::Debug::Log("Change Ruzezuv Behaviour ");
  if (AIManager* ai = aiManager.get())
    for (const engine::Ref<kits::CreatureAI>& c : ai->AllBotsRuzEzuv)
      if (c) c->ResetBehaviour();
}

engine::GameObject* GameManager::GetRespectiveHealthImage() {
  UIManager* hud = uiManager.get();
  const int index = ruzEzuvCountForHealth++;
  if (!hud || index < 0 || index >= static_cast<int>(hud->RuzEzuvHealth.size())) return nullptr;
  return hud->RuzEzuvHealth[static_cast<std::size_t>(index)].get();
}

// ---------------------------------------------------------------------------------------------
// Network callbacks

void GameManager::HideConnectionNotice() {
  if (UIManager* hud = uiManager.get(); hud && hud->playerConnectingStatus)
    hud->playerConnectingStatus->gameObject().SetActive(false);
}

void GameManager::SetCountDisplay(int count, int max) {
  if (UIManager* hud = uiManager.get()) SetText(hud->playerCountDisplayer, fmt::format("{}/{}", count, max));
}

void GameManager::OnPlayerEnteredRoom(net::Player* player) {
  if (instance->get() != this) return;
  engine::Debug::Log("Player connected: " + player->NickName());
  CancelInvoke(kHideNotice);
  HideConnectionNotice();
  if (UIManager* hud = uiManager.get()) {
    if (hud->playerConnectingStatus) {
      hud->playerConnectingStatus->text = player->NickName() + " Connected";
      hud->playerConnectingStatus->gameObject().SetActive(true);
    }
    SetText(hud->playerInRoom, fmt::format("{}/{}", PlayerCount(), MaxPlayers()));
  }
  Invoke(kHideNotice, 2.0f, [this] { HideConnectionNotice(); });
  const GameMode mode = GetGameMode();
  if (net::Network::IsMasterClient()) {
    newPlayerJoined = player;
    if (mode == GameMode::COOPS) Invoke("SendDataToBeSynced", 3.0f);
  }
  if (mode == GameMode::IAMRUZEZUV) {
    SetCountDisplay(PlayerCount(), MaxPlayers());
    if (PlayerCount() >= MaxPlayers()) _StratGameLocally();
  }
}

void GameManager::OnPlayerLeftRoom(net::Player* player) {
  if (instance->get() != this) return;
  engine::Debug::Log("Player disconnected: " + player->NickName());
  HideConnectionNotice();
  if (UIManager* hud = uiManager.get(); hud && hud->playerConnectingStatus) {
    hud->playerConnectingStatus->text = player->NickName() + " Disconnected";
    hud->playerConnectingStatus->gameObject().SetActive(true);
  }
  if (GetGameMode() != GameMode::IAMRUZEZUV) return;
  net::Room* room = Room();
  if (room && room->IsOpen()) {
    SetCountDisplay(PlayerCount(), MaxPlayers());
  } else if (net::Network::IsMasterClient()) {
    std::erase(nameOfKilledPlayers, player);
    CheckGameStatus(player, true, false);
  }
}

void GameManager::OnLeftRoom() {
  if (instance->get() != this) return;
  engine::Debug::Log("-------OnLeftRoom---------");
  UIManager* hud = uiManager.get();
  if (hud && !hud->isLeftLobby) Guarded::SetKicked();
  if (hud) hud->GoToLobby(false);
}

void GameManager::OnLeftLobby() { engine::Debug::Log("Left Lobby"); }

void GameManager::OnPlayerPropertiesUpdate(net::Player* player, const net::Hashtable&) {
  if (instance->get() != this || !player->IsLocal()) return;
  engine::Debug::Log(
      fmt::format("targetplayer.islocal : {} kill : {}", player->NickName(), PlayerProperties::GetKills(player)));
}

// ---------------------------------------------------------------------------------------------
// Who sent a call

bool GameManager::FromMaster(const net::RpcInfo& info) const {
  // A buffered call replayed for a late joiner may come from a master who has left since.
  if (!info.sender || info.sender->IsMasterClient()) return true;
  engine::Debug::LogWarning("Match call dropped: it comes from " + info.sender->ToString() +
                            ", who is not the master client");
  return false;
}

bool GameManager::FromPlayer(const net::RpcInfo& info, const net::Player* claimed) {
  if (info.sender == claimed) return true;
  engine::Debug::LogWarning(fmt::format("Match call dropped: {} spoke for {}",
                                        info.sender ? info.sender->ToString() : "a departed player",
                                        claimed ? claimed->ToString() : "nobody"));
  return false;
}
