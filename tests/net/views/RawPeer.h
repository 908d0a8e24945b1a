#pragma once
// A player that speaks the bare protocol to a Harness's server: it can send whatever a
// modified client could (view events of any kind, any cache flag), so that tests can check
// what honest devices make of it.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/Harness.h"
#include "net/Protocol.h"

namespace net::testing {

/// Event codes of network views on the wire.
inline constexpr uint8_t kViewRpcCode = 200;
inline constexpr uint8_t kViewInstantiateCode = 202;
inline constexpr uint8_t kViewDestroyCode = 204;

class RawPeer {
 public:
  RawPeer(Harness& h, std::string nick, std::string gameVersion = "1")
      : h_(h), nick_(std::move(nick)), version_(std::move(gameVersion)), link_(h.Server().Hub().Connect()) {}

  /// Connects and joins `room`; true once inside.
  bool Join(const std::string& room) {
    if (!h_.Until([&] { return link_->IsConnected(); }, 2)) return false;
    Send(op::Connect{"", version_, "", nick_});
    if (!h_.Until([&] { return Drain(), connected; }, 2)) return false;
    Send(op::JoinRoom{room, std::nullopt});
    return h_.Until([&] { return Drain(), actor != 0; }, 2);
  }
  void Leave() { Send(op::LeaveRoom{false}); }

  void Send(const Operation& op) { EXPECT_TRUE(link_->Send(EncodeOperation(op), true)) << nick_ << ": link down"; }
  void Raise(uint8_t code, Value data, EventCaching caching = EventCaching::DoNotCache, int32_t key = 0,
             ReceiverGroup receivers = ReceiverGroup::Others) {
    Send(op::RaiseEvent{code, std::move(data), receivers, {}, caching, key});
  }
  /// A network instantiation as a client sends it.
  void Instantiate(const std::string& templateName, IntArray ids, bool roomObject,
                   EventCaching caching = EventCaching::AddToRoomCache) {
    const int32_t key = ids.empty() ? 0 : ids[0];
    ValueArray msg{Value(templateName),   Value(Vector3{}),  Value(Quaternion{}), Value::Int(0), Value(),
                   Value(std::move(ids)), Value(roomObject), Value(0.0)};
    Raise(kViewInstantiateCode, Value(std::move(msg)), caching, key);
  }
  void Destroy(IntArray ids, EventCaching caching = EventCaching::DoNotCache) {
    const int32_t key = ids.empty() ? 0 : ids[0];
    Raise(kViewDestroyCode, Value(std::move(ids)), caching, key);
  }

  /// Takes what arrived (the peer reads only its own connection and room state).
  void Drain() {
    std::vector<uint8_t> bytes;
    WireLimits roomy;
    roomy.maxTotalBytes = 1 << 20;
    roomy.maxTotalElements = 1 << 20;
    while (link_->Poll(bytes)) {
      Decoded<ServerEvent> d = DecodeEvent(bytes, roomy);
      if (!d.ok()) continue;
      if (std::holds_alternative<ev::ConnectedToMaster>(*d.value)) connected = true;
      if (const auto* j = std::get_if<ev::JoinedRoom>(&*d.value)) actor = j->localActor;
    }
  }

  bool connected = false;
  ActorNumber actor = 0;

 private:
  Harness& h_;
  std::string nick_, version_;
  std::unique_ptr<ClientLink> link_;
};

}  // namespace net::testing
