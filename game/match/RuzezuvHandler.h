#pragma once
// What the game adds to each Ruzezuv creature (a room object of the master client, driven by the
// creature AI kit): hits and trap injuries from any client reach the creature's owner, the owner
// broadcasts the health (buffered, so later joiners get it), every client counts the creature's
// death once, and the creature wears one of the HUD's health icons.
//
//   SendDamage(damage, attacker)   owner: the kit's damage; elsewhere "SyncDamage" to all
//   AskServerToSendInjury()        owner: the kit's injury; elsewhere "SyncMyInjury" to all
//   "SyncDamage" (int, player), "SyncMyInjury" ()   acted on by the owner alone
//   "SyncDeath" ()                 the kit's dead state here (nothing in the game sends it)
//
// The death, once per client, whichever way it is learnt first: by the owner's damage, by the
// buffered "SyncHealth" on the others, or by the late-join snapshot (applied 4 s after it
// arrives; that one also removes the creature's object here). Three counted deaths run the
// HUD's success sequence (one in the second tutorial).

#include <string>

#include "engine/core/Object.h"
#include "engine/core/TypeInfo.h"
#include "net/client/NetworkBehaviour.h"

namespace net {
class Player;
class NetworkView;
struct RpcInfo;
}  // namespace net
namespace kits {
class CreatureAI;
struct CreatureDamage;
}  // namespace kits

class RuzezuvHandler : public net::NetworkBehaviour {
  HUNT_COMPONENT(RuzezuvHandler)
 public:
  static void Reflect(engine::TypeBuilder<RuzezuvHandler>& t);

  engine::Ref<net::NetworkView> pv;

  void SendDamage(int damage, net::Player* player);
  void SyncDamage(int damage, net::Player* player, const net::RpcInfo& info);
  void AskServerToSendInjury();
  void SyncMyInjury();
  void SyncDeath();
  void OnDead(int step);
  void DisableRuzezuv();

  /// The late-join snapshot's health for this creature, applied 4 s later.
  void ReceiveSnapshot(int health);
  void ApplySnapshot();
  /// This client has counted the creature's death.
  bool deathCounted() const { return deathCounted_; }

  kits::CreatureAI* creature() const;

  void Awake() override;
  void Start() override;

 private:
  bool IsOwner() const;
  void OnDamage(kits::CreatureAI& c, const kits::CreatureDamage& d);
  void OnHealthSync(kits::CreatureAI& c, int health);
  /// Counts the death here unless it was counted already; false when it was.
  bool CountDeath(bool sendEvent);
  void RefreshFill(bool logMissing);
  void GreyIcon();
  std::string DeathEventName() const;
  bool deathCounted_ = false;
};
