/*
 * Runs one avatar per player on every client. Awake fills PV and _fpsPlayer, which nearly all the
 * rest depends on, then either sets up the owner's rig or schedules the other clients' setup.
 * Public operations change nothing themselves: they send a remote call through PV, and the
 * matching handler does the work on each receiving client, after FromOwner has checked the sender
 * where only the owner may send. Damage goes from GetDamage to RPC_GetDamage, where the owner
 * applies it, and returns to the other copies as SyncDamage. The master client alone creates and
 * destroys room objects here.
 */
#include "game/player/NetworkPlayer.h"

#include <algorithm>

#include <fmt/format.h>

#include "engine/core/Log.h"
#include "engine/render/Camera.h"
#include "engine/ui/Graphics.h"
#include "game/hud/UIManager.h"
#include "game/match/GameManager.h"
#include "game/player/PlayerNameTag.h"
#include "game/profile/Constants.h"
#include "game/profile/PropertiesKeys.h"
#include "kits/fps/DamageReceiver.h"
#include "kits/fps/FPSInput.h"
#include "kits/fps/FPSPlayer.h"
#include "kits/fps/PlayerWeapons.h"
#include "kits/fps/WeaponBehavior.h"
#include "kits/fps/WeaponPickup.h"
#include "net/client/Network.h"
#include "net/views/NetworkView.h"

namespace {

// Used both as the blend change per step and as the seconds between steps, so the fade runs at
// about 1.0 blend per second whatever the value; changing it only makes the fade finer or coarser.
constexpr float kGoggleStep = 0.1f;
// The blend at which a finished switch-on rests.
constexpr float kGoggleTarget = 0.86f;

// Returns the entry at index, or entry 0 when the index is out of range or that entry is empty. In
// a list of three, index 5 and index -1 both give entry 0. The result is null for an empty list or
// an empty entry 0, so callers must test it.
template <class T>
T* Pick(const std::vector<engine::Ref<T>>& list, int index) {
  // The range is tested before the cast, because a negative int turned into size_t becomes a huge
  // index.
  if (index >= 0 && index < static_cast<int>(list.size()) && list[static_cast<std::size_t>(index)])
    return list[static_cast<std::size_t>(index)].get();
  // front() on an empty vector is undefined behaviour, hence the test first.
  return list.empty() ? nullptr : list.front().get();
}

void SetActive(const engine::Ref<engine::GameObject>& g, bool on) {
  if (g) g->SetActive(on);
}

}  // namespace

