#include "core/session/connection/BoundedCoalescingMailbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>

// Counts every allocation in this test binary, so that a test can assert that a stretch of code
// allocated nothing.
namespace {
std::atomic<long> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace vesk::session {
namespace {

// Verify that once created, the mailbox never allocates on enqueue, dequeue, eviction,
// compaction or a capacity-keeping reset, whatever the interleaving.
TEST(BoundedCoalescingMailboxAllocationTest, HotPathAllocatesNothing) {
  for (std::int64_t capacity : {1, 3, 63, 64, 65, 128, 300}) {
    SCOPED_TRACE(capacity);
    BoundedCoalescingMailbox<int, int> mailbox(capacity);
    std::mt19937 random(7);
    const long before = allocations.load();
    std::uint64_t sequence = 0;
    for (int step = 0; step < 50000; ++step) {
      const auto roll = random() % 100;
      // Bursts of enqueues fill the queue; bursts of dequeues leave long taken-out prefixes.
      const bool enqueuePhase = (step / 500) % 2 == 0;
      if (roll < (enqueuePhase ? 80u : 20u)) {
        const auto keyRoll = random() % 4;
        (void)mailbox.enqueue(step, ++sequence, keyRoll == 0 ? std::nullopt : std::optional<int>(keyRoll % 2));
      } else if (roll < 99) {
        (void)mailbox.dequeue();
      } else {
        mailbox.removeAll(true);
      }
    }
    EXPECT_EQ(allocations.load() - before, 0);
  }
}

}  // namespace
}  // namespace vesk::session
