#pragma once
// Shared pieces of the room-client tests: a callback recorder, a component with remote calls,
// templates and a scene, and a device set-up on a Harness.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/core/World.h"
#include "net/Harness.h"
#include "net/client/Network.h"
#include "net/client/NetworkBehaviour.h"
#include "net/views/NetworkView.h"

namespace net::testing {

/// Records every callback as a line ("OnJoinedRoom", "OnPlayerLeftRoom #2 'Ben'", ...).
class Recorder : public NetworkBehaviour {
  HUNT_COMPONENT(Recorder)
 public:
  std::vector<std::string> lines;
  std::vector<RoomInfo> lastRoomList;
  std::vector<EventData> events;
  // What the player handed to OnPlayerLeftRoom carried at that moment.
  std::string leftNick;
  Hashtable leftProperties;

  void OnConnected() override { lines.push_back("OnConnected"); }
  void OnConnectedToMaster() override { lines.push_back("OnConnectedToMaster"); }
  void OnDisconnected(DisconnectCause cause) override {
    lines.push_back(fmt::format("OnDisconnected {}", DisconnectCauseName(cause)));
  }
  void OnReconnecting() override { lines.push_back("OnReconnecting"); }
  void OnRejoinedRoom() override { lines.push_back("OnRejoinedRoom"); }
  void OnPlayerActivityChanged(Player* p) override {
    lines.push_back(
        fmt::format("OnPlayerActivityChanged {} {}", p->NickName(), p->IsInactive() ? "inactive" : "active"));
  }
  void OnRegionListReceived(const std::vector<RegionInfo>& r) override {
    lines.push_back(fmt::format("OnRegionListReceived {}", r.size()));
  }
  void OnJoinedLobby() override { lines.push_back("OnJoinedLobby"); }
  void OnLeftLobby() override { lines.push_back("OnLeftLobby"); }
  void OnRoomListUpdate(const std::vector<RoomInfo>& list) override {
    lines.push_back("OnRoomListUpdate");
    lastRoomList = list;
  }
  void OnCreatedRoom() override { lines.push_back("OnCreatedRoom"); }
  void OnCreateRoomFailed(ErrorCode code, const std::string&) override {
    lines.push_back(fmt::format("OnCreateRoomFailed {}", ErrorCodeName(code)));
  }
  /// When set, the scene loaded through the room client on joining a room, as the game does.
  std::string loadOnJoin;
  void OnJoinedRoom() override {
    lines.push_back("OnJoinedRoom");
    if (!loadOnJoin.empty()) Network::LoadLevel(loadOnJoin);
  }
  void OnJoinRoomFailed(ErrorCode code, const std::string&) override {
    lines.push_back(fmt::format("OnJoinRoomFailed {}", ErrorCodeName(code)));
  }
  void OnJoinRandomFailed(ErrorCode code, const std::string&) override {
    lines.push_back(fmt::format("OnJoinRandomFailed {}", ErrorCodeName(code)));
  }
  void OnLeftRoom() override { lines.push_back("OnLeftRoom"); }
  void OnPlayerEnteredRoom(Player* p) override { lines.push_back("OnPlayerEnteredRoom " + p->NickName()); }
  void OnPlayerLeftRoom(Player* p) override {
    lines.push_back("OnPlayerLeftRoom " + p->NickName());
    leftNick = p->NickName();
    leftProperties = p->CustomProperties();
  }
  void OnRoomPropertiesUpdate(const Hashtable& changed) override {
    lines.push_back("OnRoomPropertiesUpdate " + changed.ToString());
  }
  void OnPlayerPropertiesUpdate(Player* p, const Hashtable& changed) override {
    lines.push_back("OnPlayerPropertiesUpdate " + p->NickName() + " " + changed.ToString());
  }
  void OnMasterClientSwitched(Player* p) override { lines.push_back("OnMasterClientSwitched " + p->NickName()); }
  void OnEvent(const EventData& e) override {
    lines.push_back(fmt::format("OnEvent {}", e.code));
    events.push_back(e);
  }

  bool Has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
  /// The lines that start with one of the prefixes, in order.
  std::vector<std::string> Only(const std::vector<std::string>& prefixes) const {
    std::vector<std::string> out;
    for (const auto& l : lines)
      for (const auto& p : prefixes)
        if (l.rfind(p, 0) == 0) {
          out.push_back(l);
          break;
        }
    return out;
  }
};

/// A component with remote calls; every call it receives is appended to `calls`.
class Receiver : public NetworkBehaviour {
  HUNT_COMPONENT(Receiver)
 public:
  static void Reflect(engine::TypeBuilder<Receiver>& t) {
    net::Rpc(t, "Seq", &Receiver::Seq);
    net::Rpc(t, "Hit", &Receiver::Hit);
    net::Rpc(t, "Mixed", &Receiver::Mixed);
    net::Rpc(t, "Who", &Receiver::Who);
    net::Rpc(t, "Chain", &Receiver::Chain);
  }
  struct Call {
    std::string name;
    int value = 0;
    ActorNumber sender = 0;
  };
  std::vector<Call> calls;
  std::vector<int> seq;          // "Seq" values in arrival order
  std::vector<int> updatesSeen;  // calls.size() at each Update

