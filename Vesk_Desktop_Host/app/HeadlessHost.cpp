#include "Vesk_Desktop_Host/app/HeadlessHost.h"

#include <QCoreApplication>

#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "Vesk_Desktop_Host/app/DisplayAvailabilityProbe.h"
#include "Vesk_Desktop_Host/app/HeadlessStatusLine.h"
#include "core/runtime/Sleep.h"

namespace vesk::host {
namespace {

// How long the first status line waits for the first look at the display: a server that answers
// does so in milliseconds, one that does not is shown unavailable until it does.
constexpr std::chrono::milliseconds kFirstLookGrace{1000};

}  // namespace

HeadlessHost::HeadlessHost(const HeadlessSettings& settings, runtime::PreferencesStore& defaults,
                           HostRuntimeSeams seams)
    : runtime_(settings, defaults, {}, std::move(seams)) {
  // Called inside Xlib on whichever thread met the loss: only a post to the main thread.
  std::weak_ptr<bool> alive = alive_;
  runtime::Executor* main = &runtime_.executor();
  displayLoss_ = std::make_unique<platform::x11::X11DisplayLossListener>(
      [this, alive, main](const platform::x11::X11DisplayLoss& loss) {
        main->post([this, alive, serial = loss.serial] {
          if (alive.lock()) displayLost(serial);
        });
      });
  runtime_.model().observation().addObserver([this](HostAppProperty) { printStatusIfChanged(); });
  // No loss is ever heard from a display that was not there to begin with: look once at start,
  // off the main thread (a server that accepts and does not answer would hold it). The status
  // waits a moment for the answer so that its first line tells the display as it is.
  displayProbe_ = TaskHandle::start(probeDisplay(true), runtime_.executor());
  firstLookGrace_ = TaskHandle::start(endFirstLookGrace(), runtime_.executor());

  input_ = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(input_.get(), &QSocketNotifier::activated, [this] { readCommands(); });
}

HeadlessHost::~HeadlessHost() {
  displayLoss_.reset();
  alive_.reset();
  displayProbe_.cancel();
  displayProbe_.release();
  firstLookGrace_.cancel();
  firstLookGrace_.release();
  input_.reset();
  // The host is going away: a pairing or unregistering still waiting is cancelled and let go.
  action_.replace({});
  shutdown_.replace({});
}

void HeadlessHost::printStatusIfChanged() {
  if (statusHeld_) return;
  const HostAppModel& model = runtime_.model();
  HeadlessStatusLine line;
  line.phase = std::string(rawValue(model.phase.get()));
  line.paired = model.isPaired.get();
  line.sessionActive = model.activeSessionID.get().has_value();
  line.device = model.connectedDeviceName.get();
  line.ending = model.isEndingConnection.get();
  line.presenceListening = model.presenceAuthority.get().isListening();
  line.pairingError = model.pairingError.get();
  line.registrationError = model.registrationError.get();
  for (const session::DoctorFinding& finding : model.findings.get()) {
    if (finding.status == session::DoctorStatus::actionRequired || finding.status == session::DoctorStatus::warning) {
      line.finding = std::string(rawValue(finding.check));
      break;
    }
  }
  line.secretStoreUnavailable = model.isSecretStoreUnavailable.get();
  line.displayUnavailable = !displayAvailable_;
  const std::string status = line.format();
  std::string findings;
  for (const session::DoctorFinding& finding : model.findings.get()) {
    findings += "finding check=" + std::string(session::rawValue(finding.check)) +
                " status=" + std::string(session::rawValue(finding.status)) + " title=" + finding.title + "\n";
  }
  if (status == lastStatus_ && findings == lastFindings_) return;
  // The findings of a run come before the status line they lead to.
  if (findings != lastFindings_) std::printf("%s", findings.c_str());
  lastStatus_ = status;
  lastFindings_ = findings;
  std::printf("%s\n", status.c_str());
  std::fflush(stdout);
}

void HeadlessHost::displayLost(std::uint64_t serial) {
  // Every connection to the lost server reports it; the first one acts.
  if (!displayAvailable_ || serial < displayReturnedSerial_) return;
  displayAvailable_ = false;
  std::fprintf(stderr, "vesk-host: the X display is unavailable; the running session ends\n");
  statusHeld_ = false;
  printStatusIfChanged();
  // As the user's disconnect: held input is released (where the input connection still
  // answers, which restores the user's key repeat too), the tablet is told, and the teardown
  // stops the session. Presence opens again once it has.
  if (!shutdown_) runtime_.sessions().endConnection();
  // The earlier probe ended when the display came back.
  displayProbe_.replace(TaskHandle::start(probeDisplay(false), runtime_.executor()));
}

runtime::Task<void> HeadlessHost::endFirstLookGrace() {
  auto sleeping = runtime::sleepFor(runtime_.executor(), kFirstLookGrace);
  const runtime::SleepOutcome slept = co_await sleeping;
  if (slept == runtime::SleepOutcome::cancelled || !statusHeld_) co_return;
  statusHeld_ = false;
  displayAvailable_ = false;
  std::fprintf(stderr, "vesk-host: the X display does not answer; it is unavailable until it does\n");
  printStatusIfChanged();
}

runtime::Task<void> HeadlessHost::probeDisplay(bool atStart) {
  using namespace std::chrono_literals;
  for (bool first = atStart;; first = false) {
    if (!first) {
      auto sleeping = runtime::sleepFor(runtime_.executor(), 2s);
      const runtime::SleepOutcome slept = co_await sleeping;
      if (slept == runtime::SleepOutcome::cancelled) co_return;
    }
    // Opened off the main thread: a server that accepts and does not answer yet would hold it.
    runtime::Task<std::optional<std::uint64_t>> looking = probeDisplayAvailability(std::nullopt);
    const std::optional<std::uint64_t> answered = co_await looking;
    const bool shownAvailable = displayAvailable_ || statusHeld_;
    if (statusHeld_) {
      statusHeld_ = false;
      firstLookGrace_.cancel();
    }
    if (!answered) {
      if (shownAvailable) std::fprintf(stderr, "vesk-host: the X display is unavailable\n");
      displayAvailable_ = false;
      printStatusIfChanged();
      continue;
    }
    displayReturnedSerial_ = *answered;
    const bool seenBefore = displaySeen_;
    displaySeen_ = true;
    if (shownAvailable) {
      // There from the start: the runtime makes its media session as it starts.
      printStatusIfChanged();
      co_return;
    }
    const bool servedBefore = runtime_.servesSessions();
    // A host that began without its display makes its media session now (or joins the making
    // that waited for the server, which may also have ended just now); the runtime then checks
    // again what it found missing.
    runtime::Task<bool> serving = runtime_.serveSessions();
    const bool served = co_await serving;
    if (seenBefore && servedBefore) {
      std::fprintf(stderr, "vesk-host: the X display is available again\n");
    } else if (served) {
      std::fprintf(stderr, "vesk-host: the X display is available; sessions are available\n");
    } else {
      std::fprintf(stderr, "vesk-host: the X display is available; sessions are still unavailable\n");
    }
    displayAvailable_ = true;
    printStatusIfChanged();
    co_return;
  }
}

void HeadlessHost::readCommands() {
  char buffer[1024];
  const ssize_t length = ::read(STDIN_FILENO, buffer, sizeof(buffer));
  if (length <= 0) {
    // End of input: nothing more will be asked of a host that has no other controls.
    input_->setEnabled(false);
    return;
  }
  inputBuffer_.append(buffer, static_cast<std::size_t>(length));
  for (std::size_t end; (end = inputBuffer_.find('\n')) != std::string::npos;) {
    const std::string line = inputBuffer_.substr(0, end);
    inputBuffer_.erase(0, end + 1);
    if (!command(line)) std::fprintf(stderr, "vesk-host: unknown command\n");
  }
}

runtime::Task<void> HeadlessHost::shutdown() {
  runtime::Task<void> sequence = runtime_.shutdown();
  co_await sequence;
  QCoreApplication::quit();
}

void HeadlessHost::quit() {
  if (!shutdown_) shutdown_ = TaskHandle::start(shutdown(), runtime_.executor());
}

bool HeadlessHost::refuseWhileActionRuns(const char* command) const {
  // Replacing the running handle would stop its task at its current wait, with its flags (the
  // claim in progress, the registration update) still set for good.
  if (!action_ || action_.done()) return false;
  std::fprintf(stderr, "vesk-host: \"%s\" refused: %s is still in progress; try again once it has finished\n",
               command, actionName_.c_str());
  return true;
}

void HeadlessHost::startAction(std::string name, runtime::Task<void> task) {
  actionName_ = std::move(name);
  action_ = TaskHandle::start(std::move(task), runtime_.executor());
}

bool HeadlessHost::command(const std::string& line) {
  // After "quit" the host only finishes what it was doing.
  if (shutdown_) return true;
  if (line.rfind("pair ", 0) == 0) {
    if (refuseWhileActionRuns("pair")) return true;
    runtime_.model().pairingPayload.set(line.substr(5));
    startAction("pairing", runtime_.registration().submitPairingCode());
    return true;
  }
  if (line == "disconnect") {
    runtime_.sessions().endConnection();
    return true;
  }
  if (line == "unregister") {
    if (refuseWhileActionRuns("unregister")) return true;
    startAction("unregistering", runtime_.registration().unregisterMac());
    return true;
  }
  if (line == "quit") {
    quit();
    return true;
  }
  return false;
}

}  // namespace vesk::host
