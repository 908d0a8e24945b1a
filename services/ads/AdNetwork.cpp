/*
 * Simulates an ad SDK inside the process, with no real network behind it. Requests change state
 * under mutex_ and either put work on a timeline or queue callbacks in an outbox. At each frame's
 * end the main thread runs the work that is due, hands the outbox to a worker thread and waits a
 * limited time while the worker calls the listeners. The listener list, work queue and delivery
 * counters belong to workerMutex_, the rest of the changing state to mutex_, and no code here
 * holds both at once. Handlers can therefore call back into the network.
 */
#include "services/ads/AdNetwork.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include <fmt/core.h>

namespace services {

// The name becomes part of the creative ids made by NewAd. "?" is reached only by a value outside
// the enumeration.
const char* AdFormatName(AdFormat format) {
  switch (format) {
    case AdFormat::Interstitial: return "interstitial";
    case AdFormat::Rewarded: return "rewarded";
    case AdFormat::Banner: return "banner";
    case AdFormat::AppOpen: return "app-open";
  }
  return "?";
}

// The match is exact and case-sensitive. The words must stay in step with LoadAnswerName, which is
// the inverse mapping.
std::optional<LoadAnswer> ParseLoadAnswer(std::string_view word) {
  if (word == "fill") return LoadAnswer::Fill;
  if (word == "nofill") return LoadAnswer::NoFill;
  if (word == "fail") return LoadAnswer::Fail;
  if (word == "fail-display") return LoadAnswer::FailDisplay;
  return std::nullopt;
}

const char* LoadAnswerName(LoadAnswer answer) {
  switch (answer) {
    case LoadAnswer::Fill: return "fill";
    case LoadAnswer::NoFill: return "nofill";
    case LoadAnswer::Fail: return "fail";
    case LoadAnswer::FailDisplay: return "fail-display";
  }
  return "?";
}

// ---- MainThreadAdForwarder

void MainThreadAdForwarder::OnSdkInitialized() {
  // The forwarder's methods run on whatever thread delivers the callback and only queue a call.
  // The queued call refers to the target itself, not to this forwarder, so the target must outlive
  // the queue's pending entries.
  dispatcher_.Enqueue([&t = target_] { t.OnSdkInitialized(); });
}
void MainThreadAdForwarder::OnAdLoaded(const AdInfo& ad) {
  // The arguments are captured by value, because the references passed in need not live until the
  // dispatcher runs the call.
  dispatcher_.Enqueue([&t = target_, ad] { t.OnAdLoaded(ad); });
}
void MainThreadAdForwarder::OnAdLoadFailed(AdFormat format, const std::string& unit, const AdError& error) {
  dispatcher_.Enqueue([&t = target_, format, unit, error] { t.OnAdLoadFailed(format, unit, error); });
}
void MainThreadAdForwarder::OnAdDisplayed(const AdInfo& ad) {
  dispatcher_.Enqueue([&t = target_, ad] { t.OnAdDisplayed(ad); });
}
void MainThreadAdForwarder::OnAdDisplayFailed(const AdInfo& ad, const AdError& error) {
  dispatcher_.Enqueue([&t = target_, ad, error] { t.OnAdDisplayFailed(ad, error); });
}
void MainThreadAdForwarder::OnAdClicked(const AdInfo& ad) {
  dispatcher_.Enqueue([&t = target_, ad] { t.OnAdClicked(ad); });
}
void MainThreadAdForwarder::OnAdHidden(const AdInfo& ad) {
  dispatcher_.Enqueue([&t = target_, ad] { t.OnAdHidden(ad); });
}
void MainThreadAdForwarder::OnAdRevenuePaid(const AdInfo& ad) {
  dispatcher_.Enqueue([&t = target_, ad] { t.OnAdRevenuePaid(ad); });
}
void MainThreadAdForwarder::OnAdReceivedReward(const AdInfo& ad, const AdReward& reward) {
  dispatcher_.Enqueue([&t = target_, ad, reward] { t.OnAdReceivedReward(ad, reward); });
}

// ---- AdNetwork

namespace {
// Folds the text byte by byte into 64 bits, with unsigned wraparound. Reading bytes as unsigned
// char keeps values above 127 from being sign-extended, so a name hashes alike on all platforms,
// which std::hash does not promise.
std::uint64_t Fnv1a(std::string_view s) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}
}  // namespace

