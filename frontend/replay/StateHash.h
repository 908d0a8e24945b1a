#pragma once
// A hash of a device world's state: every live object (name, tag, layer, active flag, parent,
// local transform) with every component (type, enabled flag and each bound field's value), and
// the stored preferences. Two runs of the same frames give the same hash; the per-object hashes
// say which objects differ when they do not.

#include <cstdint>
#include <string>
#include <vector>

namespace engine {
class World;
}

namespace frontend::replay {

struct ObjectState {
  std::uint64_t object = 0;  ///< creation index + 1
  std::uint32_t hash = 0;
  const std::string* name = nullptr;  ///< valid while the object lives
};

struct WorldState {
  std::uint64_t total = 0;
  std::uint64_t profile = 0;
  std::vector<ObjectState> objects;  ///< in creation order
};

WorldState HashWorld(engine::World& world);

/// The same state as text: one line per object, component and bound field (for finding what
/// differs when two runs diverge).
std::string DescribeWorld(engine::World& world);

/// FNV-1a over bytes (the hash of a message sent on a link).
std::uint32_t HashBytes(const std::uint8_t* data, std::size_t size);

}  // namespace frontend::replay
