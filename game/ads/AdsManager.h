#pragma once
// The ads manager: everything the game does with the ad SDK, and the game's door to analytics.
// It lives in the splash scene and survives every later scene load; other parts reach it through
// `AdsManager::Instance()` and skip their call when there is none.
//
// Start of a run (in the splash scene):
// - the debug log is switched on or off (`enableLog`), the screen kept awake;
// - first start (no stored answer under "isConsentYes"): the consent panel asks for the age
//   (slider) and then, at 16 or more, for consent; nothing else happens until it is answered.
//   Below 16 the question is skipped and 0 is stored. Later starts skip the panel;
// - the SDK starts (`InitAdSdk`) and, after `timeToLoadNextScene` seconds (4 after an answer),
//   `nextSceneName` (the loading scene, whose `changescene` loads "Menu") is loaded.
//
// The SDK's flags follow the stored answer: consent only when the player agreed, age-restricted
// when the age given was under 16, "do not sell" unless the player agreed.
//
// Formats: interstitial (`ShowAds`), rewarded (`ShowRewardedAd`, with the reward type and amount
// the reward dispatch grants once the ad was watched to the end), banner (created 10 s after the
// SDK started, black background), app-open (every second return to the foreground that the
// game's own ads did not cause). A failed interstitial or rewarded load is retried after 2, 4, 8,
// 16, 32, then 64 seconds; a success starts that over; at most one retry per format is pending.
//
// Threads: the SDK calls back on its worker thread. Each callback is handed to the main thread
// through the world's dispatcher and handled there, in arrival order, at the start of the next
// frame; an earned reward goes through the reward hand-off (MainThreadHandleWork).
//
// The SDK key is configuration: `sdkKey` when a scene sets it, else the environment variable
// HUNT_ADS_SDK_KEY. It is never logged.

#include <memory>
#include <string>
#include <vector>

#include "engine/core/TypeInfo.h"
#include "engine/core/World.h"
#include "engine/ui/Graphics.h"
#include "engine/ui/Widgets.h"
#include "services/ads/AdNetwork.h"

template <>
struct engine::EnumNames<services::BannerPosition> {
  static const EnumType& type();
};

class AdsManager : public engine::Component {
  HUNT_COMPONENT(AdsManager)

 public:
  static constexpr const char* kConsentKey = "isConsentYes";
  static constexpr const char* kAgeKey = "PlayerAge";
  static constexpr const char* kSdkKeyVariable = "HUNT_ADS_SDK_KEY";
  /// The youngest age asked for consent.
  static constexpr int kConsentAge = 16;

  // ---- scene settings
  bool enableLog = true;
  bool debugableBuild = false;
  std::string moreGamesLink;
  std::string PrivacyPolicyLink;
  engine::Ref<engine::Text> AgeValue;
  engine::Ref<engine::Slider> AgeSlider;
  /// The consent panel.
  engine::Ref<engine::GameObject> adsConsentPopup;
  /// The age part of the panel; scene bindings hide it once the age is confirmed.
  engine::Ref<engine::GameObject> AgeConsent;
  /// The consent question's controls (agree, decline), shown once the age is 16 or more.
  std::vector<engine::Ref<engine::GameObject>> consentQuestion;
  std::string nextSceneName = "LoadNextScene";
  float timeToLoadNextScene = 3;
  services::BannerPosition bannerposition = services::BannerPosition::BottomCenter;
  std::string AppOpenAdUnitId;
  std::string bannerAdUnitId;
  std::string interstitialAdUnitId;
  std::string rewardedAdUnitId;
  /// 86 letters, digits or "_"; empty: taken from HUNT_ADS_SDK_KEY.
  std::string sdkKey;
  /// Scenes over which a freshly loaded app-open ad is not shown at once.
  std::vector<std::string> appOpenExcludedScenes{"Splash", "LoadNextScene", "GamePlay"};

  // ---- the last rewarded-ad request, kept until the next one
  static inline engine::WorldLocal<std::string> rewardType;
  static inline engine::WorldLocal<int> reward;
  static inline engine::WorldLocal<engine::Ref<AdsManager>> instance;

  // ---- state
  int retryAttemptInterstitial = 0;
  int retryAttemptRewarded = 0;
  bool isBannerLoaded = false;
  int adcounter = 0;
  bool showingAd = false;

  /// -1 not asked yet, 1 agreed, 0 declined or under 16 ("isConsentYes").
  static int PlayerAcceptConcent();
  static void SetPlayerAcceptConcent(int value);
  /// The age chosen on the slider ("PlayerAge", default 18).
  static int PlayerAge();
  static void SetPlayerAge(int value);

  /// The manager of the current world, or null; searched among the loaded objects when not
  /// known yet.
  static AdsManager* Instance();

  AdsManager();
  ~AdsManager() override;

  // ---- for other parts
  void ShowAds();
  /// True when an ad was ready (and is now shown).
  bool ShowRewardedAd(std::string rewardType, int reward);
  bool IsRewardedAd();
  /// An analytics event with no parameters, and the debug line "----------------------------Log:NAME".
  void LogEvent(std::string Information);
  void RequestBannerAd();
  void HideBanner();
  void LoadInterstitial();
  void LoadRewardedAd();
  void ShowAdIfReady();
  void OnPrivacyPolicy();

  // ---- the consent panel's controls
  void OnAgeChange();
  void CheckAge();
  void SetConsent(int Value);

  // ---- start-up
  void InitAdsManager();
  void InitAdSdk();
  void LoadNextScene(float delay);
  void DeleyedForNextScane();

  void Awake() override;
  void OnDestroy() override;
  void OnApplicationPause(bool paused) override;

  static void Reflect(engine::TypeBuilder<AdsManager>& t);

 private:
  class SdkCallbacks;
  friend class SdkCallbacks;

  services::AdNetwork& ads() const;
  void ShowNetworkError();
  void ScheduleRetry(int& counter, const char* load);
  std::string ConfiguredSdkKey() const;
  void OnActiveSceneChanged(const engine::Scene& left, const engine::Scene& now);

  // Callback handlers, on the main thread.
  void HandleSdkInitialized();
  void HandleLoaded(const services::AdInfo& ad);
  void HandleLoadFailed(services::AdFormat format, const services::AdError& error);
  void HandleDisplayed(const services::AdInfo& ad);
  void HandleDisplayFailed(const services::AdInfo& ad, const services::AdError& error);
  void HandleHidden(const services::AdInfo& ad);
  void HandleClicked(const services::AdInfo& ad);
  void HandleRevenuePaid(const services::AdInfo& ad);

  std::unique_ptr<SdkCallbacks> callbacks_;
  bool duplicate_ = false;
  bool sdkStarted_ = false;
  std::uint64_t sceneListener_ = 0;
};
