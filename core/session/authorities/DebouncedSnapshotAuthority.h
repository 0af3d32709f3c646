#pragma once

#include <cstdint>
#include <optional>
#include <utility>

namespace vesk::session {

// Turns a noisy stream of state snapshots into published changes: a new snapshot is published
// only after it has stayed the latest one for a settling delay, a snapshot equal to the
// published one cancels any pending change, and everything scheduled before an invalidation is
// dropped. The first snapshot of a generation is published at once.
//
// It holds no timer: the owner arms a timer for each token it is given and hands the token back
// with the then current time when the timer fires. At most one token is pending; a newer
// schedule replaces it, and the replaced token can never commit.
//
// A plain value without synchronisation; the owner calls it from one serial context. Times are
// monotonic microseconds. The generation wraps from the largest value to 0.
template <class Snapshot>
class DebouncedSnapshotAuthority {
 public:
  struct Token {
    std::uint64_t generation = 0;
    std::uint64_t ordinal = 0;  // the authority's ordinal after issuing it: every token is distinct
    Snapshot snapshot;
    std::uint64_t deadlineMicros = 0;

    friend bool operator==(const Token&, const Token&) = default;
  };

  DebouncedSnapshotAuthority() = default;
  // Starts in `generation` with nothing published, for owners that keep their own epoch.
  explicit DebouncedSnapshotAuthority(std::uint64_t generation) : generation_(generation) {}

  // Opens a new generation (wrapping to 0) and forgets the published and pending snapshots, so
  // timers armed before can no longer commit and the next snapshot publishes at once.
  std::uint64_t invalidate() {
    ++generation_;
    publishedSnapshot_.reset();
    pendingToken_.reset();
    return generation_;
  }

  // Offers `snapshot`, seen at `nowMicros` in `generation`. Returns a token to arm a timer of
  // `delayMicros` for, or none when there is nothing to wait for (wrong generation, published at
  // once, or back to the published state, which cancels the pending change).
  std::optional<Token> schedule(Snapshot snapshot, std::uint64_t generation, std::uint64_t nowMicros,
                                std::uint64_t delayMicros) {
    if (generation != generation_) return std::nullopt;
    if (!publishedSnapshot_) {
      publishedSnapshot_ = std::move(snapshot);
      return std::nullopt;
    }
    if (snapshot == *publishedSnapshot_) {
      pendingToken_.reset();
      return std::nullopt;
    }
    ++ordinal_;
    // Unsigned wrap-around of the deadline is intended: monotonic microseconds never get near it.
    pendingToken_ = Token{generation_, ordinal_, std::move(snapshot), nowMicros + delayMicros};
    return pendingToken_;
  }

  // A timer armed for `token` fired at `nowMicros`. Returns the snapshot when this call
  // published it; none when the token is stale, superseded or early (an early token stays
  // pending and may commit later).
  std::optional<Snapshot> commit(const Token& token, std::uint64_t nowMicros) {
    if (token.generation != generation_) return std::nullopt;
    if (!pendingToken_ || !(*pendingToken_ == token)) return std::nullopt;
    if (nowMicros < token.deadlineMicros) return std::nullopt;
    if (publishedSnapshot_ && token.snapshot == *publishedSnapshot_) return std::nullopt;
    publishedSnapshot_ = token.snapshot;
    pendingToken_.reset();
    return publishedSnapshot_;
  }

  std::uint64_t generation() const { return generation_; }
  std::uint64_t ordinal() const { return ordinal_; }
  const std::optional<Snapshot>& publishedSnapshot() const { return publishedSnapshot_; }
  const std::optional<Token>& pendingToken() const { return pendingToken_; }

 private:
  std::uint64_t generation_ = 0;
  std::uint64_t ordinal_ = 0;
  std::optional<Snapshot> publishedSnapshot_;
  std::optional<Token> pendingToken_;
};

}  // namespace vesk::session
