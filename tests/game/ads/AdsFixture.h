#pragma once
// A small splash scene built in code, like the shipped one: the ads manager with its consent
// panel (age slider and label, the agree and decline controls), the game-wide popup set with its
// "popup", and the scenes the splash moves on to ("LoadNextScene", then "Menu", both empty
// here). The fixture boots it with or without a stored consent answer.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/core/PlayerPrefs.h"
#include "engine/core/World.h"
#include "engine/ui/Graphics.h"
#include "engine/ui/Widgets.h"
#include "game/ads/AdsManager.h"
#include "game/ads/MainThreadHandleWork.h"
#include "game/hud/GenericPopup.h"
#include "services/ads/AdNetwork.h"
#include "services/analytics/Analytics.h"
#include "tests/support/WorldFixture.h"

namespace hunt::test {

inline void BuildTestSplash(engine::World&) {
  using engine::GameObject;
  GameObject* panel = GameObject::Create("adsConsentPopup");
  panel->SetActive(false);
  GameObject* age = GameObject::Create("AgeConsent", panel);
  auto* slider = GameObject::Create("AgeSlider", age)->AddComponent<engine::Slider>();
  slider->setMinValue(1);
  slider->setMaxValue(99);
  slider->setWholeNumbers(true);
  slider->setValue(18);
  auto* label = GameObject::Create("AgeValue", age)->AddComponent<engine::Text>();
  GameObject* agree = GameObject::Create("Agree", panel);
  GameObject* decline = GameObject::Create("Decline", panel);
  agree->SetActive(false);
  decline->SetActive(false);

  GameObject* root = GameObject::Create("AdsManager");
  auto* m = root->AddComponent<AdsManager>();
  root->AddComponent<MainThreadHandleWork>();
  m->PrivacyPolicyLink = "https://privacy.example/hunt";
  m->AgeSlider = slider;
  m->AgeValue = label;
  m->adsConsentPopup = panel;
  m->AgeConsent = age;
  m->consentQuestion = {agree, decline};
  m->AppOpenAdUnitId = "app-open";
  m->bannerAdUnitId = "banner";
  m->interstitialAdUnitId = "interstitial";
  m->rewardedAdUnitId = "rewarded";
  m->appOpenExcludedScenes = {"Splash", "LoadNextScene"};
  slider->onValueChanged.AddListener([m = engine::Ref<AdsManager>(m)](float) {
    if (m) m->OnAgeChange();
  });

  GameObject* popups = GameObject::Create("GenericPopup");
  auto* set = popups->AddComponent<GenericPopup>();
  GameObject* panelObject = GameObject::Create("popup", popups);
  auto* p = panelObject->AddComponent<GenericPopup::Popup>();
  p->popupName = "popup";
  p->panel = panelObject;
  p->heading = GameObject::Create("heading", panelObject)->AddComponent<engine::Text>();
  p->description = GameObject::Create("description", panelObject)->AddComponent<engine::Text>();
  p->btn_ok = GameObject::Create("btn_ok", panelObject)->AddComponent<engine::Button>();
  set->popups = {p};
}

/// The scenes of the start (with the splash above) and every ad load taking 0.5 s.
inline void PrepareTestDevice(engine::World& w) {
  w.scenes().Register("Splash", 0, BuildTestSplash);
  w.scenes().Register("LoadNextScene", 1, [](engine::World&) { engine::GameObject::Create("Loading"); });
  w.scenes().Register("Menu", 2, [](engine::World&) { engine::GameObject::Create("MenuRoot"); });
  w.scenes().Register("GamePlay", 3, [](engine::World&) { engine::GameObject::Create("Map"); });
  auto& ads = w.system<services::AdNetwork>();
  services::AdNetworkSettings s = ads.Settings();
  s.minLoadLatency = s.maxLoadLatency = 0.5;
  ads.SetSettings(s);
}

/// Another device, current while it lives (for tables of fresh starts).
struct TestDevice {
  explicit TestDevice(engine::WorldOptions o = {}) : world(std::move(o)), scope(world) { PrepareTestDevice(world); }
  ~TestDevice() { world.Shutdown(); }
  void Boot() {
    world.scenes().LoadScene(0);
    world.scenes().ProcessPending();
  }
  std::string scene() { return world.scenes().activeScene().name; }
  engine::World world;
  engine::WorldScope scope;
};

class AdsTest : public WorldTest {
 protected:
  AdsTest() { PrepareTestDevice(world()); }

  /// Loads the splash scene, as the game's start does.
  void Boot(std::optional<int> storedAnswer) {
    if (storedAnswer) engine::PlayerPrefs::SetInt(AdsManager::kConsentKey, *storedAnswer);
    LoadNow(0);
  }
  void LoadNow(int buildIndex) {
    world().scenes().LoadScene(buildIndex);
    world().scenes().ProcessPending();
  }
  /// Boots a returning player and waits until the SDK's first loads (10 s after it started) are in.
  void BootAndLoadAds() {
    Boot(1);
    advance(12);
  }

  AdsManager& manager() { return *AdsManager::Instance(); }
  services::AdNetwork& ads() { return world().system<services::AdNetwork>(); }
  services::Analytics& analytics() { return world().system<services::Analytics>(); }
  std::string scene() { return world().scenes().activeScene().name; }
  const GenericPopup::Popup& popup() { return *GenericPopup::instance->get()->Find("popup"); }
  bool PopupShows(const std::string& heading, const std::string& text) {
    const GenericPopup::Popup& p = popup();
    return p.panel->activeInHierarchy() && p.heading->text == heading && p.description->text == text;
  }
  bool PopupShown() { return popup().panel->activeInHierarchy(); }
  /// Shows a rewarded ad for the pair (an ad must be ready) and finishes it as asked.
  void WatchRewarded(const std::string& type, int amount, bool toTheEnd = true) {
    ASSERT_TRUE(manager().ShowRewardedAd(type, amount)) << "no rewarded ad was ready";
    ASSERT_TRUE(toTheEnd ? ads().Watch() : ads().CloseEarly());
    advance(1.5);  // the reward, and the next ad loaded
  }
};

}  // namespace hunt::test
