#pragma once
// A token bucket: `rate` tokens a second up to `burst`; each accepted event takes one. Used for
// every per-actor, per-peer and per-address rate limit of the room service.

#include <algorithm>

namespace net {

struct TokenBucket {
  double tokens = 0, rate = 0, burst = 0, last = 0;
  bool started = false;

  /// Starts full.
  void Reset(double r, double b, double now) {
    rate = r;
    burst = b;
    tokens = b;
    last = now;
    started = true;
  }
  /// Takes a token if one is there.
  bool Take(double now) {
    if (now > last) {
      tokens = std::min(burst, tokens + (now - last) * rate);
      last = now;
    }
    if (tokens < 1.0) return false;
    tokens -= 1.0;
    return true;
  }
  /// The same for a bucket first used now, with a burst equal to its rate.
  bool Take(double now, double r) {
    if (!started) Reset(r, r, now);
    return Take(now);
  }
};

}  // namespace net
