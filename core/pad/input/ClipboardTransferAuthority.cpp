/*
 * Admits one clipboard transfer at a time and judges the answer that ends it. A begin method
 * checks its conditions, takes a fresh identifier and records it with the direction in `pending_`.
 * `complete` accepts an answer only against that record and uses the stored direction to decide
 * whether text must be present or absent.
 */
#include "core/pad/input/ClipboardTransferAuthority.h"

#include <limits>

namespace vesk::input {

using runtime::fail;

void ClipboardTransferAuthority::setAvailable(bool available) {
  isAvailable_ = available;
  // With the record gone, an answer still on its way is ignored by `complete`, even if
  // availability has returned.
  if (!available) pending_.reset();
}

void ClipboardTransferAuthority::invalidate() { setAvailable(false); }

std::uint64_t ClipboardTransferAuthority::issueIdentifier() {
  // `nextRequestID_` holds the identifier issued last, 0 before the first. At the maximum, adding
  // 1 would wrap to 0, so numbering restarts at 1.
  const bool restart = nextRequestID_ == 0 || nextRequestID_ == std::numeric_limits<std::uint64_t>::max();
  nextRequestID_ = restart ? 1 : nextRequestID_ + 1;
  return nextRequestID_;
}

runtime::Result<ClipboardTransferRequest, ClipboardTransferStartError> ClipboardTransferAuthority::beginPadToMac(
    std::string text) {
  if (!isAvailable_) return fail(ClipboardTransferStartError::unavailable);
  if (pending_) return fail(ClipboardTransferStartError::busy);
  if (text.empty()) return fail(ClipboardTransferStartError::empty);
  if (text.size() > kMaximumTextBytes) return fail(ClipboardTransferStartError::tooLarge);
  // Taken only after every check has passed, so a refusal uses up no number.
  const std::uint64_t id = issueIdentifier();
  pending_ = Pending{id, ClipboardTransferDirection::padToMac};
  return ClipboardTransferRequest{id, ClipboardTransferDirection::padToMac, std::move(text)};
}

runtime::Result<ClipboardTransferRequest, ClipboardTransferStartError> ClipboardTransferAuthority::beginMacToPad() {
  if (!isAvailable_) return fail(ClipboardTransferStartError::unavailable);
  if (pending_) return fail(ClipboardTransferStartError::busy);
  const std::uint64_t id = issueIdentifier();
  pending_ = Pending{id, ClipboardTransferDirection::macToPad};
  return ClipboardTransferRequest{id, ClipboardTransferDirection::macToPad, std::nullopt};
}

ClipboardTransferCompletion ClipboardTransferAuthority::complete(std::uint64_t requestID,
                                                                 const ClipboardTransferRemoteResult& result) {
  if (!pending_ || pending_->id != requestID) return ClipboardTransferCompletion::ignored();
  const ClipboardTransferDirection direction = pending_->direction;
  // Cleared before the result is examined: any matching answer, even a failure, frees the slot,
  // and a repeat of it is ignored. The direction is copied first because the reset destroys it.
  pending_.reset();
  using Kind = ClipboardTransferRemoteResult::Kind;
  if (result.kind != Kind::success) return ClipboardTransferCompletion::failed({result.kind, std::nullopt});
  const bool hasText = result.text && !result.text->empty();
  if (direction == ClipboardTransferDirection::padToMac) {
    // Writing the Mac's clipboard answers with no text; text here means a confused peer.
    if (hasText) return ClipboardTransferCompletion::failed(ClipboardTransferRemoteResult::unavailable());
    return ClipboardTransferCompletion::accepted(direction, std::nullopt);
  }
  // Testing `hasText` first guards the dereference. A text of 65,536 bytes passes; 65,537 bytes,
  // or success without text, is reported as `unavailable`.
  if (!hasText || result.text->size() > kMaximumTextBytes) {
    return ClipboardTransferCompletion::failed(ClipboardTransferRemoteResult::unavailable());
  }
  return ClipboardTransferCompletion::accepted(direction, result.text);
}

}  // namespace vesk::input
