#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/runtime/SerialQueue.h"
#include "core/runtime/ThreadAnnotations.h"
#include "core/runtime/TimerSchedule.h"

namespace vesk::platform::threads {

// A serial queue backed by its own thread, timed on the continuous clock. Destroying it runs
// the jobs already submitted (so none is lost), drops its timers and joins the thread; it must
// not be destroyed from inside one of its own jobs. The queues of the running host are made with
// `makeSerialQueue`; tests use runtime::ManualSerialQueue on virtual time.
class ThreadSerialQueue final : public runtime::SerialQueue {
 public:
  explicit ThreadSerialQueue(std::string name);
  ~ThreadSerialQueue() override;
  ThreadSerialQueue(const ThreadSerialQueue&) = delete;
  ThreadSerialQueue& operator=(const ThreadSerialQueue&) = delete;

  using runtime::SerialQueue::postAfter;
  using TimerId = runtime::TimerId;
  void post(Job job) override;
  TimerId postAfter(std::chrono::microseconds delay, std::chrono::microseconds leeway, Job job) override;
  TimerId postRepeating(std::chrono::microseconds interval, std::chrono::microseconds leeway, Job job) override;
  void cancel(TimerId id) override;
  const runtime::Clock& clock() const override;

  const std::string& name() const override { return name_; }
  bool isCurrent() const override { return std::this_thread::get_id() == thread_.get_id(); }
  void sync(Job job) override;

 private:
  void run();

  const std::string name_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> ready_ VESK_GUARDED_BY(mutex_);
  runtime::TimerSchedule timers_ VESK_GUARDED_BY(mutex_);
  bool stopping_ VESK_GUARDED_BY(mutex_) = false;
  std::thread thread_;
};

// The thread-backed queue named `name` (its thread is named after the name's last part).
std::unique_ptr<runtime::SerialQueue> makeSerialQueue(std::string name);

}  // namespace vesk::platform::threads