// The constructing thread counts as the main thread from here on. The random seed depends only on
// the world's name, so equal names give equal sequences of draws until Seed is called.
AdNetwork::AdNetwork(engine::World& world)
    : world_(world), random_(Fnv1a(world.name()) ^ 0xad5eedull), mainThread_(std::this_thread::get_id()) {
  // Gives other threads a valid time before the first frame has ended.
  now_ = world_.time().unscaledTime;
  hook_ = world_.AddHook(engine::Phase::EndOfFrame, [this] { EndOfFrame(); });
  // The worker starts last, once the state it reads is in place.
  worker_ = std::thread([this] { RunWorker(); });
}

// The hook goes first, so no further frame posts work. Callbacks still queued are dropped, but one
// already being delivered runs to its end before join returns.
AdNetwork::~AdNetwork() {
  world_.RemoveHook(hook_);
  {
    std::lock_guard lock(workerMutex_);
    stopping_ = true;
    workQueue_.clear();
  }
  workerWake_.notify_all();
  worker_.join();
}

bool AdNetwork::OnMainThread() const { return std::this_thread::get_id() == mainThread_; }

// The world's clock is read on the main thread only; other threads get the time stored at the last
// frame's end. That copy is guarded by mutex_, so callers hold the lock.
double AdNetwork::Now() const { return OnMainThread() ? world_.time().unscaledTime : now_; }

// Needs mutex_ held, since off the main thread the text waits in pendingWarnings_ until EndOfFrame
// writes it to the log.
void AdNetwork::Warn(std::string text) {
  if (OnMainThread())
    world_.log().Write(engine::LogLevel::Warning, text);
  else
    pendingWarnings_.push_back(std::move(text));
}

// The key pairs the due time with a rising sequence number, so entries due at the same moment stay
// distinct and run in the order they were scheduled. Needs mutex_ held.
void AdNetwork::At(double due, std::function<void()> apply) {
  timeline_.emplace(std::make_pair(due, ++timedSeq_), std::move(apply));
}

// Nothing is called here. The callback waits in the outbox until the frame ends, so listeners
// never run inside the request that caused it.
void AdNetwork::Emit(Callback cb) { outbox_.push_back(std::move(cb)); }

// -- listeners and flags

void AdNetwork::AddListener(AdListener* listener) {
  // Null and repeated listeners are ignored, so a listener gets each callback once however often
  // it was added.
  if (!listener) return;
  std::lock_guard lock(workerMutex_);
  if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) listeners_.push_back(listener);
}

void AdNetwork::RemoveListener(AdListener* listener) {
  // Settings() locks mutex_, so it is read before workerMutex_ is taken.
  const double timeout = Settings().deliveryTimeout;
  std::unique_lock lock(workerMutex_);
  // A handler may remove a listener from the worker thread itself. Waiting there would hold up the
  // very delivery being waited for, until the timeout.
  if (std::this_thread::get_id() != worker_.get_id()) {
    // Let a delivery in progress end first, so the listener may be destroyed after this.
    workerDone_.wait_for(lock, std::chrono::duration<double>(timeout), [this] { return delivered_ >= posted_; });
  }
  std::erase(listeners_, listener);
}

void AdNetwork::SetSdkKey(std::string key) {
  std::lock_guard lock(mutex_);
  sdkKey_ = std::move(key);
}
bool AdNetwork::HasSdkKey() const {
  std::lock_guard lock(mutex_);
  return !sdkKey_.empty();
}
void AdNetwork::SetHasUserConsent(bool consent) {
  std::lock_guard lock(mutex_);
  consent_ = consent;
}
void AdNetwork::SetIsAgeRestrictedUser(bool restricted) {
  std::lock_guard lock(mutex_);
  ageRestricted_ = restricted;
}
void AdNetwork::SetDoNotSell(bool doNotSell) {
  std::lock_guard lock(mutex_);
  doNotSell_ = doNotSell;
}
bool AdNetwork::HasUserConsent() const {
  std::lock_guard lock(mutex_);
  return consent_;
}
bool AdNetwork::IsAgeRestrictedUser() const {
  std::lock_guard lock(mutex_);
  return ageRestricted_;
}
bool AdNetwork::IsDoNotSell() const {
  std::lock_guard lock(mutex_);
  return doNotSell_;
}

