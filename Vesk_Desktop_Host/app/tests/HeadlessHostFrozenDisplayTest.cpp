// The headless host started while its X server accepts connections and answers nothing: a
// private Xvfb frozen with SIGSTOP, and let go on with SIGCONT, by its process id.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "Vesk_Desktop_Host/app/HeadlessHost.h"
#include "core/runtime/PreferencesStore.h"
#include "platform/qt/tests/QtTestSupport.h"
#include "platform/x11/tests/XvfbProcess.h"

namespace vesk::host {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Sends one standard stream of this process to a file for the scope, so that the test reads
// what the host wrote while it still runs.
class StreamToFile {
 public:
  StreamToFile(FILE* stream, std::string path) : stream_(stream), path_(std::move(path)) {
    std::fflush(stream_);
    saved_ = ::dup(::fileno(stream_));
    const int file = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(file, ::fileno(stream_));
    ::close(file);
  }
  ~StreamToFile() {
    std::fflush(stream_);
    ::dup2(saved_, ::fileno(stream_));
    ::close(saved_);
    std::remove(path_.c_str());
  }
  StreamToFile(const StreamToFile&) = delete;
  StreamToFile& operator=(const StreamToFile&) = delete;

  std::string text() const {
    std::fflush(stream_);
    std::ifstream in(path_);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

 private:
  FILE* stream_;
  std::string path_;
  int saved_ = -1;
};

// The first line of `text` that starts with `prefix`; empty when none does.
std::string firstLineStarting(const std::string& text, const std::string& prefix) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(prefix, 0) == 0) return line;
  }
  return {};
}

// Runs the main thread's event loop until `done` holds or `limit` passed, keeping the longest
// single turn of the loop: how long the main thread answered nothing.
struct MainThreadTurns {
  Clock::duration longest{};
  bool runUntil(const std::function<bool()>& done, Clock::duration limit) {
    const Clock::time_point end = Clock::now() + limit;
    while (!done() && Clock::now() < end) {
      const Clock::time_point began = Clock::now();
      QCoreApplication::processEvents(QEventLoop::AllEvents);
      longest = std::max(longest, Clock::now() - began);
      std::this_thread::sleep_for(2ms);
    }
    return done();
  }
};

std::int64_t millis(Clock::duration duration) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

// Verify that a host started while its X server does not answer is made at once, shows its first
// status line within a moment saying the display is unavailable, and keeps its main thread
// answering throughout; and that once the server goes on the host makes its media session and
// shows the display available. A guard lets the server go on after 6 s, so that a host that
// waits for it fails with the time it waited instead of hanging.
TEST(HeadlessHostFrozenDisplayTest, StartsWithoutWaitingForAFrozenServerAndServesOnceItGoesOn) {
  platform::x11::testing::XvfbProcess server;
  if (!server.started()) GTEST_SKIP() << "Xvfb is not available";
  platform::qt::testing::application();
  const char* previousDisplay = std::getenv("DISPLAY");
  const std::string restoredDisplay = previousDisplay ? previousDisplay : "";
  ::setenv("DISPLAY", server.name().c_str(), 1);

  HeadlessSettings settings;
  // Nothing listens on the discard port: the host stays unpaired and makes no connection.
  auto url = APIBaseURL::parse("http://localhost:9");
  ASSERT_TRUE(url.has_value());
  settings.serviceURL = *url;
  settings.serviceOnLoopback = true;
  settings.secretStore = HeadlessSettings::SecretStoreKind::memory;
  runtime::MemoryPreferencesStore defaults;

  std::mutex mutex;
  std::condition_variable released;
  bool resumed = false;
  server.pause();
  std::thread guard([&] {
    std::unique_lock lock(mutex);
    if (!released.wait_for(lock, 6s, [&] { return resumed; })) {
      resumed = true;
      server.resume();
    }
  });
  const auto resume = [&] {
    std::lock_guard lock(mutex);
    if (!resumed) server.resume();
    resumed = true;
    released.notify_all();
  };

  Clock::duration made{};
  Clock::duration firstStatus{};
  bool statusShown = false;
  bool frozenUntilHere = false;
  bool served = false;
  std::string firstLine;
  std::string outText;
  std::string errText;
  MainThreadTurns frozen;
  {
    // Within this scope the host's output goes to files, and so would the test's own.
    const std::string base = ::testing::TempDir() + "headless-frozen-" + std::to_string(::getpid());
    StreamToFile out(stdout, base + ".out");
    StreamToFile err(stderr, base + ".err");
    const Clock::time_point began = Clock::now();
    auto host = std::make_unique<HeadlessHost>(settings, defaults);
    made = Clock::now() - began;

    statusShown = frozen.runUntil([&] { return !firstLineStarting(out.text(), "status ").empty(); }, 3s);
    firstStatus = Clock::now() - began;
    firstLine = firstLineStarting(out.text(), "status ");
    // The main thread goes on turning while the server stays frozen.
    frozen.runUntil([] { return false; }, 500ms);
    {
      std::lock_guard lock(mutex);
      frozenUntilHere = !resumed;
    }
    resume();

    MainThreadTurns after;
    served = after.runUntil(
        [&] {
          return out.text().find("display=available") != std::string::npos &&
                 err.text().find("sessions are available") != std::string::npos;
        },
        20s);
    outText = out.text();
    errText = err.text();
    host.reset();
    platform::qt::testing::runEventsUntil([] { return false; }, 50);
  }
  std::printf("made in %lld ms, first status after %lld ms, longest main-thread turn while frozen %lld ms\n",
              static_cast<long long>(millis(made)), static_cast<long long>(millis(firstStatus)),
              static_cast<long long>(millis(frozen.longest)));
  EXPECT_LT(made, 500ms) << "the host waited for the frozen server as it was made";
  EXPECT_TRUE(frozenUntilHere) << "the server went on before the host showed its status";
  EXPECT_TRUE(statusShown) << "no status line while the server was frozen\n" << errText;
  EXPECT_LT(firstStatus, 2s);
  EXPECT_NE(firstLine.find(" display=unavailable "), std::string::npos) << firstLine;
  EXPECT_LT(frozen.longest, 500ms) << "the main thread answered nothing for a while";
  EXPECT_TRUE(served) << outText << "\n" << errText;
  resume();
  guard.join();
  if (previousDisplay) {
    ::setenv("DISPLAY", restoredDisplay.c_str(), 1);
  } else {
    ::unsetenv("DISPLAY");
  }
}

}  // namespace
}  // namespace vesk::host
