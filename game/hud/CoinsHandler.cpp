/*
 * Writes the balance from Constants into the labels when the component starts and again on each
 * UpdateCoins call; nothing here polls, so code that changes the balance has to make that call.
 */
#include "game/hud/CoinsHandler.h"

#include <string>

#include "game/profile/Constants.h"

void CoinsHandler::Reflect(engine::TypeBuilder<CoinsHandler>& t) {
  t.property("instance", [](const CoinsHandler&) { return instance->get(); });
  t.field("coinsText", &CoinsHandler::coinsText);
  t.method("UpdateCoins", &CoinsHandler::UpdateCoins);
}

void CoinsHandler::Awake() {
  if (!instance->get()) instance = engine::Ref<CoinsHandler>(this);
}

void CoinsHandler::Start() { UpdateCoins(); }

void CoinsHandler::UpdateCoins() {
  const std::string coins = std::to_string(Constants::Coins());
  for (const engine::Ref<engine::Text>& label : coinsText)
    if (label) label->text = coins;
}
