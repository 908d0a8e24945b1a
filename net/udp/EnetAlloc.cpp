#include "net/udp/EnetAlloc.h"

#include <enet/enet.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>

namespace net::udp {

namespace {

// Size classes of 64 bytes up to 512 (command records, small packets), then powers of two up
// to 8 KiB (packet data of batched frames). Larger blocks go straight to malloc.
constexpr std::size_t kHeader = 16;  // keeps the block 16-byte aligned; holds the class
constexpr std::size_t kSmallStep = 64;
constexpr std::size_t kSmallClasses = 8;  // 64 .. 512
constexpr std::size_t kLargeClasses = 4;  // 1 KiB .. 8 KiB
constexpr std::size_t kClasses = kSmallClasses + kLargeClasses;
constexpr uint32_t kUnpooled = 0xffffffffu;
constexpr std::size_t kMaxFreePerClass = 8192;  // blocks kept per class and thread

std::size_t ClassSize(std::size_t c) {
  return c < kSmallClasses ? (c + 1) * kSmallStep : std::size_t{1024} << (c - kSmallClasses);
}

std::size_t ClassOf(std::size_t bytes) {
  if (bytes <= kSmallClasses * kSmallStep) return bytes == 0 ? 0 : (bytes - 1) / kSmallStep;
  for (std::size_t c = kSmallClasses; c < kClasses; ++c)
    if (bytes <= ClassSize(c)) return c;
  return kClasses;
}

struct FreeBlock {
  FreeBlock* next;
};

struct ThreadPool {
  FreeBlock* head[kClasses] = {};
  std::size_t count[kClasses] = {};
  PoolStats stats;
  ~ThreadPool() {
    for (std::size_t c = 0; c < kClasses; ++c)
      while (head[c]) {
        FreeBlock* b = head[c];
        head[c] = b->next;
        std::free(reinterpret_cast<char*>(b) - kHeader);
      }
    for (std::size_t& n : count) n = kMaxFreePerClass;  // later frees on this thread go to malloc's
  }
};

thread_local ThreadPool tPool;

void* EnetMalloc(size_t bytes) { return PoolAlloc(bytes); }
void EnetFree(void* block) { PoolFree(block); }
void EnetNoMemory() {
  std::fputs("out of memory in ENet\n", stderr);
  std::abort();
}

}  // namespace

void* PoolAlloc(std::size_t bytes) {
  ThreadPool& pool = tPool;
  pool.stats.allocations++;
  const std::size_t c = ClassOf(bytes);
  if (c == kClasses) {
    pool.stats.large++;
    auto* raw = static_cast<char*>(std::malloc(kHeader + bytes));
    if (!raw) return nullptr;
    *reinterpret_cast<uint32_t*>(raw) = kUnpooled;
    return raw + kHeader;
  }
  if (FreeBlock* b = pool.head[c]) {
    pool.head[c] = b->next;
    pool.count[c]--;
    pool.stats.reused++;
    return b;
  }
  auto* raw = static_cast<char*>(std::malloc(kHeader + ClassSize(c)));
  if (!raw) return nullptr;
  *reinterpret_cast<uint32_t*>(raw) = static_cast<uint32_t>(c);
  return raw + kHeader;
}

void PoolFree(void* block) {
  if (!block) return;
  char* raw = static_cast<char*>(block) - kHeader;
  const uint32_t c = *reinterpret_cast<uint32_t*>(raw);
  ThreadPool& pool = tPool;
  // A block freed on another thread than it came from joins this thread's list: the class
  // travels with the block, so any thread may reuse it.
  if (c == kUnpooled || pool.count[c] >= kMaxFreePerClass) {
    std::free(raw);
    return;
  }
  auto* b = static_cast<FreeBlock*>(block);
  b->next = pool.head[c];
  pool.head[c] = b;
  pool.count[c]++;
}

PoolStats ThreadPoolStats() { return tPool.stats; }

bool InitEnetPooled() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    ENetCallbacks callbacks{};
    callbacks.malloc = EnetMalloc;
    callbacks.free = EnetFree;
    callbacks.no_memory = EnetNoMemory;
    ok = enet_initialize_with_callbacks(ENET_VERSION, &callbacks) == 0;
  });
  return ok;
}

}  // namespace net::udp
