#include "Vesk_Desktop_Host/sessiondriver/HostSessionStack.h"

#include "platform/thermal/PollingThermalStateMonitor.h"
#include "platform/thermal/SysfsThermalStateReader.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

#include "Vesk_Desktop_Host/capture/HostCaptureDisplayRecovery.h"
#include "Vesk_Desktop_Host/capture/ProductVideoEncoderHook.h"
#include "Vesk_Desktop_Host/capture/VideoFieldTrials.h"
#include "Vesk_Desktop_Host/cloud/SignalingSocket.h"
#include "Vesk_Desktop_Host/control/AccessibilityCursorRoleProbe.h"
#include "Vesk_Desktop_Host/control/AppleInputModeAdapter.h"
#include "Vesk_Desktop_Host/control/DesktopSystemShortcuts.h"
#include "Vesk_Desktop_Host/control/EwmhSpacesSystem.h"
#include "Vesk_Desktop_Host/control/HostControlReceiver.h"
#include "Vesk_Desktop_Host/control/MacCursorObserver.h"
#include "Vesk_Desktop_Host/control/MacSpacesMonitor.h"
#include "Vesk_Desktop_Host/control/NetworkPathObserver.h"
#include "Vesk_Desktop_Host/control/PasteboardClipboard.h"
#include "Vesk_Desktop_Host/model/BuildNumber.h"
#include "Vesk_Desktop_Host/session/adapters/HostControlReceiverAdapter.h"
#include "Vesk_Desktop_Host/session/adapters/LeasedDisplaySizing.h"
#include "Vesk_Desktop_Host/session/adapters/QueuedDisplaySizing.h"
#include "Vesk_Desktop_Host/session/adapters/SignalingSocketChannel.h"
#include "Vesk_Desktop_Host/session/adapters/SystemWakeObserver.h"
#include "Vesk_Desktop_Host/session/adapters/VeskAPIClientSessionCloud.h"
#include "Vesk_Desktop_Host/sessiondriver/ScreenCaptureBridgeFactory.h"
#include "Vesk_Desktop_Host/sessiondriver/ScreenCaptureDisplays.h"
#include "core/runtime/Logger.h"
#include "core/input/HIDUsages.h"
#include "core/runtime/Completion.h"
#include "core/runtime/SerialQueue.h"
#include "platform/accessibility/AtspiRoleReader.h"
#include "platform/audio/PulseAudioMonitorTap.h"
#include "platform/capture/QueuedScreenCapture.h"
#include "platform/capture/X11ScreenCapture.h"
#include "platform/clipboard/X11Pasteboard.h"
#include "platform/compression/PortableLZFSE.h"
#include "platform/cursor/XFixesCursorSource.h"
#include "platform/crypto/OpenSslSignalingCrypto.h"
#include "platform/display/QueuedDisplayWakeAssertion.h"
#include "platform/display/X11DisplayWakeAssertion.h"
#include "platform/display/XRandRDisplayDriver.h"
#include "platform/events/XTestEventPoster.h"
#include "platform/inputsources/DaemonOrLayoutInputSources.h"
#include "platform/inputsources/IBusInputSources.h"
#include "platform/inputsources/XkbInputSources.h"
#include "platform/keybindings/DesktopKeyBindings.h"
#include "platform/spaces/X11DesktopSpaces.h"
#include "platform/system/ThreadCpuTimes.h"
#include "platform/system/LogindSystemEventSource.h"
#include "platform/system/NetlinkPathMonitor.h"
#include "platform/threads/ReleaseAside.h"
#include "platform/threads/ThreadName.h"
#include "platform/threads/ThreadSerialQueue.h"
#include "system-audio/PeerConnectionFactoryMaker.h"
#include "system-audio/VeskPrivateAudioCapture.h"
#include "system-audio/VeskSystemAudioDevice.h"

