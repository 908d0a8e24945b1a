#pragma once
// Ad test actions for buttons of a test screen: an interstitial, a rewarded ad that grants
// nothing, a scene switch with an interstitial, and the rate-us dialog.

#include <string>

#include "engine/core/TypeInfo.h"

class SampleScript : public engine::Component {
  HUNT_COMPONENT(SampleScript)

 public:
  void Start() override;
  void OnInterstitial();
  void OnRewarded();
  void OnSceneSwitch(std::string SceneName);
  void OnRateUs();

  static void Reflect(engine::TypeBuilder<SampleScript>& t);
};
