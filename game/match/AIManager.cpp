#include "game/match/AIManager.h"

#include <charconv>

#include <fmt/format.h>

#include "engine/core/Log.h"
#include "engine/core/Random.h"
#include "game/hud/UIManager.h"
#include "game/match/GameManager.h"
#include "game/profile/Constants.h"
#include "game/profile/GameData.h"
#include "game/profile/GameTexts.h"
#include "game/profile/PropertiesKeys.h"
#include "kits/creature/CreatureAI.h"
#include "kits/fps/SoldierAI.h"
#include "kits/fps/WaypointGroup.h"
#include "net/client/Network.h"
#include "net/views/NetworkView.h"

namespace {

net::Room* Room() { return net::Network::InRoom() ? net::Network::CurrentRoom() : nullptr; }

bool ParseInt(std::string_view s, int& out) {
  if (s.empty()) return false;
  const char* end = s.data() + s.size();
  auto [p, ec] = std::from_chars(s.data(), end, out);
  return ec == std::errc() && p == end;
}

std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i)
    if (i == s.size() || s[i] == sep) {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  return parts;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// AIMultiplayerStats

void AIMultiplayerStats::Reflect(engine::TypeBuilder<AIMultiplayerStats>& t) {
  t.field("AIName", &AIMultiplayerStats::AIName);
  t.field("AITeam", &AIMultiplayerStats::AITeam);
}

void AIMultiplayerStats::Awake() {
  auto* soldier = GetComponent<kits::SoldierAI>();
  if (!soldier) return;
  soldier->deathSteps.Add(
      this,
      [](kits::SoldierAI& s, net::Player* attacker) {
        if (GameManager* gm = GameManager::instance->get()) gm->OnBotDeath(s, attacker);
      },
      0, "match");
}

// ---------------------------------------------------------------------------------------------
// AIManager

void AIManager::Reflect(engine::TypeBuilder<AIManager>& t) {
  t.property("Instance", [](const AIManager&) { return AIManager::Instance->get(); });
  t.field("PlayerAiSpawningDelay", &AIManager::PlayerAiSpawningDelay);
  t.field("BotsActive", &AIManager::BotsActive);
  t.field("gameManager", &AIManager::gameManager);
  t.field("NumberOfBots", &AIManager::NumberOfBots);
  t.field("AllBotsRuzEzuv", &AIManager::AllBotsRuzEzuv);
  // Each record as "Name,Kills,Deaths,Team,ViewID".
  t.property("BotsStatistics", [](const AIManager& a) {
    std::vector<std::string> rows;
    for (const BotsStats& r : a.BotsStatistics)
      rows.push_back(fmt::format("{},{},{},{},{}", r.Name, r.Kills, r.Deaths, static_cast<int>(r.Team), r.ViewID));
    return rows;
  });
  t.field("BotsNames", &AIManager::BotsNames);
  t.field("WayPoints", &AIManager::WayPoints);
  t.method("SpawnRuzezuvsTutorial", &AIManager::SpawnRuzezuvsTutorial);
}

void AIManager::Awake() {
  if (!net::Network::IsConnected()) return;
  Instance = engine::Ref<AIManager>(this);
  gameManager = GetComponent<GameManager>();
  if (!gameManager) gameManager = GameManager::instance->get();
  for (std::string_view name : GameTexts::RandomNames) BotsNames.emplace_back(name);
  const net::Value* bots = Room() ? Room()->CustomProperties().Find(PropertiesKeys::WithBotsKey) : nullptr;
  BotsActive = bots && bots->isBool() && bots->asBool();
  NumberOfBots = 3;
}

void AIManager::OnDestroy() {
  if (Instance->get() == this) Instance->reset();
}

void AIManager::Start() {
  if (Instance->get() != this || !gameManager) return;
  if (gameManager->GetGameMode() == GameMode::IAMRUZEZUV) {
    gameManager->WaitToSpawnRuzezuv(PlayerAiSpawningDelay);
    return;
  }
  if (!net::Network::IsMasterClient()) return;
  SpawnCreatures();
  gameManager->InitWeapons();
}

void AIManager::SpawnRuzezuvsTutorial() { SpawnCreatures(); }

void AIManager::SpawnCreatures() {
  auto all = [this] {
    for (int id = 0; id < NumberOfBots; ++id) SpawnBot(nullptr, Team::RUZEZUV, id);
  };
  if (!Constants::PlayTutorialHuntOnline()) {
    all();
  } else if (Constants::IsGameplayTutorialComplete()) {
    if (Constants::IsTutorialTwoComplete()) {
      all();
    } else {
      SpawnBot(nullptr, Team::RUZEZUV, 0);
      if (UIManager* hud = gameManager ? gameManager->uiManager.get() : nullptr)
        hud->DisableHealthIconRuzezuvTutorial();
    }
  }
}

std::string AIManager::DrawName() {
  if (BotsNames.empty()) {
    engine::Debug::LogWarning("Bot roster: every bot name is taken");
    return "Bot";
  }
  const int i = world().random().Range(0, static_cast<int>(BotsNames.size()));
  std::string name = BotsNames[static_cast<std::size_t>(i)];
  BotsNames.erase(BotsNames.begin() + i);
  return name;
}

void AIManager::SpawnBot(AIMultiplayerStats* /*agent*/, Team team, int id) {
  GameManager* gm = gameManager.get();
  GameData* config = GameData::Instance();
  if (!gm) return;
  if (team == Team::RUZEZUV) {
    if (id < 0 || id >= static_cast<int>(gm->ruzEzuvSpawnPoint.size()) ||
        !gm->ruzEzuvSpawnPoint[static_cast<std::size_t>(id)] || id >= static_cast<int>(config->RuzezuvBots.size()) ||
        config->RuzezuvBots[static_cast<std::size_t>(id)].empty()) {
      engine::Debug::LogError(fmt::format("Bot roster: no creature spawn point or template {}", id));
      return;
    }
    const engine::Transform& at = gm->ruzEzuvSpawnPoint[static_cast<std::size_t>(id)]->transform();
    engine::GameObject* g = net::Network::InstantiateRoomObject(config->RuzezuvBots[static_cast<std::size_t>(id)],
                                                                at.position(), at.rotation());
    if (!g) return;
    BotsStats r;
    r.Name = "RuzEzuv " + DrawName();
    r.Team = Team::RUZEZUV;
    if (auto* view = g->GetComponent<net::NetworkView>()) r.ViewID = view->ViewID();
    BotsStatistics.push_back(r);
    if (auto* c = g->GetComponent<kits::CreatureAI>()) AllBotsRuzEzuv.emplace_back(c);
    return;
  }
  engine::Transform* at = gm->GetAnTeamSpawnPoint(team, true);
  if (!at || id < 0 || id >= static_cast<int>(config->FPSBots.size()) ||
      config->FPSBots[static_cast<std::size_t>(id)].empty()) {
    engine::Debug::LogError(fmt::format("Bot roster: no hunter spawn point or bot template {}", id));
    return;
  }
  engine::GameObject* g = net::Network::InstantiateRoomObject(config->FPSBots[static_cast<std::size_t>(id)],
                                                              at->position(), at->rotation());
  if (!g) return;
  const std::string name = DrawName();
  if (auto* soldier = g->GetComponent<kits::SoldierAI>()) {
    soldier->SetWaypoints(id < static_cast<int>(WayPoints.size()) ? WayPoints[static_cast<std::size_t>(id)].get()
                                                                  : nullptr);
    soldier->SetName(name);
    soldier->SetTeam(static_cast<int>(team));
  }
  if (auto* stats = g->GetComponent<AIMultiplayerStats>()) {
    stats->AIName = name;
    stats->AITeam = team;
  }
  BotsStats r;
  r.Name = name;
  r.Team = team;
  if (auto* view = g->GetComponent<net::NetworkView>()) r.ViewID = view->ViewID();
  BotsStatistics.push_back(r);
  engine::Debug::Log("Bot added here ");
}

AIManager::BotsStats* AIManager::FindRecord(const std::string& name) {
  for (BotsStats& r : BotsStatistics)
    if (r.Name == name) return &r;
  return nullptr;
}

std::string AIManager::SnapshotText(const std::vector<BotsStats>& records) {
  std::string out;
  for (const BotsStats& r : records)
    out += fmt::format("{},{},{},{}|", r.Name, r.Kills, static_cast<int>(r.Team), r.ViewID);
  return out;
}

std::vector<AIManager::BotsStats> AIManager::ParseSnapshot(const std::string& text) {
  std::vector<BotsStats> out;
  for (std::string_view part : Split(text, '|')) {
    if (part.empty()) continue;
    std::vector<std::string_view> f = Split(part, ',');
    BotsStats r;
    int team = 0;
    if (f.size() < 4 || !ParseInt(f[1], r.Kills) || !ParseInt(f[2], team) || !ParseInt(f[3], r.ViewID)) {
      engine::Debug::LogWarning(fmt::format("Bot roster snapshot: malformed record \"{}\" skipped", part));
      continue;
    }
    r.Name = std::string(f[0]);
    r.Team = static_cast<Team>(team);
    out.push_back(std::move(r));
  }
  return out;
}
