#pragma once
// The ad network of one device: interstitial, rewarded, banner and app-open ads from a
// simulated network (fill rate, load latency, failures; seeded), with the calls and callbacks a
// mobile ad SDK offers.
//
//   auto& ads = world.system<services::AdNetwork>();
//   ads.AddListener(&myListener);          // callbacks arrive on the SDK's worker thread
//   ads.SetHasUserConsent(true);
//   ads.InitializeSdk();                   // OnSdkInitialized follows
//   ads.LoadInterstitial("unit");          // OnAdLoaded or OnAdLoadFailed follows
//   if (ads.IsInterstitialReady("unit")) ads.ShowInterstitial("unit");
//
// Threads and timing. Every callback of AdListener runs on the SDK's own worker thread, never
// on the world's main thread, exactly as a real SDK delivers them: a handler must not touch
// engine objects, stored preferences or game state there, but hand its work to the main thread
// (World::dispatcher(), or MainThreadAdForwarder below). World::Current() is not set on that
// thread. The calls of AdNetwork are safe from any thread (a handler may call back into it).
//
// The network's own clock is the world's unscaled time, so ads keep loading while the game's
// time scale is 0. What happens during a frame (a load that completes, a show, a watched ad) is
// decided on the main thread at the end of that frame (Phase::EndOfFrame); its callbacks then
// go to the worker thread, and the world waits, at that point, until the worker has delivered
// them all. So a callback always reaches the worker during the frame of its cause, and work it
// queues on the dispatcher runs at the start of the next frame: the same frame on every run for
// the same seed, although the callbacks really come from another thread.
//
// Simulated network: each load takes a latency drawn in [minLoadLatency, maxLoadLatency]
// seconds and then fills with probability `fillRate`, else reports no fill; with probability
// `failureRate` it fails with a network error instead. The answer of the next load can be
// forced (NextAnswer, queued in order). Loads before the SDK has initialised fail.
//
// Full-screen ads (interstitial, rewarded, app-open) stay on screen until closed; a countdown
// runs over their length (unscaled time). A rewarded ad earns its reward when the countdown
// reaches 0 (or when Watch() finishes it); closing it earlier earns nothing. The front end
// draws OnScreen(): kind, time left, and whether the close button is offered.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/core/Random.h"
#include "engine/core/World.h"
#include "engine/math/Math.h"