// Only the first call has an effect. The SDK counts as initialised once a frame ends at or after
// initLatency from now; loads requested before that fail with kNotInitialized. A missing key
// brings only a warning.
void AdNetwork::InitializeSdk() {
  std::lock_guard lock(mutex_);
  if (initStarted_) return;
  initStarted_ = true;
  if (sdkKey_.empty()) Warn("ad SDK: initialising without an SDK key");
  At(Now() + settings_.initLatency, [this] {
    initialized_ = true;
    Emit([](AdListener& l) { l.OnSdkInitialized(); });
  });
}

bool AdNetwork::IsInitialized() const {
  std::lock_guard lock(mutex_);
  return initialized_;
}

void AdNetwork::ShowMediationDebugger() {
  std::lock_guard lock(mutex_);
  debuggerShown_ = true;
}

bool AdNetwork::MediationDebuggerShown() const {
  std::lock_guard lock(mutex_);
  return debuggerShown_;
}

// -- the simulated network

LoadAnswer AdNetwork::DecideAnswer(AdFormat format, bool forcedAllowed) {
  // Scripted answers come first: those for this format, then those for any format, each used once
  // and in the order given. Automatic banner refreshes pass false, so they cannot use up an answer
  // meant for an explicit load.
  if (forcedAllowed) {
    auto it = nextFor_.find(format);
    if (it != nextFor_.end() && !it->second.empty()) {
      const LoadAnswer a = it->second.front();
      it->second.pop_front();
      return a;
    }
    if (!nextAny_.empty()) {
      const LoadAnswer a = nextAny_.front();
      nextAny_.pop_front();
      return a;
    }
  }
  // Both numbers are drawn even if the first decides, so each random answer uses two draws and
  // changing the rates does not shift later ones. With failureRate 0.1 and fillRate 0.8, draws of
  // 0.3 and 0.9 give NoFill. FailDisplay is never drawn; it comes only from a script.
  const double failure = random_.value();
  const double fill = random_.value();
  if (failure < settings_.failureRate) return LoadAnswer::Fail;
  // The second test makes a rate of 1 fill whatever number was drawn.
  return fill < settings_.fillRate || settings_.fillRate >= 1 ? LoadAnswer::Fill : LoadAnswer::NoFill;
}

double AdNetwork::DrawLatency() {
  // Negative or reversed bounds are tolerated: a minimum of 2 with a maximum of 1 gives 2 every
  // time. A draw is used up even then.
  const double lo = std::max(0.0, settings_.minLoadLatency);
  const double hi = std::max(lo, settings_.maxLoadLatency);
  return lo + (hi - lo) * random_.value();
}

// Runs when a load completes, so the consent flags and the revenue are those of that moment, not
// of the request. Needs mutex_ held.
AdInfo AdNetwork::NewAd(AdFormat format, const std::string& unit) {
  AdInfo ad;
  ad.format = format;
  ad.adUnitId = unit;
  ad.creativeId = fmt::format("sim-{}-{}", AdFormatName(format), ++creativeSerial_);
  ad.revenue = settings_.revenuePerImpression;
  ad.personalized = consent_ && !ageRestricted_ && !doNotSell_;
  return ad;
}

namespace {
AdError ErrorFor(LoadAnswer answer) {
  if (answer == LoadAnswer::NoFill) return {kNoFill, "No fill"};
  return {kNetworkError, "The request failed: the network is unreachable"};
}
}  // namespace

