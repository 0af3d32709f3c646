#pragma once

namespace vesk::session {

// How busy the host process is: the process-activity controller holds a matching system
// activity for `waiting` and `activeSession`, none for `inactive`.
enum class HostProcessActivity { inactive, waiting, activeSession };

struct HostProcessActivityPolicy {
  HostProcessActivityPolicy() = delete;

  // `activeSession` whenever a session is active; otherwise `waiting` while paired with sessions
  // enabled; otherwise `inactive`.
  static HostProcessActivity activity(bool isPaired, bool sessionsEnabled, bool hasActiveSession);
};

}  // namespace vesk::session
