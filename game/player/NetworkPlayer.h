#pragma once
// The networked avatar of a human player. The match controller creates it through the room
// service, so a copy exists on every client and one client, the owner, controls it.
//
// On the owner's client it switches the first-person rig on (camera, screen effects, the shooter
// kit's player, the weapons, the effect pool) and announces the character the player wears; on
// every other client, 3 s after the copy appeared (when the buffered "SetModelIndex" and
// "RPC_SetTeam" have arrived), it shows the third-person body with a floating name label that
// faces the local player. Health, hunger and thirst live in the kit's player component of the
// rig: the owner's copy is authoritative, the others mirror it through the remote calls:
//
//   "SetModelIndex"     (int)                               all, buffered; owner
//   "RPC_SetTeam"       (Team, string nick)                 all, buffered; owner
//   "RPC_GetDamage"     (float, player attacker)            all; whoever saw the hit
//   "SyncDamage"        (float health)                      others; owner
//   "RPC_SetPlayerDead" (int)                               all, buffered; owner
//   "RPC_SpawnTrap", "RPC_SpawnBait"                        all; owner (the master creates it)
//   "RPC_HealPlayer", "RPC_HealHunger", "RPC_HealThirst"   all; owner
//   "TrowGunRPC"        (string, string, vector, quaternion) master; owner
// Calls that only the owner sends are dropped when another client sends them.
//
// Model lookup rule for `playercharacterModel`, `playercharacterModelOther`, `playerName` and
// `hudElement`: the entry at `selectedModelIndex`, or entry 0 when that entry is empty.
//
// The avatar's root carries its network view and pose sync: on the owner the root follows the
// rig (which the kit's movement moves), so the other clients see the body where the player is.

#include <string>
#include <vector>

#include "engine/core/Object.h"
#include "engine/core/Routine.h"
#include "engine/core/TypeInfo.h"
#include "engine/math/Math.h"
#include "game/match/Team.h"
#include "net/client/NetworkBehaviour.h"

namespace engine {
class Text;
class NightVisionEffect;
class CreatureVisionEffect;
}  // namespace engine
namespace net {
class Player;
class NetworkView;
struct RpcInfo;
}  // namespace net
namespace kits {
class FPSPlayer;
class PlayerWeapons;
}  // namespace kits

class NetworkPlayer : public net::NetworkBehaviour {
  HUNT_COMPONENT(NetworkPlayer)
 public:
  static void Reflect(engine::TypeBuilder<NetworkPlayer>& t);
  using GameObjectRef = engine::Ref<engine::GameObject>;

  GameObjectRef fpsCamera;
  GameObjectRef fpsEffects;
  GameObjectRef fpsPlayer;
  GameObjectRef fpsWeapons;
  GameObjectRef objectPooling;
  std::vector<GameObjectRef> playercharacterModel;
  std::vector<GameObjectRef> playercharacterModelOther;
  int isDead = 0;
  GameObjectRef mainCamera;
  GameObjectRef WeaponCamera;
  int selectedModelIndex = 0;
  std::vector<GameObjectRef> hudElement;
  engine::Ref<net::NetworkView> PV;
  std::vector<engine::Ref<engine::Text>> playerName;
  Team myTeam = Team::None;
  engine::Ref<engine::CreatureVisionEffect> RuzEzuvEffect;
  engine::Ref<engine::NightVisionEffect> playerEffect;
  std::vector<GameObjectRef> trapSpawningPos;
  bool IsRuzezuv = false;
  engine::Ref<kits::FPSPlayer> _fpsPlayer;
  bool isInvisible = false;
  net::Player* attaker = nullptr;

  // ---- operations (GetDamage on any copy; the others on the local player's own avatar)
  void GetDamage(float damageAmount, net::Player* player);
  void SetPlayerDead(int deathStatus);
  void SpawnTrap();
  void SpawnBait();
  void HealPlayer();
  void HealHunger();
  void HealThirst();
  void GogleStatus(bool status);

  // ---- remote calls
  void SetModelIndex(int index, const net::RpcInfo& info);
  void RPC_SetTeam(Team team, std::string nickName, const net::RpcInfo& info);
  void RPC_GetDamage(float damageAmount, net::Player* player);
  void SyncDamage(float health, const net::RpcInfo& info);
  void RPC_SetPlayerDead(int deathStatus, const net::RpcInfo& info);
  void RPC_SpawnTrap(const net::RpcInfo& info);
  void RPC_SpawnBait(const net::RpcInfo& info);
  void RPC_HealPlayer(const net::RpcInfo& info);
  void RPC_HealHunger(const net::RpcInfo& info);
  void RPC_HealThirst(const net::RpcInfo& info);
  void TrowGunRPC(std::string weaponToSpawm, std::string weaponToDestroy, engine::Vector3 position,
                  engine::Quaternion rotation, const net::RpcInfo& info);

  /// The non-owner's initialisation (3 s after the copy appeared).
  void NetworkInitForOtherPlayers();

  /// True on the client that owns the avatar.
  bool IsMine() const;
  /// The player who owns the avatar (null when gone).
  net::Player* Owner() const;
  /// By the model lookup rule.
  engine::GameObject* SelectedBody() const;
  engine::GameObject* SelectedBodyOther() const;
  engine::Text* SelectedNameLabel() const;
  engine::GameObject* SelectedMarker() const;
  kits::PlayerWeapons* Weapons() const;

  void Awake() override;
  void Update() override;
  void LateUpdate() override;
  void OnDestroy() override;

 private:
  bool FromOwner(const net::RpcInfo& info, const char* call) const;
  void SpawnGear(const char* call, const char* templateName);
  engine::Routine GoggleRoutine(bool status);
};
