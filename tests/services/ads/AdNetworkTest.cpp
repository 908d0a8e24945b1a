/*
 * Drives an AdNetwork inside an engine World and checks which callbacks each load, show and close
 * produces, in what order and on which thread. The fixture tests listen through a
 * MainThreadAdForwarder that passes callbacks on to a Recorder, and they compare the recorded text
 * lines. Callbacks do not arrive inside the call that causes them: world time has to advance
 * before a line can be expected. The free-standing tests build their own world, to compare seeded
 * runs or to listen directly on the worker.
 */
#include "services/ads/AdNetwork.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/World.h"

namespace {

using services::AdFormat;
using services::AdNetwork;
using services::LoadAnswer;

// Records each callback as one line, with the frame in which it ran. Used behind a
// MainThreadAdForwarder it runs on the main thread; as a direct listener it runs on the worker.
struct Recorder : services::AdListener {
  engine::World* world = nullptr;
  // Add() grows these three vectors together, so index i describes one callback in all of them.
  // The fixture's Init() and Take() empty only the lines, after which the indexes no longer match;
  // tests that pair them use a Recorder of their own.
  std::vector<std::string> lines;
  std::vector<int> frames;
  std::vector<std::thread::id> threads;

  // Without a world the frame is recorded as -1, which lets a Recorder run on the worker without
  // touching the world's clock.
  void Add(std::string line) {
    lines.push_back(std::move(line));
    frames.push_back(world ? world->time().frameCount : -1);
    threads.push_back(std::this_thread::get_id());
  }
  void OnSdkInitialized() override { Add("initialized"); }
  void OnAdLoaded(const services::AdInfo& ad) override { Add(std::string("loaded ") + AdFormatName(ad.format)); }
  // The error code becomes part of the line, so tests tell failures apart by text: a load without
  // fill reads "load-failed interstitial 204".
  void OnAdLoadFailed(AdFormat f, const std::string&, const services::AdError& e) override {
    Add(std::string("load-failed ") + AdFormatName(f) + " " + std::to_string(e.code));
  }
  void OnAdDisplayed(const services::AdInfo& ad) override { Add(std::string("displayed ") + AdFormatName(ad.format)); }
  void OnAdDisplayFailed(const services::AdInfo& ad, const services::AdError& e) override {
    Add(std::string("display-failed ") + AdFormatName(ad.format) + " " + std::to_string(e.code));
  }
  void OnAdClicked(const services::AdInfo&) override { Add("clicked"); }
  void OnAdHidden(const services::AdInfo& ad) override { Add(std::string("hidden ") + AdFormatName(ad.format)); }
  void OnAdRevenuePaid(const services::AdInfo&) override { Add("revenue"); }
  void OnAdReceivedReward(const services::AdInfo&, const services::AdReward& r) override {
    Add("reward " + std::to_string(r.amount));
  }
};

class AdNetworkTest : public ::testing::Test {
 protected:
  AdNetworkTest() : world_(Options("phone")), forwarder_(world_.dispatcher(), main_) {
    main_.world = &world_;
    ads().AddListener(&forwarder_);
  }
  // The forwarder is destroyed before the world, being declared after it, so it has to be
  // unregistered first or the ad system would keep a pointer to a dead listener.
  ~AdNetworkTest() override { ads().RemoveListener(&forwarder_); }

  static engine::WorldOptions Options(std::string name) {
    engine::WorldOptions o;
    o.name = std::move(name);
    return o;
  }
  AdNetwork& ads() { return world_.system<AdNetwork>(); }
  void Advance(double s) { world_.Advance(s); }
  // One second is enough for the start to be reported; its "initialized" line is then dropped so
  // that tests see only what they cause themselves.
  void Init() {
    ads().InitializeSdk();
    Advance(1);
    main_.lines.clear();
  }
  // Hands over the lines and empties the list, so each expectation covers just the callbacks since
  // the previous Take() or Init().
  std::vector<std::string> Take() {
    auto out = main_.lines;
    main_.lines.clear();
    return out;
  }