namespace vesk::host {
namespace {

// The session's accessibility bus answers what lies under the pointer; where the environment
// names no session bus nothing can (and none is started for it), and every role is unknown.
std::unique_ptr<CursorRoleProbe> makeCursorRoleProbe(runtime::Executor& main) {
  const std::optional<QString> sessionBus = platform::accessibility::AtspiRoleReader::sessionBusAddressFromEnvironment();
  if (!sessionBus) return std::make_unique<UnknownCursorRoleProbe>();
  return std::make_unique<AccessibilityCursorRoleProbe>(
      main, std::make_unique<platform::accessibility::AtspiRoleReader>(*sessionBus),
      platform::threads::makeSerialQueue("dev.vesk.accessibility-role"));
}

class NoLauncher final : public ApplicationLauncher {
 public:
  void openApplications(std::function<void(bool)> completion) override {
    if (completion) completion(false);
  }
};

// A display server without RandR: the display keeps its mode, and nothing is leased.
class FixedDisplaySizing final : public SessionDisplaySizing {
 public:
  runtime::Task<DisplaySizingStatus> apply(std::uint32_t, bool enabled, std::int64_t, std::int64_t, bool) override {
    co_return enabled ? DisplaySizingStatus::unavailable : DisplaySizingStatus::off;
  }
  runtime::Task<DisplaySizingStatus> restore() override { co_return DisplaySizingStatus::off; }
  runtime::Task<std::optional<std::uint32_t>> currentModeID(std::uint32_t) override { co_return std::nullopt; }
};

// The session's view of the cursor observer.
class CursorObserverAdapter final : public SessionCursorObserver {
 public:
  // `observer` is borrowed and outlives the adapter.
  explicit CursorObserverAdapter(MacCursorObserver& observer) : observer_(observer) {}
  void start(Handler handler) override { observer_.start(std::move(handler)); }
  void stop() override { observer_.stop(); }

 private:
  MacCursorObserver& observer_;
};

// The session's view of the network path observer: each settled change reaches the main thread.
// A change posted just before a stop is dropped by the session itself (it checks its connection).
class ObservedPath final : public SessionPathObserver {
 public:
  // `main` outlives the adapter.
  ObservedPath(runtime::Executor& main, std::shared_ptr<NetworkPathObserver> observer)
      : main_(main), observer_(std::move(observer)) {}
  void start(std::function<void()> onChange) override {
    runtime::Executor* main = &main_;
    observer_->start([main, onChange](const NetworkPathObserver::Snapshot&) { main->post(onChange); });
  }
  void stop() override { observer_->stop(); }

