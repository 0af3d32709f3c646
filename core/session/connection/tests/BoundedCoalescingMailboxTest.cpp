#include "core/session/connection/BoundedCoalescingMailbox.h"

#include <gtest/gtest.h>

#include <deque>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace vesk::session {
namespace {

using Mailbox = BoundedCoalescingMailbox<std::string, int>;
using R = MailboxEnqueueResult;
constexpr int k = 1;
constexpr int j = 2;

std::vector<std::string> drain(Mailbox& mailbox) {
  std::vector<std::string> out;
  while (auto element = mailbox.dequeue()) out.push_back(*element);
  return out;
}

// Verify the coalescing and stale-drop rules against the newest pending entry only.
TEST(BoundedCoalescingMailboxTest, CoalescesOnlyWithTheNewestPendingEntry) {
  Mailbox mailbox(2);
  EXPECT_EQ(mailbox.enqueue("A", 1, k), R::appended);
  EXPECT_EQ(mailbox.enqueue("B", 2, k), R::coalesced);
  EXPECT_EQ(mailbox.pendingCount(), 1);
  EXPECT_EQ(mailbox.enqueue("C", 2, k), R::discardedStale);
  EXPECT_EQ(mailbox.enqueue("D", 1, k), R::discardedStale);
  EXPECT_EQ(drain(mailbox), std::vector<std::string>{"B"});

  // An equal key further back does not coalesce: the newest pending entry has key j.
  Mailbox interleaved(8);
  EXPECT_EQ(interleaved.enqueue("A", 5, k), R::appended);
  EXPECT_EQ(interleaved.enqueue("B", 6, j), R::appended);
  EXPECT_EQ(interleaved.enqueue("C", 7, k), R::appended);
  EXPECT_EQ(drain(interleaved), (std::vector<std::string>{"A", "B", "C"}));

  // A taken-out entry is never coalesced with.
  Mailbox takenOut(2);
  EXPECT_EQ(takenOut.enqueue("A", 9, k), R::appended);
  EXPECT_EQ(takenOut.dequeue(), "A");
  EXPECT_EQ(takenOut.enqueue("B", 1, k), R::appended);

  // Entries without a key never coalesce, even with each other.
  Mailbox unkeyed(4);
  EXPECT_EQ(unkeyed.enqueue("X", 1, std::nullopt), R::appended);
  EXPECT_EQ(unkeyed.enqueue("Y", 2, std::nullopt), R::appended);
  EXPECT_EQ(unkeyed.pendingCount(), 2);

  // Sequences compare unsigned: the largest value makes every later same-key message stale.
  Mailbox largest(2);
  EXPECT_EQ(largest.enqueue("A", std::numeric_limits<std::uint64_t>::max(), k), R::appended);
  EXPECT_EQ(largest.enqueue("B", 0, k), R::discardedStale);
  EXPECT_EQ(largest.enqueue("C", 1ull << 63, k), R::discardedStale);
}

// Verify what a full mailbox does with keyed and unkeyed messages.
TEST(BoundedCoalescingMailboxTest, FullMailboxEvictsOldestKeyedEntryOrOverflows) {
  Mailbox one(1);
  EXPECT_EQ(one.enqueue("X", 1, std::nullopt), R::appended);
  EXPECT_EQ(one.enqueue("Y", 2, k), R::overflow);
  EXPECT_EQ(one.enqueue("Z", 3, std::nullopt), R::overflow);
  EXPECT_EQ(drain(one), std::vector<std::string>{"X"});

  Mailbox two(2);
  EXPECT_EQ(two.enqueue("X", 1, std::nullopt), R::appended);
  EXPECT_EQ(two.enqueue("Y", 2, j), R::appended);
  EXPECT_EQ(two.enqueue("Z", 3, std::nullopt), R::evictedCoalescible);
  EXPECT_EQ(drain(two), (std::vector<std::string>{"X", "Z"}));

  // A keyed message evicts the oldest keyed entry whatever its key, after compaction.
  Mailbox three(3);
  EXPECT_EQ(three.enqueue("P", 1, std::nullopt), R::appended);
  EXPECT_EQ(three.dequeue(), "P");
  EXPECT_EQ(three.enqueue("A", 2, j), R::appended);
  EXPECT_EQ(three.enqueue("B", 3, std::nullopt), R::appended);
  EXPECT_EQ(three.enqueue("C", 4, k), R::appended);
  EXPECT_EQ(three.enqueue("D", 5, j), R::evictedCoalescible);
  EXPECT_EQ(three.head(), 0);
  EXPECT_EQ(drain(three), (std::vector<std::string>{"B", "C", "D"}));
}

// Verify the amortised compaction rule and the empty cases.
TEST(BoundedCoalescingMailboxTest, CompactsAfter64DequeuesOnlyWhenHalfTheStorageIsTakenOut) {
  struct Case {
    std::int64_t capacity;
    int stored;
    bool compacted;
  };
  for (const Case& c : {Case{128, 100, true}, Case{256, 200, false}, Case{256, 128, true}, Case{256, 129, false}}) {
    SCOPED_TRACE(c.stored);
    Mailbox mailbox(c.capacity);
    for (int i = 0; i < c.stored; ++i) ASSERT_EQ(mailbox.enqueue(std::to_string(i), i, std::nullopt), R::appended);
    for (int i = 0; i < 63; ++i) ASSERT_TRUE(mailbox.dequeue());
    EXPECT_EQ(mailbox.head(), 63);
    ASSERT_EQ(mailbox.dequeue(), "63");
    EXPECT_EQ(mailbox.head(), c.compacted ? 0 : 64);
    EXPECT_EQ(mailbox.storedCount(), c.compacted ? c.stored - 64 : c.stored);
    EXPECT_EQ(mailbox.pendingCount(), c.stored - 64);
  }

  Mailbox empty(4);
  EXPECT_EQ(empty.dequeue(), std::nullopt);
  EXPECT_TRUE(empty.isEmpty());
  EXPECT_EQ(empty.head(), 0);
  EXPECT_EQ(empty.enqueue("A", 1, k), R::appended);
  EXPECT_EQ(empty.dequeue(), "A");
  EXPECT_EQ(empty.dequeue(), std::nullopt);
  EXPECT_EQ(empty.head(), 1);

  empty.removeAll(true);
  EXPECT_EQ(empty.head(), 0);
  EXPECT_EQ(empty.storedCount(), 0);
  EXPECT_TRUE(empty.isEmpty());
}

// A straightforward model of the same rules: a deque of pending entries.
class ReferenceMailbox {
 public:
  explicit ReferenceMailbox(std::size_t capacity) : capacity_(capacity) {}

