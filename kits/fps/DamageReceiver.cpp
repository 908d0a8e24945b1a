/*
 * Sends each hit to a single taker, tried in order: the game's handler, a creature, a soldier, a
 * player, or the receiver's own points. The onHit steps run last and get the hit as it arrived,
 * whichever branch took it.
 */
#include "kits/fps/DamageReceiver.h"

#include <algorithm>

#include "kits/creature/CreatureAI.h"
#include "kits/fps/FPSPlayer.h"
#include "kits/fps/SoldierAI.h"

namespace kits {

void DamageReceiver::Reflect(engine::TypeBuilder<DamageReceiver>& t) {
  t.field("hitPoints", &DamageReceiver::hitPoints);
  t.field("maximumHitPoints", &DamageReceiver::maximumHitPoints);
  t.field("marker", &DamageReceiver::marker);
  t.field("team", &DamageReceiver::team);
  t.method("ApplyDamage", &DamageReceiver::ApplyDamage);
}

void DamageReceiver::ReceiveHit(const HitInfo& hit) {
  if (hitHandler) {
    auto handler = hitHandler;  // the handler may replace itself
    handler(hit);
  } else if (auto* creature = GetComponent<CreatureAI>()) {
    engine::Transform* from = hit.source ? &hit.source->transform() : nullptr;
    // Creature health is in whole points, so the cast drops the fraction: a hit of 12.9 costs 12.
    creature->ApplyDamage(static_cast<int>(hit.damage), DamageTargetType::Player, from, hit.force, false,
                          hit.attackerPlayer);
  } else if (auto* soldier = GetComponent<SoldierAI>()) {
    soldier->ApplyDamage(hit.damage, hit.attackerPlayer);
  } else if (auto* player = GetComponentInParent<FPSPlayer>()) {
    engine::Transform* from = hit.source ? &hit.source->transform() : nullptr;
    player->ApplyDamage(hit.damage, from, hit.melee, hit.attackerPlayer);
  } else {
    // Negative damage counts as zero, so a hit can't raise the points, and they stop at 0.
    hitPoints = std::max(0.0f, hitPoints - std::max(0.0f, hit.damage));
  }
  onHit.Invoke(*this, hit);
}

void DamageReceiver::ApplyDamage(float amount) {
  HitInfo hit;
  hit.damage = amount;
  ReceiveHit(hit);
}

}  // namespace kits
