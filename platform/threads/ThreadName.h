#pragma once

#include <string>
#include <string_view>

namespace vesk::platform::threads {

// The kernel keeps 15 bytes of a thread's name, and that is what a profile or
// /proc/PID/task/*/comm shows. Reverse-domain names ("dev.vesk.capture-utility") share their
// first 15 bytes, so a thread is named after the last part of its name instead, cut to fit.
inline std::string threadNameFor(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot + 1 < name.size()) name.remove_prefix(dot + 1);
  return std::string(name.substr(0, 15));
}

// Names the calling thread (see threadNameFor).
void nameCurrentThread(std::string_view name);

}  // namespace vesk::platform::threads
