#pragma once

#include <optional>
#include <string_view>

namespace vesk::qualification {

enum class RecoverySoakActivationDecision { disabled, enabled };

// Whether a process runs a recovery-soak run: only when it was started with the soak flag, the
// soak environment variable is exactly "1" and the caller itself permits it. The host never asks;
// the soak command does.
struct RecoverySoakActivationPolicy {
  RecoverySoakActivationPolicy() = delete;

  static constexpr std::string_view commandLineFlag = "--vesk-f2-recovery-soak";
  static constexpr std::string_view environmentVariable = "VESK_F2_RECOVERY_SOAK";

  // `environmentValue` is the variable's value, none when unset. Compared exactly: no trimming,
  // no case folding, no numeric reading.
  static constexpr RecoverySoakActivationDecision decide(bool flagPresent, bool callerPermits,
                                                         std::optional<std::string_view> environmentValue) {
    return flagPresent && callerPermits && environmentValue && *environmentValue == "1"
               ? RecoverySoakActivationDecision::enabled
               : RecoverySoakActivationDecision::disabled;
  }
};

}  // namespace vesk::qualification
