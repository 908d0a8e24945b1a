/*
 * Drives the ads manager from the splash scene on a simulated clock, so every wait below is an
 * exact number of simulated seconds. Tests that need several fresh starts create one TestDevice
 * per case, while the others share the world of the AdsTest fixture. Preferences and the manager
 * instance are reached through static calls that act on the current world, so a device has to
 * exist before an answer is stored, and the answer has to be stored before the splash boots. Tests
 * of failing loads lower the fill rate first and then use up the ad that is already loaded,
 * because that ad would otherwise still be served.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "game/profile/Constants.h"
#include "tests/game/ads/AdsFixture.h"

namespace {

using engine::PlayerPrefs;
using hunt::test::AdsTest;
using hunt::test::TestDevice;

// What counts is whether an answer is stored, not which one: a stored 0 starts the SDK and leaves
// the splash just as a stored 1 does. Only a missing key opens the panel.
TEST(AdsStart, TheStoredAnswerDecidesWhetherTheStartWaitsForThePanel) {
  struct Case {
    const char* name;
    std::optional<int> stored;
    bool asks;
  };
  for (const Case& c : std::vector<Case>{
           {"first start", std::nullopt, true}, {"agreed before", 1, false}, {"declined before", 0, false}}) {
    SCOPED_TRACE(c.name);
    TestDevice d;
    // Written after the device exists, so it lands in that device's preferences, and before Boot,
    // because the manager decides at its start whether to ask.
    if (c.stored) PlayerPrefs::SetInt(AdsManager::kConsentKey, *c.stored);
    d.Boot();
    EXPECT_EQ(AdsManager::Instance()->adsConsentPopup->activeSelf(), c.asks);
    // The checks at 2.9 s and 3.1 s bracket the 3 s the splash stays up. With a stored answer the
    // SDK is already initialized before the scene changes.
    d.world.Advance(2.9);
    EXPECT_EQ(d.scene(), "Splash");
    EXPECT_EQ(d.world.system<services::AdNetwork>().IsInitialized(), !c.asks);
    d.world.Advance(0.2);
    EXPECT_EQ(d.scene(), c.asks ? "Splash" : "LoadNextScene");
    d.world.Advance(10);
    EXPECT_EQ(d.world.system<services::AdNetwork>().IsInitialized(), !c.asks) << "the SDK waits for the answer";
    // While the panel waits, no default may be written: a key stored here would make the next
    // start skip the question.
    EXPECT_EQ(PlayerPrefs::HasKey(AdsManager::kConsentKey), !c.asks);
  }
}

// The player's answer reaches the SDK: consent only when given, age-restricted under 16, and the
// game moves on 4 s after the answer.
TEST(AdsStart, AnAnswerIsStoredOnceGivenToTheSdkAndTheGameMovesOn) {
  struct Case {
    const char* name;
    int age;
    std::optional<int> button;  // SetConsent(1) / SetConsent(0) after the age, if the question shows
    int stored;
    bool consent, restricted, doNotSell;
  };
  // Ages 15 and 16 sit on either side of the limit. At 15 the answer is stored as 0 without
  // asking; at 16 the player is asked and is not age-restricted, so a refusal sets only
  // do-not-sell.
  const std::vector<Case> cases = {
      {"under 16: no question", 15, std::nullopt, 0, false, true, true},
      {"agrees", 30, 1, 1, true, false, false},
      {"declines", 16, 0, 0, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDevice d;
    engine::World& device = d.world;
    d.Boot();
    AdsManager& m = *AdsManager::Instance();
    // Moving the slider as a user would raises onValueChanged, which the splash wires to
    // OnAgeChange; that is how the age gets stored before CheckAge runs.
    m.AgeSlider->SetByUser(static_cast<float>(c.age));
    m.CheckAge();
    EXPECT_EQ(m.consentQuestion[0]->activeSelf(), c.button.has_value());
    if (c.button) {
      // Passing the age check alone must not store an answer, since the choice is still open.
      EXPECT_FALSE(PlayerPrefs::HasKey(AdsManager::kConsentKey));
      device.Advance(5);
      EXPECT_EQ(device.scenes().activeScene().name, "Splash") << "the question waits for its answer";
      m.SetConsent(*c.button);
    }
    // The default of -1 tells a missing key from a stored refusal, which is 0.
    EXPECT_EQ(PlayerPrefs::GetInt(AdsManager::kConsentKey, -1), c.stored);
    EXPECT_EQ(PlayerPrefs::GetInt(AdsManager::kAgeKey, -1), c.age);
    EXPECT_FALSE(m.adsConsentPopup->activeSelf()) << "an answered panel cannot be answered again";
    auto& sdk = device.system<services::AdNetwork>();
    EXPECT_EQ(sdk.HasUserConsent(), c.consent);
    EXPECT_EQ(sdk.IsAgeRestrictedUser(), c.restricted);
    EXPECT_EQ(sdk.IsDoNotSell(), c.doNotSell);
    // The 4 s run from the answer, not from the boot: the 5 s spent on the open question do not
    // count, and 3.9 s and 4.1 s after the answer bracket the change.
    device.Advance(3.9);
    EXPECT_EQ(device.scenes().activeScene().name, "Splash");
    device.Advance(0.2);
    EXPECT_EQ(device.scenes().activeScene().name, "LoadNextScene");
  }
}

TEST_F(AdsTest, TheAgeLabelFollowsTheSlider) {
  Boot(std::nullopt);
  // The slider starts at 18, so 19 comes first and the step back to 18 is a real change. Only ages
  // above 18 collapse to "18+"; 18 itself and lower ages are shown as they are.
  for (const auto& [age, text] : std::vector<std::pair<int, std::string>>{{19, "I am 18+ Years Old"},
                                                                          {18, "I am 18 Years Old"},
                                                                          {64, "I am 18+ Years Old"},
                                                                          {1, "I am 1 Years Old"}}) {
    manager().AgeSlider->SetByUser(static_cast<float>(age));
    EXPECT_EQ(manager().AgeValue->text, text) << age;
    EXPECT_EQ(PlayerPrefs::GetInt(AdsManager::kAgeKey, -1), age);
  }
}

// Failed loads are retried after 2, 4, 8, 16, 32, 64 and then 64 s again; a load that fills
// starts over; at most one retry waits per format.
TEST_F(AdsTest, FailedLoadsBackOffAndASuccessStartsOver) {
  BootAndLoadAds();
  // Member pointers let one body check both formats, each with its own load method and its own
  // retry counter.
  for (auto [format, load, counter] :
       std::vector<std::tuple<services::AdFormat, void (AdsManager::*)(), int AdsManager::*>>{
           {services::AdFormat::Interstitial, &AdsManager::LoadInterstitial, &AdsManager::retryAttemptInterstitial},
           {services::AdFormat::Rewarded, &AdsManager::LoadRewardedAd, &AdsManager::retryAttemptRewarded}}) {
    SCOPED_TRACE(services::AdFormatName(format));
    AdsManager& m = manager();
    // Set before the loaded ad is used, so that the load replacing it is the first to fail.
    ads().SetFillRate(0);
    if (format == services::AdFormat::Interstitial)
      m.ShowAds();
    else
      m.ShowRewardedAd("", 0);  // uses the loaded ad
    ads().DismissAll();
    std::vector<double> failures;
    int last = m.*counter;
    // A changed counter marks a failed load. One format needs 190 s of waits plus eight loads of
    // 0.5 s, about 194 s, so both formats end well before the 600 s limit that stops a hang.
    while (failures.size() < 8 && world().time().time < 600) {
      frames(1);
      if (m.*counter != last) {
        last = m.*counter;
        failures.push_back(world().time().time);
      }
    }
    ASSERT_EQ(failures.size(), 8u);
    const double waits[] = {2, 4, 8, 16, 32, 64, 64};
    // Failures are one wait plus one load apart: 2.5 s for the first gap, 64.5 s for the last two.
    // The tolerance absorbs the frame steps in which time is sampled.
    for (int i = 0; i < 7; ++i)
      EXPECT_NEAR(failures[i + 1] - failures[i], waits[i] + 0.5, 0.05)
          << "wait " << i + 1 << " (plus the load's 0.5 s)";
    // The cap applies to the delay only; the counter goes on past the sixth failure.
    EXPECT_EQ(m.*counter, 8);

    // A load asked for meanwhile replaces the waiting retry; when it fills, the count starts over.
    const char* name = format == services::AdFormat::Interstitial ? "LoadInterstitial" : "LoadRewardedAd";
    EXPECT_TRUE(m.IsInvoking(name));
    ads().SetFillRate(1);
    (m.*load)();
    // The waiting retry is dropped as soon as the load is asked for, before its result is known.
    // Left in place, it would start a second load later.
    EXPECT_FALSE(m.IsInvoking(name));
    advance(1);
    EXPECT_EQ(m.*counter, 0);
    EXPECT_TRUE(ads().IsReady(format, format == services::AdFormat::Interstitial ? "interstitial" : "rewarded"));
  }
}

TEST_F(AdsTest, WithNoAdReadyTheMissIsReportedAndALoadAskedFor) {
  BootAndLoadAds();
  // With nothing filling, showing the one loaded rewarded ad leaves none behind. The interstitial
  // loaded at boot is unaffected and is used further down.
  ads().SetFillRate(0);
  ASSERT_TRUE(manager().ShowRewardedAd("DoubleReward", 10));
  ads().DismissAll();
  advance(2);
  // Clears what the setup logged, so the miss events found below come from the calls below.
  analytics().ClearEvents();

  EXPECT_FALSE(manager().ShowRewardedAd("TestWeapon", 3));
  EXPECT_TRUE(PopupShows("NETWORK ERROR", "Ad not avaible, try again later."));
  EXPECT_TRUE(analytics().Logged("Add_Miss_Rewarded"));
  EXPECT_EQ(AdsManager::rewardType.get(), "TestWeapon") << "a request without an ad still replaces the pair";
  EXPECT_EQ(AdsManager::reward.get(), 3);

  // Merely asking whether an ad is ready reports a miss too, under an event name of its own.
  EXPECT_FALSE(manager().IsRewardedAd());
  EXPECT_TRUE(world().log().Contains("No RewardedVideo Available"));
  EXPECT_TRUE(analytics().Logged("Add_Miss_IsRewarded_Method"));

  // The first ShowAds uses up the interstitial from the boot and its replacement fails to load, so
  // the second call is the one that misses.
  ASSERT_TRUE(ads().IsInterstitialReady("interstitial"));
  manager().ShowAds();
  ads().DismissAll();
  advance(2);
  manager().ShowAds();
  EXPECT_TRUE(analytics().Logged("Add_Miss_Interstitial"));
  EXPECT_TRUE(world().log().Contains("----------------------------Log:Add_Miss_Interstitial"));
  EXPECT_FALSE(ads().Showing().has_value());
}

TEST_F(AdsTest, ARewardIsGrantedOnceWhenWatchedAndNeverWhenClosedOrNotShown) {
  BootAndLoadAds();
  WatchRewarded("DoubleReward", 100, /*toTheEnd=*/false);
  EXPECT_EQ(Constants::Coins(), 1000) << "closed early";
  WatchRewarded("DoubleReward", 100);
  // The extra 5 s would expose a second grant arriving late.
  advance(5);
  EXPECT_EQ(Constants::Coins(), 1100) << "watched: once";
  EXPECT_TRUE(world().log().Contains("OnRewardedAdReceivedRewardEvent"));

  // Applies to the next load, not to the ad already loaded. So the next watch still pays, 1100 to
  // 1200, and its replacement is the ad that fails.
  ads().NextAnswer(services::AdFormat::Rewarded, services::LoadAnswer::FailDisplay);
  WatchRewarded("DoubleReward", 100);  // the ad loaded after this one cannot be shown
  EXPECT_EQ(Constants::Coins(), 1200);
  // True means only that an ad was ready. The display failure comes afterwards, as the popup, and
  // grants nothing.
  ASSERT_TRUE(manager().ShowRewardedAd("DoubleReward", 100));
  advance(1);
  EXPECT_TRUE(PopupShows("NETWORK ERROR", "Ad not avaible, try again later."));
  EXPECT_EQ(Constants::Coins(), 1200);
}

