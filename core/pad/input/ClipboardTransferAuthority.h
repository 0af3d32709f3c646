#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/runtime/Result.h"

namespace vesk::input {

enum class ClipboardTransferDirection {
  padToMac,  // the tablet's text goes to the Mac's clipboard
  macToPad,  // the Mac's clipboard text comes to the tablet
};

enum class ClipboardTransferStartError { unavailable, busy, empty, tooLarge };

// A transfer to send to the peer. `text` is present for `padToMac` only.
struct ClipboardTransferRequest {
  std::uint64_t id = 0;
  ClipboardTransferDirection direction = ClipboardTransferDirection::padToMac;
  std::optional<std::string> text;

  friend bool operator==(const ClipboardTransferRequest&, const ClipboardTransferRequest&) = default;
};

// What the peer answered.
struct ClipboardTransferRemoteResult {
  enum class Kind { success, empty, tooLarge, unavailable };

  Kind kind = Kind::unavailable;
  std::optional<std::string> text;  // carried by `success` only

  static ClipboardTransferRemoteResult success(std::optional<std::string> text) { return {Kind::success, std::move(text)}; }
  static ClipboardTransferRemoteResult empty() { return {Kind::empty, std::nullopt}; }
  static ClipboardTransferRemoteResult tooLarge() { return {Kind::tooLarge, std::nullopt}; }
  static ClipboardTransferRemoteResult unavailable() { return {Kind::unavailable, std::nullopt}; }

  friend bool operator==(const ClipboardTransferRemoteResult&, const ClipboardTransferRemoteResult&) = default;
};

// How an answer ended the outstanding transfer.
struct ClipboardTransferCompletion {
  enum class Kind { accepted, failed, ignored };

  Kind kind = Kind::ignored;
  ClipboardTransferDirection direction = ClipboardTransferDirection::padToMac;  // `accepted`
  std::optional<std::string> text;                                             // `accepted`
  ClipboardTransferRemoteResult failure;                                       // `failed`

  static ClipboardTransferCompletion accepted(ClipboardTransferDirection direction, std::optional<std::string> text) {
    return {Kind::accepted, direction, std::move(text), {}};
  }
  static ClipboardTransferCompletion failed(ClipboardTransferRemoteResult result) {
    return {Kind::failed, ClipboardTransferDirection::padToMac, std::nullopt, std::move(result)};
  }
  static ClipboardTransferCompletion ignored() { return {}; }

  friend bool operator==(const ClipboardTransferCompletion& a, const ClipboardTransferCompletion& b) {
    if (a.kind != b.kind) return false;
    if (a.kind == Kind::accepted) return a.direction == b.direction && a.text == b.text;
    if (a.kind == Kind::failed) return a.failure == b.failure;
    return true;
  }
};

// The tablet side's gatekeeper for clipboard text moving between the tablet and the Mac: one
// transfer at a time, each numbered, sizes checked both ways, and the peer's answer matched to
// the outstanding transfer so that a late, repeated or foreign answer is ignored. Identifiers
// keep rising across availability changes and cancellations and are never 0.
//
// A plain value owned by one caller; the caller sends each request and feeds the answer back.
class ClipboardTransferAuthority {
 public:
  static constexpr std::size_t kMaximumTextBytes = 65'536;

  ClipboardTransferAuthority() = default;

  // false also abandons the outstanding transfer.
  void setAvailable(bool available);
  void invalidate();
  bool hasPendingTransfer() const { return pending_.has_value(); }
  bool isAvailable() const { return isAvailable_; }
  std::uint64_t nextRequestID() const { return nextRequestID_; }

  // A refusal consumes no identifier and changes nothing.
  runtime::Result<ClipboardTransferRequest, ClipboardTransferStartError> beginPadToMac(std::string text);
  runtime::Result<ClipboardTransferRequest, ClipboardTransferStartError> beginMacToPad();

  ClipboardTransferCompletion complete(std::uint64_t requestID, const ClipboardTransferRemoteResult& result);
  void cancelPending() { pending_.reset(); }

 private:
  struct Pending {
    std::uint64_t id = 0;
    ClipboardTransferDirection direction = ClipboardTransferDirection::padToMac;
  };

  std::uint64_t issueIdentifier();

  bool isAvailable_ = false;
  std::uint64_t nextRequestID_ = 0;
  std::optional<Pending> pending_;
};

}  // namespace vesk::input
