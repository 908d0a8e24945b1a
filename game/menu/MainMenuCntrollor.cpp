/*
 * Handles the menu's buttons in two steps for a match: SelectGameMode stores the chosen mode in
 * world-local state, and StartMatch later reads it and hands over to the connection controller. A
 * theme choice is stored in the preferences first and then pushed to the scene through calls and
 * fields looked up by name. Start runs the stored theme through that same path, so the pictures,
 * lights and scenery agree as soon as the menu opens. The sound controller further down works on
 * its own.
 */
#include "game/menu/MainMenuCntrollor.h"

#include "engine/core/Application.h"
#include "engine/core/Log.h"
#include "engine/core/PlayerPrefs.h"
#include "game/lobby/LobbyGuard.h"
#include "game/lobby/NetworkConnectionManager.h"
#include "game/profile/Constants.h"
#include "services/rateus/RateUs.h"

using engine::Debug;

namespace {

// The same text as SelectEnviornment::kThemeKey. The two must stay equal, because the applier
// reads this preference itself when its scene starts.
constexpr const char* kThemeKey = "themeNumber";

// Can be null, so callers check it before use.
NetworkConnectionManager* Lobby() { return NetworkConnectionManager::instance->get(); }

void SetShown(const engine::Ref<engine::GameObject>& o, bool shown) {
  if (o) o->SetActive(shown);
}

// Shows or hides the object a light field of the environment applier refers to.
void ShowLightOf(engine::Component& applier, const char* field, bool shown) {
  engine::Variant v;
  // A field that can't be read, or one that refers to no object, leaves the scene unchanged.
  if (!LobbyGuard::GetField(applier, field, v)) return;
  if (engine::Object* o = v.asObject()) {
    // The field may refer to a component or directly to a game object; either way it is the whole
    // object that is switched.
    if (auto* c = dynamic_cast<engine::Component*>(o))
      c->gameObject().SetActive(shown);
    else if (auto* g = dynamic_cast<engine::GameObject*>(o))
      g->SetActive(shown);
  }
}

// A link of the ads manager ("" without one).
std::string AdsLink(const char* field) {
  engine::Component* ads = LobbyGuard::AdsManager();
  engine::Variant v;
  // No ads manager, an unreadable field and a value that isn't text all end as "", which the link
  // buttons take as nothing to open.
  if (!ads || !LobbyGuard::GetField(*ads, field, v) || !v.isString()) return {};
  return v.asString();
}

}  // namespace

void MainMenuCntrollor::Reflect(engine::TypeBuilder<MainMenuCntrollor>& t) {
  using M = MainMenuCntrollor;
  // World-local statics aren't members, so they are exposed through accessors that ignore the
  // instance.
  t.property(
      "isPLayingSinglePlayer", [](const M&) { return *isPLayingSinglePlayer; },
      [](M&, bool v) { isPLayingSinglePlayer = v; });
  t.field("lockImages", &M::lockImages);
  t.field("myAnimators", &M::myAnimators);
  t.field("TestingWeaponSuccess", &M::TestingWeaponSuccess);
  t.field("CustomOptionsPanel", &M::CustomOptionsPanel);
  t.field("PlayWithFriendPanel", &M::PlayWithFriendPanel);
  t.field("QuickPlayPanel", &M::QuickPlayPanel);
  t.field("mainmenuPanel", &M::mainmenuPanel);
  t.field("roomListPanel", &M::roomListPanel);
  t.property(
      "modeSelected", [](const M&) { return *modeSelected; }, [](M&, int v) { modeSelected = v; });
  t.field("SelectionPanel", &M::SelectionPanel);
  t.field("lowOnCoinsPanel", &M::lowOnCoinsPanel);
  t.field("envObject", &M::envObject);
  t.method("SelectGameMode", &M::SelectGameMode);
  t.method("StartMatch", &M::StartMatch);
  t.method("OnCustomPlay", &M::OnCustomPlay);
  t.method("OnPlayWithFriend", &M::OnPlayWithFriend);
  t.method("OnIAmRuzezuv", &M::OnIAmRuzezuv);
  t.method("SelectEnviornmentTheme", &M::SelectEnviornmentTheme);
  t.method("RateUs", &M::RateUs);
  t.method("MoreGames", &M::MoreGames);
  t.method("PrivacyPolicy", &M::PrivacyPolicy);
  t.method("ShowAd", &M::ShowAd);
  t.method("QuitGame", &M::QuitGame);
  t.method("OnRewardedAd", &M::OnRewardedAd);
  t.method("OnFreeCoins", &M::OnFreeCoins);
}

