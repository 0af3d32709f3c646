#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesk::host {

// What one status line of the headless host shows. Plain values, so that the line is built and
// tested without the model.
struct HeadlessStatusLine {
  std::string phase;
  bool paired = false;
  bool sessionActive = false;
  std::optional<std::string> device;
  bool ending = false;
  bool presenceListening = false;
  std::optional<std::string> pairingError;
  std::optional<std::string> registrationError;
  // The key of the first readiness finding that asks the user to act.
  std::optional<std::string> finding;
  bool secretStoreUnavailable = false;
  bool displayUnavailable = false;

  // One line, without its line break:
  //   status phase=<phase> paired=<bool> session=<active|none> device=<name|none> ending=<bool>
  //          presence=<listening|idle> finding=<key|none> secrets=<available|unavailable>
  //          display=<available|unavailable> registration=<error|none> error=<pairing error|none>
  // The texts at the end may hold spaces; every text is printable (see `printable`).
  std::string format() const;

  // `text` with every control character (line breaks included) and every byte that is not part
  // of well-formed UTF-8 replaced by U+FFFD, so that a name from the service never breaks the
  // line or the terminal.
  static std::string printable(std::string_view text);
};

}  // namespace vesk::host
