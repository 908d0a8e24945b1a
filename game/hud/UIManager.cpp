/*
 * Runs the match screen: it hands the touch controls to the local player's kit, shows coins, room
 * counts and chat lines, and leads from the end of a match back to the menu. A win moves through
 * timed steps: ShowSuccessfull, ShowStats 4 seconds later and GameCompletedDBFinal 1 second after
 * that. A death goes through RuzEzuvDead into a coroutine that waits 2 seconds. The match
 * controller, the local avatar and the room are looked up at the moment of use and may be absent,
 * so each result is tested first.
 */
#include "game/hud/UIManager.h"

#include <algorithm>

#include <fmt/format.h>

#include "engine/core/Log.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/Graphics.h"
#include "engine/ui/TouchControls.h"
#include "game/hud/StartWeapons.h"
#include "game/hud/UIClone.h"
#include "game/match/GameManager.h"
#include "game/match/Guarded.h"
#include "game/player/NetworkPlayer.h"
#include "game/player/Pickups.h"
#include "game/profile/Constants.h"
#include "game/profile/PlayerProperties.h"
#include "game/profile/PropertiesKeys.h"
#include "kits/fps/FPSInput.h"
#include "kits/fps/FPSPlayer.h"
#include "kits/fps/WeaponPickup.h"
#include "net/client/Network.h"

namespace {

constexpr const char* kMenuScene = "Menu";

void SetActive(const engine::Ref<engine::GameObject>& g, bool on) {
  if (g) g->SetActive(on);
}

// Three players in a room for eight read "3/8"; outside a room the text is "0/0".
std::string CountText() {
  net::Room* room = net::Network::InRoom() ? net::Network::CurrentRoom() : nullptr;
  return room ? fmt::format("{}/{}", room->PlayerCount(), room->MaxPlayers()) : std::string("0/0");
}

// True only when the room has the property, it is a boolean and it is set. Being outside a room,
// or a value of another type, counts as not offline.
bool OfflineRoom() {
  net::Room* room = net::Network::InRoom() ? net::Network::CurrentRoom() : nullptr;
  const net::Value* v = room ? room->CustomProperties().Find(PropertiesKeys::OfflineKey) : nullptr;
  return v && v->isBool() && v->asBool();
}

// With no match controller the mode counts as COOPS, which decides the branches in Start and
// ShowSuccessfull.
GameMode ModeOfRoom() {
  if (GameManager* gm = GameManager::instance->get()) return gm->GetGameMode();
  return GameMode::COOPS;
}

// The touch button may sit on a child rather than on the object itself; an unset reference gives
// null.
engine::TouchButton* TouchButtonOn(const engine::Ref<engine::GameObject>& g) {
  return g ? g->GetComponentInChildren<engine::TouchButton>(true) : nullptr;
}

// Hides the tutorial's world objects 18 and 19 and HUD elements 15 and 16, when the scene has it.
void HideTutorialHealthItems() {
  engine::Component* tutorial = Guarded::Find("GameplayTutorial");
  if (!tutorial) return;
  // Reads a list field of the tutorial by name. A missing field or a value that is no list is
  // skipped, and so is an index past the end: a list of 19 entries has its entry 18 hidden and 19
  // ignored.
  auto hide = [&](const char* field, std::initializer_list<int> indices) {
    engine::Variant list;
    if (!Guarded::GetField(*tutorial, field, list) || !list.isList()) return;
    for (int i : indices)
      if (i < static_cast<int>(list.asList().size()))
        if (auto* g = dynamic_cast<engine::GameObject*>(list.asList()[static_cast<std::size_t>(i)].asObject()))
          g->SetActive(false);
  };
  hide("gameObjects", {18, 19});
  hide("ui", {15, 16});
}

}  // namespace