 private:
  runtime::Executor& main_;
  std::shared_ptr<NetworkPathObserver> observer_;
};

}  // namespace

// Declared in the order of construction; destroyed in reverse, the driver and session first.
struct HostSessionStack::Parts {
  runtime::Executor* main = nullptr;
  std::shared_ptr<VeskSystemAudioDevice> audioDevice;
  std::shared_ptr<platform::webrtc::PeerConnectionFactory> factory;
  // Where the capture facility reaches the X server (display lists, stream starts and changes),
  // never the main thread; it outlives the facility, which is released on it.
  std::unique_ptr<runtime::SerialQueue> displayQueue;
  std::unique_ptr<platform::capture::QueuedScreenCapture> capture;
  // Where the displays are woken (DPMS, the screen saver: the X server), never the main thread;
  // it outlives the assertion, which is released on it.
  std::unique_ptr<runtime::SerialQueue> wakeQueue;
  std::unique_ptr<platform::display::QueuedDisplayWakeAssertion> wake;
  std::unique_ptr<HostCaptureDisplayRecovery> displayRecovery;
  std::shared_ptr<ScreenCaptureDisplays> displays;
  std::unique_ptr<runtime::SerialQueue> utilityQueue;
  std::unique_ptr<platform::events::XTestEventPoster> poster;
  std::unique_ptr<runtime::SerialQueue> holdQueue;
  std::unique_ptr<runtime::SerialQueue> realtimeQueue;
  std::shared_ptr<MacInputInjector> injector;
  std::unique_ptr<platform::clipboard::X11Pasteboard> pasteboard;
  // Where the clipboard's owner is waited for, never the main thread; gone before the pasteboard.
  std::unique_ptr<runtime::SerialQueue> clipboardQueue;
  std::unique_ptr<PasteboardClipboard> clipboard;
  platform::compression::PortableLZFSE detailCompression;
  std::unique_ptr<platform::cursor::XFixesCursorSource> cursorSource;
  // Where the cursor is read from the X server, never the main thread; gone before the source.
  std::unique_ptr<runtime::SerialQueue> cursorQueue;
  // Asked only when the display names no cursor (XFixes nearly always does).
  std::unique_ptr<CursorRoleProbe> roleProbe;
  std::unique_ptr<MacCursorObserver> cursorObserver;
  std::unique_ptr<runtime::SerialQueue> pathQueue;
  std::shared_ptr<NetworkPathObserver> pathObserver;
  NoLauncher launcher;
  // Where the desktop's key bindings (the X server, openbox's file) are read, never the main thread.
  std::unique_ptr<runtime::SerialQueue> keyBindingsQueue;
  std::unique_ptr<DesktopSystemShortcuts> systemHotKeys;
  std::unique_ptr<platform::inputsources::InputSources> inputSources;
  // Where the input sources (the IBus daemon, the X server) are asked, never the main thread;
  // gone before the sources.
  std::unique_ptr<runtime::SerialQueue> inputSourcesQueue;
  std::unique_ptr<AppleInputModeAdapter> inputModes;
  std::unique_ptr<platform::spaces::X11DesktopSpaces> desktops;
  std::unique_ptr<EwmhSpacesSystem> spacesSystem;
  std::unique_ptr<MacSpacesMonitor> spaces;
  std::unique_ptr<SystemShortcutResolver> shortcuts;
  std::unique_ptr<HostControlReceiver> receiver;
  std::unique_ptr<SignalingSocket> signalingSocket;
  std::unique_ptr<platform::thermal::SysfsThermalStateReader> thermalReader;
  // Where the thermal zones are read, never the main thread; gone before the reader.
  std::unique_ptr<runtime::SerialQueue> thermalQueue;
  std::shared_ptr<WebRTCHostSession> session;
  std::unique_ptr<WebRTCSessionDriver> driver;