  // The order of these members matters: the forwarder is built from the world's dispatcher and
  // from main_, so both must exist before it.
  engine::World world_;
  Recorder main_;
  services::MainThreadAdForwarder forwarder_;
};

using Lines = std::vector<std::string>;

TEST_F(AdNetworkTest, EachAnswerGivesItsCallbacksForALoadAndAShow) {
  struct Case {
    LoadAnswer answer;
    Lines afterLoad;
    bool ready;
    Lines afterShow;
  };
  // Fill and FailDisplay look the same until the show: both load and report ready, and only the
  // second then fails with -23. Showing an ad that never loaded gives -24 instead.
  const std::vector<Case> cases = {
      {LoadAnswer::Fill, {"loaded interstitial"}, true, {"displayed interstitial", "revenue"}},
      {LoadAnswer::NoFill, {"load-failed interstitial 204"}, false, {"display-failed interstitial -24"}},
      {LoadAnswer::Fail, {"load-failed interstitial -1009"}, false, {"display-failed interstitial -24"}},
      {LoadAnswer::FailDisplay, {"loaded interstitial"}, true, {"display-failed interstitial -23"}},
  };
  Init();
  for (const Case& c : cases) {
    SCOPED_TRACE(services::LoadAnswerName(c.answer));
    ads().NextAnswer(c.answer);
    ads().LoadInterstitial("inter");
    Advance(2);
    EXPECT_EQ(Take(), c.afterLoad);
    EXPECT_EQ(ads().IsInterstitialReady("inter"), c.ready);
    ads().ShowInterstitial("inter");
    Advance(0.1);
    EXPECT_EQ(Take(), c.afterShow);
    EXPECT_FALSE(ads().IsInterstitialReady("inter")) << "a shown or failed ad is used up";
    // Closes the ad that Fill left on screen; the following Take() discards its "hidden" line so
    // that it does not leak into the next case.
    ads().DismissAll();
    Advance(0.1);
    Take();
  }
}

TEST_F(AdNetworkTest, LoadsBeforeTheSdkStartedFailAndTheStartIsReportedOnce) {
  // Requested before the start, this load fails with -5601 and is not held back until the SDK is
  // ready.
  ads().LoadRewardedAd("rw");
  ads().InitializeSdk();
  ads().InitializeSdk();
  Advance(1);
  EXPECT_EQ(Take(), (Lines{"load-failed rewarded -5601", "initialized"}));
  EXPECT_TRUE(ads().IsInitialized());
}

TEST_F(AdNetworkTest, ForcedAnswersAreTakenInOrderAndPerFormatFirst) {
  Init();
  // Queued first but for any format, this answer must still be passed over by the rewarded load,
  // which prefers the one queued for its own format.
  ads().NextAnswer(LoadAnswer::NoFill);
  ads().NextAnswer(AdFormat::Rewarded, LoadAnswer::Fail);
  ads().LoadRewardedAd("rw");       // takes the rewarded one
  ads().LoadInterstitial("inter");  // takes the any-format one
  Advance(2);
  auto lines = Take();
  // Sorted because the test makes no claim about which of the two loads finishes first.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (Lines{"load-failed interstitial 204", "load-failed rewarded -1009"}));
  ads().LoadInterstitial("inter");  // nothing forced any more: fill rate 1
  Advance(2);
  EXPECT_EQ(Take(), (Lines{"loaded interstitial"}));
}

TEST_F(AdNetworkTest, ARewardedAdEarnsItsRewardOnlyWhenWatchedToTheEnd) {
  Init();
  // The closing Take() swallows the loaded, displayed and revenue lines, leaving only what ends
  // the ad for the checks that follow.
  auto loadAndShow = [&] {
    ads().LoadRewardedAd("rw");
    Advance(2);
    ads().ShowRewardedAd("rw");
    Advance(0.1);
    Take();
  };
  loadAndShow();
  ASSERT_TRUE(ads().Showing());
  EXPECT_EQ(ads().Showing()->ad.format, AdFormat::Rewarded);
  EXPECT_TRUE(ads().Watch());
  Advance(0.1);
  EXPECT_EQ(Take(), (Lines{"reward 1", "hidden rewarded"}));

  loadAndShow();
  EXPECT_TRUE(ads().CloseEarly());
  Advance(0.1);
  EXPECT_EQ(Take(), (Lines{"hidden rewarded"}));

  // Left on screen, the countdown ends and earns the reward; closing then only hides it.
  loadAndShow();
  // Half a second past the full length, so the countdown has certainly run out while the ad is
  // still on screen.
  Advance(ads().Settings().rewardedLength + 0.5);
  EXPECT_EQ(Take(), (Lines{"reward 1"}));
  EXPECT_EQ(ads().Showing()->timeLeft(), 0);
  EXPECT_TRUE(ads().CloseEarly());
  Advance(0.1);
  EXPECT_EQ(Take(), (Lines{"hidden rewarded"}));

  EXPECT_FALSE(ads().Watch()) << "no ad on screen";
  EXPECT_FALSE(ads().CloseEarly());
  // Three ads were shown but only two earned: the watched one and the one whose countdown ended.
  EXPECT_EQ(ads().stats().rewards, 2);
}

TEST_F(AdNetworkTest, TheCloseButtonWaitsForItsTimeAndDismissClosesEverything) {
  Init();
  ads().LoadInterstitial("inter");
  ads().LoadAppOpenAd("open");
  Advance(2);
  ads().ShowInterstitial("inter");
  Advance(1);
  auto shown = ads().Showing();
  ASSERT_TRUE(shown);
  EXPECT_FALSE(shown->closeAllowed());
  EXPECT_NEAR(shown->timeLeft(), ads().Settings().interstitialLength - 1, 0.05);
  EXPECT_FALSE(ads().PressClose());
  // Together with the second already spent, this passes the point where closing is allowed.
  Advance(ads().Settings().interstitialCloseAfter);
  EXPECT_TRUE(ads().Showing()->closeAllowed());

  ads().ShowAppOpenAd("open");  // on top of the interstitial
  EXPECT_EQ(ads().OnScreen().size(), 2u);
  EXPECT_EQ(ads().Showing()->ad.format, AdFormat::AppOpen);
  // Drops the interstitial's own lines. No time has passed since the app-open ad was shown, so its
  // "displayed" and "revenue" are still to come and appear in the last check, followed by the
  // closings from the top ad down.
  Take();
  EXPECT_EQ(ads().DismissAll(), 2);
  EXPECT_EQ(ads().DismissAll(), 0);
  Advance(0.1);
  EXPECT_EQ(Take(), (Lines{"displayed app-open", "revenue", "hidden app-open", "hidden interstitial"}));
}

TEST_F(AdNetworkTest, ConsentAgeAndDoNotSellDecideWhetherAdsArePersonalised) {
  struct Case {
    bool consent, restricted, doNotSell, personalized;
  };
  Init();
  // The first case is the only personalised one; each of the others changes a single flag from it,
  // so every flag is shown to be enough by itself.
  for (const Case c : {Case{true, false, false, true}, Case{false, false, false, false}, Case{true, true, false, false},
                       Case{true, false, true, false}}) {
    ads().SetHasUserConsent(c.consent);
    ads().SetIsAgeRestrictedUser(c.restricted);
    ads().SetDoNotSell(c.doNotSell);
    ads().LoadInterstitial("inter");
    Advance(2);
    ads().ShowInterstitial("inter");
    ASSERT_TRUE(ads().Showing());
    EXPECT_EQ(ads().Showing()->ad.personalized, c.personalized) << c.consent << c.restricted << c.doNotSell;
    ads().DismissAll();
  }
}

TEST_F(AdNetworkTest, ABannerLoadsRefreshesByItselfAndStopsWhenAsked) {
  Init();
  auto s = ads().Settings();
  // Short enough that the first two seconds hold only the initial load and the next five exactly
  // one refresh.
  s.bannerRefreshInterval = 5;
  ads().SetSettings(s);
  ads().CreateBanner("banner", services::BannerPosition::BottomCenter);
  ads().SetBannerBackgroundColor("banner", engine::Color::black());
  ads().ShowBanner("banner");
  Advance(2);
  EXPECT_EQ(Take(), (Lines{"loaded banner"}));
  auto view = ads().Banner("banner");
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->visible);
  EXPECT_TRUE(view->loaded);
  EXPECT_EQ(view->background, engine::Color::black());
  const std::string first = view->creativeId;

