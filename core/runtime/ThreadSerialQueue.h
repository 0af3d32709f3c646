#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "core/runtime/SerialQueue.h"
#include "core/runtime/ThreadAnnotations.h"
#include "core/runtime/TimerSchedule.h"

namespace vesk::runtime {

// A serial queue backed by its own thread, timed on the continuous clock. Destroying it runs
// the jobs already submitted (so none is lost), drops its timers and joins the thread; it must
// not be destroyed from inside one of its own jobs.
class ThreadSerialQueue final : public SerialQueue {
 public:
  explicit ThreadSerialQueue(std::string name);
  ~ThreadSerialQueue() override;
  ThreadSerialQueue(const ThreadSerialQueue&) = delete;
  ThreadSerialQueue& operator=(const ThreadSerialQueue&) = delete;

  using SerialQueue::postAfter;
  void post(Job job) override;
  TimerId postAfter(std::chrono::microseconds delay, std::chrono::microseconds leeway, Job job) override;
  TimerId postRepeating(std::chrono::microseconds interval, std::chrono::microseconds leeway, Job job) override;
  void cancel(TimerId id) override;
  const Clock& clock() const override;

  const std::string& name() const override { return name_; }
  bool isCurrent() const override { return std::this_thread::get_id() == thread_.get_id(); }
  void sync(Job job) override;

 private:
  void run();

  const std::string name_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> ready_ VESK_GUARDED_BY(mutex_);
  TimerSchedule timers_ VESK_GUARDED_BY(mutex_);
  bool stopping_ VESK_GUARDED_BY(mutex_) = false;
  std::thread thread_;
};

}  // namespace vesk::runtime