  R enqueue(int element, std::uint64_t sequence, std::optional<int> key) {
    if (key && !pending_.empty() && pending_.back().key == key) {
      if (pending_.back().sequence >= sequence) return R::discardedStale;
      pending_.back() = {element, sequence, key};
      return R::coalesced;
    }
    if (pending_.size() < capacity_) {
      pending_.push_back({element, sequence, key});
      return R::appended;
    }
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if (it->key) {
        pending_.erase(it);
        pending_.push_back({element, sequence, key});
        return R::evictedCoalescible;
      }
    }
    return R::overflow;
  }

  std::optional<int> dequeue() {
    if (pending_.empty()) return std::nullopt;
    const int element = pending_.front().element;
    pending_.pop_front();
    return element;
  }

  std::size_t size() const { return pending_.size(); }

 private:
  struct Entry {
    int element;
    std::uint64_t sequence;
    std::optional<int> key;
  };
  std::size_t capacity_;
  std::deque<Entry> pending_;
};

// Verify the mailbox against the reference model on long random operation sequences that
// exercise coalescing, stale drops, eviction, overflow and compaction.
TEST(BoundedCoalescingMailboxTest, MatchesReferenceQueueOnRandomOperations) {
  std::mt19937_64 random(20261213);
  for (std::int64_t capacity : {1, 2, 3, 8, 70, 128}) {
    SCOPED_TRACE(capacity);
    BoundedCoalescingMailbox<int, int> mailbox(capacity);
    ReferenceMailbox reference(static_cast<std::size_t>(capacity));
    std::uint64_t sequence = 0;
    for (int step = 0; step < 20000; ++step) {
      const auto roll = random() % 100;
      if (roll < 55) {
        // Sequences mostly rise but sometimes step back, so stale drops happen too.
        sequence += random() % 4;
        const std::uint64_t sent = (random() % 5 == 0 && sequence > 2) ? sequence - 2 : sequence;
        std::optional<int> key;
        if (random() % 4 != 0) key = static_cast<int>(random() % 3);
        const int element = step;
        ASSERT_EQ(mailbox.enqueue(element, sent, key), reference.enqueue(element, sent, key)) << "step " << step;
      } else if (roll < 98) {
        ASSERT_EQ(mailbox.dequeue(), reference.dequeue()) << "step " << step;
      } else {
        mailbox.removeAll(random() % 2 == 0);
        while (reference.dequeue()) {
        }
      }
      ASSERT_EQ(static_cast<std::size_t>(mailbox.pendingCount()), reference.size());
      ASSERT_LE(mailbox.pendingCount(), capacity);
    }
  }
}

TEST(BoundedCoalescingMailboxDeathTest, CapacityBelowOneStopsTheProcess) {
  EXPECT_DEATH(Mailbox(0), "capacity 0 is below 1");
}

}  // namespace
}  // namespace vesk::session