// The names given to net::Rpc must match the strings passed to PV->RPC below, so rename both
// together.
void NetworkPlayer::Reflect(engine::TypeBuilder<NetworkPlayer>& t) {
  t.field("fpsCamera", &NetworkPlayer::fpsCamera);
  t.field("fpsEffects", &NetworkPlayer::fpsEffects);
  t.field("fpsPlayer", &NetworkPlayer::fpsPlayer);
  t.field("fpsWeapons", &NetworkPlayer::fpsWeapons);
  t.field("objectPooling", &NetworkPlayer::objectPooling);
  t.field("playercharacterModel", &NetworkPlayer::playercharacterModel);
  t.field("playercharacterModelOther", &NetworkPlayer::playercharacterModelOther);
  t.field("isDead", &NetworkPlayer::isDead);
  t.field("mainCamera", &NetworkPlayer::mainCamera);
  t.field("WeaponCamera", &NetworkPlayer::WeaponCamera);
  t.field("selectedModelIndex", &NetworkPlayer::selectedModelIndex);
  t.field("hudElement", &NetworkPlayer::hudElement);
  t.field("PV", &NetworkPlayer::PV);
  t.field("playerName", &NetworkPlayer::playerName);
  t.field("myTeam", &NetworkPlayer::myTeam);
  t.field("RuzEzuvEffect", &NetworkPlayer::RuzEzuvEffect);
  t.field("playerEffect", &NetworkPlayer::playerEffect);
  t.field("trapSpawningPos", &NetworkPlayer::trapSpawningPos);
  t.field("IsRuzezuv", &NetworkPlayer::IsRuzezuv);
  t.field("_fpsPlayer", &NetworkPlayer::_fpsPlayer);
  t.field("isInvisible", &NetworkPlayer::isInvisible);
  // Exposed as the attacker's nickname, not as the raw pointer; an empty string stands for no
  // attacker.
  t.property("attaker", [](const NetworkPlayer& p) { return p.attaker ? p.attaker->NickName() : std::string(); });

  t.method("GetDamage", &NetworkPlayer::GetDamage);
  t.method("SetPlayerDead", &NetworkPlayer::SetPlayerDead);
  t.method("SpawnTrap", &NetworkPlayer::SpawnTrap);
  t.method("SpawnBait", &NetworkPlayer::SpawnBait);
  t.method("HealPlayer", &NetworkPlayer::HealPlayer);
  t.method("HealHunger", &NetworkPlayer::HealHunger);
  t.method("HealThirst", &NetworkPlayer::HealThirst);
  t.method("GogleStatus", &NetworkPlayer::GogleStatus);
  t.method("NetworkInitForOtherPlayers", &NetworkPlayer::NetworkInitForOtherPlayers);

  net::Rpc(t, "SetModelIndex", &NetworkPlayer::SetModelIndex);
  net::Rpc(t, "RPC_SetTeam", &NetworkPlayer::RPC_SetTeam);
  net::Rpc(t, "RPC_GetDamage", &NetworkPlayer::RPC_GetDamage);
  net::Rpc(t, "SyncDamage", &NetworkPlayer::SyncDamage);
  net::Rpc(t, "RPC_SetPlayerDead", &NetworkPlayer::RPC_SetPlayerDead);
  net::Rpc(t, "RPC_SpawnTrap", &NetworkPlayer::RPC_SpawnTrap);
  net::Rpc(t, "RPC_SpawnBait", &NetworkPlayer::RPC_SpawnBait);
  net::Rpc(t, "RPC_HealPlayer", &NetworkPlayer::RPC_HealPlayer);
  net::Rpc(t, "RPC_HealHunger", &NetworkPlayer::RPC_HealHunger);
  net::Rpc(t, "RPC_HealThirst", &NetworkPlayer::RPC_HealThirst);
  net::Rpc(t, "TrowGunRPC", &NetworkPlayer::TrowGunRPC);
}

// Without a network view this is false, so such a copy is treated as somebody else's avatar.
bool NetworkPlayer::IsMine() const { return PV && PV->IsMine(); }
net::Player* NetworkPlayer::Owner() const { return PV ? PV->Owner() : nullptr; }
// The answer follows selectedModelIndex, so look the body up each time instead of keeping the
// pointer across a model change.
engine::GameObject* NetworkPlayer::SelectedBody() const { return Pick(playercharacterModel, selectedModelIndex); }
engine::GameObject* NetworkPlayer::SelectedBodyOther() const {
  return Pick(playercharacterModelOther, selectedModelIndex);
}
engine::Text* NetworkPlayer::SelectedNameLabel() const { return Pick(playerName, selectedModelIndex); }
engine::GameObject* NetworkPlayer::SelectedMarker() const { return Pick(hudElement, selectedModelIndex); }

// Searched anew on each call; null when the rig has no weapon object or that object holds no
// weapon set.
kits::PlayerWeapons* NetworkPlayer::Weapons() const {
  return fpsWeapons ? fpsWeapons->GetComponentInChildren<kits::PlayerWeapons>(true) : nullptr;
}

// Compares the sender's actor number with that of the view's owner. A sender who has left, or a
// missing view, counts as a refusal. The call name serves only the warning, so handlers just
// return on false.
bool NetworkPlayer::FromOwner(const net::RpcInfo& info, const char* call) const {
  if (info.sender && PV && info.sender->ActorNumber() == PV->OwnerActorNr()) return true;
  engine::Debug::LogWarning(fmt::format("Remote call \"{}\" for {} dropped: only its owner sends it (sent by {})", call,
                                        name(), info.sender ? info.sender->ToString() : "a player no longer here"));
  return false;
}