  Advance(5);
  EXPECT_EQ(Take(), (Lines{"loaded banner"}));
  EXPECT_NE(ads().Banner("banner")->creativeId, first);

  ads().StopBannerAutoRefresh("banner");
  // Four refresh intervals long, so a refresh still running would show up.
  Advance(20);
  EXPECT_TRUE(Take().empty());
  ads().NextAnswer(LoadAnswer::NoFill);
  // Stopping the automatic refresh does not block a load asked for by hand.
  ads().LoadBanner("banner");
  Advance(2);
  EXPECT_EQ(Take(), (Lines{"load-failed banner 204"}));
  EXPECT_TRUE(ads().Banner("banner")->loaded) << "a failed refresh keeps the ad it has";
  ads().HideBanner("banner");
  EXPECT_FALSE(ads().Banner("banner")->visible);
}

// The frame in which each callback reaches the main thread, for a run of loads at fill rate 0.5.
std::vector<std::pair<std::string, int>> RunOfLoads(std::uint64_t seed) {
  engine::WorldOptions o;
  o.name = "phone";
  engine::World world(std::move(o));
  Recorder rec;
  rec.world = &world;
  services::MainThreadAdForwarder fwd(world.dispatcher(), rec);
  auto& ads = world.system<AdNetwork>();
  // The seed and fill rate are set before the first load, so every load in the run is decided
  // under them.
  ads.Seed(seed);
  ads.SetFillRate(0.5);
  ads.AddListener(&fwd);
  ads.InitializeSdk();
  world.Advance(1);
  for (int i = 0; i < 20; ++i) {
    ads.LoadInterstitial("inter");
    ads.LoadRewardedAd("rw");
    world.Advance(1.5);
    if (ads.IsInterstitialReady("inter")) ads.ShowInterstitial("inter");
    world.Frames(1);
    ads.DismissAll();
  }
  // Needed before returning, because fwd and rec are destroyed before the world that would still
  // point to them.
  ads.RemoveListener(&fwd);
  std::vector<std::pair<std::string, int>> out;
  for (std::size_t i = 0; i < rec.lines.size(); ++i) out.emplace_back(rec.lines[i], rec.frames[i]);
  return out;
}

