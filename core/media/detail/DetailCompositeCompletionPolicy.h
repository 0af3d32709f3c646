#pragma once

namespace vesk::media {

enum class DetailCompositeCompletionAction { ignoreStale, markSharp, revoke };

// What to do with a tile once the tablet has composited it: nothing for an old generation, mark
// it sharp when it succeeded and is still wanted, revoke it when it failed.
namespace DetailCompositeCompletionPolicy {

constexpr DetailCompositeCompletionAction action(bool succeeded, bool current, bool stillWanted) {
  if (!current) return DetailCompositeCompletionAction::ignoreStale;
  if (!succeeded) return DetailCompositeCompletionAction::revoke;
  return stillWanted ? DetailCompositeCompletionAction::markSharp : DetailCompositeCompletionAction::ignoreStale;
}

}  // namespace DetailCompositeCompletionPolicy

}  // namespace vesk::media
