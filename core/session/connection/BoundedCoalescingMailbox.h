#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

namespace vesk::session {

// What happened to a message handed to `BoundedCoalescingMailbox::enqueue`.
enum class MailboxEnqueueResult : int {
  appended = 0,            // stored at the end
  coalesced = 1,           // replaced the newest pending entry, which had the same key
  discardedStale = 2,      // dropped: the newest pending entry has the same key and a sequence at least as large
  evictedCoalescible = 3,  // the queue was full; the oldest pending keyed entry was removed to make room
  overflow = 4,            // the queue was full and nothing pending has a key; the message was not stored
};

// A fixed-capacity first-in-first-out queue for realtime messages in which a newer message may
// replace an older one of the same kind. A message that supersedes the newest pending message
// replaces it in place, an out-of-date one is dropped, and when the queue is full the oldest
// replaceable message makes room. It never blocks and never holds more than `capacity` pending
// entries.
//
// Only the newest pending entry is ever coalesced with: an equal key further back does not stop
// an append, so messages of different kinds keep their relative order. Entries without a key
// are never coalesced or evicted.
//
// A plain value without synchronisation: an owner that enqueues on one thread and drains on
// another guards every call with one lock. Enqueue with room and dequeue are constant time and
// allocate nothing; the storage reserved at creation covers the pending entries plus the
// taken-out prefix that the amortised compaction leaves behind.
template <class Element, class Key>
class BoundedCoalescingMailbox {
 public:
  using EnqueueResult = MailboxEnqueueResult;

  // `capacity` below 1 is a programming error and stops the process.
  explicit BoundedCoalescingMailbox(std::int64_t capacity) : capacity_(capacity) {
    if (capacity < 1) {
      std::fprintf(stderr, "BoundedCoalescingMailbox: capacity %lld is below 1\n", static_cast<long long>(capacity));
      std::abort();
    }
    reserveStorage();
  }

  EnqueueResult enqueue(Element element, std::uint64_t sequence, std::optional<Key> coalescingKey) {
    if (coalescingKey && head_ < entries_.size()) {
      Entry& last = entries_.back();
      if (last.coalescingKey && *last.coalescingKey == *coalescingKey) {
        if (last.sequence >= sequence) return EnqueueResult::discardedStale;
        last = Entry{std::move(element), sequence, std::move(coalescingKey)};
        return EnqueueResult::coalesced;
      }
    }
    if (pendingCount() < capacity_) {
      entries_.push_back(Entry{std::move(element), sequence, std::move(coalescingKey)});
      return EnqueueResult::appended;
    }
    compact();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->coalescingKey) {
        entries_.erase(it);
        entries_.push_back(Entry{std::move(element), sequence, std::move(coalescingKey)});
        return EnqueueResult::evictedCoalescible;
      }
    }
    return EnqueueResult::overflow;
  }

  // The oldest pending element, taken out; none when nothing is pending.
  std::optional<Element> dequeue() {
    if (head_ >= entries_.size()) return std::nullopt;
    std::optional<Element> element(std::move(entries_[head_].element));
    ++head_;
    // Taken-out entries are dropped in bulk once there are many and they fill half the storage,
    // so that each dequeue stays constant time on average.
    if (head_ >= kCompactionThreshold && 2 * head_ >= entries_.size()) compact();
    return element;
  }

  // Removes every entry, pending or taken out. With `keepingCapacity` the storage stays
  // reserved so that the next session's enqueues allocate nothing.
  void removeAll(bool keepingCapacity) {
    entries_.clear();
    head_ = 0;
    if (keepingCapacity) {
      reserveStorage();
    } else {
      entries_.shrink_to_fit();
    }
  }

  std::int64_t capacity() const { return capacity_; }
  std::int64_t pendingCount() const { return static_cast<std::int64_t>(entries_.size() - head_); }
  bool isEmpty() const { return head_ == entries_.size(); }

  // Storage bookkeeping, exposed for tests of the compaction rule: the index of the next entry
  // to take out, and the number of entries held (taken-out prefix included).
  std::int64_t head() const { return static_cast<std::int64_t>(head_); }
  std::int64_t storedCount() const { return static_cast<std::int64_t>(entries_.size()); }

 private:
  static constexpr std::size_t kCompactionThreshold = 64;

  struct Entry {
    Element element;
    std::uint64_t sequence;
    std::optional<Key> coalescingKey;
  };

  void compact() {
    if (head_ == 0) return;
    entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }

  // After any dequeue the taken-out prefix is either below the compaction threshold or smaller
  // than the pending part, so this much storage is never outgrown.
  void reserveStorage() {
    const auto capacity = static_cast<std::size_t>(capacity_);
    entries_.reserve(capacity + (capacity > kCompactionThreshold ? capacity : kCompactionThreshold));
  }

  std::int64_t capacity_;
  std::vector<Entry> entries_;
  std::size_t head_ = 0;
};

}  // namespace vesk::session
