/*
 * Runs a bait that lures and feeds a creature, and a trap that injures one. The outer trigger
 * starts Lure, which switches the creature's AI off and schedules Fallback; the centre's trigger
 * starts Eat, which cancels the routines of the bait root and waits out the meal. Both paths lead
 * to GolemEatFruitWork::ResetRuzezuv, which turns the AI back on and then has the bait destroyed.
 * The routines carry the collider as a Ref and look the creature up again after waiting, since it
 * may be gone by then.
 */
#include "game/player/BaitAndTrap.h"

#include "engine/anim/Animator.h"
#include "engine/core/Log.h"
#include "engine/physics/Collider.h"
#include "engine/physics/Rigidbody.h"
#include "game/match/RuzezuvHandler.h"
#include "game/profile/Constants.h"
#include "kits/creature/CreatureAI.h"
#include "kits/nav/NavAgent.h"
#include "net/client/Network.h"
#include "net/views/NetworkView.h"

namespace {

constexpr const char* kTutorialHold = "In Tutorial, dont reset ruzezuv baitdetection";

// Accepts null, so the routines can use it both to find the creature and to test whether it still
// exists. Parents and children of the collider are not searched.
kits::CreatureAI* CreatureOf(const engine::Collider* c) {
  return c ? c->gameObject().GetComponent<kits::CreatureAI>() : nullptr;
}

// The creature's own reference wins over a search of its children; the result may be null.
engine::Animator* AnimatorOf(kits::CreatureAI& creature) {
  if (creature.animator) return creature.animator.get();
  return creature.GetComponentInChildren<engine::Animator>();
}

bool IsCreatureSize(kits::RuzEzuvType t) {
  return t == kits::RuzEzuvType::Small || t == kits::RuzEzuvType::Medium || t == kits::RuzEzuvType::Big;
}

}  // namespace

// ---- FruitBaitDetection

void FruitBaitDetection::Reflect(engine::TypeBuilder<FruitBaitDetection>& t) {
  t.field("centrePoint", &FruitBaitDetection::centrePoint);
  t.field("nimbetView", &FruitBaitDetection::nimbetView);
  t.method("DestroyFruit", &FruitBaitDetection::DestroyFruit);
}

void FruitBaitDetection::OnEnable() {
  nimbetView = GetComponent<net::NetworkView>();
  StartCoroutine(Settle());
}

engine::Routine FruitBaitDetection::Settle() {
  co_await engine::WaitForSeconds(kSettleSeconds);
  // A kinematic body no longer reacts to forces, so the bait stays where it is after the wait.
  if (auto* body = GetComponent<engine::Rigidbody>()) body->isKinematic = true;
}

void FruitBaitDetection::OnTriggerEnter(engine::Collider& other) {
  if (other.CompareTag("Player")) engine::Debug::Log("Player Detected");
  if (!other.CompareTag("Flesh")) return;
  kits::CreatureAI* creature = CreatureOf(&other);
  if (!creature || !IsCreatureSize(creature->ruzEzuvType)) return;
  engine::Debug::Log("RuzEzuv Detected");
  StartCoroutine(Lure(engine::Ref<engine::Collider>(&other)));
}

engine::Routine FruitBaitDetection::Lure(engine::Ref<engine::Collider> other) {
  if (!CreatureOf(other.get())) co_return;
  co_await engine::NextFrame();
  // Looked up again because the creature may have been removed during the frame's wait.
  kits::CreatureAI* creature = CreatureOf(other.get());
  if (!creature) co_return;
  // The AI goes off before the path is replaced, so that its own steering does not compete with
  // the bait's destination.
  creature->setEnabled(false);
  if (kits::NavAgent* agent = creature->agent()) {
    agent->ResetPath();
    agent->stoppingDistance = kLureStoppingDistance;
    agent->SetDestination(centrePoint ? centrePoint->transform().position() : transform().position());
  }
  if (auto* sphere = GetComponent<engine::SphereCollider>()) sphere->setEnabled(false);
  engine::Debug::Log("Golem Detected");
  // No fallback is started in the tutorial, so the AI switched off above stays off until something
  // else releases the creature.
  if (Constants::GameplayTutorialRunning()) {
    engine::Debug::Log(kTutorialHold);
    co_return;
  }
  // Started on this component because Eat cancels it through FruitBase->StopAllCoroutines().
  StartCoroutine(Fallback(other));
}

