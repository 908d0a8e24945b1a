#pragma once
// The match controller: one per game scene, on a scene object with its own network view, so that
// a remote call addressed to it reaches the same object on every client of the room. The HUD
// (UIManager) and the bot roster (AIManager) sit on the same object.
//
// It creates the local player's avatar (every player starts as a hunter, team "FPS"), keeps the
// spawn points, reads and caches the room's mode, runs the "D av Arozure" start (5 s after the
// scene starts, the creature player converted 2 s later), sends the creatures' state to players
// who join a co-op match late (3 s after the join; applied 4 s after it arrives), decides and
// announces the winner of "D av Arozure", handles the local player's death, the revive and
// spectating, and grants coins. It receives every match-wide remote call:
//
//   "StratGameLocally"        ()                          all, buffered; master
//   "RPC_ConvertToRuzezuv"    (player)                    all; master
//   "RPCSyncGame"             (string[], int[], player)   all; master, 3 s after a co-op join
//   "AddMyNameToKilledPlayer" (player)                    all; the dying player
//   "RevivePlayer"            (player)                    all; the revived player
//   "RPC_SetWinnerTeam"       (Team)                      all; the client that ran the status check
//   "AddCoinsToAllPlayers"    (int)                       all; the master client
//   "SyncAllBotsStats"        (string)                    all; master
//   "SyncBotStat"             (string, byte)              others; the client that saw a bot die
//   "ChangeRuzezuvBehaviour"  ()                          master; through a downed hunter's avatar
//
// Calls that name a player are honoured only from that player's own client, and those of the
// master client only from the master client (the room service stamps the sender on every call).
//
// Authority: the master client owns the room objects (creatures, bots, start weapons), decides
// the winner and starts "D av Arozure"; every master-only step tests IsMasterClient when it runs,
// so after a master switch the new master does them.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/Object.h"
#include "engine/core/Routine.h"
#include "engine/core/TypeInfo.h"
#include "engine/core/World.h"
#include "game/match/Team.h"
#include "game/profile/GameMode.h"
#include "net/Value.h"
#include "net/client/NetworkBehaviour.h"

namespace engine {
class Camera;
class AudioSource;
class Image;
class Text;
}  // namespace engine
namespace net {
class Player;
struct RpcInfo;
}  // namespace net
namespace kits {
class FPSPlayer;
class SoldierAI;
}  // namespace kits

class UIManager;
class AIManager;
class NetworkPlayer;
class SpawnPoint;

class GameManager : public net::NetworkBehaviour {
  HUNT_COMPONENT(GameManager)
 public:
  static void Reflect(engine::TypeBuilder<GameManager>& t);
  using GameObjectRef = engine::Ref<engine::GameObject>;

  // ---- data, in the order of the match controller's description
  static inline engine::WorldLocal<engine::Ref<GameManager>> instance;
  engine::Ref<UIManager> uiManager;
  std::vector<GameObjectRef> FPSSpawnPoint;
  std::vector<GameObjectRef> ruzEzuvSpawnPoint;
  std::vector<engine::Ref<NetworkPlayer>> playersList;
  static inline engine::WorldLocal<engine::Ref<NetworkPlayer>> myNetworkPlayer;
  static inline engine::WorldLocal<bool> FriendlyFire;
  int maxHealthkit = 3, maxTraps = 3, maxBait = 3, maxHungerItem = 3, maxThirstItem = 3;
  engine::Ref<engine::Camera> HeighlightCamera;
  engine::Ref<engine::Camera> cameraRender;
  int healthkitInHand = 0, trapInHand = 0, baitInHand = 0, hungerItemInHand = 0, thirstItemInHand = 0;
  int ruzEzuvCountForHealth = 0;
  int currentFPSSpawnPoint = 0, currentRuzezuvSpawnPoint = 0;
  bool isGameModeSet = false;
  engine::Ref<AIManager> aiManager;
  /// The player who joined last (master client only), for the late-join snapshot.
  net::Player* newPlayerJoined = nullptr;
  /// The scene's voice recorder, when the scene has one.
  engine::Ref<engine::Component> VoiceRecorder;
  std::vector<net::Player*> nameOfKilledPlayers;
  bool MicStatus = true;
  GameMode mGameMode = GameMode::COOPS;
  engine::Ref<engine::AudioSource> okButtonSound, backButtonSound, hungerItemUseSound, thirstItemUseSound,
      medkitUseSound, trapPlacementSound, mapOpenSound;
  GameObjectRef scopeObject;
  static inline engine::WorldLocal<int> weaponIndex1;
  static inline engine::WorldLocal<int> weaponIndex2;
  bool isGameOver = false;
  bool isGameStart = false;
  std::string micOn, micOff;
  engine::Ref<engine::Image> micButton;
  GameObjectRef coinupdateTextPanel;
  engine::Ref<engine::Text> coinupdateText;

  // ---- teams and modes
  /// The "Team" entry of the local player's properties as stored; "" when absent.
  std::string myTeam() const;
  /// Writes the local copy only; nothing is sent.
  void setMyTeam(const std::string& team);
  static void SetPlayerTeam(Team team);
  static std::string GetTeam(net::Player* p);
  static Team GetTeamEnum(net::Player* p);
  static Team GetPlayerTeam();
  static Team GetPlayerTeam(net::Player* p);
  GameMode GetGameMode();

