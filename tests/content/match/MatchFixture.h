#pragma once
// Devices in the game's real GamePlay scene, side by side on one in-process room server
// (net::Harness), entering rooms the way the menu does: the room properties it writes and the
// gameplay scene loaded on joining.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "content/Content.h"
#include "engine/core/Log.h"
#include "engine/core/World.h"
#include "engine/ui/Graphics.h"
#include "engine/ui/Widgets.h"
#include "game/hud/UIManager.h"
#include "game/match/AIManager.h"
#include "game/match/GameManager.h"
#include "game/match/RuzezuvHandler.h"
#include "game/player/NetworkPlayer.h"
#include "game/profile/Constants.h"
#include "game/profile/GameMode.h"
#include "game/profile/PropertiesKeys.h"
#include "kits/creature/CreatureAI.h"
#include "kits/fps/FPSPlayer.h"
#include "kits/fps/PlayerWeapons.h"
#include "kits/fps/SoldierAI.h"
#include "net/Harness.h"
#include "net/client/Network.h"
#include "net/client/NetworkBehaviour.h"
#include "net/views/NetworkView.h"

namespace match_test {

/// Loads the gameplay scene when its device enters a room, as the menu's connection controller
/// does (it survives scene loads).
class SceneOnJoin : public net::NetworkBehaviour {
  HUNT_COMPONENT(SceneOnJoin)
 public:
  void OnJoinedRoom() override { net::Network::LoadLevel("GamePlay"); }
};

/// One device: its world, and shortcuts to what its game shows.
struct Device {
  engine::World* world = nullptr;
  engine::World& w() const { return *world; }
  net::RoomClient& client() const { return world->system<net::RoomClient>(); }

  template <class F>
  decltype(auto) On(F&& f) const {
    engine::WorldScope scope(*world);
    return f();
  }
  GameManager* gm() const {
    return On([] { return GameManager::instance->get(); });
  }
  UIManager* hud() const {
    return On([] { return UIManager::instance->get(); });
  }
  AIManager* ai() const {
    return On([] { return AIManager::Instance->get(); });
  }
  /// The local player's own avatar.
  NetworkPlayer* me() const {
    return On([] { return GameManager::myNetworkPlayer->get(); });
  }
  kits::FPSPlayer* player() const { return me() ? me()->_fpsPlayer.get() : nullptr; }
  /// The avatar of the player with this nick name on this device (its copy).
  NetworkPlayer* avatarOf(const std::string& nick) const {
    for (NetworkPlayer* p : world->FindObjectsOfType<NetworkPlayer>(true))
      if (p->Owner() && p->Owner()->NickName() == nick) return p;
    return nullptr;
  }
  std::vector<kits::CreatureAI*> creatures() const { return world->FindObjectsOfType<kits::CreatureAI>(true); }
  std::vector<kits::SoldierAI*> bots() const { return world->FindObjectsOfType<kits::SoldierAI>(true); }
  net::Player* local() const { return client().LocalPlayer(); }
  net::Player* player(const std::string& nick) const {
    for (net::Player* p : client().PlayerList())
      if (p->NickName() == nick) return p;
    return nullptr;
  }
  bool Logged(const std::string& line) const {
    for (const auto& l : world->log().captured())
      if (l.text == line) return true;
    return false;
  }
  bool LoggedContaining(const std::string& part) const {
    for (const auto& l : world->log().captured())
      if (l.text.find(part) != std::string::npos) return true;
    return false;
  }
  int Count(const std::string& line) const {
    int n = 0;
    for (const auto& l : world->log().captured()) n += l.text == line;
    return n;
  }
};

/// The room properties the menu writes.
inline net::Hashtable RoomProperties(GameMode mode, const std::string& password, bool matchmaking, bool offline) {
  net::Hashtable p;
  p.Set(PropertiesKeys::GameModeKey, GameModeName(mode));
  p.Set(PropertiesKeys::RoomPassworld, password);
  p.Set(PropertiesKeys::showInLobby, matchmaking);
  p.Set(PropertiesKeys::WithBotsKey, true);
  p.Set(PropertiesKeys::OfflineKey, offline);
  return p;
}

class MatchTest : public ::testing::Test {
 protected:
  net::Harness h;

  Device Add(const std::string& name) {
    Device d;
    d.world = &h.AddDevice(name);
    d.On([&] {
      const auto errors = content::RegisterContent(d.w());
      EXPECT_TRUE(errors.empty()) << errors.front().ToString();
      engine::GameObject* g = engine::GameObject::Create("Menu");
      engine::Object::DontDestroyOnLoad(g);
      g->AddComponent<SceneOnJoin>();
    });
    return d;
  }

  /// Until the device is in its room with the gameplay scene loaded.
  void Settle(const Device& d) {
    ASSERT_TRUE(h.Until(
        [&] {
          return d.client().InRoom() && d.client().IsMessageQueueRunning() && !d.w().scenes().loading() &&
                 d.w().scenes().activeScene().name == "GamePlay";
        },
        10))
        << d.w().name() << " did not enter the match";
    h.Frames(1);  // the scene's components have started
  }

  /// The single-player start: offline mode, a hidden and closed room of one.
  void Offline(const Device& d) {
    d.On([&] {
      d.client().SetNickName(d.w().name());
      Constants::SetIsSinglePlayer(true);
      net::RoomOptions o;
      o.maxPlayers = 1;
      o.isVisible = false;
      o.isOpen = false;
      d.client().SetOfflineMode(true);
      d.client().CreateRoom("Room 1", o, RoomProperties(GameMode::COOPS, "", false, true));
    });
    Settle(d);
  }

  /// Connects and creates (or joins) an online room of `mode`.
  void Host(const Device& d, const std::string& room, GameMode mode, int maxPlayers = 4,
            const std::string& password = "") {
    ASSERT_TRUE(h.Connect(d.w(), d.w().name()));
    net::RoomOptions o;
    o.maxPlayers = maxPlayers;
    ASSERT_TRUE(h.CreateRoom(d.w(), room, o, RoomProperties(mode, password, password.empty(), false)));
    Settle(d);
  }
  void Join(const Device& d, const std::string& room, const std::string& password = "") {
    ASSERT_TRUE(h.Connect(d.w(), d.w().name()));
    ASSERT_TRUE(h.JoinRoom(d.w(), room, password.empty() ? std::nullopt : std::optional<std::string>(password)));
    Settle(d);
  }

  bool Until(const std::function<bool()>& condition, double seconds) { return h.Until(condition, seconds); }
  void Advance(double seconds) { h.Advance(seconds); }

  /// Kills a creature on its owner (the master) with one big hit from `attacker`.
  static void KillCreature(const Device& master, kits::CreatureAI* creature, net::Player* attacker) {
    master.On([&] {
      if (auto* handler = creature->GetComponent<RuzezuvHandler>()) handler->SendDamage(100000, attacker);
    });
  }
};

}  // namespace match_test
