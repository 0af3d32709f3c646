#pragma once

// What the tests of a host session with the simulated tablet on the real stack share: the fake
// cloud with its signaling relay over real WebSockets on 127.0.0.1, the host's desktop facilities
// recorded instead of acted on, and the host session's and the tablet's common settings.

#include <QString>

#include <chrono>
#include <memory>
#include <string>

#include "Vesk_Desktop_Host/cloud/SignalingSocket.h"
#include "Vesk_Desktop_Host/control/HostControlReceiver.h"
#include "Vesk_Desktop_Host/control/tests/ControlTestSupport.h"
#include "Vesk_Desktop_Host/session/P256SessionSigner.h"
#include "Vesk_Desktop_Host/session/WebRTCHostSession.h"
#include "Vesk_Desktop_Host/session/adapters/HostControlReceiverAdapter.h"
#include "Vesk_Desktop_Host/session/adapters/SignalingSocketChannel.h"
#include "Vesk_Desktop_Host/session/fake/FakeSessionCollaborators.h"
#include "platform/threads/ThreadSerialQueue.h"
#include "platform/crypto/OpenSslSignalingCrypto.h"
#include "platform/events/RecordingEventPoster.h"
#include "tools/fake-cloud/FakeCloudServer.h"
#include "tools/fake-cloud/FakeSignalingService.h"
#include "tools/sim-pad/SimPad.h"

namespace vesk::simpad::testing {

inline const QString kHostDevice = "5B1F9C1E-0D55-4C7A-9B0E-3E2F8D6A7C10";
inline const QString kPadDevice = "9D2E4F60-1A2B-4C3D-8E9F-A0B1C2D3E4F5";
inline const QString kSession = "0E3B7C2A-9F14-4D6B-8A51-7C2E9D0B4F36";

// The host's desktop facilities, recorded instead of acted on, for a 640x360 display 1.
struct HostDesktop {
  // `queuePrefix` names the test's input queues.
  HostDesktop(runtime::Executor& main, const std::string& queuePrefix)
      : realtimeQueue(queuePrefix + ".realtime-input"),
        holdQueue(queuePrefix + ".key-hold-expiry"),
        injector(host::MacInputInjector::create(poster, main.clock(), holdQueue)),
        receiver(host::HostControlReceiver::Environment{main, main, realtimeQueue, main.clock(), injector, inputModes,
                                                        spaces, clipboard, displays, launcher, shortcuts, 50}) {
    displays.frames[1] = media::DisplayGeometry{0, 0, 640, 360};
  }

  platform::threads::ThreadSerialQueue realtimeQueue;
  platform::threads::ThreadSerialQueue holdQueue;
  platform::events::RecordingEventPoster poster;
  host::testing::FakeInputModeAdapter inputModes;
  host::testing::FakeSpacesMonitor spaces;
  host::testing::FakeClipboard clipboard;
  host::testing::FakeDisplays displays;
  host::testing::FakeLauncher launcher;
  runtime::MemoryPreferencesStore defaults;
  host::NoSymbolicHotKeys systemHotKeys;
  host::SystemShortcutResolver shortcuts{defaults, systemHotKeys};
  std::shared_ptr<host::MacInputInjector> injector;
  host::HostControlReceiver receiver;
};

// The fake cloud with one session between the host and the tablet, and their tokens.
struct SessionService {
  // Listens on 127.0.0.1 and registers the session; false if the server cannot listen.
  bool listen() {
    if (!server.listen()) return false;
    hostToken = server.state().issueTokens(kHostDevice).accessToken;
    padToken = server.state().issueTokens(kPadDevice).accessToken;
    signaling.addSession(kSession, kHostDevice, kPadDevice);
    return true;
  }

  // The request that opens the session's signaling socket with `token`.
  platform::http::HttpRequest signalingRequest(const QString& token) const {
    platform::http::HttpRequest out;
    out.url = QString("ws://localhost:%1/v1/sessions/%2/ws").arg(server.port()).arg(kSession).toStdString();
    out.setHeader("authorization", "Bearer " + token.toStdString());
    out.timeout = std::chrono::milliseconds(20000);
    return out;
  }

  fakecloud::FakeCloudServer server;
  fakecloud::FakeSignalingService signaling{server};
  QString hostToken;
  QString padToken;
};

// A host session's collaborators every such test gives it: the signaling socket, the desktop's
// control receiver, the capture, stand-ins for the display sizing and the network path, and the
// real signing crypto. The test adds what it varies.
inline host::WebRTCHostSessionDependencies hostSessionDependencies(
    runtime::Executor& executor, std::shared_ptr<platform::webrtc::PeerConnectionFactory> factory,
    host::SignalingSocket& socket, HostDesktop& desktop, std::shared_ptr<host::CaptureBridgeFactory> capture,
    const std::shared_ptr<platform::webrtc::FakeCallLog>& log) {
  host::WebRTCHostSessionDependencies dependencies;
  dependencies.executor = &executor;
  dependencies.factory = std::move(factory);
  dependencies.signaling = std::make_shared<host::SignalingSocketChannel>(socket);
  dependencies.receiver = std::make_shared<host::HostControlReceiverAdapter>(desktop.receiver);
  dependencies.captureFactory = std::move(capture);
  dependencies.displaySizing = std::make_shared<host::FakeDisplaySizing>(log);
  dependencies.pathObserver = std::make_shared<host::FakePathObserver>(log);
  dependencies.crypto = std::make_shared<platform::crypto::OpenSslSignalingCrypto>();
  return dependencies;
}

// The tablet's settings for the service's session, trusting `hostPublicKey`.
inline SimPadOptions tabletOptions(runtime::Executor& executor,
                                   std::shared_ptr<platform::webrtc::PeerConnectionFactory> factory,
                                   const SessionService& service, session::P256PublicJWK hostPublicKey) {
  SimPadOptions options;
  options.executor = &executor;
  options.factory = std::move(factory);
  options.sessionID = *runtime::Uuid::parse(kSession.toStdString());
  options.signalingRequest = service.signalingRequest(service.padToken);
  options.hostPublicKey = std::move(hostPublicKey);
  return options;
}

}  // namespace vesk::simpad::testing
