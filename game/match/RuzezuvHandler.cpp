/*
 * Ties a creature to the match: hits from any client go to its owner, who applies the damage, and
 * the resulting health goes out to the others. Awake hooks this object into the creature's damage
 * and health steps; OnDamage then handles death on the owner, OnHealthSync on the other clients,
 * and ApplySnapshot for a late joiner. These three paths share `deathCounted_`, which keeps one
 * creature from raising the HUD's kill count twice on a client. The kill count in turn decides
 * when the success screen appears.
 */
#include "game/match/RuzezuvHandler.h"

#include <fmt/format.h>

#include "engine/anim/Animator.h"
#include "engine/core/Log.h"
#include "engine/physics/Collider.h"
#include "engine/ui/Graphics.h"
#include "game/hud/UIManager.h"
#include "game/match/AIManager.h"
#include "game/match/GameManager.h"
#include "game/match/Guarded.h"
#include "game/profile/Constants.h"
#include "game/profile/PlayerProperties.h"
#include "game/profile/PropertiesKeys.h"
#include "kits/creature/CreatureAI.h"
#include "kits/fps/DamageReceiver.h"
#include "net/client/Network.h"
#include "net/views/NetworkView.h"

namespace {

engine::Color IconColour(kits::RuzEzuvType type) {
  switch (type) {
    case kits::RuzEzuvType::Small: return {0, 1, 0, 1};
    case kits::RuzEzuvType::Medium: return {1, 0.92156863f, 0.015686275f, 1};
    case kits::RuzEzuvType::Big: return {1, 0, 0, 1};
  }
  return {1, 1, 1, 1};
}

int SecondTutorialHealth(kits::RuzEzuvType type) {
  switch (type) {
    case kits::RuzEzuvType::Small: return 200;
    case kits::RuzEzuvType::Medium: return 120;
    case kits::RuzEzuvType::Big: return 140;
  }
  return 200;
}

const engine::Color kDeadIcon{0.5f, 0.5f, 0.5f, 1};

net::Room* Room() { return net::Network::InRoom() ? net::Network::CurrentRoom() : nullptr; }

// True only when the room property exists, is a bool and is true; no room, no key or another type
// of value counts as online.
bool OfflineRoom() {
  net::Room* room = Room();
  const net::Value* v = room ? room->CustomProperties().Find(PropertiesKeys::OfflineKey) : nullptr;
  return v && v->isBool() && v->asBool();
}

// The match controller's HUD comes first, with the global instance as the fallback; the result can
// still be null, so callers check it.
UIManager* Hud() {
  if (GameManager* gm = GameManager::instance->get(); gm && gm->uiManager) return gm->uiManager.get();
  return UIManager::instance->get();
}

}  // namespace

void RuzezuvHandler::Reflect(engine::TypeBuilder<RuzezuvHandler>& t) {
  t.field("pv", &RuzezuvHandler::pv);
  t.property("deathCounted", [](const RuzezuvHandler& h) { return h.deathCounted(); });
  t.method("SendDamage", &RuzezuvHandler::SendDamage);
  t.method("AskServerToSendInjury", &RuzezuvHandler::AskServerToSendInjury);
  t.method("OnDead", &RuzezuvHandler::OnDead);
  t.method("DisableRuzezuv", &RuzezuvHandler::DisableRuzezuv);
  // Must stay bound under this name, because ReceiveSnapshot schedules it by string. The RPC names
  // below likewise have to match the strings used when sending.
  t.method("ApplySnapshot", &RuzezuvHandler::ApplySnapshot);
  net::Rpc(t, "SyncDamage", &RuzezuvHandler::SyncDamage);
  net::Rpc(t, "SyncMyInjury", &RuzezuvHandler::SyncMyInjury);
  net::Rpc(t, "SyncDeath", &RuzezuvHandler::SyncDeath);
}

kits::CreatureAI* RuzezuvHandler::creature() const { return GetComponent<kits::CreatureAI>(); }