void UIManager::Reflect(engine::TypeBuilder<UIManager>& t) {
  t.property("instance", [](const UIManager&) { return UIManager::instance->get(); });
  t.field("placeTrapButton", &UIManager::placeTrapButton);
  t.field("placeBaitButton", &UIManager::placeBaitButton);
  t.field("buttonZoom", &UIManager::buttonZoom);
  t.field("buttonReload", &UIManager::buttonReload);
  t.field("buttonSwitchWeapon", &UIManager::buttonSwitchWeapon);
  t.field("buttonShoot", &UIManager::buttonShoot);
  t.field("buttonSwitchBackfromTrap", &UIManager::buttonSwitchBackfromTrap);
  t.field("buttonEnableTrapPlacement", &UIManager::buttonEnableTrapPlacement);
  t.field("buttonMedkit", &UIManager::buttonMedkit);
  t.field("buttonSwitchBackfromBait", &UIManager::buttonSwitchBackfromBait);
  t.field("buttonEnableBaitPlacement", &UIManager::buttonEnableBaitPlacement);
  t.field("Environment", &UIManager::Environment);
  t.field("goggleButtton", &UIManager::goggleButtton);
  t.field("weaponPickUpButtton", &UIManager::weaponPickUpButtton);
  t.field("WatchAdsToUnlockGunBtn", &UIManager::WatchAdsToUnlockGunBtn);
  t.field("healthUiObj", &UIManager::healthUiObj);
  t.field("firstSuccessfulldb", &UIManager::firstSuccessfulldb);
  t.field("missionSuccessfullPanel", &UIManager::missionSuccessfullPanel);
  t.field("gameOverPanel", &UIManager::gameOverPanel);
  t.field("controlsObj", &UIManager::controlsObj);
  t.field("tutorialCompleteFinalPanel", &UIManager::tutorialCompleteFinalPanel);
  t.field("micBtn", &UIManager::micBtn);
  t.field("speakerBtn", &UIManager::speakerBtn);
  t.field("chatBtn", &UIManager::chatBtn);
  t.field("spactatePlayerStick", &UIManager::spactatePlayerStick);
  t.field("btnRevive", &UIManager::btnRevive);
  t.field("gameCompleteNameContent", &UIManager::gameCompleteNameContent);
  t.field("gameCompleteNameContentInfo", &UIManager::gameCompleteNameContentInfo);
  t.field("chatText", &UIManager::chatText);
  t.field("parentCanvas", &UIManager::parentCanvas);
  t.field("spectateButton", &UIManager::spectateButton);
  t.field("lobbyButton", &UIManager::lobbyButton);
  t.field("objectToDisable", &UIManager::objectToDisable);
  t.field("objectToDisableForSpectating", &UIManager::objectToDisableForSpectating);
  t.field("RuzEzuvHealth", &UIManager::RuzEzuvHealth);
  t.field("playerHealth", &UIManager::playerHealth);
  t.field("PlayerruzEzuvIcon", &UIManager::PlayerruzEzuvIcon);
  t.field("weaponAmmo", &UIManager::weaponAmmo);
  t.field("itemPickText", &UIManager::itemPickText);
  t.field("shopCoinsText", &UIManager::shopCoinsText);
  t.field("CoinsText", &UIManager::CoinsText);
  t.field("trapsInHandText", &UIManager::trapsInHandText);
  t.field("baitInHandText", &UIManager::baitInHandText);
  t.field("healthkitsInHandText", &UIManager::healthkitsInHandText);
  t.field("hungerItemInHandText", &UIManager::hungerItemInHandText);
  t.field("thirstItemInHandText", &UIManager::thirstItemInHandText);
  t.field("ChatText", &UIManager::ChatText);
  t.field("playerConnectingStatus", &UIManager::playerConnectingStatus);
  t.field("playerCountDisplayer", &UIManager::playerCountDisplayer);
  t.field("region", &UIManager::region);
  t.field("playerInRoom", &UIManager::playerInRoom);
  t.field("startWeapons", &UIManager::startWeapons);
  t.field("allWeaponsInGame", &UIManager::allWeaponsInGame);
  t.field("spawnedweapons", &UIManager::spawnedweapons);
  t.field("TeamSelectPopup", &UIManager::TeamSelectPopup);
  t.field("ChatInputField", &UIManager::ChatInputField);
  t.field("ruzEzuvKilled", &UIManager::ruzEzuvKilled);
  t.field("gcFirstPosition", &UIManager::gcFirstPosition);
  t.field("gcSecondPosition", &UIManager::gcSecondPosition);
  t.field("gcThirdPosition", &UIManager::gcThirdPosition);
  t.field("gcMyColor", &UIManager::gcMyColor);
  t.field("safeZone", &UIManager::safeZone);
  t.field("HudCanvas", &UIManager::HudCanvas);
  t.field("isLeftLobby", &UIManager::isLeftLobby);
  t.field("isGamePaused", &UIManager::isGamePaused);
  t.field("cointextOnGamecomplete", &UIManager::cointextOnGamecomplete);
  t.field("rewardValue", &UIManager::rewardValue);
  t.field("moveJoystick", &UIManager::moveJoystick);
  t.field("lookPad", &UIManager::lookPad);
  t.field("runButton", &UIManager::runButton);
  t.field("jumpButton", &UIManager::jumpButton);
  t.field("crouchButton", &UIManager::crouchButton);
  t.field("useButton", &UIManager::useButton);

  // ShowStats, GameCompletedDBFinal and DisableHealthIconRuzezuvTutorial are also passed to Invoke
  // as strings, which the compiler does not check, so a rename has to cover both places.
  t.method("GamePaused", &UIManager::GamePaused);
  t.method("UpdateCoinsText", &UIManager::UpdateCoinsText);
  t.method("ShowSuccessfull", &UIManager::ShowSuccessfull);
  t.method("ShowStats", &UIManager::ShowStats);
  t.method("GameCompletedDBFinal", &UIManager::GameCompletedDBFinal);
  t.method("DoubleReward", &UIManager::DoubleReward);
  t.method("UnlockWeaponTutorial", &UIManager::UnlockWeaponTutorial);
  t.method("RuzEzuvDead", &UIManager::RuzEzuvDead);
  t.method("PlayerDead", &UIManager::PlayerDead);
  t.method("ShowMessage", &UIManager::ShowMessage);
  t.method("GoToLobby", &UIManager::GoToLobby);
  t.method("DisableHealthIconRuzezuvTutorial", &UIManager::DisableHealthIconRuzezuvTutorial);
  t.method("PickUpAimedItem", &UIManager::PickUpAimedItem);
  t.method("GetSortPlayerByKills", &UIManager::GetSortPlayerByKills);
}

