#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Vesk_Desktop_Host/control/ControlIntegrations.h"
#include "Vesk_Desktop_Host/control/MacSpacesReader.h"
#include "Vesk_Desktop_Host/control/SpacesSystem.h"
#include "core/input/desktop/MacSpaceNavigationPlan.h"
#include "core/input/desktop/MacSpacesTopology.h"
#include "core/runtime/Executor.h"
#include "core/runtime/Logger.h"
#include "core/runtime/PreferencesStore.h"
#include "core/runtime/Task.h"
#include "platform/spaces/DesktopSpaces.h"
#include "wire/WireMessages.h"

namespace vesk::host {

// Keeps the tablet informed about the Spaces of the streamed display and moves that display to
// another Space on request. Every change of the display's Spaces gets a new revision, published
// until the channel takes it; every switch request that is not ignored gets exactly one status.
// A switch goes by one fast swipe, by the desktop's own shortcut (or the window manager's direct
// request for it), or by single moves to the neighbouring Space, each confirmed before the next.
//
// Main thread only: the poll loop, the change notifications, the switch and all callbacks run on
// `main`; a task of an earlier run is made harmless by the generation it captured.
class MacSpacesMonitor final : public SpacesMonitor {
 public:
  static constexpr std::chrono::microseconds kPollPeriod = std::chrono::seconds(1);
  static constexpr std::chrono::microseconds kSwitchDeadline = std::chrono::seconds(12);
  static constexpr std::chrono::microseconds kMoveDeadline = std::chrono::seconds(2);
  static constexpr std::chrono::microseconds kMovePause = std::chrono::milliseconds(150);
  static constexpr std::chrono::microseconds kSettlePause = std::chrono::milliseconds(200);
  static constexpr int kMaximumFurtherMoves = 16;
  static constexpr std::chrono::microseconds kDirectDeadline = std::chrono::seconds(3);
  static constexpr std::chrono::microseconds kDirectPause = std::chrono::milliseconds(50);
  static constexpr std::chrono::microseconds kArrivalDwell = std::chrono::milliseconds(100);
  static constexpr std::uint64_t kFastSwipeBlockingFlags = 0x9E0000;
  // Preference that turns the reader off (the state then stays unavailable).
  static constexpr const char* kDisableReaderKey = "disablePrivateSpacesFallback";

  // Every reference is borrowed and outlives the monitor; `main` runs its tasks and timers.
  MacSpacesMonitor(runtime::Executor& main, platform::spaces::DesktopSpaces& desktops, SpacesSystem& system,
                   runtime::PreferencesStore& defaults);
  ~MacSpacesMonitor() override;
  MacSpacesMonitor(const MacSpacesMonitor&) = delete;
  MacSpacesMonitor& operator=(const MacSpacesMonitor&) = delete;

  // `callbacks.fastSwipe` is kept as well (the receiver passes it with the others).
  void start(std::uint32_t displayID, SpacesMonitorCallbacks callbacks) override;
  void stop() override;
  void handleSwitchRequest(const wire::VeskWire_SpaceSwitchRequest& request) override;
  // Cancels the switch in progress; it ends "interrupted" and answers.
  void cancelNavigation() override;

  // Observers for tests and diagnostics.
  std::uint64_t revision() const { return revision_; }
  std::uint64_t publishedRevision() const { return publishedRevision_; }
  std::uint64_t focusedID() const { return focusedID_; }
  const std::optional<input::MacSpacesTopology>& topology() const { return topology_; }
  bool busy() const { return navigationTask_.valid(); }

 private:
  struct Bridge {
    MacSpacesMonitor* monitor = nullptr;
  };

  void refresh(std::uint64_t g);
  wire::VeskWire_SpacesState makeSnapshot() const;
  runtime::Task<void> pollLoop(std::uint64_t g);
  runtime::Task<void> switchTask(wire::VeskWire_SpaceSwitchRequest request, std::uint64_t g);
  runtime::Task<std::string> navigate(wire::VeskWire_SpaceSwitchRequest request, std::uint64_t g);
  runtime::Task<std::string> switchByGestureSteps(input::MacSpaceNavigationPlan plan, std::uint64_t g);
  runtime::Task<std::string> switchByFastSwipe(wire::VeskWire_SpaceSwitchRequest request,
                                               input::MacSpacesTopology topology, std::uint64_t g);
  runtime::Task<std::string> switchByDesktopShortcut(wire::VeskWire_SpaceSwitchRequest request,
                                                     input::MacSpacesTopology topology, std::uint64_t g);
  void sendResult(const wire::VeskWire_SpaceSwitchRequest& request, const std::string& status);
  // The run `g` is over or the running task was asked to stop.
  bool ended(std::uint64_t g, const std::stop_token& token) const;

  runtime::Executor& main_;
  SpacesSystem& system_;
  platform::spaces::DesktopSpaces& desktops_;
  runtime::PreferencesStore& defaults_;
  MacSpacesReader reader_;
  std::shared_ptr<Bridge> bridge_;
  runtime::Logger log_{"SpaceSwitch"};

  runtime::Task<void> pollTask_;
  runtime::Task<void> navigationTask_;
  std::uint64_t generation_ = 0;
  std::uint64_t latestSerial_ = 0;
  std::uint64_t revision_ = 0;
  std::optional<input::MacSpacesTopology> topology_;
  std::uint64_t focusedID_ = 0;
  std::optional<wire::VeskWire_SpacesState> snapshot_;
  std::uint64_t publishedRevision_ = 0;
  std::uint64_t highestRequestID_ = 0;
  std::uint32_t displayID_ = 0;
  SpacesMonitorCallbacks callbacks_;
};

}  // namespace vesk::host