// A creature without a network view counts as owned here. That is why the sending branches below
// can use `pv` without a null check: not being the owner implies that a view exists.
bool RuzezuvHandler::IsOwner() const { return !pv || pv->IsMine(); }

void RuzezuvHandler::Awake() {
  pv = GetComponent<net::NetworkView>();
  kits::CreatureAI* c = creature();
  // Without a creature nothing is registered, and the other methods check for it again on their
  // own.
  if (!c) {
    engine::Debug::LogError("RuzezuvHandler on " + name() + " without a creature AI");
    return;
  }
  if (AIManager* ai = AIManager::Instance->get()) ai->AllBotsRuzEzuv.emplace_back(c);
  if (Constants::SecondTutorialPending()) {
    const char* type = kits::RuzEzuvTypeName(c->ruzEzuvType);
    engine::Debug::Log(fmt::format("{} Health = {}", type, c->CurrentHealth));
    // The second tutorial replaces the creature's health by a fixed amount per size, for example
    // 120 for a medium one.
    c->CurrentHealth = SecondTutorialHealth(c->ruzEzuvType);
    engine::Debug::Log(fmt::format("{} Health = {}", type, c->CurrentHealth));
  }
  c->damageSteps.Add(
      this, [this](kits::CreatureAI& ai, const kits::CreatureDamage& d) { OnDamage(ai, d); }, 0, "match");
  c->healthSyncSteps.Add(
      this, [this](kits::CreatureAI& ai, int health) { OnHealthSync(ai, health); }, 0, "match");
  // A shot or blow on the creature, wherever it was seen, goes to the creature's owner.
  for (kits::DamageReceiver* r : GetComponentsInChildren<kits::DamageReceiver>(true))
    r->hitHandler = [self = engine::Ref<RuzezuvHandler>(this)](const kits::HitInfo& hit) {
      // The handler lives on the damage receivers and may outlast this component, hence the check
      // of the reference. The cast drops the fraction, so a hit of 12.9 counts as 12.
      if (self) self->SendDamage(static_cast<int>(hit.damage), hit.attackerPlayer);
    };
}

void RuzezuvHandler::Start() {
  kits::CreatureAI* c = creature();
  if (!c || Constants::GameplayTutorialRunning()) return;
  GameManager* gm = GameManager::instance->get();
  engine::GameObject* icon = gm ? gm->GetRespectiveHealthImage() : nullptr;
  // Without a free icon the creature simply has no health display; the health fields stay unset
  // and the helpers below allow for that.
  if (!icon) return;
  c->healthIcon = icon->GetComponent<engine::Image>();
  if (c->healthIcon) c->healthIcon->color = IconColour(c->ruzEzuvType);
  // The fill bar is expected as the second child of the icon (index 1), so the order of children
  // in the HUD layout matters.
  engine::Transform* child = icon->transform().GetChild(1);
  c->healthFill = child ? child->gameObject().GetComponent<engine::Image>() : nullptr;
  RefreshFill(false);
}

// ---- damage and injury from any client

void RuzezuvHandler::SendDamage(int damage, net::Player* player) {
  kits::CreatureAI* c = creature();
  if (!c) return;
  // The owner applies the hit directly. Others send it to all clients, and SyncDamage drops it
  // everywhere except on the owner, so it is applied once.
  if (IsOwner())
    c->ApplyDamage(damage, kits::DamageTargetType::Player, nullptr, 100, false, player);
  else
    pv->RPC("SyncDamage", net::RpcTarget::All, damage, player);
}

void RuzezuvHandler::SyncDamage(int damage, net::Player* player, const net::RpcInfo& info) {
  kits::CreatureAI* c = creature();
  if (!c || !IsOwner()) return;
  // The kill is credited to whoever fired, as the room service saw it, not to whom the call names.
  net::Player* attacker = player;
  // If client A names player B, the hit is credited to A. If the sender has already left, the
  // credit becomes null and the damage still applies.
  if (player != info.sender) {
    engine::Debug::LogWarning(fmt::format("SyncDamage on {}: {} named {} as the attacker; credited to the sender",
                                          name(), info.sender ? info.sender->ToString() : "a departed player",
                                          player ? player->ToString() : "nobody"));
    attacker = info.sender;
  }
  c->ApplyDamage(damage, kits::DamageTargetType::Player, nullptr, 100, false, attacker);
}

