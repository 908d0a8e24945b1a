#pragma once
// Per-address limits held by several servers of one machine at once (hunt-server --shards):
// a client that spreads its connections, connection attempts, pings or room creations over
// the shards' ports meets the same caps as on one server. Thread-safe.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "net/TokenBucket.h"

namespace net {

class SharedAddressLimits {
 public:
  enum class Kind : uint8_t { Connects, Pings, Rooms };

  /// One token of `kind` for `address` (an IP address), from a bucket of `rate` a second and `burst` (started
  /// full at its first use).
  bool Take(Kind kind, const std::string& address, double rate, double burst) {
    const double now = Seconds();
    std::lock_guard lock(mutex_);
    TokenBucket& b = buckets_[Key(kind, address)];
    if (!b.started) b.Reset(rate, burst, now);
    return b.Take(now);
  }
  /// Connections from `address` over every shard after adding `delta` (+1 or -1).
  uint32_t AddPeer(const std::string& address, int delta) {
    std::lock_guard lock(mutex_);
    auto it = peers_.try_emplace(address, 0).first;
    if (delta < 0 && it->second > 0)
      it->second--;
    else if (delta > 0)
      it->second++;
    const uint32_t n = it->second;
    if (n == 0) peers_.erase(it);
    return n;
  }
  /// Forgets the buckets that are full again (they would start full anyway).
  void Prune() {
    const double now = Seconds();
    std::lock_guard lock(mutex_);
    if (now - lastPrune_ < 10) return;
    lastPrune_ = now;
    for (auto it = buckets_.begin(); it != buckets_.end();) {
      const TokenBucket& b = it->second;
      it = b.tokens + (now - b.last) * b.rate >= b.burst ? buckets_.erase(it) : std::next(it);
    }
  }

 private:
  // The shards' clocks start apart; the buckets keep one of their own.
  static double Seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
  static std::string Key(Kind kind, const std::string& address) {
    return std::string(1, static_cast<char>('0' + static_cast<int>(kind))) + address;
  }
  std::mutex mutex_;
  std::unordered_map<std::string, TokenBucket> buckets_;
  std::unordered_map<std::string, uint32_t> peers_;
  double lastPrune_ = 0;
};

}  // namespace net