  runtime::Task<std::optional<SessionDisplay>> chooseDisplay();
};

runtime::Task<std::optional<SessionDisplay>> HostSessionStack::Parts::chooseDisplay() {
  // The main display; when there is none at first (blanked, asleep, the server between two
  // runs), the displays are woken and polled for a few seconds, then read with their frames.
  auto recovering = displayRecovery->recoverCaptureDisplay(nullptr);
  const auto recovered = co_await recovering;
  if (!recovered.ok() || !recovered.value()) co_return std::nullopt;
  co_return co_await displays->chooseMain();
}

// What the stack reaches the X display and the input methods' daemon through. Opened together on
// a thread of their own; the backends serialise their own calls, so the threads they are used on
// later need not be the one they were opened on.
struct HostSessionStack::DisplayConnections {
  std::unique_ptr<platform::capture::X11ScreenCapture> capture;
  std::unique_ptr<platform::events::XTestEventPoster> poster;
  std::unique_ptr<platform::clipboard::X11Pasteboard> pasteboard;
  std::unique_ptr<platform::cursor::XFixesCursorSource> cursorSource;
  std::unique_ptr<platform::inputsources::InputSources> inputSources;
  std::unique_ptr<platform::spaces::X11DesktopSpaces> desktops;
  // None when the display cannot be sized (`randrError` says why): it keeps its mode.
  std::unique_ptr<platform::display::XRandRDisplayDriver> randr;
  platform::display::DisplayDriverError randrError = platform::display::DisplayDriverError::extensionMissing;
};

namespace {

// Display modes through RandR, with a lease an earlier run left behind given back first; a
// server without RandR keeps its mode.
std::shared_ptr<SessionDisplaySizing> makeDisplaySizing(HostSessionStack::Parts& parts,
                                                        HostSessionStack::DisplayConnections& opened,
                                                        runtime::PreferencesStore& defaults) {
  if (!opened.randr) {
    runtime::Logger("DisplaySizing")
        .error("the display cannot be sized to the tablet (%{public}s)",
               opened.randrError == platform::display::DisplayDriverError::extensionMissing ? "no RandR" : "no display");
    return std::make_shared<FixedDisplaySizing>();
  }
  // The driver goes with the sizing that borrows it, on the display queue, after the lease still
  // held is given back there.
  platform::display::XRandRDisplayDriver* randr = opened.randr.release();
  std::shared_ptr<LeasedDisplaySizing> leased(new LeasedDisplaySizing(*randr, defaults),
                                              [randr](LeasedDisplaySizing* sizing) {
                                                delete sizing;
                                                delete randr;
                                              });
  auto sizing = std::make_shared<QueuedDisplaySizing>(std::move(leased), *parts.displayQueue, *parts.main);
  sizing->restoreRecorded();
  return sizing;
}

// The input methods' engines when the user's IBus daemon answers, the display's keyboard layouts
// until one does (a daemon started after the host is found later); the log says which.
runtime::Result<std::unique_ptr<platform::inputsources::InputSources>, std::string> openInputSources(
    const std::string& displayName) {
  namespace sources = platform::inputsources;
  auto ibus = sources::IBusInputSources::open(displayName);
  if (ibus) {
    runtime::Logger("InputModes").notice("input modes switch IBus engines");
    return std::unique_ptr<sources::InputSources>(std::move(ibus).value());
  }
  auto xkb = sources::XkbInputSources::open(displayName);
  if (!xkb) {
    return runtime::fail(std::string("keyboard layouts cannot be read: ") +
                         sources::inputSourcesErrorName(xkb.error()));
  }
  runtime::Logger("InputModes").notice("input modes switch XKB layouts (no IBus daemon answers)");
  return std::unique_ptr<sources::InputSources>(std::make_unique<sources::DaemonOrLayoutInputSources>(
      nullptr, std::move(xkb).value(),
      [displayName]() -> std::unique_ptr<sources::InputSources> {
        auto daemon = sources::IBusInputSources::open(displayName);
        if (!daemon) return nullptr;
        return std::move(daemon).value();
      },
      [] { return std::chrono::steady_clock::now(); },
      [] { runtime::Logger("InputModes").notice("input modes switch IBus engines (its daemon answers now)"); }));
}

using Opened = runtime::Result<void, std::string>;
using OpenedConnections = runtime::Result<HostSessionStack::DisplayConnections, std::string>;

// Opens every connection the stack needs, in the order a failure is reported in. Blocks while the
// server does not answer: never on the main thread.
OpenedConnections openDisplayConnections(const std::optional<std::string>& displayName) {
  HostSessionStack::DisplayConnections opened;
  const std::string name = displayName.value_or(std::string());
  auto capture = platform::capture::X11ScreenCapture::create(displayName);
  if (!capture) {
    return runtime::fail("the screen cannot be captured (" + capture.error().domain + " " +
                         std::to_string(capture.error().code) + ")");
  }
  opened.capture = std::move(capture).value();
  auto poster = platform::events::XTestEventPoster::open(name);
  if (!poster) {
    return runtime::fail(std::string("input cannot be posted: ") + platform::events::eventPosterErrorName(poster.error()));
  }
  opened.poster = std::move(poster).value();
  platform::clipboard::X11Pasteboard::Options pasteboardOptions;
  pasteboardOptions.displayName = displayName;
  auto pasteboard = platform::clipboard::X11Pasteboard::open(pasteboardOptions);
  if (!pasteboard) {
    return runtime::fail(std::string("the clipboard cannot be reached: ") +
                         std::string(platform::clipboard::pasteboardErrorName(pasteboard.error())));
  }
  opened.pasteboard = std::move(pasteboard).value();
  auto cursorSource = platform::cursor::XFixesCursorSource::open(displayName);
  if (!cursorSource) return runtime::fail(std::string("the cursor cannot be read: XFixes is missing"));
  opened.cursorSource = std::move(cursorSource).value();
  auto inputSources = openInputSources(name);
  if (!inputSources) return runtime::fail(inputSources.error());
  opened.inputSources = std::move(inputSources).value();
  auto desktops = platform::spaces::X11DesktopSpaces::open(name);
  if (!desktops) {
    return runtime::fail(std::string("desktops cannot be read: ") + platform::spaces::spacesErrorName(desktops.error()));
  }
  opened.desktops = std::move(desktops).value();
  auto randr = platform::display::XRandRDisplayDriver::create(displayName);
  if (randr) {
    opened.randr = std::move(randr).value();
  } else {
    opened.randrError = randr.error();
  }
  return opened;
}

// `openDisplayConnections` on a thread of its own, the awaiting task suspended meanwhile.
runtime::Task<OpenedConnections> openDisplayConnectionsAside(std::optional<std::string> displayName) {
  std::function<void(runtime::Completion<OpenedConnections>)> starter =
      [displayName](runtime::Completion<OpenedConnections> done) {
        // Detached: nothing waits for it, not even the process's exit. What it opened for a task
        // that is gone is closed here, on this thread, once it is done.
        std::thread([done, displayName] {
          platform::threads::nameCurrentThread("vesk-stack-open");
          done(openDisplayConnections(displayName));
        }).detach();
      };
  auto awaiter = runtime::awaitCompletion<OpenedConnections>(std::move(starter));
  std::optional<OpenedConnections> opened = co_await awaiter;
  if (!opened) co_return runtime::fail(std::string("the display's connections were not opened"));
  co_return std::move(*opened);
}

// The WebRTC stack, after its video field trials, with the system-audio device it sends the computer's sound from.
Opened startWebRTC(HostSessionStack::Parts* parts, runtime::Executor& main, const HostSessionStackOptions& options) {
  installVideoFieldTrials();
  parts->audioDevice = std::make_shared<VeskSystemAudioDevice>(runtime::UptimeClock::shared());
  auto factory = makePeerConnectionFactory(main, ProductVideoEncoderHook::make(), parts->audioDevice,
                                           options.allowLoopbackCandidates, options.frameTracePath);
  if (!factory) return runtime::fail("the WebRTC stack cannot be started: " + factory.error().message);
  parts->factory = std::move(factory).value();
  return {};
}

// The X display's capture, reached on its own queue, and the displays' wake and recovery.
void openCapture(HostSessionStack::Parts* parts, runtime::Executor& main, const HostSessionStackOptions& options,
                 HostSessionStack::DisplayConnections& opened) {
  parts->displayQueue = platform::threads::makeSerialQueue("dev.vesk.display-query");
  parts->capture = std::make_unique<platform::capture::QueuedScreenCapture>(
      std::shared_ptr<platform::capture::X11ScreenCapture>(std::move(opened.capture)), *parts->displayQueue, main);
  parts->wakeQueue = platform::threads::makeSerialQueue("dev.vesk.display-wake");
  parts->wake = std::make_unique<platform::display::QueuedDisplayWakeAssertion>(
      std::make_shared<platform::display::X11DisplayWakeAssertion>(options.displayName), *parts->wakeQueue, main);
  parts->displayRecovery = std::make_unique<HostCaptureDisplayRecovery>(*parts->capture, *parts->wake, main);
  parts->displays = std::make_shared<ScreenCaptureDisplays>(*parts->capture);
  parts->utilityQueue = platform::threads::makeSerialQueue("dev.vesk.capture-utility");
}

// Input posted through XTest and the X clipboard, copied with the posted shortcut.
void openInput(HostSessionStack::Parts* parts, runtime::Executor& main, HostSessionStack::DisplayConnections& opened) {
  parts->poster = std::move(opened.poster);
  parts->holdQueue = platform::threads::makeSerialQueue("dev.vesk.key-hold-expiry");
  parts->realtimeQueue = platform::threads::makeSerialQueue("com.quintarvel907.vesk.host.realtime-input");
  parts->injector = MacInputInjector::create(*parts->poster, runtime::UptimeClock::shared(), *parts->holdQueue);
  parts->injector->useControlForClipboardShortcuts();
  parts->pasteboard = std::move(opened.pasteboard);
  std::weak_ptr<MacInputInjector> copier = parts->injector;
  parts->clipboardQueue = platform::threads::makeSerialQueue("dev.vesk.clipboard");
  parts->clipboard = std::make_unique<PasteboardClipboard>(*parts->pasteboard, main, *parts->clipboardQueue, [copier] {
    if (auto injector = copier.lock()) injector->postCommandShortcut(input::HIDUsages::c);
  });
}

// The cursor's shape and the network path, each observed off the main thread.
void openObservers(HostSessionStack::Parts* parts, runtime::Executor& main, const HostSessionStackOptions& options,
                   HostSessionStack::DisplayConnections& opened) {
  parts->cursorSource = std::move(opened.cursorSource);
  parts->roleProbe = makeCursorRoleProbe(main);
  parts->cursorQueue = platform::threads::makeSerialQueue("dev.vesk.cursor-read");
  parts->cursorObserver =
      std::make_unique<MacCursorObserver>(main, *parts->cursorQueue, *parts->cursorSource, *parts->roleProbe);
  parts->pathQueue = platform::threads::makeSerialQueue("dev.vesk.network-path");
  const bool loopbackPath = options.allowLoopbackCandidates;
  parts->pathObserver = NetworkPathObserver::make(*parts->pathQueue, [loopbackPath] {
    return std::make_unique<platform::system::NetlinkPathMonitor>(loopbackPath);
  });
}

// The desktop's shortcuts, input modes and Spaces.
void openDesktopControl(HostSessionStack::Parts* parts, runtime::Executor& main, runtime::PreferencesStore& defaults,
                        const HostSessionStackOptions& options, HostSessionStack::DisplayConnections& opened) {
  // The desktop's own bindings (openbox's file, GNOME's settings), read again at every gesture.
  parts->keyBindingsQueue = platform::threads::makeSerialQueue("dev.vesk.key-bindings");
  parts->systemHotKeys = std::make_unique<DesktopSystemShortcuts>(
      platform::keybindings::openDesktopKeyBindings(options.displayName.value_or(std::string())), main,
      *parts->keyBindingsQueue);
  parts->shortcuts = std::make_unique<SystemShortcutResolver>(defaults, *parts->systemHotKeys);
  parts->inputSources = std::move(opened.inputSources);
  parts->inputSourcesQueue = platform::threads::makeSerialQueue("dev.vesk.input-sources");
  parts->inputModes = std::make_unique<AppleInputModeAdapter>(main, *parts->inputSourcesQueue, *parts->inputSources,
                                                              *parts->poster, defaults);
  parts->desktops = std::move(opened.desktops);
  parts->spacesSystem = std::make_unique<EwmhSpacesSystem>(*parts->desktops, parts->displays->frames());
  parts->spaces = std::make_unique<MacSpacesMonitor>(main, *parts->desktops, *parts->spacesSystem, defaults);
}

// What the session is made with, over the parts made so far; the thermal reader is made here.
WebRTCHostSessionDependencies sessionDependencies(HostSessionStack::Parts* parts, runtime::Executor& main,
                                                  runtime::PreferencesStore& defaults,
                                                  HostSessionStackOptions& options,
                                                  HostSessionStack::DisplayConnections& opened) {
  WebRTCHostSessionDependencies dependencies;
  dependencies.executor = &main;
  dependencies.factory = parts->factory;
  dependencies.signaling = std::make_shared<SignalingSocketChannel>(*parts->signalingSocket);
  dependencies.receiver = std::make_shared<HostControlReceiverAdapter>(*parts->receiver);
  dependencies.captureFactory = std::make_shared<ScreenCaptureBridgeFactory>(main, *parts->capture, *parts->utilityQueue,
                                                                             options.capturePacingProbes);
  dependencies.displaySizing = makeDisplaySizing(*parts, opened, defaults);
  dependencies.displays = parts->displays;
  dependencies.pathObserver = std::make_shared<ObservedPath>(main, parts->pathObserver);
  dependencies.cursorObserver = std::make_shared<CursorObserverAdapter>(*parts->cursorObserver);
  dependencies.wakeObserver =
      std::make_shared<SystemWakeObserver>(std::make_unique<platform::system::LogindSystemEventSource>());
  dependencies.crypto = std::make_shared<platform::crypto::OpenSslSignalingCrypto>();
  // The computer's sound output through the audio server's monitor of the default sink. Without
  // a server the capture fails to start and the tablet hears that audio is unavailable.
  dependencies.systemAudioCapture = std::make_unique<VeskPrivateAudioCapture>(
      std::make_unique<platform::audio::PulseAudioMonitorTap>(),
      [device = parts->audioDevice](const AudioSampleBuffer& buffer) { device->consumeSampleBuffer(buffer); });
  dependencies.utilityExecutor = parts->utilityQueue.get();
  dependencies.detailCompression = &parts->detailCompression;
  dependencies.runObserverFactory = std::move(options.runObserverFactory);
  // The kernel's thermal zones, read every 2 s while a session runs, for adaptive fusion, the
  // detail plane and soak runs.
  parts->thermalReader = options.thermalZones
                             ? std::make_unique<platform::thermal::SysfsThermalStateReader>(*options.thermalZones)
                             : std::make_unique<platform::thermal::SysfsThermalStateReader>();
  parts->thermalQueue = platform::threads::makeSerialQueue("dev.vesk.thermal-read");
  dependencies.thermal =
      std::make_shared<platform::thermal::PollingThermalStateMonitor>(*parts->thermalReader, main, *parts->thermalQueue);
  // The host's own threads' CPU times, read at each statistics sample on the main thread (a
  // hundred bytes of procfs for each thread, every 2 s): the send side's delays of a host short of
  // CPU are its own, not the link's, and other programs' load counts only where it kept the host's
  // threads waiting.
  dependencies.cpuTimes = []() -> std::optional<media::SenderLoadEvidence::CpuTimes> {
    const std::optional<platform::system::ThreadCpuTimes> times = platform::system::threadCpuTimes();
    if (!times) return std::nullopt;
    return media::SenderLoadEvidence::CpuTimes{times->ranMicros, times->waitedMicros};
  };
  dependencies.release = options.release;
  dependencies.detailPlaneSeam = std::move(options.detailPlaneSeam);
  std::weak_ptr<VeskSystemAudioDevice> device = parts->audioDevice;
  dependencies.systemAudioCaptureSwitch = [device](bool enabled) {
    if (auto held = device.lock()) held->setCaptureEnabled(enabled);
  };
  return dependencies;
}

}  // namespace

runtime::Task<runtime::Result<std::unique_ptr<HostSessionStack>, std::string>> HostSessionStack::make(
    runtime::Executor& main, session::WebSocketSession& sockets, VeskAPIClient& api,
    runtime::PreferencesStore& defaults, HostSessionStackOptions options) {
  runtime::Task<OpenedConnections> opening = openDisplayConnectionsAside(options.displayName);
  OpenedConnections connections = co_await opening;
  if (!connections) co_return runtime::fail(connections.error());
  DisplayConnections& opened = connections.value();
  auto parts = std::make_unique<Parts>();
  parts->main = &main;
  Opened started = startWebRTC(parts.get(), main, options);
  if (!started) co_return runtime::fail(started.error());
  openCapture(parts.get(), main, options, opened);
  openInput(parts.get(), main, opened);
  openObservers(parts.get(), main, options, opened);
  openDesktopControl(parts.get(), main, defaults, options, opened);
  parts->receiver = std::make_unique<HostControlReceiver>(HostControlReceiver::Environment{
      main, main, *parts->realtimeQueue, runtime::UptimeClock::shared(), parts->injector, *parts->inputModes,
      *parts->spaces, *parts->clipboard, parts->displays->frames(), parts->launcher, *parts->shortcuts,
      currentBuildNumber(), options.release.localCapabilities});
  parts->receiver->setDesktopStepper([spaces = parts->spacesSystem.get()](int step) { return spaces->stepDesktop(step); });
  parts->signalingSocket = std::make_unique<SignalingSocket>(sockets);

  parts->session = WebRTCHostSession::make(sessionDependencies(parts.get(), main, defaults, options, opened));

  Parts* raw = parts.get();
  HostControlReceiver* receiver = parts->receiver.get();
  parts->driver = std::make_unique<WebRTCSessionDriver>(
      parts->session, std::make_shared<VeskAPIClientSessionCloud>(api), [raw] { return raw->chooseDisplay(); },
      [receiver] { return receiver->disconnectByHost(); });
  co_return std::unique_ptr<HostSessionStack>(new HostSessionStack(std::move(parts)));
}

HostSessionStack::HostSessionStack(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

namespace {

// How long the main thread waits for the stack's X connections to close. They close in a few
// milliseconds on a server that answers; a stopped one holds each close (XCloseDisplay waits for
// the server's answer) and each thread blocked in a call to it without limit.
constexpr std::chrono::milliseconds kDisplayCloseBudget{400};

}  // namespace

HostSessionStack::~HostSessionStack() {
  Parts& parts = *parts_;
  // What the main thread uses goes here, in the reverse order of its making; what borrows the X
  // connections goes before them, as it always did.
  parts.driver.reset();
  parts.session.reset();
  parts.thermalQueue.reset();
  parts.thermalReader.reset();
  parts.signalingSocket.reset();
  parts.receiver.reset();
  parts.shortcuts.reset();
  parts.spaces.reset();
  parts.spacesSystem.reset();
  parts.inputModes.reset();
  parts.systemHotKeys.reset();
  parts.pathObserver.reset();
  parts.pathQueue.reset();
  parts.cursorObserver.reset();
  parts.roleProbe.reset();
  parts.clipboard.reset();
  parts.injector.reset();
  parts.displays.reset();
  parts.displayRecovery.reset();
  parts.wake.reset();
  parts.capture.reset();
  parts.factory.reset();
  parts.audioDevice.reset();
  // The X connections, and the queues whose work calls the server (the capture and wake
  // facilities and the display sizing are released on theirs), close on a thread of their own,
  // in the same order. The main thread waits for them within a bound, so that what they still
  // post finds everything in place on a server that answers; a server that does not answer holds
  // that thread, never the quit, and the process's end closes the sockets.
  std::function<void()> close = [parts = std::shared_ptr<Parts>(std::move(parts_))]() mutable { parts.reset(); };
  if (!platform::threads::releaseAside(std::move(close), kDisplayCloseBudget, "vesk-stack-close")) {
    runtime::Logger("Shutdown").error("the X display does not answer; its connections are left to close");
  }
}

HostSessionDriver& HostSessionStack::driver() { return *parts_->driver; }

bool HostSessionStack::hasJapaneseInputSource() { return parts_->inputModes->hasJapaneseInputSource(); }

}  // namespace vesk::host