void NetworkPlayer::Awake() {
  // Must come first: Owner() and IsMine() both read PV.
  PV = GetComponent<net::NetworkView>();
  if (net::Player* owner = Owner()) gameObject().setName(owner->NickName());
  // OnDestroy takes this entry out again.
  if (GameManager* gm = GameManager::instance->get()) gm->playersList.emplace_back(this);
  if (fpsPlayer) _fpsPlayer = fpsPlayer->GetComponent<kits::FPSPlayer>();

  // A hit detected on any copy of the body goes to the owner.
  for (kits::DamageReceiver* r : GetComponentsInChildren<kits::DamageReceiver>(true))
    r->hitHandler = [self = engine::Ref<NetworkPlayer>(this)](const kits::HitInfo& hit) {
      // The handler holds a Ref and tests it, since a receiver may report a hit after the avatar
      // is gone.
      if (self) self->GetDamage(hit.damage, hit.attackerPlayer);
    };

  // Copies on other clients stop here; everything below is for the owner only.
  if (!IsMine()) {
    Invoke("NetworkInitForOtherPlayers", 3.0f);
    return;
  }
  // Update on every avatar uses this to turn the name labels, and AmmoPickup uses it to find the
  // weapons to refill.
  GameManager::myNetworkPlayer = engine::Ref<NetworkPlayer>(this);
  gameObject().setName(name() + "(Local)");
  engine::Debug::Log(fmt::format("my team = {} selected model index = {}", TeamName(myTeam), selectedModelIndex));
  // An avatar with IsRuzezuv set always announces model 0, whatever character is equipped.
  PV->RPC("SetModelIndex", net::RpcTarget::AllBuffered, IsRuzezuv ? 0 : Constants::CharacterEquipped());

  // NetworkInitForOtherPlayers switches the same five objects off on the other clients, so keep
  // the two lists in step.
  SetActive(fpsCamera, true);
  SetActive(fpsEffects, true);
  SetActive(fpsPlayer, true);
  SetActive(fpsWeapons, true);
  SetActive(objectPooling, true);
  engine::Debug::Log(fmt::format("---------------->>: {} : Index = {}", name(), selectedModelIndex));

  if (engine::GameObject* body = SelectedBody()) body->SetActive(true);
  // The owner's own name label and name tag stay hidden; other clients turn them on for their
  // copies.
  if (engine::Text* label = SelectedNameLabel()) label->gameObject().SetActive(false);
  if (engine::GameObject* other = SelectedBodyOther()) other->SetActive(true);
  if (engine::GameObject* body = SelectedBody())
    if (auto* tag = body->GetComponentInChildren<PlayerNameTag>(true)) tag->setEnabled(false);

  // The kill count starts again from 0 whenever the local player gets a new avatar.
  if (net::Player* me = net::Network::LocalPlayer())
    me->SetCustomProperties({{PropertiesKeys::KillsKey, net::Value(0)}});

  // The rig plays through the HUD's touch controls and reports its death to the match.
  if (_fpsPlayer) {
    GameManager* gm = GameManager::instance->get();
    // The match controller's HUD is preferred; the global instance is used when there is no
    // controller or it has no HUD set.
    UIManager* hud = gm && gm->uiManager ? gm->uiManager.get() : UIManager::instance->get();
    if (hud) hud->BindControls(*_fpsPlayer);
    if (gm) _fpsPlayer->scopeObject = gm->scopeObject;
    _fpsPlayer->deathSteps.Add(
        this,
        [](kits::FPSPlayer& p) {
          // The controller is looked up at the moment of death rather than captured, so the step
          // never holds a pointer to a destroyed one.
          if (GameManager* gm = GameManager::instance->get()) gm->OnLocalPlayerDeath(p);
        },
        0, "match");
  }
}

// Mirrors the owner's branch of Awake: rig off, body, label and tag on. Body and label are picked
// only now, by the model index known at this time.
void NetworkPlayer::NetworkInitForOtherPlayers() {
  SetActive(fpsCamera, false);
  SetActive(fpsEffects, false);
  SetActive(fpsPlayer, false);
  SetActive(fpsWeapons, false);
  SetActive(objectPooling, false);
  engine::Debug::Log(fmt::format("---------------->>: {} : Index = {}", name(), selectedModelIndex));
  if (engine::GameObject* body = SelectedBody()) body->SetActive(true);
  if (engine::GameObject* other = SelectedBodyOther()) other->SetActive(false);
  if (engine::GameObject* body = SelectedBody())
    if (auto* tag = body->GetComponentInChildren<PlayerNameTag>(true)) tag->setEnabled(true);
  if (engine::Text* label = SelectedNameLabel()) {
    net::Player* owner = Owner();
    // The owner may have left during the delay; the label is then blank.
    label->text = owner ? owner->NickName() : std::string();
    label->gameObject().SetActive(true);
  }
}