// Every second return to the foreground that the game's own ads did not cause asks for an
// app-open ad; one that loads is shown at once, except over the excluded scenes.
TEST_F(AdsTest, ReturnsToTheForegroundCountTowardsTheAppOpenAd) {
  BootAndLoadAds();
  ASSERT_TRUE(ads().IsAppOpenAdReady("app-open")) << "loaded at the start, not shown over the splash";
  // Scene 2 is the menu, which is not among the excluded scenes, so an app-open ad may show here.
  LoadNow(2);
  world().SetPaused(true);
  world().SetPaused(false);
  EXPECT_EQ(manager().adcounter, 1);
  EXPECT_FALSE(ads().Showing().has_value());
  world().SetPaused(true);
  world().SetPaused(false);
  EXPECT_EQ(manager().adcounter, 0);
  ASSERT_TRUE(ads().Showing().has_value());
  EXPECT_EQ(ads().Showing()->ad.format, services::AdFormat::AppOpen);
  ads().DismissAll();

  // No pause comes before this resume. The return that follows the game's own ad is swallowed, so
  // the counter stays at 0 instead of going to 1.
  world().SetPaused(false);  // the return after the game's own app-open ad
  EXPECT_EQ(manager().adcounter, 0);
  manager().ShowAds();
  ads().DismissAll();
  world().SetPaused(false);
  EXPECT_EQ(manager().adcounter, 0) << "the return after an interstitial is not counted";
  world().SetPaused(false);
  world().SetPaused(false);
  advance(1);  // asked again: none ready, so one loads and shows at once in the menu
  ASSERT_TRUE(ads().Showing().has_value());
  EXPECT_EQ(ads().Showing()->ad.format, services::AdFormat::AppOpen);
  EXPECT_TRUE(world().log().Contains("-------------App Open Ad Not Ready"));
}