namespace services {

enum class AdFormat { Interstitial, Rewarded, Banner, AppOpen };
/// "interstitial", "rewarded", "banner", "app-open".
const char* AdFormatName(AdFormat format);

/// The simulated network's answer to one load.
enum class LoadAnswer {
  Fill,         ///< the ad loads
  NoFill,       ///< no ad to show (error kNoFill)
  Fail,         ///< the request fails (error kNetworkError)
  FailDisplay,  ///< the ad loads, but showing it fails (error kDisplayFailed)
};
/// "fill", "nofill", "fail", "fail-display" (the scenario language's words).
std::optional<LoadAnswer> ParseLoadAnswer(std::string_view word);
const char* LoadAnswerName(LoadAnswer answer);

/// Error codes of the load-failed and display-failed callbacks.
enum AdErrorCode : int {
  kNoFill = 204,
  kNetworkError = -1009,
  kNotInitialized = -5601,
  kDisplayFailed = -23,
  kNotReady = -24,
  kAlreadyShowing = -25,
};

struct AdError {
  int code = 0;
  std::string message;
};

/// One ad, as the callbacks describe it.
struct AdInfo {
  AdFormat format = AdFormat::Interstitial;
  std::string adUnitId;
  std::string networkName = "Simulated";
  /// Unique per loaded ad on this device ("sim-<format>-<n>").
  std::string creativeId;
  /// Revenue of showing it, in dollars (paid when it is displayed).
  double revenue = 0;
  /// False when consent is missing, or the user is age-restricted or opted out of selling.
  bool personalized = false;
};

struct AdReward {
  std::string label = "coins";
  int amount = 1;
};

enum class BannerPosition {
  TopLeft,
  TopCenter,
  TopRight,
  Centered,
  CenterLeft,
  CenterRight,
  BottomLeft,
  BottomCenter,
  BottomRight
};

/// The SDK's callbacks. Every one runs on the SDK's worker thread (see the top of this file).
class AdListener {
 public:
  virtual ~AdListener() = default;
  virtual void OnSdkInitialized() {}
  virtual void OnAdLoaded(const AdInfo& /*ad*/) {}
  virtual void OnAdLoadFailed(AdFormat /*format*/, const std::string& /*adUnitId*/, const AdError& /*error*/) {}
  virtual void OnAdDisplayed(const AdInfo& /*ad*/) {}
  virtual void OnAdDisplayFailed(const AdInfo& /*ad*/, const AdError& /*error*/) {}
  virtual void OnAdClicked(const AdInfo& /*ad*/) {}
  virtual void OnAdHidden(const AdInfo& /*ad*/) {}
  virtual void OnAdRevenuePaid(const AdInfo& /*ad*/) {}
  /// A rewarded ad was watched to the end (before its OnAdHidden).
  virtual void OnAdReceivedReward(const AdInfo& /*ad*/, const AdReward& /*reward*/) {}
};

/// Forwards every callback to `target` through a world's main-thread dispatcher: `target` then
/// runs on the main thread, at the start of the next frame, in arrival order.
class MainThreadAdForwarder : public AdListener {
 public:
  MainThreadAdForwarder(engine::Dispatcher& dispatcher, AdListener& target)
      : dispatcher_(dispatcher), target_(target) {}
  void OnSdkInitialized() override;
  void OnAdLoaded(const AdInfo& ad) override;
  void OnAdLoadFailed(AdFormat format, const std::string& adUnitId, const AdError& error) override;
  void OnAdDisplayed(const AdInfo& ad) override;
  void OnAdDisplayFailed(const AdInfo& ad, const AdError& error) override;
  void OnAdClicked(const AdInfo& ad) override;
  void OnAdHidden(const AdInfo& ad) override;
  void OnAdRevenuePaid(const AdInfo& ad) override;
  void OnAdReceivedReward(const AdInfo& ad, const AdReward& reward) override;

 private:
  engine::Dispatcher& dispatcher_;
  AdListener& target_;
};

/// How the simulated network behaves. Times are seconds of unscaled world time.
struct AdNetworkSettings {
  double fillRate = 1.0;
  double failureRate = 0.0;
  double minLoadLatency = 0.3;
  double maxLoadLatency = 1.2;
  double initLatency = 0.2;
  /// Length of each full-screen ad, and when its close button appears.
  double interstitialLength = 15, interstitialCloseAfter = 5;
  double rewardedLength = 30, rewardedCloseAfter = 0;
  double appOpenLength = 5, appOpenCloseAfter = 0;
  /// A banner with automatic refresh loads a new ad this often.
  double bannerRefreshInterval = 30;
  double revenuePerImpression = 0.002;
  AdReward reward;
  /// Longest wait at the end of a frame for the worker thread to deliver that frame's
  /// callbacks; a handler that blocks longer is reported and the frame goes on.
  double deliveryTimeout = 5;
};

/// A full-screen ad on screen, as the front end draws it.
struct OnScreenAd {
  AdInfo ad;
  double length = 0;
  double elapsed = 0;
  double closeAfter = 0;
  bool rewardEarned = false;
  /// When it went on screen (unscaled seconds).
  double shownAt = 0;
  double timeLeft() const { return length > elapsed ? length - elapsed : 0; }
  bool closeAllowed() const { return elapsed >= closeAfter || rewardEarned; }
};

/// A banner, as the front end draws it.
struct BannerView {
  std::string adUnitId;
  BannerPosition position = BannerPosition::BottomCenter;
  engine::Color background{0, 0, 0, 0};
  bool visible = false;
  bool loaded = false;  ///< an ad is in it
  bool autoRefresh = true;
  std::string creativeId;
};

class AdNetwork : public engine::WorldSystem {
 public:
  explicit AdNetwork(engine::World& world);
  ~AdNetwork() override;
  AdNetwork(const AdNetwork&) = delete;
  AdNetwork& operator=(const AdNetwork&) = delete;