void RuzezuvHandler::AskServerToSendInjury() {
  kits::CreatureAI* c = creature();
  if (!c) return;
  // Works like SendDamage: the owner acts at once, and otherwise the request goes to all and only
  // the owner reacts in SyncMyInjury.
  if (IsOwner())
    c->GetInjured();
  else
    pv->RPC("SyncMyInjury", net::RpcTarget::All);
}

void RuzezuvHandler::SyncMyInjury() {
  if (kits::CreatureAI* c = creature(); c && IsOwner()) c->GetInjured();
}

void RuzezuvHandler::SyncDeath() {
  if (kits::CreatureAI* c = creature()) c->SetDeadState();
}

void RuzezuvHandler::OnDead(int step) {
  // Applies only during an unfinished gameplay tutorial whose component is live in the scene. It
  // plays the death and reports `step`, without counting a kill.
  if (Constants::IsGameplayTutorialComplete() || !Guarded::Find("GameplayTutorial")) return;
  kits::CreatureAI* c = creature();
  if (c && c->animator) {
    c->animator->SetTrigger("Bait Animation Stop");
    c->animator->SetTrigger("Dead");
  }
  if (c) c->PlayDeathSound();
  Guarded::NextTutorial(0.5f, step);
}

void RuzezuvHandler::DisableRuzezuv() { gameObject().SetActive(false); }

// ---- the owner's damage steps

void RuzezuvHandler::OnDamage(kits::CreatureAI& c, const kits::CreatureDamage& d) {
  RefreshFill(false);
  // Entered on the hit that brings health to 0 or below while the creature is not yet marked dead,
  // so later hits on the body do not repeat the death work.
  if (c.CurrentHealth <= 0 && !c.IsDead) {
    UIManager* hud = Hud();
    if (!Constants::GameplayTutorialRunning()) {
      // Has to run before the kill count is read below: the third death raises it from 2 to 3, and
      // only then does the success check pass.
      CountDeath(true);
      if (Constants::PlayTutorialHuntOnline())
        if (net::Room* room = Room()) {
          // In the online tutorial hunt the first kill closes and hides the room, so no new
          // players join it.
          room->SetIsOpen(false);
          room->SetIsVisible(false);
        }
    } else {
      // The gameplay tutorial marks the death as handled without raising the kill count or sending
      // an event.
      deathCounted_ = true;
    }
    if (hud) {
      // In the second tutorial a single kill is enough for success; a normal match needs three.
      if (Constants::SecondTutorialPending() && hud->ruzEzuvKilled == 1) {
        engine::Debug::Log("ruzezuv all killed in tutorial mode");
        hud->ShowSuccessfull();
      }
      if (hud->ruzEzuvKilled >= 3) hud->ShowSuccessfull();
    }
    GreyIcon();
    c.SetDeadState();
    engine::Debug::Log(fmt::format("{} is Kill player{}", kits::RuzEzuvTypeName(c.ruzEzuvType),
                                   d.attackerPlayer ? d.attackerPlayer->NickName() : std::string()));
    if (d.attackerPlayer) PlayerProperties::PostKill(d.attackerPlayer, 1);
  }
  // Outside the death branch on purpose: the others need the new health after every hit, and a
  // value of 0 or less is what starts their own death handling in OnHealthSync.
  c.SendHealthToOthers();
}

// ---- the others: the owner's buffered health