TEST_F(AdsTest, TheBannerShowsAfterTheStartAndIsAskedForAgainOnSceneChanges) {
  Boot(1);
  advance(3.5);
  EXPECT_FALSE(world().log().Contains("Loading_Banner_On_Scene_Load")) << "leaving the splash";
  // Only about 3.5 s have passed and the SDK's first loads come 10 s after its start, so this
  // scene change finds no banner.
  LoadNow(2);
  EXPECT_TRUE(world().log().Contains("Loading_Banner_On_Scene_Load")) << "no banner loaded yet";
  advance(9);
  const std::optional<services::BannerView> banner = ads().Banner("banner");
  ASSERT_TRUE(banner.has_value());
  EXPECT_TRUE(banner->visible && banner->loaded);
  EXPECT_EQ(banner->position, services::BannerPosition::BottomCenter);
  EXPECT_EQ(banner->background, engine::Color(0, 0, 0, 1));
  EXPECT_TRUE(manager().isBannerLoaded);

  world().log().ClearCaptured();
  LoadNow(3);
  EXPECT_FALSE(world().log().Contains("Loading_Banner_On_Scene_Load")) << "a banner is loaded";
  manager().HideBanner();
  EXPECT_FALSE(ads().Banner("banner")->visible);
  // After a hide the next scene change asks for the banner again, although one had been loaded
  // before.
  LoadNow(2);
  EXPECT_TRUE(world().log().Contains("Loading_Banner_On_Scene_Load"));
  EXPECT_FALSE(ads().Banner("banner")->autoRefresh);
}