  // ---- the SDK
  void AddListener(AdListener* listener);
  /// No callback reaches `listener` once this returns (call it on the main thread).
  void RemoveListener(AdListener* listener);
  void SetSdkKey(std::string key);
  bool HasSdkKey() const;
  void SetHasUserConsent(bool consent);
  void SetIsAgeRestrictedUser(bool restricted);
  void SetDoNotSell(bool doNotSell);
  bool HasUserConsent() const;
  bool IsAgeRestrictedUser() const;
  bool IsDoNotSell() const;
  /// Starts the SDK; OnSdkInitialized follows after `initLatency`. Again once started: nothing.
  void InitializeSdk();
  bool IsInitialized() const;
  void ShowMediationDebugger();
  bool MediationDebuggerShown() const;

  // ---- full-screen formats (interstitial, rewarded, app-open)
  /// Asks for an ad of the unit; OnAdLoaded or OnAdLoadFailed follows. Ignored while the unit
  /// is loading or holds a ready ad.
  void Load(AdFormat format, const std::string& adUnitId);
  bool IsReady(AdFormat format, const std::string& adUnitId) const;
  /// Puts the unit's ready ad on screen (OnAdDisplayed, OnAdRevenuePaid), or reports
  /// OnAdDisplayFailed (kNotReady when none is ready, kDisplayFailed for a forced failure).
  void Show(AdFormat format, const std::string& adUnitId);
  void LoadInterstitial(const std::string& unit) { Load(AdFormat::Interstitial, unit); }
  bool IsInterstitialReady(const std::string& unit) const { return IsReady(AdFormat::Interstitial, unit); }
  void ShowInterstitial(const std::string& unit) { Show(AdFormat::Interstitial, unit); }
  void LoadRewardedAd(const std::string& unit) { Load(AdFormat::Rewarded, unit); }
  bool IsRewardedAdReady(const std::string& unit) const { return IsReady(AdFormat::Rewarded, unit); }
  void ShowRewardedAd(const std::string& unit) { Show(AdFormat::Rewarded, unit); }
  void LoadAppOpenAd(const std::string& unit) { Load(AdFormat::AppOpen, unit); }
  bool IsAppOpenAdReady(const std::string& unit) const { return IsReady(AdFormat::AppOpen, unit); }
  void ShowAppOpenAd(const std::string& unit) { Show(AdFormat::AppOpen, unit); }

  // ---- banners
  /// Creates the unit's banner (hidden) and starts loading it; refreshes on its own after that.
  void CreateBanner(const std::string& adUnitId, BannerPosition position);
  void SetBannerBackgroundColor(const std::string& adUnitId, engine::Color color);
  void ShowBanner(const std::string& adUnitId);
  void HideBanner(const std::string& adUnitId);
  /// Loads a new ad into the banner now.
  void LoadBanner(const std::string& adUnitId);
  void StopBannerAutoRefresh(const std::string& adUnitId);
  void StartBannerAutoRefresh(const std::string& adUnitId);
  void DestroyBanner(const std::string& adUnitId);
  std::optional<BannerView> Banner(const std::string& adUnitId) const;
  std::vector<BannerView> Banners() const;

  // ---- the simulated network
  AdNetworkSettings Settings() const;
  void SetSettings(const AdNetworkSettings& settings);
  /// Restarts the network's random source (the default seed comes from the world's name).
  void Seed(std::uint64_t seed);