void MainMenuCntrollor::Awake() {
  // The first controller to awake holds the slot; a later one doesn't replace it.
  if (!*instance) instance = engine::Ref<MainMenuCntrollor>(this);
  Constants::SetIsSinglePlayer(false);
}

void MainMenuCntrollor::Start() {
  // The two lists may differ in length, so the loop runs to the longer one and checks each list
  // separately. With 4 images and 3 animators, the pass for index 3 touches only the image.
  const std::size_t themes = std::max(lockImages.size(), myAnimators.size());
  for (std::size_t i = 0; i < themes; ++i) {
    if (i < lockImages.size()) SetShown(lockImages[i], true);
    if (i < myAnimators.size() && myAnimators[i]) myAnimators[i]->setEnabled(false);
  }
  const int theme = engine::PlayerPrefs::GetInt(kThemeKey, 1);
  // The stored number can lie outside either list. Theme 5 with 4 images hides none of them, so
  // all the lock images stay shown.
  if (theme >= 0 && theme < static_cast<int>(lockImages.size()))
    SetShown(lockImages[static_cast<std::size_t>(theme)], false);
  if (theme >= 0 && theme < static_cast<int>(myAnimators.size()) && myAnimators[static_cast<std::size_t>(theme)])
    myAnimators[static_cast<std::size_t>(theme)]->setEnabled(true);
  // Also writes the number back, so the default 1 becomes a stored value the first time the menu
  // opens.
  SelectEnviornmentTheme(theme);
  isPLayingSinglePlayer = false;
  Constants::SetPlayTutorialHuntOnline(false);
  SetShown(envObject, true);
}

void MainMenuCntrollor::SelectEnviornmentTheme(int id) {
  // Must come before the applier is called, since the id passed to ChangeEnviornment below is read
  // back from this preference.
  engine::PlayerPrefs::SetInt(kThemeKey, id);
  LobbyGuard::Call("CustomSelectionManager", "RefreshEnvironmentSelectImages", {engine::Variant(id)});
  if (engine::Component* applier = LobbyGuard::Find("SelectEnviornment")) {
    // The lights are put in their normal state before the theme is applied, because
    // ChangeEnviornment switches the main and second lights only for theme 3. For id 3 the main
    // light is shown here and hidden again by that call; doing this afterwards would undo the
    // horror lighting.
    ShowLightOf(*applier, "pointlightCharacter", id == 3);
    ShowLightOf(*applier, "enviornmentLight", true);
    ShowLightOf(*applier, "enviornmentLight2", false);
    LobbyGuard::CallOn(*applier, "ChangeEnviornment", {engine::Variant(engine::PlayerPrefs::GetInt(kThemeKey, 1))});
  }
}

void MainMenuCntrollor::SelectGameMode(int mode) {
  // Stored before the checks, so a mode above 6 is remembered too; StartMatch then falls to its
  // default case and does nothing.
  modeSelected = mode;
  if (mode > 6) return;
  // Until both tutorials are complete, mode 1 goes straight to matchmaking and the selection panel
  // never opens.
  if (mode == 1 && (!Constants::IsGameplayTutorialComplete() || !Constants::IsTutorialTwoComplete())) {
    if (NetworkConnectionManager* lobby = Lobby()) lobby->AutoMatch(0);
    return;
  }
  SetShown(SelectionPanel, true);
  SetShown(mainmenuPanel, false);
}