void AdNetwork::Load(AdFormat format, const std::string& unit) {
  // Banners are passed on before the lock is taken, because LoadBanner locks mutex_ itself.
  if (format == AdFormat::Banner) {
    LoadBanner(unit);
    return;
  }
  std::lock_guard lock(mutex_);
  const auto key = std::make_pair(format, unit);
  Unit& u = units_[key];
  // A unit holds at most one ad. Asking again while one is loading or ready does nothing, brings
  // no callback and is not counted.
  if (u.loading || u.ready) return;
  u.loading = true;
  stats_.loadsRequested++;
  if (!initialized_) {
    // Even this failure goes through the timeline, so it is reported at the frame's end. It uses
    // neither a scripted answer nor a random draw.
    At(Now(), [this, key] {
      units_[key].loading = false;
      stats_.loadsFailed++;
      Emit([key](AdListener& l) {
        l.OnAdLoadFailed(key.first, key.second, {kNotInitialized, "The SDK is not initialised"});
      });
    });
    return;
  }
  // The answer is settled at the request, so scripted answers follow the order of the Load calls
  // even when latencies make the loads finish in another order.
  const LoadAnswer answer = DecideAnswer(format, true);
  At(Now() + DrawLatency(), [this, key, answer] {
    Unit& v = units_[key];
    v.loading = false;
    if (answer == LoadAnswer::Fill || answer == LoadAnswer::FailDisplay) {
      v.ready = true;
      // An ad that will fail to display still loads normally and reports OnAdLoaded; the failure
      // appears only in Show.
      v.failDisplay = answer == LoadAnswer::FailDisplay;
      v.ad = NewAd(key.first, key.second);
      stats_.loadsFilled++;
      Emit([ad = v.ad](AdListener& l) { l.OnAdLoaded(ad); });
    } else {
      stats_.loadsFailed++;
      Emit([key, error = ErrorFor(answer)](AdListener& l) { l.OnAdLoadFailed(key.first, key.second, error); });
    }
  });
}

bool AdNetwork::IsReady(AdFormat format, const std::string& unit) const {
  std::lock_guard lock(mutex_);
  if (format == AdFormat::Banner) {
    auto it = banners_.find(unit);
    // A failed refresh does not clear loaded, so a banner that has loaded once stays ready until
    // it is destroyed.
    return it != banners_.end() && it->second.view.loaded;
  }
  auto it = units_.find({format, unit});
  return it != units_.end() && it->second.ready;
}

void AdNetwork::Show(AdFormat format, const std::string& unit) {
  if (format == AdFormat::Banner) {
    ShowBanner(unit);
    return;
  }
  std::lock_guard lock(mutex_);
  auto it = units_.find({format, unit});
  if (it == units_.end() || !it->second.ready) {
    AdInfo ad;
    ad.format = format;
    ad.adUnitId = unit;
    stats_.displayFailures++;
    Emit([ad](AdListener& l) { l.OnAdDisplayFailed(ad, {kNotReady, "No ad is ready to show"}); });
    return;
  }
  Unit& u = it->second;
  // Each load pays for one attempt to show, even one that fails to display; another Load is needed
  // afterwards.
  u.ready = false;
  if (u.failDisplay) {
    stats_.displayFailures++;
    Emit([ad = u.ad](AdListener& l) { l.OnAdDisplayFailed(ad, {kDisplayFailed, "The ad failed to display"}); });
    return;
  }
  OnScreenAd shown;
  shown.ad = u.ad;
  shown.shownAt = Now();
  switch (format) {
    case AdFormat::Rewarded:
      shown.length = settings_.rewardedLength;
      shown.closeAfter = settings_.rewardedCloseAfter;
      break;
    case AdFormat::AppOpen:
      shown.length = settings_.appOpenLength;
      shown.closeAfter = settings_.appOpenCloseAfter;
      break;
    default:
      shown.length = settings_.interstitialLength;
      shown.closeAfter = settings_.interstitialCloseAfter;
      break;
  }
  // Ads stack up: the last one shown is the one that Finish, PressClose and Click act on.
  onScreen_.push_back(shown);
  stats_.shows++;
  Emit([ad = u.ad](AdListener& l) { l.OnAdDisplayed(ad); });
  Emit([ad = u.ad](AdListener& l) { l.OnAdRevenuePaid(ad); });
}

// -- banners