void UIManager::Awake() {
  // Takes the instance over without a test, so the HUD that woke last is the current one.
  instance = engine::Ref<UIManager>(this);
  SetActive(Environment, true);
  spawnedweapons.clear();
  ruzEzuvKilled = 0;
  if (region) {
    const std::string& code = net::Network::CloudRegion();
    region->text = code.substr(0, code.find('/'));
  }
}

void UIManager::Start() {
  if (OfflineRoom()) SetActive(spectateButton, false);
  if (ModeOfRoom() == GameMode::IAMRUZEZUV) {
    if (playerCountDisplayer) playerCountDisplayer->gameObject().SetActive(true);
    for (const GameObjectRef& icon : RuzEzuvHealth) SetActive(icon, false);
    if (playerCountDisplayer) playerCountDisplayer->text = CountText();
    SetActive(safeZone, false);
    // Switches off the canvas component only; its object stays active.
    if (HudCanvas) HudCanvas->setEnabled(false);
  } else if (playerCountDisplayer) {
    playerCountDisplayer->gameObject().SetActive(false);
  }
  if (Constants::SecondTutorialPending()) Invoke("DisableHealthIconRuzezuvTutorial", 1.0f);
  if (OfflineRoom()) {
    SetActive(micBtn, false);
    SetActive(speakerBtn, false);
    SetActive(chatBtn, false);
  }
  // A snapshot taken at the start: this class does not write the label again when players join or
  // leave.
  if (playerInRoom) playerInRoom->text = CountText();
}

void UIManager::OnDestroy() {
  // Clears only its own registration. A newer HUD may have taken the instance in its Awake before
  // this one is destroyed, and it has to keep it.
  if (instance->get() == this) instance->reset();
}

