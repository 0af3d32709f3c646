#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Vesk_Desktop_Host/capture/DetailFusionHostSessionCoordinator.h"
#include "Vesk_Desktop_Host/cloud/VeskAPIClient.h"
#include "Vesk_Desktop_Host/session/SessionRunObserver.h"
#include "Vesk_Desktop_Host/sessiondriver/WebRTCSessionDriver.h"
#include "Vesk_Desktop_Host/release/HostReleasePolicy.h"
#include "core/runtime/Executor.h"
#include "core/runtime/PreferencesStore.h"
#include "core/runtime/Result.h"
#include "core/runtime/Task.h"
#include "core/session/signaling/WebSocketTask.h"

namespace vesk::host {

// What the product's session is made with besides the main thread's executor.
struct HostSessionStackOptions {
  // Lets the peer connection gather and use loopback candidates. Off in the product; on only
  // where the host and the tablet share nothing but loopback (a private network namespace).
  bool allowLoopbackCandidates = false;
  // The X display to capture and post input to; none uses $DISPLAY.
  std::optional<std::string> displayName;
  // Makes each session's run observer. Empty in the product; only a soak run sets it.
  SessionRunObserverFactory runObserverFactory;
  // What this build may do: the session's features, RetinaFlow's request and the capability set
  // the control receiver and the detail plane work with. The product's is the released policy.
  HostReleasePolicy release;
  // Test runs only: the folder whose thermal_zone* entries are read in place of the kernel's
  // (/sys/class/thermal), so that a test can heat the machine up.
  std::optional<std::filesystem::path> thermalZones;
  // Where each frame's times through the video sender are written (latency measurements);
  // empty: nowhere.
  std::string frameTracePath;
  // Every capture bridge measures its capture and delivery pacing.
  bool capturePacingProbes = false;
  // Test runs only: adjusts the detail plane's environment (the session's `detailPlaneSeam`).
  std::function<void(DetailFusionHostEnvironment&)> detailPlaneSeam;
};

// The product's WebRTC session and everything it runs on: the WebRTC stack's peer-connection
// factory with the system-audio device and the video field trials, the X11 screen capture behind
// the capture bridge, the control receiver posting input through XTest, the signaling socket
// and the cloud over the host's API client, and the model's driver over the session.
//
// Input modes switch between the display's XKB layouts, the Spaces are the window manager's EWMH
// desktops and the clipboard is the X CLIPBOARD selection, copied and pasted with Control+C and
// Control+V. The cursor's shape comes from XFixes and settled network path changes (rtnetlink)
// start the session's connection recovery early; a wake from sleep or the user's session becoming
// active again (systemd-logind) has the capture checked. Desktop facilities this host has no backend for
// yet are stand-ins that decline: the applications launcher; the display keeps its mode.
// Main thread only.
class HostSessionStack {
 public:
  // Fails with a description when the WebRTC stack, the X display, its capture extensions or
  // XTest or the clipboard cannot be reached. `main`, `sockets`, `api` and `defaults` outlive the
  // stack (and the task).
  //
  // The stack's connections to the X display (capture, input, clipboard, cursor, desktops, display
  // sizing) and to the input methods' daemon are opened on a thread of their own, never `main`: a
  // server that accepts connections and answers nothing (stopped, or still starting) holds each
  // open without limit. The task suspends meanwhile and makes the rest on `main`. A task cancelled
  // or let go while they open lets them go: the thread closes them whenever the server answers.
  static runtime::Task<runtime::Result<std::unique_ptr<HostSessionStack>, std::string>> make(
      runtime::Executor& main, session::WebSocketSession& sockets, VeskAPIClient& api,
      runtime::PreferencesStore& defaults, HostSessionStackOptions options);
  // Ends what the main thread uses here, then closes the X connections on a thread of its own,
  // waiting for that at most 0.4 s: a server that does not answer never holds a quit.
  ~HostSessionStack();
  HostSessionStack(const HostSessionStack&) = delete;
  HostSessionStack& operator=(const HostSessionStack&) = delete;

  HostSessionDriver& driver();
  // Whether one of the display's keyboard layouts types Japanese (the readiness check's answer).
  bool hasJapaneseInputSource();

  struct Parts;
  struct DisplayConnections;

 private:
  explicit HostSessionStack(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

}  // namespace vesk::host
