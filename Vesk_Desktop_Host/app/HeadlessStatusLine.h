#pragma once

#include <optional>
#include <string>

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
  // The texts at the end may hold spaces; every text goes through `runtime::terminalSafeText`, so
  // a name from the service can neither break the line, drive the terminal nor reorder the line.
  std::string format() const;
};

}  // namespace vesk::host