engine::Routine FruitBaitDetection::Fallback(engine::Ref<engine::Collider> other) {
  co_await engine::WaitForSeconds(kFallbackSeconds);
  GolemEatFruitWork* centre = centrePoint ? centrePoint->GetComponent<GolemEatFruitWork>() : nullptr;
  if (centre)
    centre->ResetRuzezuv(other.get());
  else
    DestroyFruit();
}

void FruitBaitDetection::DestroyFruit() {
  if (!net::Network::IsMasterClient()) return;
  net::Network::Destroy(&gameObject());
}

// ---- GolemEatFruitWork

void GolemEatFruitWork::Reflect(engine::TypeBuilder<GolemEatFruitWork>& t) {
  t.field("FruitBase", &GolemEatFruitWork::FruitBase);
  t.method("ResetRuzezuv", &GolemEatFruitWork::ResetRuzezuv);
}

void GolemEatFruitWork::OnTriggerEnter(engine::Collider& other) {
  if (other.CompareTag("Player")) engine::Debug::Log("Player Detected");
  if (!other.CompareTag("Flesh")) return;
  engine::Debug::Log("RuzEzuv Detected");
  StartCoroutine(Eat(engine::Ref<engine::Collider>(&other)));
}

engine::Routine GolemEatFruitWork::Eat(engine::Ref<engine::Collider> other) {
  if (!CreatureOf(other.get())) co_return;
  co_await engine::NextFrame();
  kits::CreatureAI* creature = CreatureOf(other.get());
  if (!creature) co_return;
  // Has to happen before the meal's wait: the 5 s fallback would otherwise release the creature
  // during the 9 s meal and remove the bait. Eat runs on the centre's component, so it does not
  // stop itself.
  if (FruitBase) FruitBase->StopAllCoroutines();
  engine::Debug::Log("Golem near Fruit");
  if (kits::NavAgent* agent = creature->agent()) agent->stoppingDistance = kEatStoppingDistance;
  if (engine::Animator* animator = AnimatorOf(*creature)) {
    animator->SetFloat("Speed", 0);
    animator->SetBool("Combat State Active", false);
    animator->SetTrigger("Bait Animation");
  }
  co_await engine::WaitForSeconds(kEatSeconds);
  if (Constants::GameplayTutorialRunning()) {
    engine::Debug::Log(kTutorialHold);
    co_return;
  }
  ResetRuzezuv(other.get());
}

// Reached from Eat after the meal and from Fallback when the creature never got to the centre, so
// it cannot assume that the bait animation was started.
void GolemEatFruitWork::ResetRuzezuv(engine::Collider* other) {
  // A creature that is gone by now (killed and removed) is not released; the bait goes anyway.
  if (kits::CreatureAI* creature = CreatureOf(other)) {
    engine::Debug::Log("Bait Anim Complete, Now Stopping");
    engine::Animator* animator = AnimatorOf(*creature);
    if (animator) animator->SetTrigger("Bait Animation Stop");
    creature->ResumeMovement();
    if (kits::NavAgent* agent = creature->agent(); agent && agent->enabled())
      agent->stoppingDistance = kReleasedStoppingDistance;
    if (animator) {
      animator->SetFloat("Speed", 0);
      animator->SetBool("Combat State Active", true);
    }
    // Switched on last, so the AI starts with movement, stopping distance and animator already
    // restored.
    creature->setEnabled(true);
  }
  if (FruitBase) FruitBase->DestroyFruit();
}

// ---- Trap

void Trap::Reflect(engine::TypeBuilder<Trap>& t) { t.field("pv", &Trap::pv); }

void Trap::Awake() {
  pv = GetComponent<net::NetworkView>();
  // Scheduled at creation, so an untouched trap needs no timer of its own; one that springs is
  // destroyed earlier.
  engine::Object::Destroy(&gameObject(), kLifetimeSeconds);
}

void Trap::OnTriggerEnter(engine::Collider& other) {
  // Destruction waits for the end of the frame: a trap springs once, even when two creatures
  // step in during the same physics step.
  if (gameObject().destroyRequested() || !other.CompareTag("Flesh")) return;
  auto* handler = other.gameObject().GetComponent<RuzezuvHandler>();
  // A "Flesh" collider without the handler leaves the trap in place for the next contact.
  if (!handler) return;
  handler->AskServerToSendInjury();
  engine::Object::Destroy(&gameObject());
}
