#include "Vesk_Desktop_Host/app/HostRuntime.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "Vesk_Desktop_Host/cloud/QtWebSocketSession.h"
#include "Vesk_Desktop_Host/model/HostAppShutdown.h"
#include "Vesk_Desktop_Host/model/DesktopPermissionProbe.h"
#include "core/runtime/Logger.h"
#include "core/runtime/SerialQueue.h"
#include "core/runtime/Sleep.h"
#include "platform/accessibility/AtspiRoleReader.h"
#include "platform/display/X11DesktopAccessProbe.h"
#include "platform/http/QtHttpClient.h"
#include "platform/secrets/MemorySecretStore.h"
#include "platform/system/BusConnection.h"
#include "platform/system/DesktopSettingsPrograms.h"
#include "platform/system/LogindProcessActivityClient.h"
#include "platform/system/LogindSystemEventSource.h"
#include "platform/system/NetlinkPathMonitor.h"
#include "platform/system/PowerSource.h"
#include "platform/system/XdgAutostartLoginItem.h"
#ifdef VESK_HOST_HAS_SESSION_STACK
#include "Vesk_Desktop_Host/sessiondriver/HostSessionStack.h"
#include "platform/threads/ReleaseAside.h"
#include "platform/threads/ThreadSerialQueue.h"
#endif

namespace vesk::host {
namespace {

// How long a readiness run waits for the session's accessibility bus (its launcher may be started
// by the question); the run waits on the probe's worker, never on the main thread.
constexpr std::chrono::milliseconds kAccessibilityBusBudget{1500};

// How long the quit waits for the readiness worker to end: its look at the X display may be held
// by a server that answers nothing.
constexpr std::chrono::milliseconds kProbeCloseBudget{400};

// The readiness worker, let go on a thread of its own within `kProbeCloseBudget` (its jobs own what
// they use); a job held by the X server holds that thread, never the main thread.
class ProbeWorker final : public runtime::Executor {
 public:
  explicit ProbeWorker(std::unique_ptr<runtime::SerialQueue> queue) : queue_(std::move(queue)) {}
  ~ProbeWorker() override {
    std::function<void()> close = [queue = std::shared_ptr<runtime::SerialQueue>(std::move(queue_))]() mutable {
      queue.reset();
    };
    platform::threads::releaseAside(std::move(close), kProbeCloseBudget, "vesk-probe-close");
  }
  void post(Job job) override { queue_->post(std::move(job)); }
  runtime::TimerId postAfter(std::chrono::microseconds delay, Job job) override {
    return queue_->postAfter(delay, std::move(job));
  }
  void cancel(runtime::TimerId id) override { queue_->cancel(id); }
  const runtime::Clock& clock() const override { return queue_->clock(); }

