#pragma once
// The bot roster, on the match controller's object. The master client spawns the computer-
// controlled actors as room objects, so that each exists once and appears on every client:
// - creatures (team RUZEZUV, the creature AI kit): the three quarry of an offline or co-op hunt,
//   at creature spawn points 0, 1 and 2, one per template of the configuration's RuzezuvBots;
// - bot hunters (team FPS, the shooter kit's soldier AI): they fill the free places of a
//   "D av Arozure" match when it starts (GameManager::SpawnRemianingAIPlayer), at the hunter
//   spawn points in sequence, each walking the patrol route of its number.
// Every actor gets a name drawn (without replacement) from the 87 bot names, and a record in
// BotsStatistics. Records are authoritative on the master client; a death seen elsewhere
// reaches the others through the match controller's "SyncBotStat", and "SyncAllBotsStats"
// replaces the receivers' records by the master's.
//
// Snapshot text of the roster: Name + "," + Kills + "," + Team number + "," + ViewID + "|" for
// each record, concatenated ("" when empty); deaths and score do not travel.

#include <string>
#include <vector>

#include "engine/core/Object.h"
#include "engine/core/TypeInfo.h"
#include "engine/core/World.h"
#include "game/match/Team.h"

namespace kits {
class CreatureAI;
class WaypointGroup;
}  // namespace kits
class GameManager;

/// A per-bot component naming the bot and its side. The bot templates carry it; it hooks the
/// match's steps into the bot's death routine on every client where the bot exists.
class AIMultiplayerStats : public engine::Component {
  HUNT_COMPONENT(AIMultiplayerStats)
 public:
  static void Reflect(engine::TypeBuilder<AIMultiplayerStats>& t);
  std::string AIName;
  Team AITeam = Team::None;
  void Awake() override;
};

class AIManager : public engine::Component {
  HUNT_COMPONENT(AIManager)
 public:
  static void Reflect(engine::TypeBuilder<AIManager>& t);

  struct BotsStats {
    std::string Name;
    int Kills = 0;
    int Deaths = 0;
    int Score = 0;
    ::Team Team = ::Team::None;
    int ViewID = 0;
    bool operator==(const BotsStats&) const = default;
  };

  static inline engine::WorldLocal<engine::Ref<AIManager>> Instance;
  int PlayerAiSpawningDelay = 5;
  bool BotsActive = false;
  engine::Ref<GameManager> gameManager;
  int NumberOfBots = 3;
  std::vector<engine::Ref<kits::CreatureAI>> AllBotsRuzEzuv;
  std::vector<BotsStats> BotsStatistics;
  std::vector<std::string> BotsNames;
  std::vector<engine::Ref<kits::WaypointGroup>> WayPoints;

  void SpawnBot(AIMultiplayerStats* agent, Team team, int id);
  void SpawnRuzezuvsTutorial();
  /// The record of that name (null when none).
  BotsStats* FindRecord(const std::string& name);

  /// The roster as snapshot text; and the records a snapshot text gives (malformed parts are
  /// skipped with a log line).
  static std::string SnapshotText(const std::vector<BotsStats>& records);
  static std::vector<BotsStats> ParseSnapshot(const std::string& text);

  void Awake() override;
  void Start() override;
  void OnDestroy() override;

 private:
  /// The creatures of the hunt, as the tutorial flags say.
  void SpawnCreatures();
  std::string DrawName();
};
