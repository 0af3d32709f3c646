// The two ways of the Spaces monitor that post a single action and then watch the Spaces until
// the target is current: one fast swipe across every Space on the way, or the desktop's own
// shortcut (or the window manager's direct request for that desktop).

#include <cstdlib>

#include "Vesk_Desktop_Host/control/MacSpacesMonitor.h"
#include "core/input/desktop/MacDesktopShortcut.h"
#include "core/input/desktop/MacSpaceBurstPlan.h"
#include "core/input/desktop/MacSpaceSwitchPolicy.h"

namespace vesk::host {

// Posts one swipe for the whole distance, then only watches. The plan comes from the topology
// passed by value, because refresh replaces topology_ during the wait. When nothing could be
// posted the answer is "unavailable", and navigate tries no other way afterwards.
runtime::Task<std::string> MacSpacesMonitor::switchByFastSwipe(wire::VeskWire_SpaceSwitchRequest request,
                                                               input::MacSpacesTopology topology, std::uint64_t g) {
  if (!input::MacSpaceSwitchPolicy::supportsOSMajorVersion(system_.osMajorVersion()) || system_.screenCount() != 1 ||
      !system_.isMainDisplay(displayID_) || !system_.isDisplayActive(displayID_)) {
    co_return "unavailable";
  }
  const FastSwipeConditions now = system_.fastSwipeConditions(displayID_);
  // The swipe is posted at the pointer, so its position must be known and on this display. One
  // flag inside the mask is enough to refuse: 0x020000 & 0x9E0000 is nonzero, while 0x010000 gives
  // 0 and passes.
  if (!now.pointerX || !now.pointerY || !now.pointerOnDisplay || !now.sessionOnConsole || now.screenLocked ||
      now.primaryButtonDown || now.secondaryButtonDown || (now.modifierFlags & kFastSwipeBlockingFlags) != 0) {
    co_return "unavailable";
  }
  std::optional<input::MacSpaceBurstPlan> plan = input::MacSpaceBurstPlan::make(topology, request.space_id());
  if (!plan || !callbacks_.fastSwipe ||
      !callbacks_.fastSwipe(static_cast<int>(plan->signedSteps()), *now.pointerX, *now.pointerY)) {
    co_return "unavailable";
  }
  log_.info("space_switch_posted method=fast_swipe steps=%{public}ld", std::abs(plan->signedSteps()));

  const runtime::Micros deadline = main_.nowMicros() + kDirectDeadline.count();
  std::optional<runtime::Micros> arrivedAt;
  const std::stop_token token = co_await runtime::currentStopToken();
  for (;;) {
    // Tested before the pause, so a round begun at 2.99 s still sleeps 50 ms and may succeed
    // slightly past 3 s.
    if (main_.nowMicros() >= deadline) co_return "timeout";
    co_await runtime::sleepFor(main_, kDirectPause);
    if (ended(g, token)) co_return "interrupted";
    if (!input::MacSpaceSwitchPolicy::isEnabled(defaults_)) co_return "interrupted";
    if (system_.screenCount() != 1 || !system_.isDisplayActive(displayID_)) co_return "interrupted";
    refresh(g);
    // refresh may run the publish callback and may drop the topology, so both are tested again
    // before topology_ is dereferenced.
    if (ended(g, token) || !topology_) co_return "interrupted";
    switch (plan->observe(*topology_, focusedID_)) {
      case input::MacSpaceBurstPlan::Observation::invalid:
        co_return "interrupted";
      case input::MacSpaceBurstPlan::Observation::moving:
        arrivedAt.reset();
        break;
      case input::MacSpaceBurstPlan::Observation::arrived:
        // The swipe may bounce past the target: success only once it has stayed there a while.
        if (arrivedAt && main_.nowMicros() - *arrivedAt >= kArrivalDwell.count()) co_return "success";
        // Keeps the time of the first arrived reading in an unbroken row. With readings at 300,
        // 350 and 400 ms the last gives 400 - 300 = 100 ms and succeeds; a moving reading at 350
        // would start the count afresh.
        if (!arrivedAt) arrivedAt = main_.nowMicros();
        break;
    }
  }
}

runtime::Task<std::string> MacSpacesMonitor::switchByDesktopShortcut(wire::VeskWire_SpaceSwitchRequest request,
                                                                     input::MacSpacesTopology topology,
                                                                     std::uint64_t g) {
  if (system_.screenCount() != 1) co_return "direct_display_unsupported";
  const std::optional<int> number = input::desktopNumber(topology, request.space_id());
  if (!number) co_return "unavailable";
  const std::optional<bool> reorders = system_.spacesReorderByRecentUse();
  // An unknown setting counts as reordering. The shortcut is looked up by the desktop's number,
  // which is no reliable guide once recent use can shuffle the order.
  if (!reorders || *reorders) co_return "desktop_order_required";

  // Where the window manager takes a direct request for a desktop, that is the posted action;
  // otherwise the system's shortcut for desktop N is.
  const std::optional<bool> selected = system_.selectSpaceDirectly(request.space_id());
  // Empty falls back to the shortcut, true goes straight to the wait below, and false ends the
  // switch without trying the shortcut.
  if (!selected) {
    const std::optional<runtime::PropertyValue> table = system_.symbolicHotKeys();
    const runtime::PropertyValue::Dictionary* entries = table ? table->dictionaryValue() : nullptr;
    const std::optional<input::MacDesktopShortcut> shortcut =
        entries ? input::MacDesktopShortcut::fromSymbolicHotKeys(*number, *entries) : std::nullopt;
    if (!shortcut) co_return "desktop_shortcut_required";
    if (!callbacks_.jump || !callbacks_.jump(*shortcut)) co_return "unavailable";
  } else if (!*selected) {
    co_return "unavailable";
  }

  const runtime::Micros deadline = main_.nowMicros() + kDirectDeadline.count();
  const std::stop_token token = co_await runtime::currentStopToken();
  for (;;) {
    if (main_.nowMicros() >= deadline) co_return "timeout";
    co_await runtime::sleepFor(main_, kDirectPause);
    if (ended(g, token)) co_return "interrupted";
    refresh(g);
    if (ended(g, token) || !topology_) co_return "interrupted";
    if (topology_->displayID != topology.displayID || topology_->spaces != topology.spaces) co_return "interrupted";
    if (topology_->currentID == request.space_id() && topology_->currentID == focusedID_) co_return "success";
    // Going from 5 to 7, a reading of 5 keeps waiting, 7 with focus on 7 has already succeeded
    // above, and anything else, such as 6, ends the switch.
    if (topology_->currentID == topology.currentID) continue;
    co_return "interrupted";
  }
}

}  // namespace vesk::host