void AdNetwork::StartBannerLoad(const std::string& unit, bool forcedAllowed) {
  // Callers hold mutex_ and have made sure the slot exists, as this lookup would otherwise create
  // one.
  BannerSlot& b = banners_[unit];
  if (b.loading) return;
  b.loading = true;
  stats_.loadsRequested++;
  if (!initialized_) {
    At(Now(), [this, unit] {
      auto it = banners_.find(unit);
      if (it == banners_.end()) return;
      it->second.loading = false;
      stats_.loadsFailed++;
      Emit([unit](AdListener& l) {
        l.OnAdLoadFailed(AdFormat::Banner, unit, {kNotInitialized, "The SDK is not initialised"});
      });
    });
    return;
  }
  const LoadAnswer answer = DecideAnswer(AdFormat::Banner, forcedAllowed);
  At(Now() + DrawLatency(), [this, unit, answer] {
    auto it = banners_.find(unit);
    if (it == banners_.end()) return;  // destroyed meanwhile
    BannerSlot& s = it->second;
    s.loading = false;
    // This runs from EndOfFrame, which has just updated now_. The interval counts from the
    // completed load, whether it filled or failed, so a failed banner is tried again too.
    s.nextRefresh = now_ + settings_.bannerRefreshInterval;
    // Banners have no separate display step that could fail, so FailDisplay counts as a fill here.
    if (answer == LoadAnswer::Fill || answer == LoadAnswer::FailDisplay) {
      const AdInfo ad = NewAd(AdFormat::Banner, unit);
      s.view.loaded = true;
      s.view.creativeId = ad.creativeId;
      stats_.loadsFilled++;
      Emit([ad](AdListener& l) { l.OnAdLoaded(ad); });
    } else {
      stats_.loadsFailed++;
      Emit([unit, error = ErrorFor(answer)](AdListener& l) { l.OnAdLoadFailed(AdFormat::Banner, unit, error); });
    }
  });
}

void AdNetwork::CreateBanner(const std::string& unit, BannerPosition position) {
  std::lock_guard lock(mutex_);
  // Creating a banner again keeps its slot, including visibility and any loaded creative, but
  // moves it and requests a new load unless one is under way.
  BannerSlot& b = banners_[unit];
  b.view.adUnitId = unit;
  b.view.position = position;
  b.view.autoRefresh = true;
  b.nextRefresh = 1e300;  // set when its first load completes
  StartBannerLoad(unit, true);
}

void AdNetwork::SetBannerBackgroundColor(const std::string& unit, engine::Color color) {
  std::lock_guard lock(mutex_);
  auto it = banners_.find(unit);
  if (it == banners_.end()) return Warn(fmt::format("ad SDK: no banner for ad unit \"{}\"", unit));
  it->second.view.background = color;
}

void AdNetwork::ShowBanner(const std::string& unit) {
  std::lock_guard lock(mutex_);
  auto it = banners_.find(unit);
  if (it == banners_.end()) return Warn(fmt::format("ad SDK: no banner for ad unit \"{}\"", unit));
  it->second.view.visible = true;
}

void AdNetwork::HideBanner(const std::string& unit) {
  std::lock_guard lock(mutex_);
  auto it = banners_.find(unit);
  if (it != banners_.end()) it->second.view.visible = false;
}

void AdNetwork::LoadBanner(const std::string& unit) {
  std::lock_guard lock(mutex_);
  if (!banners_.count(unit)) return Warn(fmt::format("ad SDK: no banner for ad unit \"{}\"", unit));
  StartBannerLoad(unit, true);
}

void AdNetwork::StopBannerAutoRefresh(const std::string& unit) {
  std::lock_guard lock(mutex_);
  auto it = banners_.find(unit);
  if (it != banners_.end()) it->second.view.autoRefresh = false;
}

void AdNetwork::StartBannerAutoRefresh(const std::string& unit) {
  std::lock_guard lock(mutex_);
  auto it = banners_.find(unit);
  if (it == banners_.end()) return;
  it->second.view.autoRefresh = true;
  // The wait starts afresh, so time spent with refreshing stopped does not trigger a load at once.
  it->second.nextRefresh = Now() + settings_.bannerRefreshInterval;
}

void AdNetwork::DestroyBanner(const std::string& unit) {
  std::lock_guard lock(mutex_);
  // A load still on the timeline finds no slot when it comes due and ends without a callback.
  banners_.erase(unit);
}

std::optional<BannerView> AdNetwork::Banner(const std::string& unit) const {
  std::lock_guard lock(mutex_);
  auto it = banners_.find(unit);
  if (it == banners_.end()) return std::nullopt;
  return it->second.view;
}

std::vector<BannerView> AdNetwork::Banners() const {
  std::lock_guard lock(mutex_);
  std::vector<BannerView> out;
  for (const auto& [unit, b] : banners_) out.push_back(b.view);
  return out;
}

// -- settings and controls

AdNetworkSettings AdNetwork::Settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

