/*
 * Decides when the game asks for, shows and reloads its banner, interstitial, rewarded and
 * app-open ads, and puts the consent question before the ad SDK's start. Awake either opens the
 * consent panel or goes on with the stored answer; both ways lead to InitAdSdk and to a delayed
 * change to the next scene. After that the SDK drives the work: its callbacks are queued to the
 * main thread, where the Handle methods reset or schedule retries and ask for the next ad. The
 * showingAd flag links the show methods to OnApplicationPause, which uses it to tell a return from
 * an ad from a return to the app by the player.
 */
#include "game/ads/AdsManager.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "engine/core/Application.h"
#include "engine/core/Log.h"
#include "engine/core/PlayerPrefs.h"
#include "game/ads/MainThreadHandleWork.h"
#include "game/hud/GenericPopup.h"
#include "services/analytics/Analytics.h"

using engine::Debug;
using services::AdFormat;

const engine::EnumType& engine::EnumNames<services::BannerPosition>::type() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. The numbers have to agree with the values of services::BannerPosition.
  static const EnumType t{"BannerPosition",
                          {{"TopLeft", 0},
                           {"TopCenter", 1},
                           {"TopRight", 2},
                           {"Centered", 3},
                           {"CenterLeft", 4},
                           {"CenterRight", 5},
                           {"BottomLeft", 6},
                           {"BottomCenter", 7},
                           {"BottomRight", 8}}};
  return t;
}