TEST(AdNetworkDeterminismThreads, TheSameSeedGivesTheSameCallbacksInTheSameFrames) {
  const auto a = RunOfLoads(7), b = RunOfLoads(7), c = RunOfLoads(8);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  int fills = 0, misses = 0;
  for (const auto& [line, frame] : a) {
    // rfind with position 0 is a prefix test, and "load-failed" does not begin with "loaded", so
    // no line counts twice.
    fills += line.rfind("loaded", 0) == 0;
    misses += line.rfind("load-failed", 0) == 0;
  }
  // Loose bounds: they only prove that the run had both outcomes, so that equal runs mean
  // something.
  EXPECT_GT(fills, 5);
  EXPECT_GT(misses, 5);
}

TEST(AdNetworkThreads, CallbacksComeFromTheWorkerAndLandOnTheMainThreadInOrderTheNextFrame) {
  engine::WorldOptions o;
  o.name = "phone";
  engine::World world(std::move(o));
  Recorder onWorker, onMain;
  onWorker.world = nullptr;  // the worker must not read the world
  onMain.world = &world;
  services::MainThreadAdForwarder fwd(world.dispatcher(), onMain);
  auto& ads = world.system<AdNetwork>();
  ads.AddListener(&onWorker);
  ads.AddListener(&fwd);
  ads.InitializeSdk();
  world.Advance(1);
  for (int i = 0; i < 30; ++i) {
    ads.LoadRewardedAd("rw");
    world.Advance(1.5);
    ads.ShowRewardedAd("rw");
    // If the show happens in frame 100, the worker delivers its callbacks at the end of frame 101
    // and the main thread records them in frame 102.
    const int showFrame = world.time().frameCount;
    world.Frames(1);  // delivered on the worker at this frame's end
    EXPECT_EQ(onMain.lines.back(), "loaded rewarded") << "nothing of the show has reached the main thread yet";
    world.Frames(1);  // and run on the main thread at the start of the next one
    ASSERT_GE(onMain.frames.size(), 2u);
    EXPECT_EQ(onMain.lines.back(), "revenue");
    EXPECT_EQ(onMain.frames.back(), showFrame + 2);
    ads.Watch();
    // Two frames again, so that the reward and the closing reach both recorders before the next
    // round.
    world.Frames(2);
  }
  ads.RemoveListener(&onWorker);
  ads.RemoveListener(&fwd);
  // Equal lists mean that the forwarder neither loses, repeats nor reorders a callback.
  ASSERT_EQ(onWorker.lines, onMain.lines);
  const auto mainId = std::this_thread::get_id();
  for (auto id : onWorker.threads) EXPECT_NE(id, mainId);
  for (auto id : onMain.threads) EXPECT_EQ(id, mainId);
  EXPECT_EQ(ads.stats().rewards, 30);
}

// A handler on the worker may call back into the SDK (a real SDK allows it), here reloading
// from OnAdHidden while the main thread reads the state.
TEST(AdNetworkThreads, HandlersMayCallTheSdkFromTheWorker) {
  engine::WorldOptions o;
  engine::World world(std::move(o));
  auto& ads = world.system<AdNetwork>();
  struct Reloader : services::AdListener {
    AdNetwork* ads;
    // Atomic because the worker increments it while the test reads it from the main thread.
    std::atomic<int> hidden{0};
    void OnAdHidden(const services::AdInfo& ad) override {
      ++hidden;
      ads->Load(ad.format, ad.adUnitId);
    }
  } reloader;
  // Set before AddListener, since a callback may use the pointer from then on.
  reloader.ads = &ads;
  ads.AddListener(&reloader);
  ads.InitializeSdk();
  world.Advance(1);
  // The only load made by the test itself; every later round depends on the reload made in
  // OnAdHidden, so a ready ad proves that the nested call worked.
  ads.LoadInterstitial("inter");
  for (int i = 0; i < 20; ++i) {
    world.Advance(1.5);
    ASSERT_TRUE(ads.IsInterstitialReady("inter")) << i;
    ads.ShowInterstitial("inter");
    world.Frames(1);
    ads.CloseEarly();
    world.Frames(1);
  }
  ads.RemoveListener(&reloader);
  EXPECT_EQ(reloader.hidden.load(), 20);
}

}  // namespace