TEST_F(AdsTest, TheManagerLogsEventsSwitchesTheLogAndStaysAloneAcrossScenes) {
  BootAndLoadAds();
  manager().LogEvent("offline_gamecomplete");
  EXPECT_TRUE(analytics().Logged("offline_gamecomplete"));
  EXPECT_TRUE(world().log().Contains("----------------------------Log:offline_gamecomplete"));

  AdsManager* first = &manager();
  LoadNow(2);
  LoadNow(0);  // the splash again: its own manager and popup set step aside
  // Gives the second manager and popup set time to go before they are counted.
  advance(0.1);
  EXPECT_EQ(AdsManager::Instance(), first);
  EXPECT_EQ(world().FindObjectsOfType<AdsManager>().size(), 1u);
  EXPECT_EQ(world().FindObjectsOfType<GenericPopup>().size(), 1u);
  // A duplicate that still handled the SDK's callbacks would pay twice and give 1010.
  WatchRewarded("DoubleReward", 5);
  EXPECT_EQ(Constants::Coins(), 1005) << "one manager, one reward";

  first->enableLog = false;
  first->Awake();  // a manager created with the log off switches it off for the game
  EXPECT_FALSE(world().log().logEnabled);
}

TEST(AdsStart, TheSdkKeyComesFromConfigurationAndIsChecked) {
  const std::string valid(86, 'k');
  struct Case {
    const char* name;
    std::string field;
    const char* environment;
    bool used;
    const char* logged;
  };
  const std::vector<Case> cases = {
      {"scene setting", valid, nullptr, true, nullptr},
      {"environment", "", valid.c_str(), true, nullptr},
      {"malformed", "short-key", nullptr, false, "the ad SDK key is malformed"},
      {"none", "", nullptr, false, "no ad SDK key configured"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The environment belongs to the process, not to the device, so each case sets or clears it,
    // and it is cleared again after the loop.
    if (c.environment)
      setenv(AdsManager::kSdkKeyVariable, c.environment, 1);
    else
      unsetenv(AdsManager::kSdkKeyVariable);
    TestDevice d;
    // Registering index 0 again replaces the fixture's splash, so the key is in the field before
    // the manager starts and reads it.
    d.world.scenes().Register("Splash", 0, [&c](engine::World& w) {
      hunt::test::BuildTestSplash(w);
      w.FindObjectOfType<AdsManager>(true)->sdkKey = c.field;
    });
    // With an answer stored the SDK starts without the panel, so the key is looked up during this
    // boot.
    PlayerPrefs::SetInt(AdsManager::kConsentKey, 1);
    d.Boot();
    EXPECT_EQ(d.world.system<services::AdNetwork>().HasSdkKey(), c.used);
    if (c.logged) {
      EXPECT_TRUE(d.world.log().ContainsText(c.logged));
    }
    EXPECT_FALSE(d.world.log().ContainsText(valid)) << "the key is never logged";
  }
  unsetenv(AdsManager::kSdkKeyVariable);
}

}  // namespace