void NetworkPlayer::Update() {
  // The body's receiver mirrors the player's health (the AI and the markers read it).
  if (_fpsPlayer)
    if (engine::GameObject* body = SelectedBody())
      if (auto* r = body->GetComponent<kits::DamageReceiver>()) r->hitPoints = _fpsPlayer->hitPoints;
  NetworkPlayer* local = GameManager::myNetworkPlayer->get();
  // Until the local avatar and its rig exist there is nothing for the labels to face.
  if (!local || !local->fpsPlayer) return;
  if (engine::Text* label = SelectedNameLabel()) label->transform().LookAt(local->fpsPlayer->transform());
}

void NetworkPlayer::LateUpdate() {
  // The kit moves the rig; the avatar's root (which the other clients follow) goes with it.
  if (!IsMine() || !fpsPlayer || !fpsPlayer->activeInHierarchy()) return;
  engine::Transform& rig = fpsPlayer->transform();
  // The steps below hold only for a rig directly under the root; with another parent, zeroing the
  // local pose would move the rig somewhere else.
  if (rig.parent() != &transform()) return;
  // The world pose is read before the root moves, because moving the root carries the rig along.
  // Unrotated, with the root at x = 10 and the rig at local x = 2, the root goes to 12 and the
  // rig's local offset becomes 0, so the rig stays at 12. Without the reset it would land at 14
  // and drift further each frame.
  const engine::Vector3 p = rig.position();
  const engine::Quaternion q = rig.rotation();
  transform().SetPositionAndRotation(p, q);
  rig.setLocalPosition({});
  rig.setLocalRotation({});
}

// Also clears out entries whose avatar has already gone.
void NetworkPlayer::OnDestroy() {
  if (GameManager* gm = GameManager::instance->get())
    std::erase_if(gm->playersList, [this](const engine::Ref<NetworkPlayer>& p) { return !p || p.get() == this; });
}

// ---- operations

void NetworkPlayer::GetDamage(float damageAmount, net::Player* player) {
  // The hit is only announced here; health changes when the owner's copy handles the call.
  if (PV) PV->RPC("RPC_GetDamage", net::RpcTarget::All, damageAmount, player);
}

void NetworkPlayer::SetPlayerDead(int deathStatus) {
  if (PV) PV->RPC("RPC_SetPlayerDead", net::RpcTarget::AllBuffered, deathStatus);
}

void NetworkPlayer::SpawnTrap() {
  // Sent to all clients, though SpawnGear creates the object on the master alone.
  if (PV) PV->RPC("RPC_SpawnTrap", net::RpcTarget::All);
}
void NetworkPlayer::SpawnBait() {
  if (PV) PV->RPC("RPC_SpawnBait", net::RpcTarget::All);
}
void NetworkPlayer::HealPlayer() {
  if (PV) PV->RPC("RPC_HealPlayer", net::RpcTarget::All);
}
void NetworkPlayer::HealHunger() {
  if (PV) PV->RPC("RPC_HealHunger", net::RpcTarget::All);
}
void NetworkPlayer::HealThirst() {
  if (PV) PV->RPC("RPC_HealThirst", net::RpcTarget::All);
}

void NetworkPlayer::GogleStatus(bool status) {
  if (playerEffect) StartCoroutine(GoggleRoutine(status));
}

engine::Routine NetworkPlayer::GoggleRoutine(bool status) {
  float value = playerEffect ? playerEffect->blendAmount : 0.0f;
  auto write = [this](float v) {
    // Tested on every write, as the effect may disappear during one of the waits.
    if (playerEffect) playerEffect->blendAmount = v;
  };
  if (status) {
    if (playerEffect) playerEffect->setEnabled(true);
    value += kGoggleStep;
    write(value);
    co_await engine::WaitForSeconds(kGoggleStep);
    while (kGoggleTarget > value) {
      value += kGoggleStep;
      write(value);
      co_await engine::WaitForSeconds(kGoggleStep);
    }
    // The last step can pass the target, so the exact value is written at the end.
    write(kGoggleTarget);
  } else {
    value -= kGoggleStep;
    write(value);
    co_await engine::WaitForSeconds(kGoggleStep);
    while (value > 0) {
      value -= kGoggleStep;
      write(value);
      co_await engine::WaitForSeconds(kGoggleStep);
    }
    // Disabled only after the last step, otherwise the fade-out would not be seen.
    if (playerEffect) playerEffect->setEnabled(false);
  }
}

