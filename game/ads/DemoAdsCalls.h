#pragma once
// Two more ad test actions: an interstitial, and a rewarded ad of the type "Cash" that no reward
// entry matches (it grants nothing).

#include "engine/core/TypeInfo.h"

class DemoAdsCalls : public engine::Component {
  HUNT_COMPONENT(DemoAdsCalls)

 public:
  void ShowInterstitial();
  void ShowRewarded();

  static void Reflect(engine::TypeBuilder<DemoAdsCalls>& t);
};