namespace {

// Used while no age has been stored, that is until the slider on the consent panel has been moved
// or CheckAge has found the player too young.
constexpr int kDefaultAge = 18;
// Seconds from the answer on the consent panel to the scene change; a run that finds a stored
// answer waits timeToLoadNextScene instead.
constexpr float kAnswerToSceneChange = 4;
constexpr float kFirstLoadsAfterStart = 10;
constexpr int kLongestBackOffExponent = 6;  // 2^6 = 64 s
constexpr std::size_t kSdkKeyLength = 86;

bool IsSdkKey(const std::string& key) {
  // Tests only the shape of the key, not whether the SDK accepts it. The lambda takes an unsigned
  // char because std::isalnum is undefined for negative values, which a plain char outside ASCII
  // may have.
  return key.size() == kSdkKeyLength &&
         std::all_of(key.begin(), key.end(), [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

}  // namespace

// The SDK's callbacks arrive here on its worker thread. Nothing here touches game state: each
// callback is queued on the world's dispatcher and handled by the manager on the main thread (if
// it still exists then). The earned reward goes to the reward hand-off with the pair remembered
// by the last ShowRewardedAd, which this object keeps under a lock for the worker to read.
class AdsManager::SdkCallbacks : public services::AdListener {
 public:
  // The dispatcher and the hand-off are looked up once, while the manager is being set up, so the
  // callbacks on the worker thread need not go through the world to find them.
  SdkCallbacks(AdsManager& owner, MainThreadHandleWork::HandOff& handOff)
      : dispatcher_(owner.world().dispatcher()), owner_(&owner), handOff_(handOff) {}

  // Called on the game's side before a rewarded ad is shown. Both values change under one lock, so
  // the worker cannot read a new type together with an old amount.
  void Remember(const std::string& rewardType, int reward) {
    std::lock_guard lock(mutex_);
    rewardType_ = rewardType;
    reward_ = reward;
  }

  void OnSdkInitialized() override {
    Post([](AdsManager& m) { m.HandleSdkInitialized(); });
  }
  void OnAdLoaded(const services::AdInfo& ad) override {
    // The ad info is captured by value, here and in the callbacks below: the closure runs later,
    // when the object the SDK passed by reference may be gone.
    Post([ad](AdsManager& m) { m.HandleLoaded(ad); });
  }
  void OnAdLoadFailed(AdFormat format, const std::string& /*adUnitId*/, const services::AdError& error) override {
    Post([format, error](AdsManager& m) { m.HandleLoadFailed(format, error); });
  }
  void OnAdDisplayed(const services::AdInfo& ad) override {
    Post([ad](AdsManager& m) { m.HandleDisplayed(ad); });
  }
  void OnAdDisplayFailed(const services::AdInfo& ad, const services::AdError& error) override {
    Post([ad, error](AdsManager& m) { m.HandleDisplayFailed(ad, error); });
  }
  void OnAdClicked(const services::AdInfo& ad) override {
    Post([ad](AdsManager& m) { m.HandleClicked(ad); });
  }
  void OnAdHidden(const services::AdInfo& ad) override {
    Post([ad](AdsManager& m) { m.HandleHidden(ad); });
  }
  void OnAdRevenuePaid(const services::AdInfo& ad) override {
    Post([ad](AdsManager& m) { m.HandleRevenuePaid(ad); });
  }
  // The SDK's own reward label and amount are not used: the game grants what it asked for.
  void OnAdReceivedReward(const services::AdInfo& /*ad*/, const services::AdReward& /*reward*/) override {
    std::string rewardType;
    int reward = 0;
    {
      // Holds the lock just long enough to copy the pair, so nothing else is called while the
      // mutex is held.
      std::lock_guard lock(mutex_);
      rewardType = rewardType_;
      reward = reward_;
    }
    dispatcher_.Enqueue([] { Debug::Log("OnRewardedAdReceivedRewardEvent"); });
    // The reward goes straight to the hand-off from this thread and not through Post, so it does
    // not depend on the manager still being there when the queue is run.
    handOff_.GiveReward(std::move(rewardType), reward);
  }

 private:
  template <class F>
  void Post(F handle) {
    // The closure carries its own copy of the owner reference instead of `this`, so it can still
    // run after this listener has been destroyed. The owner is looked up only when the closure
    // runs, and the callback is dropped if it is gone.
    dispatcher_.Enqueue([owner = owner_, handle = std::move(handle)] {
      if (AdsManager* m = owner.get()) handle(*m);
    });
  }

  engine::Dispatcher& dispatcher_;
  const engine::Ref<AdsManager> owner_;
  MainThreadHandleWork::HandOff& handOff_;
  std::mutex mutex_;
  std::string rewardType_;
  int reward_ = 0;
};

AdsManager::AdsManager() = default;
AdsManager::~AdsManager() = default;

void AdsManager::Reflect(engine::TypeBuilder<AdsManager>& t) {
  t.field("enableLog", &AdsManager::enableLog);
  t.field("debugableBuild", &AdsManager::debugableBuild);
  t.field("moreGamesLink", &AdsManager::moreGamesLink);
  t.field("PrivacyPolicyLink", &AdsManager::PrivacyPolicyLink);
  t.field("AgeValue", &AdsManager::AgeValue);
  t.field("AgeSlider", &AdsManager::AgeSlider);
  t.field("adsConsentPopup", &AdsManager::adsConsentPopup);
  t.field("AgeConsent", &AdsManager::AgeConsent);
  t.field("consentQuestion", &AdsManager::consentQuestion);
  t.field("nextSceneName", &AdsManager::nextSceneName);
  t.field("timeToLoadNextScene", &AdsManager::timeToLoadNextScene);
  // Given a getter only, so the pair can be read by name but is set through ShowRewardedAd.
  t.property("rewardType", [](const AdsManager&) { return rewardType.get(); });
  t.property("reward", [](const AdsManager&) { return reward.get(); });
  t.field("bannerposition", &AdsManager::bannerposition);
  t.field("AppOpenAdUnitId", &AdsManager::AppOpenAdUnitId);
  t.field("bannerAdUnitId", &AdsManager::bannerAdUnitId);
  t.field("interstitialAdUnitId", &AdsManager::interstitialAdUnitId);
  t.field("rewardedAdUnitId", &AdsManager::rewardedAdUnitId);
  // Write only from scene data: the key is not shown to anything that reads fields.
  t.property(
      "sdkKey", [](const AdsManager& m) { return std::string(m.sdkKey.empty() ? "" : "(set)"); },
      [](AdsManager& m, std::string key) { m.sdkKey = std::move(key); });
  t.field("appOpenExcludedScenes", &AdsManager::appOpenExcludedScenes);
  t.property("instance", [](const AdsManager&) { return instance->get(); });
  t.property("Instance", [](const AdsManager&) { return Instance(); });
  t.field("retryAttemptInterstitial", &AdsManager::retryAttemptInterstitial);
  t.field("retryAttemptRewarded", &AdsManager::retryAttemptRewarded);
  t.field("isBannerLoaded", &AdsManager::isBannerLoaded);
  t.field("adcounter", &AdsManager::adcounter);
  t.field("showingAd", &AdsManager::showingAd);
  t.property("PlayerAcceptConcent", [](const AdsManager&) { return PlayerAcceptConcent(); });
  t.property("PlayerAge", [](const AdsManager&) { return PlayerAge(); });

  // Invoke and CancelInvoke get some of these names as strings, for example "LoadRewardedAd" and
  // "DeleyedForNextScane". The compiler does not notice a rename that misses one of them.
  t.method("ShowAds", &AdsManager::ShowAds);
  t.method("ShowRewardedAd", &AdsManager::ShowRewardedAd);
  t.method("IsRewardedAd", &AdsManager::IsRewardedAd);
  t.method("LogEvent", &AdsManager::LogEvent);
  t.method("RequestBannerAd", &AdsManager::RequestBannerAd);
  t.method("HideBanner", &AdsManager::HideBanner);
  t.method("LoadInterstitial", &AdsManager::LoadInterstitial);
  t.method("LoadRewardedAd", &AdsManager::LoadRewardedAd);
  t.method("ShowAdIfReady", &AdsManager::ShowAdIfReady);
  t.method("OnPrivacyPolicy", &AdsManager::OnPrivacyPolicy);
  t.method("OnAgeChange", &AdsManager::OnAgeChange);
  t.method("CheckAge", &AdsManager::CheckAge);
  t.method("SetConsent", &AdsManager::SetConsent);
  t.method("InitAdsManager", &AdsManager::InitAdsManager);
  t.method("InitAdSdk", &AdsManager::InitAdSdk);
  t.method("LoadNextScene", &AdsManager::LoadNextScene);
  t.method("DeleyedForNextScane", &AdsManager::DeleyedForNextScane);
}

// ---- stored answers

int AdsManager::PlayerAcceptConcent() { return engine::PlayerPrefs::GetInt(kConsentKey, -1); }
// The stored answer is -1 while the question is open (the fallback when nothing is stored), 0 for
// no consent and 1 for consent.
void AdsManager::SetPlayerAcceptConcent(int value) { engine::PlayerPrefs::SetInt(kConsentKey, value); }
int AdsManager::PlayerAge() { return engine::PlayerPrefs::GetInt(kAgeKey, kDefaultAge); }
void AdsManager::SetPlayerAge(int value) { engine::PlayerPrefs::SetInt(kAgeKey, value); }

AdsManager* AdsManager::Instance() {
  // The remembered manager is returned if it still exists; otherwise the current world is searched
  // and a find is remembered. This can happen before the manager's own Awake, which is why Awake
  // also accepts an instance that is already itself. Callers must expect null when there is no
  // manager.
  if (AdsManager* m = instance->get()) return m;
  AdsManager* found = engine::World::Current().FindObjectOfType<AdsManager>();
  if (found) instance = engine::Ref<AdsManager>(found);
  return found;
}

services::AdNetwork& AdsManager::ads() const { return world().system<services::AdNetwork>(); }

// ---- creation

void AdsManager::Awake() {
  // One manager for the whole run: a splash scene loaded again must not start a second one
  // (its callbacks would grant every reward twice).
  if (AdsManager* first = instance->get(); first && first != this) {
    // Tells OnDestroy to leave the shared instance alone. Returning here also means that no
    // callbacks are registered and no SDK start is tried for this object.
    duplicate_ = true;
    Debug::LogWarning("AdsManager: a manager runs already; the new one is removed");
    Destroy(&gameObject());
    return;
  }
  instance = engine::Ref<AdsManager>(this);

  world().log().logEnabled = enableLog;
  engine::Screen::setSleepTimeout(engine::Screen::NeverSleep);
  if (PrivacyPolicyLink.empty()) Debug::LogError("-------------------------Ad Privacy policy from sheet");

  callbacks_ = std::make_unique<SdkCallbacks>(*this, MainThreadHandleWork::HandOffOf(world()));
  // Must come before InitAdsManager, which may start the SDK at once; the listener is then in
  // place for the initialized callback that begins the loading.
  ads().AddListener(callbacks_.get());

  InitAdsManager();

  // The scene change scheduled by InitAdsManager would otherwise remove the manager along with the
  // splash scene, and its timers and ad state with it.
  DontDestroyOnLoad(&gameObject());
  world().time().timeScale = 1;
}

void AdsManager::OnDestroy() {
  if (callbacks_) {
    // The network was given a plain pointer to callbacks_, so it has to be taken back before this
    // object frees it. The network is looked up with a null check because it may be gone already
    // when the world shuts down.
    if (auto* network = world().findSystem<services::AdNetwork>()) network->RemoveListener(callbacks_.get());
  }
  // Set only by InitAdSdk, so there is nothing to remove if the consent question was never
  // answered.
  if (sceneListener_) world().scenes().activeSceneChanged.RemoveListener(sceneListener_);
  if (!duplicate_ && instance->get() == this) instance->reset();
}

// With no answer stored, nothing is started: the panel is opened and the flow goes on from
// CheckAge or SetConsent. With either answer stored, the SDK starts at once and the scene change
// is scheduled.
void AdsManager::InitAdsManager() {
  if (PlayerAcceptConcent() == -1) {
    if (adsConsentPopup) adsConsentPopup->SetActive(true);
    return;
  }
  InitAdSdk();
  LoadNextScene(timeToLoadNextScene);
}

// ---- the consent panel

void AdsManager::OnAgeChange() {
  if (!AgeSlider) return;
  // The cast cuts off the fraction, so a slider at 17.9 counts as 17.
  const int age = static_cast<int>(AgeSlider->value());
  SetPlayerAge(age);
  if (AgeValue) AgeValue->text = age >= 19 ? std::string("I am 18+ Years Old") : fmt::format("I am {} Years Old", age);
}

// From kConsentAge on, this only reveals the question, and SetConsent finishes the job. Below it
// the answer is settled here, and age and refusal are stored before InitAdSdk, which reads both.
void AdsManager::CheckAge() {
  if (!AgeSlider) {
    Debug::LogError("AdsManager: no age slider on the consent panel");
    return;
  }
  const int age = static_cast<int>(AgeSlider->value());
  if (age >= kConsentAge) {
    for (const engine::Ref<engine::GameObject>& g : consentQuestion)
      if (g) g->SetActive(true);
    if (adsConsentPopup) adsConsentPopup->SetActive(true);
    return;
  }
  // Too young to be asked: no consent, and the question is never shown.
  SetPlayerAge(age);
  SetPlayerAcceptConcent(0);
  if (adsConsentPopup) adsConsentPopup->SetActive(false);
  InitAdSdk();
  LoadNextScene(kAnswerToSceneChange);
}

void AdsManager::SetConsent(int Value) {
  // Stored first because InitAdSdk reads the answer back from the preferences. Only 1 counts as
  // consent there.
  SetPlayerAcceptConcent(Value);
  gameObject().SetActive(true);
  // Answered once: the panel goes, so a second tap cannot answer again.
  if (adsConsentPopup) adsConsentPopup->SetActive(false);
  LoadNextScene(kAnswerToSceneChange);
  InitAdSdk();
}

// ---- the SDK

std::string AdsManager::ConfiguredSdkKey() const {
  // The scene setting wins and the environment variable is read only when that is empty. A missing
  // or malformed key gives an empty string, with a log message that does not print the key.
  std::string key = sdkKey;
  if (key.empty()) {
    if (const char* fromEnvironment = std::getenv(kSdkKeyVariable)) key = fromEnvironment;
  }
  if (key.empty()) {
    Debug::LogWarning(
        fmt::format("AdsManager: no ad SDK key configured (scene setting sdkKey or {})", kSdkKeyVariable));
    return {};
  }
  if (!IsSdkKey(key)) {
    Debug::LogError(
        "AdsManager: the ad SDK key is malformed (86 letters, digits or _ expected); the SDK starts without it");
    return {};
  }
  return key;
}

void AdsManager::InitAdSdk() {
  // Several paths lead here, but the SDK is started and the scene listener added only once for
  // each manager.
  if (sdkStarted_) return;
  sdkStarted_ = true;
  services::AdNetwork& a = ads();
  // Anything but 1 is treated as a refusal: a stored 0 gives consent false and do-not-sell true.
  // These flags and the key are set before InitializeSdk, so the SDK starts with them.
  const bool consent = PlayerAcceptConcent() == 1;
  a.SetHasUserConsent(consent);
  a.SetIsAgeRestrictedUser(PlayerAge() < kConsentAge);
  a.SetDoNotSell(!consent);
  sceneListener_ = world().scenes().activeSceneChanged.AddListener(
      [self = engine::Ref<AdsManager>(this)](engine::Scene left, engine::Scene now) {
        // The listener holds a reference that is checked on each call, so a scene change after the
        // manager is gone does nothing.
        if (self) self->OnActiveSceneChanged(left, now);
      });
  a.SetSdkKey(ConfiguredSdkKey());
  a.InitializeSdk();
}

void AdsManager::HandleSdkInitialized() {
  if (debugableBuild) ads().ShowMediationDebugger();
  Debug::Log("Vantorg sdk initilized succefully");
  // Only the app-open ad is asked for right away; the other three formats wait
  // kFirstLoadsAfterStart seconds.
  Invoke("LoadRewardedAd", kFirstLoadsAfterStart);
  ShowAdIfReady();
  Invoke("RequestBannerAd", kFirstLoadsAfterStart);
  Invoke("LoadInterstitial", kFirstLoadsAfterStart);
}

void AdsManager::LoadNextScene(float delay) {
  // Drops a change that is still waiting, so repeated calls leave one scene load pending, with the
  // latest delay.
  CancelInvoke("DeleyedForNextScane");
  Invoke("DeleyedForNextScane", delay);
}

void AdsManager::DeleyedForNextScane() { world().scenes().LoadScene(nextSceneName); }

// ---- showing

void AdsManager::ShowAds() {
  if (ads().IsInterstitialReady(interstitialAdUnitId)) {
    // Set before the ad is shown, so that the app's return from it is not counted as a return by
    // the player in OnApplicationPause.
    showingAd = true;
    ads().ShowInterstitial(interstitialAdUnitId);
    return;
  }
  LoadInterstitial();
  LogEvent("Add_Miss_Interstitial");
}

// True means that an ad was asked to show, not that the reward was earned; that arrives later
// through OnAdReceivedReward. False means no ad was ready: a new load is started, the player sees
// the popup and the miss is logged.
bool AdsManager::ShowRewardedAd(std::string type, int amount) {
  rewardType = type;
  reward = amount;
  // Must come before the ad is shown, because the reward callback on the worker thread reads this
  // pair.
  if (callbacks_) callbacks_->Remember(type, amount);
  if (ads().IsRewardedAdReady(rewardedAdUnitId)) {
    showingAd = true;
    ads().ShowRewardedAd(rewardedAdUnitId);
    return true;
  }
  LoadRewardedAd();
  ShowNetworkError();
  LogEvent("Add_Miss_Rewarded");
  return false;
}

// More than a query: a negative answer also starts a load and sends an analytics event, so calling
// it every frame would repeat both.
bool AdsManager::IsRewardedAd() {
  if (ads().IsRewardedAdReady(rewardedAdUnitId)) return true;
  Debug::Log("No RewardedVideo Available");
  LoadRewardedAd();
  LogEvent("Add_Miss_IsRewarded_Method");
  return false;
}

void AdsManager::ShowNetworkError() {
  if (GenericPopup* popup = GenericPopup::instance->get())
    popup->ShowPopup("popup", "NETWORK ERROR", "Ad not avaible, try again later.", false);
  else
    Debug::LogWarning("AdsManager: no popup to report the missing ad");
}

// If no ad is ready this only starts a load, and HandleLoaded shows the ad as soon as it arrives.
// One call can therefore lead to an ad some time later.
void AdsManager::ShowAdIfReady() {
  if (ads().IsAppOpenAdReady(AppOpenAdUnitId)) {
    Debug::Log("--------------------App Open Ad Ready and show");
    showingAd = true;
    ads().ShowAppOpenAd(AppOpenAdUnitId);
  } else {
    Debug::Log("-------------App Open Ad Not Ready");
    ads().LoadAppOpenAd(AppOpenAdUnitId);
  }
}

void AdsManager::LogEvent(std::string Information) {
  world().system<services::Analytics>().LogEvent(Information);
  Debug::Log("----------------------------Log:" + Information);
}

void AdsManager::OnPrivacyPolicy() {
  if (PrivacyPolicyLink.empty()) {
    Debug::LogError("AdsManager: no privacy policy address configured");
    return;
  }
  engine::Application::OpenURL(PrivacyPolicyLink);
}

// ---- loading

void AdsManager::LoadInterstitial() {
  // Drops a waiting retry or first load, since this request takes its place. LoadRewardedAd does
  // the same for its own timer.
  CancelInvoke("LoadInterstitial");
  ads().LoadInterstitial(interstitialAdUnitId);
}

void AdsManager::LoadRewardedAd() {
  CancelInvoke("LoadRewardedAd");
  ads().LoadRewardedAd(rewardedAdUnitId);
}

// The counter is raised first, so the waits are 2, 4, 8, 16, 32 and 64 seconds, then stay at 64.
// For example, the third failure in a row gives 1 << 3 = 8. HandleLoaded sets the counter back to
// 0.
void AdsManager::ScheduleRetry(int& counter, const char* load) {
  ++counter;
  const int delay = 1 << std::min(kLongestBackOffExponent, counter);
  Invoke(load, static_cast<float>(delay));
}

// ---- banner

void AdsManager::RequestBannerAd() {
  services::AdNetwork& a = ads();
  a.CreateBanner(bannerAdUnitId, bannerposition);
  a.SetBannerBackgroundColor(bannerAdUnitId, engine::Color(0, 0, 0, 1));
  a.ShowBanner(bannerAdUnitId);
}

void AdsManager::HideBanner() {
  ads().HideBanner(bannerAdUnitId);
  // Lets OnActiveSceneChanged load a banner again; while the flag is set, scene changes leave the
  // banner alone.
  isBannerLoaded = false;
}

void AdsManager::OnActiveSceneChanged(const engine::Scene& left, const engine::Scene& /*now*/) {
  // Leaving the splash (or entering the first scene, when nothing was left) needs no banner yet.
  if (isBannerLoaded || !left.isValid() || left.buildIndex == 0) return;
  Debug::Log("Loading_Banner_On_Scene_Load");
  ads().StopBannerAutoRefresh(bannerAdUnitId);
  ads().LoadBanner(bannerAdUnitId);
}

// ---- app-open ad

void AdsManager::OnApplicationPause(bool paused) {
  if (paused) return;
  bool ask = false;
  // Counts only returns that no ad caused, and asks on every second one: the first makes the
  // counter 1, the second makes it 2, which resets it to 0 and asks. After an ad the counter is
  // not touched.
  if (!showingAd && ++adcounter > 1) {
    adcounter = 0;
    ask = true;
  }
  showingAd = false;
  // Asked after the flag is cleared, so the app-open ad shown now marks its own return as caused
  // by the game, like every other ad the game shows.
  if (ask) ShowAdIfReady();
}

// ---- callbacks, on the main thread

void AdsManager::HandleLoaded(const services::AdInfo& ad) {
  switch (ad.format) {
    case AdFormat::Interstitial:
      // A success ends the run of failures, so the next failure waits 2 seconds again.
      retryAttemptInterstitial = 0;
      Debug::Log("Interstitial ad loaded");
      break;
    case AdFormat::Rewarded:
      retryAttemptRewarded = 0;
      Debug::Log("Rewarded ad loaded");
      break;
    case AdFormat::Banner:
      isBannerLoaded = true;
      Debug::Log("Banner ad loaded");
      break;
    case AdFormat::AppOpen: {
      // The scene is the one active now that the load has finished, which may differ from the one
      // in which the ad was requested.
      const std::string scene = world().scenes().activeScene().name;
      if (std::find(appOpenExcludedScenes.begin(), appOpenExcludedScenes.end(), scene) != appOpenExcludedScenes.end())
        break;
      showingAd = true;
      ads().ShowAppOpenAd(AppOpenAdUnitId);
      break;
    }
  }
}

void AdsManager::HandleLoadFailed(AdFormat format, const services::AdError& error) {
  switch (format) {
    case AdFormat::Interstitial:
      Debug::Logf("Interstitial ad failed to load: {} {}", error.code, error.message);
      ScheduleRetry(retryAttemptInterstitial, "LoadInterstitial");
      break;
    case AdFormat::Rewarded:
      Debug::Logf("Rewarded ad failed to load: {} {}", error.code, error.message);
      ScheduleRetry(retryAttemptRewarded, "LoadRewardedAd");
      break;
    // No timer is set for a banner or an app-open ad. While isBannerLoaded is false, a later scene
    // change can request the banner again, and the next ShowAdIfReady requests the app-open ad.
    case AdFormat::Banner: Debug::Logf("Banner ad failed to load: {} {}", error.code, error.message); break;
    case AdFormat::AppOpen: Debug::Logf("App open ad failed to load: {} {}", error.code, error.message); break;
  }
}

// The next ad is requested while this one is still on screen, to have it ready sooner.
// HandleHidden asks again when the ad closes.
void AdsManager::HandleDisplayed(const services::AdInfo& ad) {
  if (ad.format == AdFormat::Interstitial) LoadInterstitial();
  if (ad.format == AdFormat::Rewarded) LoadRewardedAd();
}

void AdsManager::HandleDisplayFailed(const services::AdInfo& ad, const services::AdError& error) {
  Debug::Logf("{} ad failed to display: {} {}", services::AdFormatName(ad.format), error.code, error.message);
  if (ad.format == AdFormat::Interstitial) LoadInterstitial();
  // The player asked for this ad and expects a reward, so the failure is shown in the popup; a
  // failed interstitial is just replaced.
  if (ad.format == AdFormat::Rewarded) {
    ShowNetworkError();
    LoadRewardedAd();
  }
}

void AdsManager::HandleHidden(const services::AdInfo& ad) {
  if (ad.format == AdFormat::Interstitial) LoadInterstitial();
  if (ad.format == AdFormat::Rewarded) LoadRewardedAd();
}

void AdsManager::HandleClicked(const services::AdInfo& ad) {
  Debug::Logf("{} ad clicked", services::AdFormatName(ad.format));
}

// The revenue is only written to the log here; unlike LogEvent, this sends nothing to analytics.
void AdsManager::HandleRevenuePaid(const services::AdInfo& ad) {
  Debug::Logf("{} ad revenue paid: {} from {}", services::AdFormatName(ad.format), ad.revenue, ad.networkName);
}
