#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/system/ProcessActivityClient.h"

namespace vesk::platform::system {

// Stand-in that records every begin and end, hands out increasing tokens (a null one for options
// without a Linux meaning, as the real client does) and knows which tokens are still held.
class RecordingProcessActivityClient final : public ProcessActivityClient {
 public:
  struct Call {
    bool isBegin = true;
    std::uint64_t options = 0;  // begin only
    std::string reason;         // begin only
    ProcessActivityToken token;

    friend bool operator==(const Call&, const Call&) = default;
  };

  ProcessActivityToken begin(std::uint64_t options, std::string_view reason) override;
  void end(ProcessActivityToken token) override;

  const std::vector<Call>& calls() const { return calls_; }
  void clearCalls() { calls_.clear(); }
  // Tokens begun and not yet ended (null tokens are never held).
  const std::vector<ProcessActivityToken>& held() const { return held_; }

 private:
  std::vector<Call> calls_;
  std::vector<ProcessActivityToken> held_;
  std::uint64_t next_ = 1;
};

}  // namespace vesk::platform::system
