#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Vesk_Desktop_Host/control/CursorRoleProbe.h"
#include "core/runtime/Executor.h"
#include "core/runtime/SerialQueue.h"
#include "platform/accessibility/AccessibleRoleReader.h"

namespace vesk::host {

// The role under the pointer from the desktop's accessibility interface, in the names the cursor
// observer tells apart: a one-line text field "AXTextField" (an entry, a password, a text in the
// single-line state), a longer text, a document or a terminal "AXTextArea", a link "AXLink", any
// other object "AXUnknown".
//
// The reader blocks while applications answer, so it runs on a worker queue of the probe's own,
// never on the main thread, and gets `kBudget` a request. The main thread never waits longer than
// `kBudget` + `kGrace` for an answer: after that the answer is none, whatever the worker still
// does. One request at a time: one asked while the worker still carries out an earlier one (say
// the observer was restarted meanwhile) is refused with none at once, so a desktop that does not
// answer never piles requests up.
//
// Thread: `role` on the main thread (`main`); the answer comes back on it.
class AccessibilityCursorRoleProbe final : public CursorRoleProbe {
 public:
  static constexpr std::chrono::milliseconds kBudget{200};
  static constexpr std::chrono::milliseconds kGrace{50};

  // `main` is borrowed and outlives the probe; `worker` is where `reader` is called.
  AccessibilityCursorRoleProbe(runtime::Executor& main,
                               std::unique_ptr<platform::accessibility::AccessibleRoleReader> reader,
                               std::unique_ptr<runtime::SerialQueue> worker);
  // Waits for a request the worker is carrying out (at most about `kBudget`).
  ~AccessibilityCursorRoleProbe() override;
  AccessibilityCursorRoleProbe(const AccessibilityCursorRoleProbe&) = delete;
  AccessibilityCursorRoleProbe& operator=(const AccessibilityCursorRoleProbe&) = delete;

  runtime::Task<std::optional<std::string>> role(platform::cursor::PointerLocation point) override;

  // The observer's name of what the accessibility interface says of an object.
  static std::string roleName(const platform::accessibility::AccessibleObject& object);

 private:
  runtime::Executor& main_;
  std::shared_ptr<platform::accessibility::AccessibleRoleReader> reader_;
  std::shared_ptr<std::atomic<bool>> busy_ = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<runtime::SerialQueue> worker_;  // last: gone (and drained) first
};

}  // namespace vesk::host
