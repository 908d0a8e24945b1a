/*
 * Finds the local avatar's kit player anew in every LateUpdate, after the frame's Update calls,
 * and turns each value into a share of its maximum, so an avatar that appears or goes away needs
 * no registration here.
 */
#include "game/hud/PlayerStatusBars.h"

#include "engine/ui/Graphics.h"
#include "game/match/GameManager.h"
#include "game/player/NetworkPlayer.h"
#include "kits/fps/FPSPlayer.h"

void PlayerStatusBars::Reflect(engine::TypeBuilder<PlayerStatusBars>& t) {
  t.field("healthFill", &PlayerStatusBars::healthFill);
  t.field("hungerFill", &PlayerStatusBars::hungerFill);
  t.field("thirstFill", &PlayerStatusBars::thirstFill);
}

namespace {
// A maximum of 0 or less gives an empty bar instead of a division by zero; 30 of 120 fills 0.25.
void Fill(const engine::Ref<engine::Image>& image, float value, float maximum) {
  if (engine::Image* i = image.get()) i->setFillAmount(maximum > 0 ? value / maximum : 0);
}
}  // namespace

void PlayerStatusBars::LateUpdate() {
  NetworkPlayer* avatar = GameManager::myNetworkPlayer->get();
  const kits::FPSPlayer* player = avatar ? avatar->_fpsPlayer.get() : nullptr;
  if (!player || player->dead) {
    Fill(healthFill, 0, 1);
    return;
  }
  Fill(healthFill, player->hitPoints, player->maximumHitPoints);
  Fill(hungerFill, player->hungerPoints, player->maximumHungerPoints);
  Fill(thirstFill, player->thirstPoints, player->maximumThirstPoints);
}
