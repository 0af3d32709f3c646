#pragma once

#include <atomic>
#include <chrono>
#include <climits>
#include <map>
#include <memory>
#include <mutex>

#include "core/runtime/Executor.h"
#include "core/runtime/ThreadAnnotations.h"

class QObject;
class QTimer;

namespace vesk::platform::qt {

// The Executor of a Qt event loop: jobs run on the thread that created the executor (the main
// thread, under QCoreApplication or QApplication), one at a time and in posting order, never
// inline in the caller. `post`, `postAfter` and `cancel` may be called from any thread. Delays
// are measured on the continuous clock; a delay longer than a QTimer can hold is waited out in
// several rounds. Jobs still queued when the executor is destroyed are dropped, and so are jobs
// posted while it is being destroyed; destroy it on its own thread, after the tasks on it.
class QtExecutor final : public runtime::Executor {
 public:
  // `longestRound` is the longest single QTimer interval; a longer delay re-arms until due.
  explicit QtExecutor(std::chrono::milliseconds longestRound = std::chrono::milliseconds(INT_MAX));
  ~QtExecutor() override;
  QtExecutor(const QtExecutor&) = delete;
  QtExecutor& operator=(const QtExecutor&) = delete;

  void post(Job job) override;
  runtime::TimerId postAfter(std::chrono::microseconds delay, Job job) override;
  void cancel(runtime::TimerId id) override;
  const runtime::Clock& clock() const override;

  // True on the thread whose event loop runs the jobs.
  bool isCurrent() const;

  // Drops every queued job and delayed job unrun, and refuses (drops) every later one, as
  // destruction does; for an owner that must free the tasks on it before what they reference.
  // On the executor's thread.
  void close();

 private:
  struct Timer {
    Job job;
    runtime::Micros dueMicros = 0;
    QTimer* qtimer = nullptr;  // made on the executor's thread, owned by `context_`
  };

  void arm(runtime::TimerId id, runtime::Micros dueMicros);
  void fire(runtime::TimerId id);
  void stopTimer(runtime::TimerId id);
  int intervalUntil(runtime::Micros dueMicros) const;

  std::unique_ptr<QObject> context_;
  QObject* contextObject_ = nullptr;  // `context_`, readable while it is being destroyed
  std::atomic<bool> closed_{false};
  const runtime::Micros longestRoundMillis_;
  std::atomic<runtime::TimerId> nextTimerId_{1};
  std::mutex mutex_;
  std::map<runtime::TimerId, Timer> timers_ VESK_GUARDED_BY(mutex_);
};

}  // namespace vesk::platform::qt
