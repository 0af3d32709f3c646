#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "core/runtime/ThreadAnnotations.h"
#include "platform/spaces/DesktopList.h"
#include "platform/spaces/DesktopSpaces.h"

namespace vesk::platform::spaces {

// Desktops held in memory for tests: the test sets the desktops (as a window manager would
// change them), decides whether a selection is obeyed, and reads the selections and the number
// of reads made. A selection of a known desktop is obeyed at once unless `obeySelections` is
// off; changes made through `setDesktops` or an obeyed selection call the change handler.
class MemoryDesktopSpaces final : public DesktopSpaces {
 public:
  explicit MemoryDesktopSpaces(std::optional<DesktopList> desktops = DesktopList{4, 0}) : desktops_(desktops) {}

  std::optional<runtime::PropertyValue::Array> copyManagedDisplaySpaces() override;
  std::uint64_t activeSpace() override;
  bool selectSpace(std::uint64_t id) override;
  void watchChanges(std::function<void()> onChange) override;

  // None: the window manager publishes no desktops.
  void setDesktops(std::optional<DesktopList> desktops);
  // The active Space as reported apart from the desktops (another screen's); none follows them.
  void setActiveSpaceOverride(std::optional<std::uint64_t> id);
  void setObeySelections(bool obey);
  std::vector<std::uint64_t> selections() const;
  int reads() const;
  bool watching() const;

 private:
  void notify();

  mutable std::mutex mutex_;
  std::optional<DesktopList> desktops_ VESK_GUARDED_BY(mutex_);
  std::optional<std::uint64_t> activeOverride_ VESK_GUARDED_BY(mutex_);
  bool obey_ VESK_GUARDED_BY(mutex_) = true;
  std::vector<std::uint64_t> selections_ VESK_GUARDED_BY(mutex_);
  int reads_ VESK_GUARDED_BY(mutex_) = 0;
  std::function<void()> onChange_ VESK_GUARDED_BY(mutex_);
};

}  // namespace vesk::platform::spaces