  // ---- controls of one device (the scenario language's `ad` commands, the window's panel)
  /// `ad next ANSWER`: the answer to the next load of any format (queued in order), or of the
  /// next load of one format. Automatic banner refreshes take no forced answer.
  void NextAnswer(LoadAnswer answer);
  void NextAnswer(AdFormat format, LoadAnswer answer);
  /// `ad fill RATE`: the fill rate from now on (clamped to 0..1).
  void SetFillRate(double rate);
  /// `ad watch`: the top full-screen ad is watched to the end (a rewarded ad earns its reward)
  /// and closed. False when none is on screen.
  bool Watch();
  /// `ad close`: the top full-screen ad is closed now; a rewarded ad whose countdown has not
  /// ended earns nothing. False when none is on screen.
  bool CloseEarly();
  /// `ad dismiss`: closes every full-screen ad on screen (as closed early); how many.
  int DismissAll();
  /// The window's close button: closes the top ad when its close button is offered.
  bool PressClose();
  /// A click on the top ad (OnAdClicked). False when none is on screen.
  bool Click();
  /// Full-screen ads on screen, bottom first (the last one is drawn on top).
  std::vector<OnScreenAd> OnScreen() const;
  std::optional<OnScreenAd> Showing() const;

  /// Counters, for tests and the debug overlay.
  struct Stats {
    int loadsRequested = 0, loadsFilled = 0, loadsFailed = 0, shows = 0, displayFailures = 0, rewards = 0,
        callbacksDelivered = 0;
  };
  Stats stats() const;

 private:
  void NoteControl(const char* word);
  struct Unit {
    bool loading = false;
    bool ready = false;
    bool failDisplay = false;
    AdInfo ad;
  };
  struct BannerSlot {
    BannerView view;
    bool loading = false;
    double nextRefresh = 0;
  };
  using Callback = std::function<void(AdListener&)>;

  bool OnMainThread() const;
  /// The network's clock: the world's unscaled time on the main thread, the time of the last
  /// frame's end on any other.
  double Now() const;
  /// Logs a warning now on the main thread, else at the end of the frame.
  void Warn(std::string text);
  /// Runs `apply` (on the main thread, under the lock) at the first frame end at or after `due`.
  void At(double due, std::function<void()> apply);
  void Emit(Callback cb);
  LoadAnswer DecideAnswer(AdFormat format, bool forcedAllowed);
  double DrawLatency();
  AdInfo NewAd(AdFormat format, const std::string& unit);
  void StartBannerLoad(const std::string& unit, bool forcedAllowed);
  bool Finish(bool watched);
  void EarnReward(OnScreenAd& shown);
  void EndOfFrame();
  void RunWorker();

  engine::World& world_;
  std::uint64_t hook_ = 0;

  mutable std::mutex mutex_;
  AdNetworkSettings settings_;
  engine::RandomSource random_;
  std::string sdkKey_;
  bool consent_ = false, ageRestricted_ = false, doNotSell_ = false;
  bool initStarted_ = false, initialized_ = false, debuggerShown_ = false;
  std::map<std::pair<AdFormat, std::string>, Unit> units_;
  std::map<std::string, BannerSlot> banners_;
  std::deque<LoadAnswer> nextAny_;
  std::map<AdFormat, std::deque<LoadAnswer>> nextFor_;
  std::vector<OnScreenAd> onScreen_;
  std::map<std::pair<double, std::uint64_t>, std::function<void()>> timeline_;
  std::uint64_t timedSeq_ = 0;
  std::uint64_t creativeSerial_ = 0;
  std::vector<Callback> outbox_;  // decided this frame, handed to the worker at its end
  Stats stats_;
  const std::thread::id mainThread_;
  double now_ = 0;
  std::vector<std::string> pendingWarnings_;

  // Worker thread: takes batches of callbacks and delivers them to the listeners.
  mutable std::mutex workerMutex_;
  std::condition_variable workerWake_, workerDone_;
  std::deque<Callback> workQueue_;
  std::uint64_t posted_ = 0, delivered_ = 0;
  bool stopping_ = false;
  std::vector<AdListener*> listeners_;  // guarded by workerMutex_
  std::thread worker_;
};

}  // namespace services
