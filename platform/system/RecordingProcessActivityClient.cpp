/*
 * Logs each call in order and keeps a separate list of the tokens not yet ended, so that a caller
 * can check both what was asked and what is still held.
 */
#include "platform/system/RecordingProcessActivityClient.h"

#include <algorithm>

namespace vesk::platform::system {

ProcessActivityToken RecordingProcessActivityClient::begin(std::uint64_t options, std::string_view reason) {
  constexpr std::uint64_t meaningful =
      ProcessActivityOptions::kIdleSystemSleepDisabled | ProcessActivityOptions::kIdleDisplaySleepDisabled;
  ProcessActivityToken token;
  if ((options & meaningful) != 0) {
    token.id = next_++;
    held_.push_back(token);
  }
  calls_.push_back({true, options, std::string(reason), token});
  return token;
}

void RecordingProcessActivityClient::end(ProcessActivityToken token) {
  // Ending a null or unknown token is logged too; the erase below then finds nothing.
  calls_.push_back({false, 0, {}, token});
  std::erase(held_, token);
}

}  // namespace vesk::platform::system
