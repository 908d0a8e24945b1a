/*
 * Logs each test action and passes it to the current world's AdsManager; without one, only the log
 * line remains. The result of ShowRewardedAd is dropped, so an ad that was not ready goes
 * unreported here.
 */
#include "game/ads/DemoAdsCalls.h"

#include "engine/core/Log.h"
#include "game/ads/AdsManager.h"

void DemoAdsCalls::Reflect(engine::TypeBuilder<DemoAdsCalls>& t) {
  t.method("ShowInterstitial", &DemoAdsCalls::ShowInterstitial);
  t.method("ShowRewarded", &DemoAdsCalls::ShowRewarded);
}

void DemoAdsCalls::ShowInterstitial() {
  engine::Debug::Log("ShowInterstitial called");
  if (AdsManager* ads = AdsManager::Instance()) ads->ShowAds();
}

void DemoAdsCalls::ShowRewarded() {
  engine::Debug::Log("ShowRewarded called");
  if (AdsManager* ads = AdsManager::Instance()) ads->ShowRewardedAd("Cash", 100);
}
