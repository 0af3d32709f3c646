// Test tool: presses keys (by HID usage) and keeps them down, types one committed text into an X
// display with the host's poster, says "posted" on its standard output, and waits to be killed: a
// host that ends in the middle of a text, or while the tablet holds keys.
//   vesk-type-text-tool DISPLAY TEXT(UTF-8) [USAGE...]

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/runtime/UTF8.h"
#include "platform/events/XTestEventPoster.h"

namespace {

// With no problem (--help) the usage goes to standard output and the exit status is 0.
int usage(bool asked) {
  std::fprintf(asked ? stdout : stderr,
               "usage: vesk-type-text-tool DISPLAY TEXT [USAGE...]\n"
               "Presses the keys of the given HID usages and keeps them down, types TEXT (UTF-8) into the X\n"
               "display DISPLAY, prints \"posted\" and waits to be killed.\n");
  return asked ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vesk;
  // Only the first argument is read as an option: a TEXT of "-h" is a text to type.
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) return usage(true);
  if (argc < 3) return usage(false);
  const auto text = runtime::utf16FromUTF8(argv[2]);
  if (!text) return 2;
  auto poster = platform::events::XTestEventPoster::open(argv[1]);
  if (!poster) return 1;
  for (int arg = 3; arg < argc; ++arg) {
    platform::events::SyntheticEvent key;
    key.type = platform::events::EventType::keyDown;
    key.hidUsage = static_cast<std::uint16_t>(std::strtoul(argv[arg], nullptr, 10));
    if (!poster.value()->post(key)) return 1;
  }
  platform::events::SyntheticEvent event;
  event.type = platform::events::EventType::keyDown;
  event.text = *text;
  if (!poster.value()->post(event)) return 1;
  std::puts("posted");
  std::fflush(stdout);
  for (;;) pause();
}
