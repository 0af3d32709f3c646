#pragma once

#include <QSocketNotifier>

#include <functional>
#include <memory>

namespace vesk::host {

// Turns SIGTERM and SIGINT into a call of `onQuit` on the main thread: the handler only writes a
// byte to a pipe that the event loop watches. Install once per process; the returned notifier
// lives as long as the application (none when the pipe cannot be made).
std::unique_ptr<QSocketNotifier> installQuitSignals(std::function<void()> onQuit);

}  // namespace vesk::host
