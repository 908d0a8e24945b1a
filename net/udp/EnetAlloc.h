#pragma once
// ENet's memory: packets, their data, acknowledgements and commands come from a pool of
// size classes kept per thread, instead of one malloc and free each (several per delivery).

#include <cstddef>
#include <cstdint>

namespace net::udp {

/// Initialises ENet once per process with the pooled allocator; every user of ENet calls it.
/// False when ENet could not be initialised.
bool InitEnetPooled();

/// The pool itself, for ENet's callbacks and for tests.
void* PoolAlloc(std::size_t bytes);
void PoolFree(void* block);

struct PoolStats {
  uint64_t allocations = 0;  ///< PoolAlloc calls on this thread
  uint64_t reused = 0;       ///< of them, served from this thread's free blocks
  uint64_t large = 0;        ///< of them, too large for a size class (plain malloc)
};
/// This thread's counts.
PoolStats ThreadPoolStats();

}  // namespace net::udp
