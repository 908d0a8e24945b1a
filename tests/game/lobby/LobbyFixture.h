/*
 * Builds a lobby menu in code and runs it on simulated devices that share one server. A test
 * derives from LobbyTest, adds a world with Device, which registers the scene and the row template
 * there, and then calls ShowMenu to load the scene and get its controller. After that Menu finds
 * the same controller again, and UntilInLobby runs the harness until the device's client has
 * reached the lobby. Registration is done per world, so Device has to come before ShowMenu. The
 * devices of a test all hang on the one harness, which also moves their time forward.
 */
#pragma once
// A small menu built in code on devices of a net::Harness: the connection controller with its
// labels, fields, dropdown, windows and the lobby's row template ("Row"), so that the
// controller's rules can be tested without the shipped scene data.

#include <gtest/gtest.h>

#include <string>

#include "engine/core/Log.h"
#include "engine/core/Scene.h"
#include "engine/core/World.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/Graphics.h"
#include "engine/ui/Widgets.h"
#include "game/lobby/NetworkConnectionManager.h"
#include "game/lobby/RoomLists.h"
#include "game/profile/GameData.h"
#include "net/Harness.h"

namespace lobby_test {

inline bool Logged(engine::World& w, const std::string& line) { return w.log().Contains(line); }
inline bool LoggedContaining(engine::World& w, const std::string& part) { return w.log().ContainsText(part); }

/// Registers the test menu ("LobbyMenu") and its row template on a device.
inline void RegisterMenu(engine::World& w) {
  // The function runs for a new row with root as the row's own object. The name has to equal the
  // RoomInfoPrefab set on the controller below.
  w.templates().Register("Row", [](engine::GameObject& root) {
    auto* item = root.AddComponent<RoomInfoItem>();
    // Captures root by reference, so it may be used only while this row is being built.
    auto label = [&](const char* name) {
      return engine::GameObject::Create(name, &root)->AddComponent<engine::Text>();
    };
    item->RoomNameText = label("RoomNameText");
    item->PlayersText = label("PlayersText");
    item->GameModeText = label("GameModeText");
    item->JoinButton = engine::GameObject::Create("JoinButton", &root);
    item->FullText = engine::GameObject::Create("FullText", &root);
    item->PrivateUI = engine::GameObject::Create("PrivateUI", &root);
    item->lockImage = engine::GameObject::Create("lockImage", &root)->AddComponent<engine::Image>();
  });
  // Nothing is built here: the function runs when the scene is loaded, and its objects go to the
  // world whose scope is open then.
  w.scenes().Register("LobbyMenu", 0, [](engine::World&) {
    auto* canvas = engine::GameObject::Create("Canvas");
    canvas->AddComponent<engine::Canvas>();
    // Windows created with false start hidden, so a test can tell when the controller opens one.
    auto object = [&](const char* name, bool active = true) {
      auto* o = engine::GameObject::Create(name, canvas);
      o->SetActive(active);
      return o;
    };
    auto* ncm = engine::GameObject::Create("NetworkConnectionManager")->AddComponent<NetworkConnectionManager>();
    ncm->PlayerNameText = object("PlayerNameText")->AddComponent<engine::Text>();
    ncm->MaxPlayerText = object("MaxPlayerText")->AddComponent<engine::Text>();
    ncm->GameModeText = object("GameModeText")->AddComponent<engine::Text>();
    ncm->LoadingScreenText = object("LoadingScreenText")->AddComponent<engine::Text>();
    ncm->NoRoomText = object("NoRoomText")->AddComponent<engine::Text>();
    ncm->friendsRoomName = object("friendsRoomName")->AddComponent<engine::InputField>();
    ncm->frienRoomPassword = object("frienRoomPassword")->AddComponent<engine::InputField>();
    ncm->PassWordField = object("PassWordField")->AddComponent<engine::InputField>();
    ncm->PlayerNameField = object("PlayerNameField")->AddComponent<engine::InputField>();
    ncm->RoomNameField = object("RoomNameField")->AddComponent<engine::InputField>();
    ncm->matchText = object("matchText")->AddComponent<engine::Text>();
    // Ten empty slots make the positions 0 to 9 valid. Only 0 and 9 get a window, and the other
    // eight stay null.
    ncm->MenusUI.assign(10, nullptr);
    ncm->MenusUI[0] = object("NameWindow", false);
    ncm->MenusUI[9] = object("ReservedNameWindow", false);
    ncm->AutoSerVerCheckbox = object("AutoSerVerCheckbox");
    ncm->DisconnectCauseUI = object("DisconnectCauseUI", false);
    ncm->RoomInfoPrefab = "Row";
    ncm->RoomListPanel = object("RoomListPanel");
    ncm->RoomJoinginFailed = object("RoomJoinginFailed", false);
    ncm->EnterPasswordUI = object("EnterPasswordUI", false);
    ncm->FadeImage = object("FadeImage", false);
    ncm->kickPanel = object("kickPanel", false);
    auto* dropdown = object("ServersDropdown")->AddComponent<engine::Dropdown>();
    // The order matters to a test that selects by position: "eu" is 0, "us" is 1 and "rue", the
    // last, is 11.
    dropdown->AddOptions({"eu", "us", "asia", "jp", "au", "usw", "sa", "cae", "kr", "in", "ru", "rue"});
    ncm->ServersDropdown = dropdown;
    ncm->LoadingScreen = object("LoadingScreen")->AddComponent<engine::CanvasGroup>();
    ncm->BlackScreen = object("BlackScreen")->AddComponent<engine::CanvasGroup>();
  });
}

/// Devices on an in-process server, each showing the test menu.
class LobbyTest : public ::testing::Test {
 protected:
  engine::World& Device(const std::string& name) {
    engine::World& w = h.AddDevice(name);
    // The scope ends with this method, so a caller that creates objects on the device has to open
    // one of its own.
    engine::WorldScope scope(w);
    RegisterMenu(w);
    // Taken by reference, so the assignments below change the client's own settings. They are in
    // place before any menu is loaded on the device.
    net::AppSettings& s = w.system<net::RoomClient>().Settings();
    s.appIdRealtime = "hunt";
    s.useNameServer = true;
    s.fixedRegion.clear();
    return w;
  }
  /// Loads the test menu on the device (built and awoken at once).
  NetworkConnectionManager& ShowMenu(engine::World& w) {
    engine::WorldScope scope(w);
    w.scenes().LoadScene("LobbyMenu");
    h.Frame();
    // Read while the scope is still open, so that it gives this device's controller and not that
    // of another device.
    return *NetworkConnectionManager::instance->get();
  }
  // Needs an earlier ShowMenu on the same device, because the controller is dereferenced without a
  // test for null.
  NetworkConnectionManager& Menu(engine::World& w) {
    engine::WorldScope scope(w);
    return *NetworkConnectionManager::instance->get();
  }
  // Returns false when the time runs out before the lobby is reached, so callers should assert the
  // result. The seconds are a limit, not a fixed wait.
  bool UntilInLobby(engine::World& w, double seconds = 10) {
    return h.Until([&] { return w.system<net::RoomClient>().InLobby(); }, seconds);
  }

  // Being a member of the base class, the harness is built before the members of a derived fixture
  // and destroyed after them, so the World references they hold stay valid for their whole life.
  net::Harness h;
};

}  // namespace lobby_test
