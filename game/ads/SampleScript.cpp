/*
 * Forwards test actions to the ads manager, the scene loader and the rating service. The engine
 * time is logged at start and again at each scene switch, so the two log lines can be compared.
 */
#include "game/ads/SampleScript.h"

#include <fmt/format.h>

#include "engine/core/Log.h"
#include "engine/core/Time.h"
#include "engine/core/World.h"
#include "game/ads/AdsManager.h"
#include "services/rateus/RateUs.h"

void SampleScript::Reflect(engine::TypeBuilder<SampleScript>& t) {
  t.method("OnInterstitial", &SampleScript::OnInterstitial);
  t.method("OnRewarded", &SampleScript::OnRewarded);
  t.method("OnSceneSwitch", &SampleScript::OnSceneSwitch);
  t.method("OnRateUs", &SampleScript::OnRateUs);
}

void SampleScript::Start() { engine::Debug::Log(fmt::format("{}", engine::Time::timeAsDouble())); }

void SampleScript::OnInterstitial() {
  if (AdsManager* ads = AdsManager::Instance()) ads->ShowAds();
}

void SampleScript::OnRewarded() {
  if (AdsManager* ads = AdsManager::Instance()) ads->ShowRewardedAd("", 0);
}

void SampleScript::OnSceneSwitch(std::string SceneName) {
  engine::Debug::Log(fmt::format("Time switching Scene : {}", engine::Time::timeAsDouble()));
  if (AdsManager* ads = AdsManager::Instance()) ads->ShowAds();
  // Requested as soon as ShowAds returns, without waiting for an ad to close; the scene is also
  // loaded when there is no ads manager.
  world().scenes().LoadScene(SceneName);
}

void SampleScript::OnRateUs() { world().system<services::RateUs>().Open(); }