  // ---- spawn points and avatars
  void RegisterSpawnPoint(SpawnPoint* point);
  /// Null (with an error line) when the list of that side is empty.
  engine::Transform* GetAnTeamSpawnPoint(Team team, bool sequencial);
  void InitPlayer(Team team);
  void RefreshInstance(engine::Ref<NetworkPlayer>& player, const std::string& templateName, Team team);
  void JoinTeam(int id);
  void EquipWeaponDelayed();
  void ResetAI();
  void InitWeapons();
  void EnableWeapons();

  // ---- "D av Arozure"
  void WaitToSpawnRuzezuv(int waitingTime);
  void _StratGameLocally();
  void StratGameLocally(const net::RpcInfo& info);
  void DelayFunctionality();
  void Start_I_Am_RuzezuvMode();
  void RPC_ConvertToRuzezuv(net::Player* ruzezuvPlayer, const net::RpcInfo& info);

  // ---- co-op late-join snapshot
  void SendDataToBeSynced();
  void RPCSyncGame(net::StringArray state, net::IntArray healths, net::Player* newPlayer, const net::RpcInfo& info);

  // ---- outcome, death, revive, spectating, coins
  void SendMasterMyName();
  void AddMyNameToKilledPlayer(net::Player* newPlayer, const net::RpcInfo& info);
  void CheckGameStatus(net::Player* newPlayer, bool isGameLeft, bool isBotKilled);
  void RPC_SetWinnerTeam(Team winnerTeam);
  void ReviveMe();
  void RevivePlayer(net::Player* newPlayer, const net::RpcInfo& info);
  void RewardedAd(std::string str);
  /// A rewarded ad of that type and amount through the ads manager; when the game has no ads
  /// manager the ad counts as watched and the reward is given at once ("continue": the revive,
  /// "DoubleReward": the coins).
  static void RequestRewardedAd(const std::string& rewardType, int amount);
  void Spactate();
  void ShowGameOver();
  void UpdateCoinTextMessage(std::string str);
  void GiveCoinsToPlayer(int amount);
  void GiveCoinsToPlayerWithPopup(int amount);
  void GiveAllPlayersCoins(int amount);
  void AddCoinsToAllPlayers(int amount, const net::RpcInfo& info);
  /// The game's steps after the shooter kit's death routine of the local player.
  void OnLocalPlayerDeath(kits::FPSPlayer& player);

  // ---- bots
  void SpawnRemianingAIPlayer();
  void SynchBotsToAllPlayers();
  void SyncAllBotsStats(std::string stats, const net::RpcInfo& info);
  void SetBotDeath(std::string killed);
  void SyncBotStat(std::string botName, uint8_t cmd);
  /// The game's steps after the shooter kit's death routine of a bot hunter, on the client
  /// whose hit killed it: the death recorded, the kill credited, the match checked.
  void OnBotDeath(kits::SoldierAI& soldier, net::Player* attacker);

  // ---- creatures
  void ChangeRuzezuvBehaviour();
  /// The next creature health icon of the HUD (null when none is left).
  engine::GameObject* GetRespectiveHealthImage();

  // ---- items in hand (GameManagerItems.cpp)
  // Counters start at 0 in every match, never fall below 0 and are never raised above their
  // limits by a pickup. Using an item acts on the local avatar through its remote calls.
  bool PickUpHealthKit();
  bool PickupTraps();
  bool PickupBait();
  /// Shows the goggles button once: false when it is already shown.
  bool PickupGoggle();
  /// The medkit: full health, spent only when the player is hurt.
  void AddHealth();
  /// Food and drink: spent only while hungry (thirsty) with hunger (thirst) in use.
  void UseHungerItem();
  void UseThirstItem();
  /// Heals the local player fully when hurt; whether it did.
  bool MeatPickupHeal();
  /// The place buttons: one item from the hand, created by the master client at the avatar's
  /// trap pose; the placement mode ends with the last one.
  void SpawnTrap();
  void SpawnBait();
  /// Enters or leaves trap (bait) placement on the local player's own rig.
  void SetPlayerTrapControl(bool value);
  void SetPlayerBaitControl(bool value);
  /// Night vision on or off, on this client only: the highlight camera, the markers of the
  /// other team's players, the avatar's lens effects and, for hunters, the living creatures'
  /// markers.
  void UseGoggle(bool status);
  /// The camera that overlays (name tags) draw with: the one set, or the engine's camera being
  /// rendered. A camera set replaces the current one unless the current one is active, enabled
  /// and at least as deep.
  engine::Camera* CameraRendered() const;
  void SetCameraRendered(engine::Camera* value);

  // ---- network callbacks
  void OnPlayerEnteredRoom(net::Player* player) override;
  void OnPlayerLeftRoom(net::Player* player) override;
  void OnLeftRoom() override;
  void OnLeftLobby() override;
  void OnPlayerPropertiesUpdate(net::Player* player, const net::Hashtable& changed) override;

  void Awake() override;
  void Start() override;
  void OnDestroy() override;

 private:
  void HideConnectionNotice();
  void SetCountDisplay(int count, int max);
  static void RewardWithoutAds(const std::string& rewardType, int amount);
  static void ReflectItems(engine::TypeBuilder<GameManager>& t);
  bool FromMaster(const net::RpcInfo& info) const;
  static bool FromPlayer(const net::RpcInfo& info, const net::Player* claimed);
  bool started_ = false;
};
