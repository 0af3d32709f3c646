#include "platform/threads/ThreadSerialQueue.h"

#include <algorithm>

#include "platform/threads/ThreadName.h"

namespace vesk::platform::threads {

namespace {
using runtime::Micros;
using runtime::TimerId;
using runtime::dueAfter;
using runtime::toMicros;
constexpr Micros kLongestWaitMicros = 3'600'000'000;
}  // namespace

std::unique_ptr<runtime::SerialQueue> makeSerialQueue(std::string name) {
  return std::make_unique<ThreadSerialQueue>(std::move(name));
}

ThreadSerialQueue::ThreadSerialQueue(std::string name) : name_(std::move(name)) {
  thread_ = std::thread([this] {
    nameCurrentThread(name_);
    run();
  });
}

ThreadSerialQueue::~ThreadSerialQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

const runtime::Clock& ThreadSerialQueue::clock() const { return runtime::ContinuousClock::shared(); }

void ThreadSerialQueue::post(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    ready_.push_back(std::move(job));
  }
  wake_.notify_all();
}

TimerId ThreadSerialQueue::postAfter(std::chrono::microseconds delay, std::chrono::microseconds leeway, Job job) {
  const Micros due = dueAfter(clock().nowMicros(), delay);
  TimerId id;
  {
    std::lock_guard lock(mutex_);
    id = timers_.add(due, toMicros(leeway), 0, std::move(job));
  }
  wake_.notify_all();
  return id;
}

TimerId ThreadSerialQueue::postRepeating(std::chrono::microseconds interval, std::chrono::microseconds leeway,
                                         Job job) {
  const Micros period = std::max<Micros>(1, toMicros(interval));
  const Micros due = dueAfter(clock().nowMicros(), std::chrono::microseconds(period));
  TimerId id;
  {
    std::lock_guard lock(mutex_);
    id = timers_.add(due, toMicros(leeway), period, std::move(job));
  }
  wake_.notify_all();
  return id;
}

void ThreadSerialQueue::cancel(TimerId id) {
  std::lock_guard lock(mutex_);
  timers_.cancel(id);
}

void ThreadSerialQueue::sync(Job job) {
  if (isCurrent()) {
    job();
    return;
  }
  std::mutex doneMutex;
  std::condition_variable doneSignal;
  bool done = false;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    ready_.push_back([&] {
      job();
      std::lock_guard doneLock(doneMutex);
      done = true;
      doneSignal.notify_all();
    });
  }
  wake_.notify_all();
  std::unique_lock doneLock(doneMutex);
  doneSignal.wait(doneLock, [&] { return done; });
}

void ThreadSerialQueue::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!ready_.empty()) {
      Job job = std::move(ready_.front());
      ready_.pop_front();
      lock.unlock();
      job();
      // What the job holds goes without the lock too: its last reference to a connection may
      // close it, and a close may wait on another process while others post here.
      job = nullptr;
      lock.lock();
      continue;
    }
    if (stopping_) return;
    const Micros now = clock().nowMicros();
    // One timer at a time, so that a job cancelling a timer due in the same wake-up stops it.
    if (auto timer = timers_.takeNextDue(now)) {
      lock.unlock();
      (*timer->job)();
      timer.reset();
      lock.lock();
      continue;
    }
    if (auto wake = timers_.nextWakeMicros()) {
      // At most an hour at a time: the condition variable's own deadline arithmetic overflows
      // on a far wake-up, and the loop re-checks the due time anyway.
      const Micros waitMicros = std::min<Micros>(*wake > now ? *wake - now : 0, kLongestWaitMicros);
      wake_.wait_for(lock, std::chrono::microseconds(waitMicros));
    } else {
      wake_.wait(lock);
    }
  }
}

}  // namespace vesk::platform::threads
