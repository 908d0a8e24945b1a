#pragma once
// Small helpers shared by the shop and loadout screens.
//
// Coins: every change of the balance is one read and one write of the profile at the moment of
// the purchase (nothing is cached), so two purchases in the same frame are both charged and
// neither is lost:
//   if (!shop::TakeCoins(price)) return;   // refused: the balance is left as it was
//
// Rewarded ads: shop::RequestRewardedAd(type, amount) asks the game-wide ads manager when there
// is one; without it (a scene started on its own, a build without ads) the ad counts as watched
// and the reward dispatch (Constants::RewardedAd) grants it at once.

#include <string>

#include "engine/core/Object.h"

namespace engine {
class Text;
}

namespace shop {

/// Takes `price` from the coin balance when the balance covers it (balance - price >= 0);
/// false, and nothing written, otherwise.
bool TakeCoins(int price);
/// Adds coins, saturating instead of overflowing.
void GiveCoins(int amount);

/// A rewarded ad of that type and amount (above).
void RequestRewardedAd(const std::string& rewardType, int amount);

/// The online tutorial hunt is running: purchases made in it are not stored.
bool InOnlineTutorialHunt();

void SetActive(const engine::Ref<engine::GameObject>& object, bool active);
bool IsActive(const engine::Ref<engine::GameObject>& object);
/// The interactable flag of the Button on `button` (nothing without one).
void SetInteractable(const engine::Ref<engine::GameObject>& button, bool interactable);
void SetText(const engine::Ref<engine::Text>& label, const std::string& text);

/// The menu's click sound, when the menu sound controller exists.
void PlayMenuClick();
/// Refreshes the coin labels of the current screen: the HUD's in a match, the coins handler's
/// in the menu, when they exist.
void RefreshCoinLabels();

}  // namespace shop
