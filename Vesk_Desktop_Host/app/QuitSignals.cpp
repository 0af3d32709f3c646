/*
 * Carries a signal out of its handler through a pipe to a notifier on the event loop, where
 * ordinary code may run.
 */
#include "Vesk_Desktop_Host/app/QuitSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace vesk::host {
namespace {

int signalPipe[2] = {-1, -1};

void onQuitSignal(int) {
  // The write may change errno under the code the signal interrupted.
  const int saved = errno;
  const char byte = 1;
  (void)!::write(signalPipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

std::unique_ptr<QSocketNotifier> installQuitSignals(std::function<void()> onQuit) {
  // Non-blocking ends keep a full pipe from stalling the handler and let the draining loop stop
  // once empty.
  if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
  auto notifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
  QObject::connect(notifier.get(), &QSocketNotifier::activated, [onQuit = std::move(onQuit)] {
    char drained[16];
    // Two signals pending together are drained at once and give one call.
    while (::read(signalPipe[0], drained, sizeof(drained)) > 0) {
    }
    onQuit();
  });
  struct sigaction action {};
  action.sa_handler = onQuitSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  return notifier;
}

}  // namespace vesk::host
