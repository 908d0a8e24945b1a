#pragma once
// Helpers of the UDP transport tests: a server (UdpServer + ServerCore) on its own thread on a
// free loopback port, and a blocking client that waits for events.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "net/Protocol.h"
#include "net/ServerCore.h"
#include "net/udp/UdpClientLink.h"
#include "net/udp/UdpServer.h"

namespace net::udp::testing {

inline double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

/// A server on 127.0.0.1 with a port of the system's choosing, run by its own thread.
class ServerThread {
 public:
  explicit ServerThread(UdpServerConfig config = {}, ServerConfig core = {}, bool withCore = true) {
    config.host = "127.0.0.1";
    config.port = 0;
    server_ = std::make_unique<UdpServer>(config);
    std::string error;
    started_ = server_->Start(&error);
    EXPECT_TRUE(started_) << error;
    if (withCore && config.role != ServerRole::NameServer) {
      core_ = std::make_unique<ServerCore>(*server_, core);
      server_->SetHandler(core_.get());
    }
    if (started_) thread_ = std::thread([this] { server_->Run(stop_); });
  }
  ~ServerThread() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  /// Stops the loop and shuts down as hunt-server does on SIGTERM.
  void Shutdown() {
    Stop();
    server_->Shutdown("test shutdown", 1.0);
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(server_->Port()); }
  uint16_t Port() const { return server_->Port(); }

 private:
  std::unique_ptr<UdpServer> server_;
  std::unique_ptr<ServerCore> core_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  bool started_ = false;
};

/// A client over UdpClientLink that keeps the events it has not been asked for yet.
class SyncClient {
 public:
  explicit SyncClient(const std::string& address, UdpClientOptions options = {})
      : link(UdpClientLink::Open(address, options)) {}

  void Pump() {
    link->Service();
    std::vector<uint8_t> m;
    while (link->Poll(m)) {
      Decoded<ServerEvent> d = DecodeEvent(m);
      if (d.ok()) events.push_back(std::move(*d.value));
    }
  }

  void Op(const Operation& op, bool reliable = true) {
    link->Send(EncodeOperation(op), reliable);
    link->Flush();
  }
  void Raw(std::span<const uint8_t> bytes, bool reliable = true) {
    link->Send(bytes, reliable);
    link->Flush();
  }

  bool WaitConnected(double timeout = 10) {
    const double end = Seconds() + timeout;
    while (Seconds() < end && link->State() == LinkState::Connecting) Step();
    return link->IsConnected();
  }
  bool WaitClosed(double timeout = 10) {
    const double end = Seconds() + timeout;
    while (Seconds() < end && link->State() != LinkState::Disconnected) Step();
    Pump();
    return link->State() == LinkState::Disconnected;
  }

  /// The first kept or arriving event of type T that `match` accepts (it is removed; the events
  /// before it stay).
  template <class T>
  std::optional<T> Wait(double timeout = 10, std::function<bool(const T&)> match = {}) {
    const double end = Seconds() + timeout;
    for (;;) {
      for (auto it = events.begin(); it != events.end(); ++it)
        if (const T* e = std::get_if<T>(&*it); e && (!match || match(*e))) {
          T out = *e;
          events.erase(it);
          return out;
        }
      if (Seconds() >= end) return std::nullopt;
      Step();
    }
  }

  bool Connect(const std::string& nick, const std::string& version = "1.0", const std::string& appId = "hunt") {
    if (!WaitConnected()) return false;
    Op(op::Connect{appId, version, nick, nick});
    return Wait<ev::ConnectedToMaster>().has_value();
  }

  void Step() {
    Pump();
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }

  std::unique_ptr<UdpClientLink> link;
  std::deque<ServerEvent> events;
};

}  // namespace net::udp::testing
