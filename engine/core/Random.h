#pragma once
// The seeded random source of a world: a world created with a given seed replays the same
// sequence, so a match can be replayed exactly. Independent of the standard library's
// distributions, so every compiler gives the same numbers.

#include <cstdint>
#include <utility>
#include <vector>

namespace engine {

class RandomSource {
 public:
  explicit RandomSource(std::uint64_t seed = 1) { Seed(seed); }
  void Seed(std::uint64_t seed);
  /// The seed given last.
  std::uint64_t seed() const { return seed_; }
  std::uint64_t NextU64();
  /// Whole number in [minInclusive, maxExclusive); minInclusive when the range is empty.
  int Range(int minInclusive, int maxExclusive);
  /// Float in [minInclusive, maxInclusive].
  float Range(float minInclusive, float maxInclusive);
  /// Float in [0, 1].
  float value();
  template <class T>
  const T& Pick(const std::vector<T>& items) {
    return items[static_cast<std::size_t>(Range(0, static_cast<int>(items.size())))];
  }
  template <class T>
  void Shuffle(std::vector<T>& items) {
    for (int i = static_cast<int>(items.size()) - 1; i > 0; --i) std::swap(items[i], items[Range(0, i + 1)]);
  }

 private:
  std::uint64_t s_[4];
  std::uint64_t seed_ = 1;
};

/// The current world's random source.
struct Random {
  static RandomSource& source();
  static int Range(int minInclusive, int maxExclusive) { return source().Range(minInclusive, maxExclusive); }
  static float Range(float minInclusive, float maxInclusive) { return source().Range(minInclusive, maxInclusive); }
  static float value() { return source().value(); }
};

}  // namespace engine