void AdNetwork::SetSettings(const AdNetworkSettings& settings) {
  std::lock_guard lock(mutex_);
  settings_ = settings;
  // Only the two rates are clamped here; the latency bounds are put in order by DrawLatency when
  // used.
  settings_.fillRate = std::clamp(settings_.fillRate, 0.0, 1.0);
  settings_.failureRate = std::clamp(settings_.failureRate, 0.0, 1.0);
}

void AdNetwork::Seed(std::uint64_t seed) {
  std::lock_guard lock(mutex_);
  random_.Seed(seed);
}

void AdNetwork::NextAnswer(LoadAnswer answer) {
  std::lock_guard lock(mutex_);
  nextAny_.push_back(answer);
}

void AdNetwork::NextAnswer(AdFormat format, LoadAnswer answer) {
  std::lock_guard lock(mutex_);
  nextFor_[format].push_back(answer);
}

void AdNetwork::SetFillRate(double rate) {
  std::lock_guard lock(mutex_);
  settings_.fillRate = std::clamp(rate, 0.0, 1.0);
}

void AdNetwork::EarnReward(OnScreenAd& shown) {
  // The flag ensures one reward per showing. EndOfFrame passes the entry on the stack, so the flag
  // stays set there and Finish will not pay again.
  shown.rewardEarned = true;
  stats_.rewards++;
  Emit([ad = shown.ad, reward = settings_.reward](AdListener& l) { l.OnAdReceivedReward(ad, reward); });
}

bool AdNetwork::Finish(bool watched) {
  if (onScreen_.empty()) return false;
  // Copied because the entry is popped before the callbacks are queued.
  OnScreenAd shown = onScreen_.back();
  onScreen_.pop_back();
  // The reward is queued before the hidden callback, so a listener knows of it by the time the ad
  // closes. Closing unwatched adds none, but a reward already earned by elapsed time stays earned.
  if (watched && shown.ad.format == AdFormat::Rewarded && !shown.rewardEarned) EarnReward(shown);
  Emit([ad = shown.ad](AdListener& l) { l.OnAdHidden(ad); });
  return true;
}

void AdNetwork::NoteControl(const char* word) {
  // A recorder hears the player's (or a script's) hand on the ad from the main thread only.
  if (!OnMainThread()) return;
  engine::InputScope input(world_);
  if (input.observed()) input.Note(engine::InputKind::AdControl, {}, {engine::Variant(word)});
}

bool AdNetwork::Watch() {
  // Noted before mutex_ is taken, so whoever observes the input does not run under the lock. It is
  // noted even if no ad is on screen.
  NoteControl("watch");
  std::lock_guard lock(mutex_);
  return Finish(true);
}

bool AdNetwork::CloseEarly() {
  NoteControl("close-early");
  std::lock_guard lock(mutex_);
  return Finish(false);
}

int AdNetwork::DismissAll() {
  NoteControl("dismiss");
  std::lock_guard lock(mutex_);
  int n = 0;
  while (Finish(false)) ++n;
  return n;
}

bool AdNetwork::PressClose() {
  NoteControl("close");
  std::lock_guard lock(mutex_);
  if (onScreen_.empty()) return false;
  OnScreenAd& top = onScreen_.back();
  // The stored value dates from the last frame's end, so it is brought up to date before asking
  // whether closing is allowed.
  top.elapsed = Now() - top.shownAt;
  if (!top.closeAllowed()) return false;
  return Finish(false);
}

bool AdNetwork::Click() {
  NoteControl("click");
  std::lock_guard lock(mutex_);
  if (onScreen_.empty()) return false;
  Emit([ad = onScreen_.back().ad](AdListener& l) { l.OnAdClicked(ad); });
  return true;
}

std::vector<OnScreenAd> AdNetwork::OnScreen() const {
  std::lock_guard lock(mutex_);
  std::vector<OnScreenAd> out = onScreen_;
  const double now = Now();
  // Updates the copies only. Taking the larger value keeps the reported time from falling below
  // what is already stored.
  for (OnScreenAd& s : out) s.elapsed = std::max(s.elapsed, now - s.shownAt);
  return out;
}

std::optional<OnScreenAd> AdNetwork::Showing() const {
  auto all = OnScreen();
  if (all.empty()) return std::nullopt;
  return all.back();
}

AdNetwork::Stats AdNetwork::stats() const {
  Stats s;
  {
    std::lock_guard lock(mutex_);
    s = stats_;
  }
  // The locks are taken one after the other, so the delivery count may be slightly newer than the
  // other figures.
  std::lock_guard lock(workerMutex_);
  s.callbacksDelivered = static_cast<int>(delivered_);
  return s;
}