// Connects this HUD to the local player's kit: the controls go to its input, if it has one, and
// the aim callback drives the pick-up button. The stick, look pad and movement buttons are handed
// over as they are, while shoot, zoom, reload and switch are stored as plain objects and need a
// lookup for their touch button.
void UIManager::BindControls(kits::FPSPlayer& player) {
  if (kits::FPSInput* input = player.input()) {
    input->moveJoystick = moveJoystick;
    input->lookPad = lookPad;
    input->runButton = runButton;
    input->jumpButton = jumpButton;
    input->crouchButton = crouchButton;
    input->useButton = useButton;
    input->fireButton = TouchButtonOn(buttonShoot);
    input->zoomButton = TouchButtonOn(buttonZoom);
    input->reloadButton = TouchButtonOn(buttonReload);
    input->switchWeaponButton = TouchButtonOn(buttonSwitchWeapon);
  }
  // What the reach ray rests on: a weapon lying in the world offers the pick-up button.
  // An item or ammunition pickup offers the same button (the use action takes either).
  player.onAimChanged.Add(this, [this](kits::FPSPlayer&, engine::GameObject* aimed) {
    // With nothing aimed at, both flags are false, which hides the button and empties the label.
    // If the object is both a weapon and an item, the weapon's text wins.
    const bool pickup = aimed && aimed->GetComponent<kits::WeaponPickup>();
    const bool item = aimed && (aimed->GetComponent<HealthPickup>() || aimed->GetComponent<AmmoPickup>());
    SetActive(weaponPickUpButtton, pickup || item);
    if (itemPickText) itemPickText->text = pickup ? "Pick up the weapon" : item ? "Pick up" : "";
  });
}

// Only presses "use" on the local player's input; the taking itself is left to what that press
// triggers.
void UIManager::PickUpAimedItem() {
  NetworkPlayer* avatar = GameManager::myNetworkPlayer->get();
  if (!avatar || !avatar->_fpsPlayer) return;
  if (kits::FPSInput* input = avatar->_fpsPlayer->input()) input->PressUse();
}

void UIManager::UpdateCoinsText() {
  GameManager* gm = GameManager::instance->get();
  NetworkPlayer* avatar = GameManager::myNetworkPlayer->get();
  // The labels stay untouched until the match controller and the player's own avatar both exist,
  // so a call made earlier than that has no effect.
  if (!gm || !avatar || !avatar->IsMine()) return;
  const std::string coins = std::to_string(Constants::Coins());
  if (CoinsText) CoinsText->text = coins;
  if (shopCoinsText) shopCoinsText->text = coins;
}

// Shared by the win and the death path. This canvas belongs to the kit's player and not to the
// HUD's own lists, so it has to be hidden separately.
void UIManager::HideLocalKitCanvas() {
  if (NetworkPlayer* avatar = GameManager::myNetworkPlayer->get())
    if (avatar->_fpsPlayer) SetActive(avatar->_fpsPlayer->screenCanvas, false);
}

void UIManager::ShowSuccessfull() {
  // Paid at once on every call, so this method has to run once per win. ShowStats adds its own
  // reward later: with 2 kills the local player gets 1000 here and 2 * 500 + 1000 = 2000 there,
  // 3000 together.
  Constants::SetCoins(Constants::Coins() + 1000);
  NetworkPlayer* avatar = GameManager::myNetworkPlayer->get();
  engine::Debug::Log("1000 coins have been added to player : " + (avatar ? avatar->name() : std::string()));
  HideLocalKitCanvas();
  for (const GameObjectRef& g : objectToDisable) SetActive(g, false);
  SetActive(firstSuccessfulldb, true);
  SetActive(controlsObj, false);
  // The bot name tags test this flag too and stop drawing once it is set.
  isGamePaused = true;
  // The last condition lets this happen once: the flag stored below keeps a later win from logging
  // the event again.
  if (Constants::PlayTutorialHuntOnline() && Constants::IsSinglePlayer() && Constants::IsGameplayTutorialComplete() &&
      !Constants::IsTutorialTwoComplete()) {
    Guarded::LogEvent("tutorial_2_complete");
    Constants::SetIsTutorialTwoComplete(true);
  }
  // Offline is tested first, so that an offline match is not also counted as a COOP one, whatever
  // its mode.
  if (OfflineRoom())
    Guarded::LogEvent("offline_gamecomplete");
  else if (ModeOfRoom() == GameMode::COOPS)
    Guarded::LogEvent("COOP_gamecomplete");
  // Takes the finished match out of the room list and closes it to newcomers, while the players
  // inside stay for the results.
  if (net::Room* room = net::Network::InRoom() ? net::Network::CurrentRoom() : nullptr) {
    room->SetIsVisible(false);
    room->SetIsOpen(false);
  }
  // Leaves the success panel alone on screen for a while. The kills are read when ShowStats runs,
  // not here.
  Invoke("ShowStats", 4.0f);
}

