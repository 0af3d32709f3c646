#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "core/runtime/Executor.h"

namespace vesk::runtime {

// How long a test keeps the other side (a frozen server, a daemon, a read that blocks) from
// answering, and the longest stall of the main queue it allows meanwhile. A main queue that waited
// on the other side would show the whole hold; a loaded machine that leaves the queue's thread
// without a CPU for a while (a few hundred milliseconds at worst, as measured) stays far under it.
inline constexpr std::chrono::milliseconds kOtherSideHeld{3000};
inline constexpr std::chrono::milliseconds kStallBound{1000};

// Measures how long a queue keeps its jobs waiting: a thread of its own posts a small job every
// `period`, and each job records how late it ran. The longest delay (counting a job that has
// not run yet by how long it has waited so far) is the longest time anything posted to the
// queue (a tablet's message, a timer) would have had to wait. For tests of a real queue (a thread-backed stand-in for the main
// thread), never of the manual executor.
class QueueStallMeter {
 public:
  explicit QueueStallMeter(Executor& queue, std::chrono::microseconds period = std::chrono::milliseconds(2))
      : queue_(queue), period_(period) {
    thread_ = std::thread([this] {
      while (!stopping_.load()) {
        std::shared_ptr<State> state = state_;
        {
          std::lock_guard lock(state->mutex);
          state->pending.push_back(std::chrono::steady_clock::now());
        }
        queue_.post([state] {
          std::lock_guard lock(state->mutex);
          const auto late = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                                  state->pending.front());
          state->pending.pop_front();
          state->longest = std::max(state->longest, late);
          ++state->beats;
        });
        std::this_thread::sleep_for(period_);
      }
    });
  }
  ~QueueStallMeter() { stop(); }
  QueueStallMeter(const QueueStallMeter&) = delete;
  QueueStallMeter& operator=(const QueueStallMeter&) = delete;

  // Stops posting; the jobs already posted still count when they run.
  void stop() {
    stopping_.store(true);
    if (thread_.joinable()) thread_.join();
  }

  // The longest delay of a job posted so far, and how many of them ran.
  std::chrono::microseconds longestStall() const {
    std::lock_guard lock(state_->mutex);
    if (state_->pending.empty()) return state_->longest;
    return std::max(state_->longest, std::chrono::duration_cast<std::chrono::microseconds>(
                                         std::chrono::steady_clock::now() - state_->pending.front()));
  }
  long long beats() const {
    std::lock_guard lock(state_->mutex);
    return state_->beats;
  }

  // Prints the figure the way every stall test reports it.
  void print(const char* what) const {
    std::printf("main queue's longest stall while %s: %.1f ms over %lld beats\n", what,
                static_cast<double>(longestStall().count()) / 1000.0, beats());
    std::fflush(stdout);
  }

 private:
  struct State {
    std::mutex mutex;
    std::deque<std::chrono::steady_clock::time_point> pending;  // of the jobs not run yet, oldest first
    std::chrono::microseconds longest{0};
    long long beats = 0;
  };

  Executor& queue_;
  const std::chrono::microseconds period_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace vesk::runtime