// -- the frame's end and the worker

void AdNetwork::EndOfFrame() {
  std::vector<Callback> batch;
  std::vector<std::string> warnings;
  double timeout = 5;
  {
    std::lock_guard lock(mutex_);
    const double now = world_.time().unscaledTime;
    now_ = now;
    for (OnScreenAd& s : onScreen_) {
      s.elapsed = now - s.shownAt;
      // The small tolerance absorbs rounding in the clock. An ad of length 30 shown at 10 earns
      // its reward at the first frame end from 40 on, while still on screen.
      if (s.ad.format == AdFormat::Rewarded && !s.rewardEarned && s.elapsed + 1e-9 >= s.length) EarnReward(s);
    }
    for (auto& [unit, b] : banners_)
      if (b.view.autoRefresh && !b.loading && now + 1e-9 >= b.nextRefresh) StartBannerLoad(unit, false);
    // Due work in order of due time, then of scheduling; work it schedules for now runs too.
    while (!timeline_.empty() && timeline_.begin()->first.first <= now + 1e-9) {
      // Taken off the timeline before it runs, so the erase hits this entry even if the work
      // schedules something that sorts ahead of it.
      auto apply = std::move(timeline_.begin()->second);
      timeline_.erase(timeline_.begin());
      apply();
    }
    // Callbacks that handlers cause during delivery land in the emptied outbox and go out at a
    // later frame's end, not in this batch.
    batch.swap(outbox_);
    warnings.swap(pendingWarnings_);
    timeout = settings_.deliveryTimeout;
  }
  for (const std::string& w : warnings) world_.log().Write(engine::LogLevel::Warning, w);
  if (batch.empty()) return;

  std::unique_lock lock(workerMutex_);
  for (Callback& cb : batch) workQueue_.push_back(std::move(cb));
  posted_ += batch.size();
  // The counters only grow, so a batch is done when delivered_ reaches this mark: with 7 posted
  // before and 3 in the batch, the mark is 10. Callbacks left over from an earlier timeout must
  // finish first.
  const std::uint64_t target = posted_;
  workerWake_.notify_one();
  // The main thread waits without mutex_, which lets handlers call the network's methods
  // meanwhile. The time limit keeps a slow handler, or one that itself waits for the main thread,
  // from stopping the game.
  if (!workerDone_.wait_for(lock, std::chrono::duration<double>(timeout), [&] { return delivered_ >= target; })) {
    lock.unlock();
    world_.log().Write(engine::LogLevel::Warning,
                       fmt::format("ad SDK: callbacks still running after {} s; the frame goes on", timeout));
  }
}

void AdNetwork::RunWorker() {
  std::unique_lock lock(workerMutex_);
  for (;;) {
    workerWake_.wait(lock, [this] { return stopping_ || !workQueue_.empty(); });
    if (stopping_) return;
    Callback cb = std::move(workQueue_.front());
    workQueue_.pop_front();
    // A copy is walked because listeners_ can change whenever the lock is released for a handler.
    // Listeners added meanwhile start with the next callback.
    const std::vector<AdListener*> snapshot = listeners_;
    for (AdListener* l : snapshot) {
      // A listener removed by an earlier handler of this callback is skipped.
      if (std::find(listeners_.begin(), listeners_.end(), l) == listeners_.end()) continue;
      // Released during the call so that a handler can add or remove listeners, and so that mutex_
      // can be taken below without holding both.
      lock.unlock();
      try {
        cb(*l);
      } catch (const std::exception& e) {
        std::lock_guard g(mutex_);
        // An exception leaving the thread's function would end the program. It becomes a warning
        // for the next frame's end, and the remaining listeners still get the callback.
        pendingWarnings_.push_back(fmt::format("ad SDK: a callback handler threw: {}", e.what()));
      } catch (...) {
        std::lock_guard g(mutex_);
        pendingWarnings_.push_back("ad SDK: a callback handler threw");
      }
      lock.lock();
    }
    // Counted once per callback, after all its listeners, even if there were none or some threw;
    // otherwise the waiting threads would run into their timeout.
    ++delivered_;
    workerDone_.notify_all();
  }
}

}  // namespace services