void RuzezuvHandler::OnHealthSync(kits::CreatureAI& c, int health) {
  RefreshFill(true);
  // Once the death has been counted, repeated health updates stop here, so the steps below run
  // once per client.
  if (health > 0 || deathCounted_) return;
  c.SetDeadState();
  if (Constants::GameplayTutorialRunning())
    deathCounted_ = true;
  else
    CountDeath(true);
  // Solid colliders are switched off, inactive children included, so the body no longer blocks
  // anything; triggers stay as they are.
  for (engine::Collider* col : GetComponentsInChildren<engine::Collider>(true))
    if (!col->isTrigger) col->setEnabled(false);
  GreyIcon();
  if (UIManager* hud = Hud(); hud && hud->ruzEzuvKilled >= 3) hud->ShowSuccessfull();
  c.setEnabled(false);
}

// ---- the late-join snapshot

void RuzezuvHandler::ReceiveSnapshot(int health) {
  if (kits::CreatureAI* c = creature()) c->snapshotHealth = health;
  // The value is only stored now and applied 4 seconds later by name. A further snapshot in that
  // time overwrites it.
  Invoke("ApplySnapshot", 4.0f);
}

void RuzezuvHandler::ApplySnapshot() {
  kits::CreatureAI* c = creature();
  // A negative value means no snapshot is waiting. It is set back to -1 after use, so a second
  // scheduled call does nothing.
  if (!c || c->snapshotHealth < 0) return;
  c->CurrentHealth = c->snapshotHealth;
  c->snapshotHealth = -1;
  RefreshFill(false);
  if (c->CurrentHealth > 0) return;
  GameManager* gm = GameManager::instance->get();
  // The analytics event is limited to offline rooms and the COOPS mode; in other modes the death
  // is counted without one.
  const bool event = OfflineRoom() || (gm && gm->GetGameMode() == GameMode::COOPS);
  // False means the death was already counted on this client, so the icon and success check are
  // skipped. The object is destroyed in both cases, since a late joiner has no use for a creature
  // already dead.
  if (CountDeath(event)) {
    GreyIcon();
    if (UIManager* hud = Hud(); hud && hud->ruzEzuvKilled >= 3) hud->ShowSuccessfull();
  }
  engine::Object::Destroy(&gameObject());
}

// ---- helpers

bool RuzezuvHandler::CountDeath(bool sendEvent) {
  // The flag is tested and set before anything else, so the event and the kill count happen at
  // most once per creature on this client.
  if (deathCounted_) return false;
  deathCounted_ = true;
  kits::CreatureAI* c = creature();
  if (sendEvent) Guarded::LogEvent(DeathEventName());
  engine::Debug::Log(fmt::format("ruzezuv {}, incrementing count", c ? kits::RuzEzuvTypeName(c->ruzEzuvType) : ""));
  if (UIManager* hud = Hud()) ++hud->ruzEzuvKilled;
  return true;
}

std::string RuzezuvHandler::DeathEventName() const {
  const kits::CreatureAI* c = creature();
  // The parts are joined without a separator after the type name. An offline room gives "offline_"
  // plus the type plus "ruzezuv_dead", or the "tutorial_2_" prefix while the second tutorial is
  // pending; online the prefix is "COOP_".
  const std::string prefix =
      OfflineRoom() ? (Constants::SecondTutorialPending() ? "tutorial_2_" : "offline_") : "COOP_";
  return prefix + (c ? kits::RuzEzuvTypeName(c->ruzEzuvType) : "") + "ruzezuv_dead";
}

void RuzezuvHandler::RefreshFill(bool logMissing) {
  kits::CreatureAI* c = creature();
  if (!c) return;
  if (!c->healthFill) {
    // Only the health sync path asks for this error; the other callers accept a creature without a
    // display.
    if (logMissing) engine::Debug::LogError("Health image missing");
    return;
  }
  // The casts keep the fraction: 50 of 200 gives 0.25, where integer division would give 0. A
  // starting health of 0 shows an empty bar instead of dividing by zero.
  c->healthFill->setFillAmount(
      c->StartingHealth > 0 ? static_cast<float>(c->CurrentHealth) / static_cast<float>(c->StartingHealth) : 0.0f);
}

void RuzezuvHandler::GreyIcon() {
  if (kits::CreatureAI* c = creature(); c && c->healthIcon) c->healthIcon->color = kDeadIcon;
}
