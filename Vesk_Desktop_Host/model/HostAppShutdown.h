#pragma once

#include <memory>

#include "Vesk_Desktop_Host/model/HostAppModel.h"
#include "Vesk_Desktop_Host/model/HostInvitationTask.h"
#include "Vesk_Desktop_Host/model/HostPresenceRecoveryObserver.h"
#include "Vesk_Desktop_Host/model/HostProcessActivityController.h"
#include "Vesk_Desktop_Host/model/HostSessionCoordinator.h"
#include "Vesk_Desktop_Host/model/HostSessionDriver.h"
#include "core/runtime/Task.h"

namespace vesk::host {

// The orderly end of the host before the process quits, shared by the windowed application and
// the headless host. In this order: nothing new may start (`isShuttingDown`), the standby
// activity ends, the model's tasks and any readiness run are cancelled, presence re-arming stops
// and presence closes, the session's system audio goes off, the active session (if any) is ended
// as the user's disconnect, then the teardown and the session object's stop are waited for (the
// stop even when no session ran, so that a start in flight is undone too), and last every process
// activity ends. Cancelled tasks are not waited for.
//
// Thread: the main thread. Every borrowed object outlives the running sequence; `activities` may
// be null (a host that declares none).
struct HostAppShutdown {
  HostAppModel& model;
  HostInvitationTask& invitations;
  HostPresenceRecoveryObserver& recovery;
  HostSessionCoordinator& sessions;
  HostSessionDriver& driver;
  HostProcessActivityController* activities = nullptr;

  // The sequence; finishes when the session is torn down and stopped. Running it a second time
  // repeats the waits and changes nothing else.
  runtime::Task<void> run();
};

}  // namespace vesk::host