 private:
  std::unique_ptr<runtime::SerialQueue> queue_;
};

double wallClockSeconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::vector<std::string> HostRuntime::loginItemArguments(const HeadlessSettings& settings) {
  if (!settings.settingsFolder) return {};
  std::error_code error;
  std::filesystem::path folder = std::filesystem::absolute(*settings.settingsFolder, error);
  if (error) folder = *settings.settingsFolder;
  return {"--config-dir", folder.lexically_normal().string()};
}

HostRuntime::HostRuntime(const HeadlessSettings& settings, runtime::PreferencesStore& defaults,
                         std::function<void(const std::string&)> openURL, HostRuntimeSeams seams)
    : http_(std::make_unique<platform::http::QtHttpClient>()),
      sockets_(std::make_unique<QtWebSocketSession>()),
      systemEvents_(std::make_unique<platform::system::LogindSystemEventSource>()),
      screenSaver_(std::make_unique<platform::system::ScreenSaverSuspension>()),
      // The system bus is connected off the main thread, when first needed: a daemon that does
      // not answer leaves the host without its inhibitors and wake events (logged), not stopped.
      activityClient_(std::make_unique<platform::system::LogindProcessActivityClient>(
          platform::system::systemBusAddress(), screenSaver_.get())),
      loginItem_(std::make_unique<platform::system::XdgAutostartLoginItem>(
          platform::system::XdgAutostartLoginItem::defaultConfigHome(),
          QCoreApplication::applicationFilePath().toStdString(), loginItemArguments(settings))),
      settingsPrograms_(platform::system::DesktopSettingsPrograms::forThisSession()),
      defaults_(defaults) {
  if (settings.secretStore == HeadlessSettings::SecretStoreKind::memory) {
    secrets_ = std::make_unique<platform::secrets::MemorySecretStore>();
  } else {
    secrets_ = platform::secrets::makeSecretServiceStore();
  }
  queuedSecrets_ = std::make_unique<platform::secrets::QueuedSecretStore>(
      *secrets_, platform::threads::makeSerialQueue("dev.vesk.secret-store"), executor_);
  // The Japanese input source is the session stack's to tell; without a stack there is none.
  // The accessibility bus is looked for where the pointer's role is read: the session bus the
  // environment names (none named: no bus, and none is started for the question).
  auto probe = std::make_unique<DesktopPermissionProbe>(
      std::make_unique<ProbeWorker>(platform::threads::makeSerialQueue("dev.vesk.permission-probe")),
      std::make_shared<platform::display::X11DesktopAccessProbe>(),
      [] { return platform::system::isUsingBatteryPower(); },
      [this] {
        if (!japaneseInputSource_) askedWithoutStack_ = true;
        return japaneseInputSource_ && japaneseInputSource_();
      },
      [] {
        const std::optional<QString> sessionBus =
            platform::accessibility::AtspiRoleReader::sessionBusAddressFromEnvironment();
        return sessionBus &&
               platform::accessibility::AtspiRoleReader::accessibilityBusAnswers(*sessionBus, kAccessibilityBusBudget);
      });
  HostAppEnvironment environment{executor_,
                                 *http_,
                                 *queuedSecrets_,
                                 defaults,
                                 std::move(probe),
                                 settings.serviceURL,
                                 {},
                                 loginItem_->isEnabled(),
                                 seams.release};
  model_ = std::make_unique<HostAppModel>(std::move(environment));
  // A keyring that answers again after a stall wakes what waits on it (the start-up's read, a
  // registration's clear, a held pair) instead of leaving it to its backoff of up to a minute.
  queuedSecrets_->setOnAnswered([model = model_.get()] { model->secretStoreMayAnswer(); });
  activities_ = std::make_unique<HostProcessActivityController>(*activityClient_);
  invitations_ = std::make_unique<HostInvitationTask>(executor_);
  allowLoopbackCandidates_ = settings.allowLoopbackCandidates;
  seams_ = std::move(seams);
  // Sessions are served once the stack's connections answer; the start goes on without them.
  makingStack_ = TaskHandle::start(makeSessionStack(), executor_);
  recovery_ = HostPresenceRecoveryObserver::make(
      executor_, *systemEvents_, std::make_unique<platform::system::NetlinkPathMonitor>(settings.serviceOnLoopback));
  presence_ = HostPresenceListener::make(*model_, executor_, *sockets_, recovery_, *invitations_);
  sessions_ = HostSessionCoordinator::make(*model_, executor_, driver_, *invitations_, wallClockSeconds);
  registration_ = HostRegistration::make(*model_, *queuedSecrets_, executor_);
  actions_ = std::make_unique<HostAppActions>(*model_, executor_, defaults, *activities_, *recovery_, *loginItem_,
                                              std::move(openURL), settingsPrograms_.get());
  std::weak_ptr<HostSessionCoordinator> weakSessions = sessions_;
  presence_->acceptInvitation = [weakSessions](runtime::Uuid id, std::optional<std::string> pad,
                                               std::optional<std::string> purpose, std::optional<std::int64_t> expiresAt) {
    if (auto sessions = weakSessions.lock()) return sessions->acceptInvitation(id, pad, purpose, expiresAt);
    return runtime::Task<void>();
  };
  HostAppActions* actions = actions_.get();
  presence_->refreshProcessActivities = [actions] { actions->refreshProcessActivities(); };
  sessions_->refreshProcessActivities = [actions] { actions->refreshProcessActivities(); };
  sessions_->install();
  presence_->install();
}

runtime::Task<bool> HostRuntime::serveSessions() {
  if (!sessionStack_ && !makingStack_.isRunning()) {
    makingStack_ = TaskHandle::start(makeSessionStack(), executor_);
  }
  if (makingStack_.isRunning()) co_await makingStack_.join();
  co_return sessionStack_ != nullptr;
}

runtime::Task<void> HostRuntime::makeSessionStack() {
  // An invitation accepted meanwhile waits for this making, then starts on its stack or, without
  // one, ends as one that found no display.
  driver_.beginMaking();
  runtime::Task<void> making = makeStackOnce();
  co_await making;
  driver_.endMaking();
}

runtime::Task<void> HostRuntime::makeStackOnce() {
#ifdef VESK_HOST_HAS_SESSION_STACK
  if (seams_.sessionStackDelay.count() > 0) {
    const runtime::SleepOutcome slept = co_await runtime::sleepFor(executor_, seams_.sessionStackDelay);
    if (slept == runtime::SleepOutcome::cancelled) co_return;
  }
  HostSessionStackOptions stackOptions;
  stackOptions.allowLoopbackCandidates = allowLoopbackCandidates_;
  stackOptions.runObserverFactory = seams_.runObserverFactory;
  stackOptions.release = seams_.release;
  stackOptions.thermalZones = seams_.thermalZones;
  stackOptions.frameTracePath = seams_.frameTracePath;
  stackOptions.capturePacingProbes = seams_.capturePacingProbes;
  stackOptions.detailPlaneSeam = seams_.detailPlaneSeam;
  runtime::Task<runtime::Result<std::unique_ptr<HostSessionStack>, std::string>> making =
      HostSessionStack::make(executor_, *sockets_, model_->api(), defaults_, stackOptions);
  auto stack = co_await making;
  if (!stack) {
    runtime::Logger("Startup").error("sessions are unavailable: %{public}s", stack.error());
    co_return;
  }
  // A host that began its quit meanwhile serves no more sessions.
  if (model_->isShuttingDown.get()) co_return;
  std::shared_ptr<HostSessionStack> made = std::move(stack).value();
  driver_.use(made->driver());
  HostSessionStack* raw = made.get();
  japaneseInputSource_ = [raw] { return raw->hasJapaneseInputSource(); };
  sessionStack_ = std::move(made);
  runtime::Logger("Startup").notice("sessions are available");
  // What a run found missing without the stack (the display, its keyboard layouts) is looked
  // at again.
  if (askedWithoutStack_) {
    askedWithoutStack_ = false;
    actions_->startReadinessRun();
  }
#else
  runtime::Logger("Startup").error("sessions are unavailable: this build has no WebRTC stack");
  co_return;
#endif
}

HostRuntime::~HostRuntime() {
  queuedSecrets_->setOnAnswered(nullptr);
  // A making still waiting for the display is let go; its thread closes what it opened.
  makingStack_.cancel();
  makingStack_.release();
  recovery_->stop();
  presence_.reset();
  sessions_.reset();
}

runtime::Task<void> HostRuntime::shutdown() {
  HostAppShutdown sequence{*model_, *invitations_, *recovery_, *sessions_, driver_, activities_.get()};
  runtime::Task<void> running = sequence.run();
  co_await running;
}

}  // namespace vesk::host
