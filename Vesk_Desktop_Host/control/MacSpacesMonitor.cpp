/*
 * Reads the Spaces of one display, publishes numbered snapshots of them and carries out one switch
 * request at a time. The poll loop, change notifications and the switch itself go through refresh,
 * which alone takes in a new reading and raises the revision. A request passes from
 * handleSwitchRequest through switchTask to navigate, which picks one of three ways to switch; the
 * status string comes back along the same path to sendResult. Both start and stop raise
 * generation_, and work carrying an older value gives up.
 */
#include "Vesk_Desktop_Host/control/MacSpacesMonitor.h"

#include <utility>

#include "core/input/desktop/MacSpaceSwitchPolicy.h"

namespace vesk::host {

namespace {

runtime::Micros micros(std::chrono::microseconds duration) { return duration.count(); }

}  // namespace

MacSpacesMonitor::MacSpacesMonitor(runtime::Executor& main, platform::spaces::DesktopSpaces& desktops,
                                   SpacesSystem& system, runtime::PreferencesStore& defaults)
    : main_(main),
      system_(system),
      desktops_(desktops),
      defaults_(defaults),
      reader_(desktops, system),
      bridge_(std::make_shared<Bridge>(Bridge{this})) {}

MacSpacesMonitor::~MacSpacesMonitor() {
  stop();
  // A notification already queued on the main executor may still run later; it then finds the
  // bridge gone or this pointer null and does nothing.
  bridge_->monitor = nullptr;
}

void MacSpacesMonitor::start(std::uint32_t displayID, SpacesMonitorCallbacks callbacks) {
  stop();
  displayID_ = displayID;
  callbacks_ = std::move(callbacks);
  // Read after stop() has raised it, so this run's tasks and notifications carry a number no
  // earlier run had.
  const std::uint64_t g = generation_;
  std::weak_ptr<Bridge> weak = bridge_;
  // Copied to a local so that the watcher's closure captures the executor and not `this`.
  runtime::Executor* main = &main_;
  // Called on the backend's watcher thread: only hop to the main thread there.
  desktops_.watchChanges([weak, main, g] {
    main->post([weak, g] {
      const std::shared_ptr<Bridge> bridge = weak.lock();
      if (bridge && bridge->monitor) bridge->monitor->refresh(g);
    });
  });
  pollTask_ = pollLoop(g);
  pollTask_.start(main_);
}

void MacSpacesMonitor::stop() {
  ++generation_;
  pollTask_ = {};
  navigationTask_ = {};
  desktops_.watchChanges(nullptr);
  topology_.reset();
  snapshot_.reset();
  callbacks_ = {};
  focusedID_ = 0;
  // Zero makes refresh number its first accepted reading 1, even when that reading has no
  // topology, so the tablet is also told that Spaces are unavailable.
  revision_ = 0;
  highestRequestID_ = 0;
  publishedRevision_ = 0;
  // `latestSerial_` stays: a reading made before the stop can never be applied after it.
}

void MacSpacesMonitor::cancelNavigation() { navigationTask_.cancel(); }

bool MacSpacesMonitor::ended(std::uint64_t g, const std::stop_token& token) const {
  return g != generation_ || token.stop_requested();
}

// Besides catching changes that brought no notification, each round offers a refused snapshot to
// the channel again.
runtime::Task<void> MacSpacesMonitor::pollLoop(std::uint64_t g) {
  for (;;) {
    const std::stop_token token = co_await runtime::currentStopToken();
    if (ended(g, token)) co_return;
    refresh(g);
    co_await runtime::sleepFor(main_, kPollPeriod);
  }
}

void MacSpacesMonitor::refresh(std::uint64_t g) {
  if (g != generation_) return;
  // Every screen of an X display shows the same desktops, described in the shared entry.
  const bool allowMainFallback = system_.isMainDisplay(displayID_) || !system_.screensHaveSeparateSpaces();
  const std::optional<runtime::PropertyValue> disabled = defaults_.value(kDisableReaderKey, runtime::PropertyValue::Kind::boolean);
  // Only a stored true turns the reader off; a missing value leaves it on.
  const bool enabled = !(disabled && disabled->boolValue().value_or(false));
  MacSpacesReader::Reading reading = reader_.read(displayID_, allowMainFallback, enabled);
  // The run is checked again after the read, and serials must rise: once 7 is applied, a reading
  // numbered 7 or 6 is dropped.
  if (g != generation_ || reading.serial <= latestSerial_) return;
  latestSerial_ = reading.serial;
  focusedID_ = reading.focusedID;
  // A change of focus alone updates focusedID_ but gives no new revision.
  if (reading.topology != topology_ || revision_ == 0) {
    topology_ = std::move(reading.topology);
    ++revision_;
    snapshot_ = makeSnapshot();
  }
  if (snapshot_ && snapshot_->revision() != publishedRevision_ && callbacks_.publish) {
    // If revision 4 is refused, publishedRevision_ stays at 3 and the next refresh offers it
    // again. Should the Spaces change first, 5 replaces it and 4 is never sent.
    if (callbacks_.publish(*snapshot_)) publishedRevision_ = snapshot_->revision();
  }
}

wire::VeskWire_SpacesState MacSpacesMonitor::makeSnapshot() const {
  wire::VeskWire_SpacesState state;
  state.set_revision(revision_);
  if (!topology_) {
    state.set_available(false);
    return state;
  }
  state.set_available(true);
  state.set_display_id(topology_->displayID);
  state.set_current_id(topology_->currentID);
  for (const input::MacSpace& space : topology_->spaces) {
    wire::VeskWire_SpaceItem* item = state.add_spaces();
    item->set_id(space.id);
    item->set_title(space.title);
    item->set_full_screen(space.isFullScreen);
  }
  return state;
}

void MacSpacesMonitor::handleSwitchRequest(const wire::VeskWire_SpaceSwitchRequest& request) {
  if (request.request_id() <= highestRequestID_) return;
  // Recorded before the checks below, so a request answered "busy" or "stale" uses up its id and a
  // retry needs a higher one.
  highestRequestID_ = request.request_id();
  if (navigationTask_.valid()) {
    sendResult(request, "busy");
  } else if (request.revision() != revision_) {
    sendResult(request, "stale");
  } else {
    navigationTask_ = switchTask(request, generation_);
    navigationTask_.start(main_);
  }
}

// The request is taken by value because the coroutine outlives the caller's reference.
runtime::Task<void> MacSpacesMonitor::switchTask(wire::VeskWire_SpaceSwitchRequest request, std::uint64_t g) {
  const std::string status = co_await navigate(request, g);
  // After a stop (or a new start) the finished switch answers nothing and leaves the new run alone.
  if (g != generation_) co_return;
  sendResult(request, status);
  navigationTask_ = {};
}

void MacSpacesMonitor::sendResult(const wire::VeskWire_SpaceSwitchRequest& request, const std::string& status) {
  log_.info("space_switch_result status=%{public}s", status);
  if (!callbacks_.result) return;
  wire::VeskWire_SpaceSwitchResult result;
  result.set_request_id(request.request_id());
  result.set_status(status);
  callbacks_.result(result);
}

runtime::Task<std::string> MacSpacesMonitor::navigate(wire::VeskWire_SpaceSwitchRequest request, std::uint64_t g) {
  refresh(g);
  const std::stop_token token = co_await runtime::currentStopToken();
  if (ended(g, token)) co_return "interrupted";
  // The refresh above may have raised the revision since handleSwitchRequest compared it.
  if (request.revision() != revision_) co_return "stale";
  if (!topology_) co_return "unavailable";
  if (topology_->currentID != focusedID_) co_return "unavailable";
  const std::optional<input::MacSpaceNavigationPlan> plan =
      input::MacSpaceNavigationPlan::make(*topology_, request.space_id());
  if (!plan) co_return "unavailable";
  if (topology_->currentID == request.space_id()) co_return "success";
  // The choice is final: when the chosen way fails, its status is returned and the others are not
  // tried.
  if (input::MacSpaceSwitchPolicy::isEnabled(defaults_) &&
      input::MacSpaceSwitchPolicy::supportsOSMajorVersion(system_.osMajorVersion()) && system_.screenCount() == 1 &&
      system_.isMainDisplay(displayID_) && system_.isDisplayActive(displayID_)) {
    co_return co_await switchByFastSwipe(request, *topology_, g);
  }
  for (const input::MacSpace& space : topology_->spaces) {
    // Full-screen Spaces are passed over here and reached by single moves instead.
    if (space.id == request.space_id() && !space.isFullScreen) {
      co_return co_await switchByDesktopShortcut(request, *topology_, g);
    }
  }
  co_return co_await switchByGestureSteps(*plan, g);
}

runtime::Task<std::string> MacSpacesMonitor::switchByGestureSteps(input::MacSpaceNavigationPlan plan, std::uint64_t g) {
  const runtime::Micros deadline = main_.nowMicros() + micros(kSwitchDeadline);
  int furtherMoves = 0;
  for (;;) {
    std::stop_token token = co_await runtime::currentStopToken();
    if (ended(g, token)) co_return "interrupted";
    if (main_.nowMicros() >= deadline) co_return "timeout";
    if (!topology_ || topology_->currentID != focusedID_) co_return "interrupted";
    const input::MacSpaceNavigationPlan::Step step = plan.nextStep(*topology_);
    if (step.kind == input::MacSpaceNavigationPlan::Step::Kind::arrived) co_return "success";
    if (step.kind == input::MacSpaceNavigationPlan::Step::Kind::invalid) co_return "interrupted";
    // Without a move callback nothing is posted, and the wait below runs into its deadline unless
    // the Space changes by other means.
    if (callbacks_.move) callbacks_.move(step.gesture);
    const std::uint64_t source = topology_->currentID;
    const runtime::Micros moveDeadline = main_.nowMicros() + micros(kMoveDeadline);
    for (;;) {
      const runtime::Micros now = main_.nowMicros();
      // Each move has 2 s, but never beyond the 12 s of the whole switch: a move begun at 11 s has
      // only 1 s left.
      if (now >= moveDeadline || now >= deadline) co_return "timeout";
      co_await runtime::sleepFor(main_, kMovePause);
      if (ended(g, token)) co_return "interrupted";
      refresh(g);
      if (ended(g, token) || !topology_) co_return "interrupted";
      if (plan.nextStep(*topology_).kind == input::MacSpaceNavigationPlan::Step::Kind::invalid) {
        co_return "interrupted";
      }
      if (topology_->currentID != focusedID_) co_return "interrupted";
      if (topology_->currentID == source) continue;
      if (topology_->currentID != step.expectedID) co_return "interrupted";
      // The expected Space must still be current after 200 ms, so a move that springs back does
      // not count.
      co_await runtime::sleepFor(main_, kSettlePause);
      refresh(g);
      if (ended(g, token) || !topology_ || topology_->currentID != step.expectedID) co_return "interrupted";
      // The 16th confirmed move raises the count to 16 and still reaches the arrival test at the
      // top; a 17th ends here as a timeout.
      if (furtherMoves == kMaximumFurtherMoves) co_return "timeout";
      ++furtherMoves;
      break;
    }
  }
}

}  // namespace vesk::host