// Compares for a descending order: 3 kills against 5 gives 5 - 3 = 2, a positive result that puts
// p1 after p2. A null player or a missing kill entry gives 0, which means no preference.
int UIManager::GetSortPlayerByKills(net::Player* p1, net::Player* p2) {
  if (!p1 || !p2 || !p1->CustomProperties().Contains(PropertiesKeys::KillsKey) ||
      !p2->CustomProperties().Contains(PropertiesKeys::KillsKey))
    return 0;
  return PlayerProperties::GetKills(p2) - PlayerProperties::GetKills(p1);
}

// Ranks the players of the room, adds a row for each one on the local player's team, and pays the
// local player when their row comes up. Each run pays again and adds new rows.
void UIManager::ShowStats() {
  std::vector<net::Player*> players = net::Network::InRoom() ? net::Network::PlayerList() : std::vector<net::Player*>{};
  engine::Debug::Log(std::to_string(players.size()));
  if (!players.empty())
    std::stable_sort(players.begin(), players.end(),
                     [](net::Player* a, net::Player* b) { return GetSortPlayerByKills(a, b) < 0; });
  // Hides whatever already lies under the content, including the row template if it is kept there;
  // the new rows are switched on one by one below.
  if (gameCompleteNameContent)
    for (engine::Transform* child : gameCompleteNameContent->transform().children())
      child->gameObject().SetActive(false);
  GameManager* gm = GameManager::instance->get();
  const std::string mine = gm ? gm->myTeam() : std::string();
  for (std::size_t i = 0; i < players.size(); ++i) {
    net::Player* p = players[i];
    if (TeamName(GameManager::GetTeamEnum(p)) != mine) {
      engine::Debug::Log("this is other team player we dont need to show him in complete progress");
      continue;
    }
    // The local player's reward is paid in the same pass as their row, so both references have to
    // be set for it.
    if (!gameCompleteNameContentInfo || !gameCompleteNameContent) continue;
    engine::GameObject* row = CloneWidgetTree(*gameCompleteNameContentInfo, gameCompleteNameContent.get());
    const int kills = PlayerProperties::GetKills(p);
    // Cells are found by child position: 0 is the rank, 1 the name and 3 the kills. Reordering the
    // template's children would put texts in the wrong cells; a missing child or label is skipped.
    auto cell = [row](int index) -> engine::Text* {
      engine::Transform* c = row->transform().GetChild(index);
      return c ? c->gameObject().GetComponent<engine::Text>() : nullptr;
    };
    // The rank is the place among all players of the room, not only the team: if an opponent
    // leads, the team's best row starts at "2." and gets the second colour.
    if (engine::Text* rank = cell(0)) rank->text = std::to_string(i + 1) + ".";
    if (engine::Text* nick = cell(1)) nick->text = p->NickName();
    if (engine::Text* count = cell(3)) count->text = "X " + std::to_string(kills);
    if (auto* background = row->GetComponent<engine::Image>()) {
      if (i == 0)
        background->color = gcFirstPosition;
      else if (i == 1)
        background->color = gcSecondPosition;
      else if (i == 2)
        background->color = gcThirdPosition;
      // Comes after the place colours so that the player's own row stands out even in first place.
      if (p->IsLocal()) background->color = gcMyColor;
    }
    if (p->IsLocal()) {
      // Three kills give 3 * 500 + 1000 = 2500 coins.
      const int reward = kills * 500 + 1000;
      engine::Debug::Log(fmt::format("local player : {} has {} adding {} coins", p->NickName(), kills, reward));
      Constants::SetCoins(Constants::Coins() + reward);
      if (cointextOnGamecomplete) cointextOnGamecomplete->text = fmt::format("{} coins have been rewarded", reward);
      // Kept for DoubleReward, which sends this amount along with its ad request.
      rewardValue = reward;
    }
    // The clone takes over the template's active flag, so a row made from a hidden template would
    // stay invisible without this.
    row->SetActive(true);
    engine::Debug::Log(p->NickName() + " kill count is " + std::to_string(kills));
  }
  Invoke("GameCompletedDBFinal", 1.0f);
}

