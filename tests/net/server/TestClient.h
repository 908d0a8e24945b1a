#pragma once
// A bare protocol client for server tests: sends operations over a loopback link and keeps
// every decoded event, and a fixture holding a server core, the hub and a virtual clock.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/LoopbackLink.h"
#include "net/Protocol.h"
#include "net/ServerCore.h"

namespace net::testing {

class TestClient {
 public:
  TestClient(LoopbackHub& hub, std::string nick, LinkConditions conditions = {}, std::string sourceAddress = {})
      : nick_(std::move(nick)), link_(hub.Connect(conditions, std::nullopt, std::move(sourceAddress))) {}

  const std::string& nick() const { return nick_; }
  ClientLink& link() { return *link_; }

  void Send(const Operation& op, bool reliable = true) { SendRaw(EncodeOperation(op), reliable); }
  void SendRaw(const std::vector<uint8_t>& bytes, bool reliable = true) {
    EXPECT_TRUE(link_->Send(bytes, reliable)) << nick_ << ": link not connected";
  }

  /// Decodes everything received; a message that does not decode fails the test.
  void Drain() {
    std::vector<uint8_t> bytes;
    while (link_->Poll(bytes)) {
      Decoded<ServerEvent> d = DecodeEvent(bytes);
      ASSERT_TRUE(d.ok()) << nick_ << " received an undecodable message: " << d.error.message;
      if (auto* j = std::get_if<ev::JoinedRoom>(&*d.value)) actor = j->localActor;
      inbox.push_back(std::move(*d.value));
    }
  }

  template <class T>
  std::vector<T> All() const {
    std::vector<T> out;
    for (const auto& e : inbox)
      if (auto* t = std::get_if<T>(&e)) out.push_back(*t);
    return out;
  }
  template <class T>
  std::size_t Count() const {
    return All<T>().size();
  }
  template <class T>
  const T* Last() const {
    for (auto it = inbox.rbegin(); it != inbox.rend(); ++it)
      if (auto* t = std::get_if<T>(&*it)) return t;
    return nullptr;
  }
  /// Relayed game events, in arrival order.
  std::vector<ev::Event> Events() const { return All<ev::Event>(); }
  void Clear() { inbox.clear(); }

  std::vector<ServerEvent> inbox;
  ActorNumber actor = 0;

 private:
  std::string nick_;
  std::unique_ptr<ClientLink> link_;
};

class ServerFixture : public ::testing::Test {
 protected:
  explicit ServerFixture(ServerConfig config = {}) : hub_(7), server_(hub_, std::move(config)) {
    hub_.AttachServer(server_);
  }

  /// Advances the virtual clock and lets every message due arrive.
  void Step(double dt = 0.01) {
    now_ += dt;
    hub_.Pump(now_);
    for (auto& c : clients_) c->Drain();
  }

  /// A connected client (ConnectedToMaster received), inbox cleared; `address` is where the
  /// server sees it come from (default: an address of its own).
  TestClient& Connect(const std::string& nick, const std::string& gameVersion = "1.0", std::string address = {}) {
    clients_.push_back(std::make_unique<TestClient>(hub_, nick, LinkConditions{}, std::move(address)));
    TestClient& c = *clients_.back();
    Step();
    EXPECT_TRUE(c.link().IsConnected());
    c.Send(op::Connect{"", gameVersion, "", nick});
    Step();
    EXPECT_EQ(c.Count<ev::ConnectedToMaster>(), 1u) << nick;
    c.Clear();
    return c;
  }

  /// `c` creates a room and has joined it.
  void Create(TestClient& c, const std::string& name, RoomOptions options = {}, Hashtable props = {}) {
    c.Send(op::CreateRoom{name, std::move(options), std::move(props)});
    Step();
    const auto* j = c.Last<ev::JoinedRoom>();
    ASSERT_NE(j, nullptr) << c.nick() << " did not create " << name;
    EXPECT_TRUE(j->created);
  }

  /// `c` joins a room by name; true when it got in.
  bool Join(TestClient& c, const std::string& name, std::optional<std::string> password = std::nullopt) {
    c.Clear();
    c.Send(op::JoinRoom{name, std::move(password)});
    Step();
    return c.Last<ev::JoinedRoom>() != nullptr;
  }

  void ClearAll() {
    for (auto& c : clients_) c->Clear();
  }

  LoopbackHub hub_;
  ServerCore server_;
  double now_ = 0;
  std::vector<std::unique_ptr<TestClient>> clients_;
};

}  // namespace net::testing
