#pragma once
// The coin labels of a screen: every label of `coinsText` shows the profile's coin balance.
// The first live one is `instance`, which the screens that change the balance (free coins,
// purchases) refresh:
//   if (CoinsHandler* c = CoinsHandler::instance->get()) c->UpdateCoins();

#include <vector>

#include "engine/core/TypeInfo.h"
#include "engine/core/World.h"
#include "engine/ui/Graphics.h"

class CoinsHandler : public engine::Component {
  HUNT_COMPONENT(CoinsHandler)

 public:
  static inline engine::WorldLocal<engine::Ref<CoinsHandler>> instance;

  std::vector<engine::Ref<engine::Text>> coinsText;

  void Awake() override;
  void Start() override;
  /// Every label shows the balance in plain decimal.
  void UpdateCoins();

  static void Reflect(engine::TypeBuilder<CoinsHandler>& t);
};