void UIManager::GameCompletedDBFinal() {
  SetActive(missionSuccessfullPanel, true);
  if (Constants::PlayTutorialHuntOnline() && Constants::IsGameplayTutorialComplete())
    SetActive(tutorialCompleteFinalPanel, true);
  if (engine::Component* ads = Guarded::AdsManager()) Guarded::CallOn(*ads, "ShowAds");
}

// Only asks for the ad and adds no coins itself. The amount is the one ShowStats stored last, so
// the call makes sense after the ranking has been shown.
void UIManager::DoubleReward() { GameManager::RequestRewardedAd("DoubleReward", rewardValue); }

void UIManager::UnlockWeaponTutorial() { GameManager::RequestRewardedAd("UnlockWeaponTutorial", 0); }

// The flag is the state the controls get, and the routine gives the game-over panel the opposite:
// false takes the controls away at once and brings the panel up after the wait. The text and the
// number are ignored.
void UIManager::RuzEzuvDead(std::string, bool isActive, int) {
  SetActive(controlsObj, isActive);
  StartCoroutine(GameOverRoutine(isActive));
}

void UIManager::PlayerDead(std::string msg, bool isActive, int type) { RuzEzuvDead(std::move(msg), isActive, type); }

engine::Routine UIManager::GameOverRoutine(bool isActive) {
  co_await engine::WaitForSeconds(2.0f);
  // Looked up after the wait and not before it, because the avatar may have gone in those 2
  // seconds.
  if (NetworkPlayer* avatar = GameManager::myNetworkPlayer->get()) avatar->gameObject().SetActive(false);
  SetActive(gameOverPanel, !isActive);
  HideLocalKitCanvas();
  for (const GameObjectRef& g : objectToDisable) SetActive(g, !isActive);
}

void UIManager::ShowMessage(std::string message, std::string senderName) {
  if (!chatText || !parentCanvas) return;
  engine::GameObject* line = CloneWidgetTree(*chatText, parentCanvas.get());
  // The clone only carries over the local position, which can mean another spot under
  // parentCanvas, so the template's world position is set explicitly.
  line->transform().setPosition(chatText->transform().position());
  if (auto* label = line->GetComponent<engine::Text>()) label->text = senderName + " : " + message;
  line->SetActive(true);
  // Each line removes itself after 10 seconds, so chat does not pile up and no list of lines is
  // needed.
  engine::Object::Destroy(line, 10.0f);
}

// Sets the flag before leaving, so code that reacts to the leave already finds it set. The room is
// left before the connection is closed, and either step is skipped when it does not apply, so the
// way to the menu also works with the link already down.
void UIManager::GoToLobby(bool showAds) {
  if (showAds)
    if (engine::Component* ads = Guarded::AdsManager()) Guarded::CallOn(*ads, "ShowAds");
  isLeftLobby = true;
  if (net::Network::InRoom()) net::Network::LeaveRoom();
  if (net::Network::IsConnected()) net::Network::Disconnect();
  StartCoroutine(LoadMenuNextFrame());
}

engine::Routine UIManager::LoadMenuNextFrame() {
  // The zero-second wait moves the load out of the GoToLobby call, so leaving and disconnecting
  // have been requested before the scene change begins.
  co_await engine::WaitForSeconds(0);
  world().scenes().LoadSceneAsync(kMenuScene);
}

// Gives the helper a registered method name, which Start passes to Invoke with a delay of 1
// second.
void UIManager::DisableHealthIconRuzezuvTutorial() { HideTutorialHealthItems(); }