// ---- remote calls

void NetworkPlayer::SetModelIndex(int index, const net::RpcInfo& info) {
  if (!FromOwner(info, "SetModelIndex")) return;
  engine::Debug::Log(fmt::format("----------------SetModelIndex ISMINE: {} : Index = {}", name(), index));
  // Only recorded: no body is switched here. An index outside a list is handled by Pick, which
  // falls back to entry 0.
  selectedModelIndex = index;
}

void NetworkPlayer::RPC_SetTeam(Team team, std::string nickName, const net::RpcInfo& info) {
  if (!FromOwner(info, "RPC_SetTeam")) return;
  myTeam = team;
  // The name goes to the tag of the body selected now, so SetModelIndex has to be handled before
  // this call for it to reach the right body.
  engine::GameObject* body = SelectedBody();
  PlayerNameTag* tag = body ? body->GetComponentInChildren<PlayerNameTag>(true) : nullptr;
  // The team is already stored at this point; only the name is lost.
  if (!tag) {
    engine::Debug::LogError("network Player for this character is not initilized yet ");
    return;
  }
  tag->SetName(std::move(nickName));
}

// Plays two roles: the owner applies the damage and publishes the result, and the master checks
// for a death. A master that owns the avatar does both, in that order.
void NetworkPlayer::RPC_GetDamage(float damageAmount, net::Player* player) {
  if (IsMine() && _fpsPlayer) {
    _fpsPlayer->ApplyDamage(damageAmount, nullptr, false, player);
    // Sent after ApplyDamage, and as the resulting health rather than the damage, so each message
    // sets the mirrors outright instead of adding to earlier ones.
    PV->RPC("SyncDamage", net::RpcTarget::Others, _fpsPlayer->hitPoints);
  }
  if (net::Network::IsMasterClient() && _fpsPlayer) {
    const float health = _fpsPlayer->hitPoints;
    // Only avatars without IsRuzezuv count here. isInvisible is set on the master's copy alone.
    if (health <= 0 && !IsRuzezuv) {
      isInvisible = true;
      engine::Debug::Log(fmt::format("{}  ", health));
      if (GameManager* gm = GameManager::instance->get())
        if (gm->networkView()) gm->networkView()->RPC("ChangeRuzezuvBehaviour", net::RpcTarget::MasterClient);
    }
  }
}

void NetworkPlayer::SyncDamage(float health, const net::RpcInfo& info) {
  if (!FromOwner(info, "SyncDamage") || !_fpsPlayer) return;
  _fpsPlayer->hitPoints = health;
  // Only the avatar with IsRuzezuv set has its health shown on this bar.
  if (!IsRuzezuv) return;
  engine::Debug::Log("update health bar of ruzezuv");
  UIManager* hud = UIManager::instance->get();
  if (!hud || hud->RuzEzuvHealth.empty() || !hud->RuzEzuvHealth[0]) return;
  // Child indices start at 0, so the fill image is expected on the bar's second child; reordering
  // the children breaks this.
  engine::Transform* child = hud->RuzEzuvHealth[0]->transform().GetChild(1);
  engine::Image* fill = child ? child->gameObject().GetComponent<engine::Image>() : nullptr;
  // The fill is a fraction: 50 of 200 points gives 0.25. The test on the maximum avoids dividing
  // by zero.
  if (fill && _fpsPlayer->maximumHitPoints > 0) fill->setFillAmount(health / _fpsPlayer->maximumHitPoints);
}

void NetworkPlayer::RPC_SetPlayerDead(int deathStatus, const net::RpcInfo& info) {
  if (!FromOwner(info, "RPC_SetPlayerDead")) return;
  isDead = deathStatus;
  // Only status 1 hides the body; any other value is stored and leaves the body as it is.
  if (deathStatus == 1)
    if (engine::GameObject* body = SelectedBody()) body->SetActive(false);
}