void MainMenuCntrollor::StartMatch() {
  NetworkConnectionManager* lobby = Lobby();
  // Modes 0 to 5 need the connection controller and do nothing without it; mode 6 only switches
  // panels.
  switch (*modeSelected) {
    case 0:
      if (lobby) lobby->PlaySinglePlayerModeDisconnected();
      break;
    case 1:
      if (lobby) lobby->AutoMatch(0);
      break;
    case 2:
      if (lobby) lobby->AutoMatch(1);
      break;
    case 3:
      if (lobby) lobby->CreateRoomPlayWithFriend();
      break;
    case 4:
      if (lobby) lobby->JoinFriendRoom();
      break;
    case 5:
      if (lobby) lobby->CreateRoomCUstom();
      break;
    case 6:
      // Takes back the panel swap made by SelectGameMode, so the room list opens with the main
      // menu showing.
      SetShown(SelectionPanel, false);
      SetShown(mainmenuPanel, true);
      SetShown(roomListPanel, true);
      break;
    default: break;
  }
}

void MainMenuCntrollor::OnCustomPlay() { SetShown(CustomOptionsPanel, true); }
void MainMenuCntrollor::OnPlayWithFriend() { SetShown(PlayWithFriendPanel, true); }
void MainMenuCntrollor::OnIAmRuzezuv() { SetShown(QuickPlayPanel, true); }

void MainMenuCntrollor::RateUs() { world().system<services::RateUs>().Open(); }

void MainMenuCntrollor::MoreGames() {
  const std::string link = AdsLink("moreGamesLink");
  if (!link.empty()) engine::Application::OpenURL(link);
}

void MainMenuCntrollor::PrivacyPolicy() {
  const std::string link = AdsLink("PrivacyPolicyLink");
  if (!link.empty()) engine::Application::OpenURL(link);
}

void MainMenuCntrollor::ShowAd() { LobbyGuard::ShowInterstitial(); }

void MainMenuCntrollor::QuitGame() {
  engine::Application::Quit();
  Debug::Log("Game Exit, this only work in standalone version");
}

void MainMenuCntrollor::OnRewardedAd(std::string rewardType) {
  // Without an ads manager the request is dropped.
  if (engine::Component* ads = LobbyGuard::AdsManager())
    LobbyGuard::CallOn(*ads, "ShowRewardedAd", {engine::Variant(std::move(rewardType)), engine::Variant(0)});
}

void MainMenuCntrollor::OnFreeCoins() {
  // The new total is set before the display is told to update: 500 coins become 2500, then
  // UpdateCoins runs.
  Constants::SetCoins(Constants::Coins() + 2000);
  LobbyGuard::Call("CoinsHandler", "UpdateCoins");
  LobbyGuard::Call("GenericPopup", "ShowPopup",
                   {engine::Variant("popup"), engine::Variant("succesful"),
                    engine::Variant("2000 free coins have been rewarded!"), engine::Variant(false)});
}

void MenuSoundController::Reflect(engine::TypeBuilder<MenuSoundController>& t) {
  t.field("clickSound", &MenuSoundController::clickSound);
  t.field("gunSounds", &MenuSoundController::gunSounds);
  t.method("PlayClickSound", &MenuSoundController::PlayClickSound);
  t.method("PlayGunSound", &MenuSoundController::PlayGunSound);
}

void MenuSoundController::Awake() {
  if (!*instance) instance = engine::Ref<MenuSoundController>(this);
}

void MenuSoundController::PlayClickSound() {
  if (clickSound) clickSound->Play();
}

void MenuSoundController::PlayGunSound(int index) {
  // Everything is stopped first so that two previews don't overlap. An index outside the list,
  // such as -1, therefore just silences them.
  for (const auto& s : gunSounds)
    if (s) s->Stop();
  if (index >= 0 && index < static_cast<int>(gunSounds.size()) && gunSounds[static_cast<std::size_t>(index)])
    gunSounds[static_cast<std::size_t>(index)]->Play();
}
