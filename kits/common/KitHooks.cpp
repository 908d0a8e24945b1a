/*
 * Answers the kits' common questions about objects: team, visibility, ownership, who may hurt whom
 * and what is alive. The settings live in one KitHooks per world; a callback set there replaces
 * the built-in answer for team, invisibility or local player. The built-in answers come from
 * components found by walking up the transform parents, and from the room client. A helper for
 * playing a sound by clip name follows at the end.
 */
#include "kits/common/KitHooks.h"

#include "engine/core/World.h"
#include "kits/creature/CreatureAI.h"
#include "kits/fps/DamageReceiver.h"
#include "kits/fps/FPSPlayer.h"
#include "kits/fps/SoldierAI.h"
#include "net/client/RoomClient.h"
#include "net/views/NetworkView.h"

namespace kits {

namespace {
engine::WorldLocal<KitHooks> hooks;

// The nearest object with a team wins, so a part with its own DamageReceiver can differ from its
// parent. Team 0 is also the answer when nothing is found.
int DefaultTeam(const engine::GameObject& object) {
  for (const engine::Transform* t = &object.transform(); t; t = t->parent()) {
    const engine::GameObject& g = t->gameObject();
    if (auto* s = g.GetComponent<SoldierAI>()) return s->team;
    if (auto* c = g.GetComponent<CreatureAI>()) return c->team;
    if (auto* p = g.GetComponent<FPSPlayer>()) return p->team;
    if (auto* r = g.GetComponent<DamageReceiver>()) return r->team;
  }
  return 0;
}

net::RoomClient* RoomOf(engine::World& w) { return w.findSystem<net::RoomClient>(); }
}  // namespace

KitHooks& KitHooks::Get() { return hooks.get(); }

int KitHooks::TeamOf(const engine::GameObject& object) {
  auto& h = Get();
  return h.teamOf ? h.teamOf(object) : DefaultTeam(object);
}

bool KitHooks::IsInvisible(const engine::GameObject& object) {
  auto& h = Get();
  return h.isInvisible ? h.isInvisible(object) : false;
}

net::Player* KitHooks::LocalPlayer() {
  auto& h = Get();
  // A callback's null is final; the room client is not asked after it.
  if (h.localPlayer) return h.localPlayer();
  net::RoomClient* client = RoomOf(engine::World::Current());
  return client && client->InRoom() ? client->LocalPlayer() : nullptr;
}

// Without friendly fire, teams 1 and 2 can hurt each other but 1 and 1 cannot; nor can two objects
// without a team, as both count as 0.
bool KitHooks::CanHurt(int shooterTeam, int targetTeam) { return Get().friendlyFire || shooterTeam != targetTeam; }

bool KitHooks::CanHurt(const engine::GameObject& shooter, const engine::GameObject& target) {
  return CanHurt(TeamOf(shooter), TeamOf(target));
}

bool KitHooks::HasAuthority(const engine::GameObject& object) {
  auto* view = object.GetComponentInParent<net::NetworkView>();
  // Without a view or a joined room there is no other owner to defer to, so the local side
  // decides.
  if (!view) return true;
  net::RoomClient* client = RoomOf(object.world());
  if (!client || !client->InRoom()) return true;
  return view->IsMine();
}

engine::GameObject& KitHooks::Entity(const engine::GameObject& object) {
  if (auto* view = object.GetComponentInParent<net::NetworkView>()) return view->gameObject();
  // Without a network view the topmost parent stands for the whole entity.
  return const_cast<engine::Transform&>(object.transform()).root().gameObject();
}

// Unlike DefaultTeam, this checks all parents up to the root: one dead component on the way is
// enough for false, and an object with none of them counts as alive.
bool KitHooks::IsAlive(const engine::GameObject& object) {
  for (const engine::Transform* t = &object.transform(); t; t = t->parent()) {
    const engine::GameObject& g = t->gameObject();
    if (auto* p = g.GetComponent<FPSPlayer>(); p && p->dead) return false;
    if (auto* s = g.GetComponent<SoldierAI>(); s && s->IsDead()) return false;
    if (auto* c = g.GetComponent<CreatureAI>(); c && c->IsDead) return false;
    if (auto* r = g.GetComponent<DamageReceiver>(); r && r->hitPoints <= 0) return false;
  }
  return true;
}

}  // namespace kits

#include "engine/audio/Audio.h"
#include "kits/common/Sound.h"

namespace kits {

void PlaySoundAt(std::string_view clip, engine::Vector3 position, float volume) {
  if (clip.empty()) return;
  const engine::AudioClip* c = engine::AudioClip::Find(clip);
  // A name that Find does not know gets a clip created for it, so the call below still has one to
  // play.
  if (!c) c = engine::AudioClip::Create(clip, 1.0f);
  engine::AudioSource::PlayClipAtPoint(c, position, volume);
}

}  // namespace kits