void NetworkPlayer::RPC_HealPlayer(const net::RpcInfo& info) {
  if (!FromOwner(info, "RPC_HealPlayer") || !_fpsPlayer) return;
  // The owner heals through the kit, while the other copies have the value written directly, so no
  // SyncDamage is needed afterwards.
  if (IsMine())
    _fpsPlayer->HealPlayer(100, false);
  else
    _fpsPlayer->hitPoints = 100;
}

void NetworkPlayer::RPC_HealHunger(const net::RpcInfo& info) {
  if (!FromOwner(info, "RPC_HealHunger") || !_fpsPlayer) return;
  // Hunger counts upwards, so 0 means fully fed; thirst below works the same way.
  if (IsMine())
    _fpsPlayer->RemoveHunger(100);
  else
    _fpsPlayer->hungerPoints = 0;
}

void NetworkPlayer::RPC_HealThirst(const net::RpcInfo& info) {
  if (!FromOwner(info, "RPC_HealThirst") || !_fpsPlayer) return;
  if (IsMine())
    _fpsPlayer->RemoveThirst(100);
  else
    _fpsPlayer->thirstPoints = 0;
}

void NetworkPlayer::SpawnGear(const char* call, const char* templateName) {
  engine::Debug::Log(call);
  // The call reaches every client; without this test each of them would create its own item.
  if (!net::Network::IsMasterClient()) return;
  engine::Debug::Log(std::string(call) + " In Master");
  engine::GameObject* pose = Pick(trapSpawningPos, Constants::CharacterEquipped());
  // With no spawn pose to use, the item appears at the avatar's own position and rotation.
  const engine::Transform& at = pose ? pose->transform() : transform();
  net::Network::InstantiateRoomObject(templateName, at.position(), at.rotation());
}

void NetworkPlayer::RPC_SpawnTrap(const net::RpcInfo& info) {
  if (FromOwner(info, "RPC_SpawnTrap")) SpawnGear("RPC_SpawnTrap", "TrapToSpawn");
}

void NetworkPlayer::RPC_SpawnBait(const net::RpcInfo& info) {
  if (FromOwner(info, "RPC_SpawnBait")) SpawnGear("RPC_SpawnBait", "BaitToSpawn");
}

void NetworkPlayer::TrowGunRPC(std::string weaponToSpawm, std::string weaponToDestroy, engine::Vector3 position,
                               engine::Quaternion rotation, const net::RpcInfo& info) {
  // The master test comes first, so other clients leave quietly without logging a dropped call.
  // All checks finish before anything is created or destroyed, so a refused swap leaves the world
  // unchanged.
  if (!net::Network::IsMasterClient() || !FromOwner(info, "TrowGunRPC")) return;
  // Only a weapon lying in the world is swapped, and only for the pickup of a weapon of the game.
  engine::GameObject* old = engine::GameObject::Find(weaponToDestroy);
  if (!old || !old->GetComponent<kits::WeaponPickup>()) {
    engine::Debug::LogWarning(
        fmt::format("TrowGunRPC: \"{}\" is not a weapon lying in the world; ignored", weaponToDestroy));
    return;
  }
  // An empty name is accepted and means that the old weapon is removed with nothing put in its
  // place.
  bool known = weaponToSpawm.empty();
  if (UIManager* hud = UIManager::instance->get())
    known = known || std::find(hud->allWeaponsInGame.begin(), hud->allWeaponsInGame.end(), weaponToSpawm) !=
                         hud->allWeaponsInGame.end();
  // A name missing from the HUD's list still passes if it is the drop object of a weapon in this
  // avatar's slots.
  if (kits::PlayerWeapons* set = Weapons())
    for (int i = 0; i < set->slotCount() && !known; ++i)
      if (kits::WeaponBehavior* w = set->WeaponAt(i)) known = w->weaponDropObj == weaponToSpawm;
  if (!known) {
    engine::Debug::LogWarning(fmt::format("TrowGunRPC: \"{}\" is not a weapon of the game; ignored", weaponToSpawm));
    return;
  }
  if (!weaponToSpawm.empty()) net::Network::InstantiateRoomObject(weaponToSpawm, position, rotation);
  net::Network::Destroy(old);
}