  // Everything a mixed call carried, as received.
  struct Mix {
    int i = 0;
    float f = 0;
    bool b = false;
    std::string s;
    uint8_t by = 0;
    Vector3 v;
    Quaternion q;
    Player* p = nullptr;
    IntArray ia;
    StringArray sa;
  } mix;

  void Seq(int n, const RpcInfo& info) {
    seq.push_back(n);
    calls.push_back({"Seq", n, info.sender ? info.sender->ActorNumber() : 0});
  }
  void Hit(int amount, const RpcInfo& info) {
    calls.push_back({"Hit", amount, info.sender ? info.sender->ActorNumber() : 0});
  }
  void Mixed(int i, float f, bool b, std::string s, uint8_t by, Vector3 v, Quaternion q, Player* p, IntArray ia,
             StringArray sa) {
    mix = Mix{i, f, b, std::move(s), by, v, q, p, std::move(ia), std::move(sa)};
    calls.push_back({"Mixed", i, 0});
  }
  void Who(Player* p) { calls.push_back({"Who", p ? p->ActorNumber() : -1, 0}); }
  /// Runs "Seq" n+1 from inside a call, to Others.
  void Chain(int n) {
    calls.push_back({"Chain", n, 0});
    networkView()->RPC("Seq", RpcTarget::Others, n + 1);
  }
  void Update() override { updatesSeen.push_back(static_cast<int>(calls.size())); }
  int Count(const std::string& name) const {
    int n = 0;
    for (const auto& c : calls) n += c.name == name;
    return n;
  }
};

/// Device-side content: templates "Avatar" (one view), "Rig" (a view on the root and one on a
/// child), "NoView", and the scene "GamePlay" with a scene view (id 1) carrying a Receiver.
inline void RegisterContent(engine::World& w) {
  w.templates().Register("Avatar", [](engine::GameObject& root) {
    root.AddComponent<NetworkView>();
    root.AddComponent<Receiver>();
  });
  w.templates().Register("Rig", [](engine::GameObject& root) {
    root.AddComponent<NetworkView>();
    root.AddComponent<Receiver>();
    engine::GameObject* child = engine::GameObject::Create("Hand", &root);
    child->AddComponent<NetworkView>();
    child->AddComponent<Receiver>();
  });
  w.templates().Register("NoView", [](engine::GameObject& root) { root.AddComponent<Receiver>(); });
  w.scenes().Register("Menu", 1, [](engine::World&) { engine::GameObject::Create("MenuRoot"); });
  w.scenes().Register("GamePlay", 2, [](engine::World&) {
    engine::GameObject* g = engine::GameObject::Create("GameManager");
    g->AddComponent<NetworkView>()->SetSceneViewId(1);
    g->AddComponent<Receiver>();
  });
}

/// A harness device with content and a recorder that survives scene loads.
struct Device {
  engine::World* world = nullptr;
  Recorder* rec = nullptr;
  RoomClient& client() const { return world->system<RoomClient>(); }
  engine::World& w() const { return *world; }
};

inline Device AddDevice(Harness& h, const std::string& name, std::optional<LinkConditions> c = std::nullopt) {
  Device d;
  d.world = &h.AddDevice(name, c);
  engine::WorldScope scope(*d.world);
  RegisterContent(*d.world);
  engine::GameObject* g = engine::GameObject::Create("NetRecorder");
  engine::Object::DontDestroyOnLoad(g);
  d.rec = g->AddComponent<Recorder>();
  return d;
}

/// The Receiver on the object that carries view `id` on this device (null when absent).
inline Receiver* ReceiverOf(const Device& d, int id) {
  NetworkView* v = d.client().FindView(id);
  return v ? v->GetComponent<Receiver>() : nullptr;
}

/// Room options, link conditions and event options in one line.
inline RoomOptions Options(int maxPlayers, bool visible = true, bool open = true) {
  RoomOptions o;
  o.maxPlayers = maxPlayers;
  o.isVisible = visible;
  o.isOpen = open;
  return o;
}
inline LinkConditions Link(double latency, double jitter = 0, double loss = 0, double duplicate = 0,
                           double reorder = 0) {
  LinkConditions c;
  c.latency = latency;
  c.jitter = jitter;
  c.loss = loss;
  c.duplicate = duplicate;
  c.reorder = reorder;
  return c;
}
inline RaiseEventOptions To(ReceiverGroup group, std::vector<ActorNumber> targets = {}) {
  RaiseEventOptions o;
  o.receivers = group;
  o.targetActors = std::move(targets);
  return o;
}

/// Harness options with generous event limits (tests that send bursts).
inline HarnessOptions RoomyOptions() {
  HarnessOptions o;
  o.server.config.limits.eventsPerSecond = 10000;
  o.server.config.limits.eventBurst = 10000;
  o.server.config.limits.operationsPerSecond = 10000;
  o.server.config.limits.operationBurst = 10000;
  return o;
}

}  // namespace net::testing
