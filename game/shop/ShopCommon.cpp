/*
 * Holds the coin arithmetic, the ad request and the null-tolerant UI calls of the shop screens.
 * Coin changes are computed in long long and clamped to 0..INT_MAX before Constants stores them.
 * The ads manager, click sound and menu coin label are reached by name through Guarded.
 */
#include "game/shop/ShopCommon.h"

#include <algorithm>
#include <climits>

#include <fmt/format.h>

#include "engine/core/Log.h"
#include "engine/core/World.h"
#include "engine/ui/Graphics.h"
#include "engine/ui/Widgets.h"
#include "game/hud/UIManager.h"
#include "game/match/Guarded.h"
#include "game/profile/Constants.h"

namespace shop {

// A price equal to the balance is accepted and leaves 0; 100 coins against a price of 150 gives
// -50 and is refused.
bool TakeCoins(int price) {
  const long long balance = Constants::Coins();
  if (balance - price < 0) return false;
  Constants::SetCoins(static_cast<int>(std::clamp<long long>(balance - price, 0, INT_MAX)));
  return true;
}

void GiveCoins(int amount) {
  const long long coins = static_cast<long long>(Constants::Coins()) + amount;
  // The clamp also covers negative amounts: 30 coins and -50 give 0.
  Constants::SetCoins(static_cast<int>(std::clamp<long long>(coins, 0, INT_MAX)));
}

void RequestRewardedAd(const std::string& rewardType, int amount) {
  if (engine::Component* ads = Guarded::AdsManager()) {
    // The request is only handed over here; the direct grant below runs just when there is no
    // manager.
    Guarded::CallOn(*ads, "ShowRewardedAd", {engine::Variant(rewardType), engine::Variant(amount)});
    return;
  }
  engine::Debug::Log(fmt::format("No ads manager: reward \"{}\" given without an ad", rewardType));
  Constants::RewardedAd(rewardType, amount);
}

bool InOnlineTutorialHunt() { return Constants::GameplayTutorialRunning(); }

void SetActive(const engine::Ref<engine::GameObject>& object, bool active) {
  if (object) object->SetActive(active);
}

bool IsActive(const engine::Ref<engine::GameObject>& object) { return object && object->activeSelf(); }

void SetInteractable(const engine::Ref<engine::GameObject>& button, bool interactable) {
  if (!button) return;
  if (auto* b = button->GetComponent<engine::Button>()) b->interactable = interactable;
}

void SetText(const engine::Ref<engine::Text>& label, const std::string& text) {
  if (label) label->text = text;
}

void PlayMenuClick() { Guarded::Call("MenuSoundController", "PlayClickSound"); }

void RefreshCoinLabels() {
  if (UIManager* hud = UIManager::instance->get()) hud->UpdateCoinsText();
  Guarded::Call("CoinsHandler", "UpdateCoins");
}

}  // namespace shop
