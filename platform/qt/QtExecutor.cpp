#include "platform/qt/QtExecutor.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cstdint>

namespace vesk::platform::qt {

QtExecutor::QtExecutor(std::chrono::milliseconds longestRound)
    : context_(std::make_unique<QObject>()),
      contextObject_(context_.get()),
      longestRoundMillis_(static_cast<runtime::Micros>(std::clamp<std::int64_t>(longestRound.count(), 1, INT_MAX))) {}

// Milliseconds until `dueMicros`, rounded up (never early) and held to one round.
int QtExecutor::intervalUntil(runtime::Micros dueMicros) const {
  const runtime::Micros now = clock().nowMicros();
  const runtime::Micros remaining = dueMicros > now ? dueMicros - now : 0;
  const runtime::Micros milliseconds = remaining / 1000 + (remaining % 1000 != 0 ? 1 : 0);
  return static_cast<int>(std::min(milliseconds, longestRoundMillis_));
}

void QtExecutor::close() {
  closed_ = true;
  std::map<runtime::TimerId, Timer> timers;
  {
    std::lock_guard lock(mutex_);
    timers.swap(timers_);
  }
  for (auto& [id, timer] : timers) {
    if (timer.qtimer) timer.qtimer->stop();
  }
  QCoreApplication::removePostedEvents(context_.get(), QEvent::MetaCall);
}

QtExecutor::~QtExecutor() {
  // The QTimers are children of `context_` and go with it; queued jobs addressed to it are
  // dropped, and dropping one may post again: those are refused.
  closed_ = true;
  // Taken out first, so that a `cancel` made meanwhile never touches a QTimer already deleted.
  std::map<runtime::TimerId, Timer> timers;
  {
    std::lock_guard lock(mutex_);
    timers.swap(timers_);
  }
  context_.reset();
}

const runtime::Clock& QtExecutor::clock() const { return runtime::ContinuousClock::shared(); }

bool QtExecutor::isCurrent() const { return QThread::currentThread() == contextObject_->thread(); }

void QtExecutor::post(Job job) {
  if (closed_) return;  // refused: `job` is dropped here
  QMetaObject::invokeMethod(context_.get(), std::move(job), Qt::QueuedConnection);
}

runtime::TimerId QtExecutor::postAfter(std::chrono::microseconds delay, Job job) {
  const runtime::TimerId id = nextTimerId_.fetch_add(1);
  const runtime::Micros due = runtime::dueAfter(clock().nowMicros(), delay);
  if (closed_) return id;
  {
    std::lock_guard lock(mutex_);
    timers_.emplace(id, Timer{std::move(job), due, nullptr});
  }
  if (isCurrent()) {
    arm(id, due);
  } else {
    // A QTimer has to be started on the thread it belongs to.
    QMetaObject::invokeMethod(context_.get(), [this, id, due] { arm(id, due); }, Qt::QueuedConnection);
  }
  return id;
}

void QtExecutor::arm(runtime::TimerId id, runtime::Micros dueMicros) {
  auto* qtimer = new QTimer(context_.get());
  qtimer->setSingleShot(true);
  qtimer->setTimerType(Qt::PreciseTimer);
  qtimer->setInterval(intervalUntil(dueMicros));
  QObject::connect(qtimer, &QTimer::timeout, context_.get(), [this, id] { fire(id); });
  {
    std::lock_guard lock(mutex_);
    auto it = timers_.find(id);
    if (it == timers_.end()) {  // cancelled before it could be started
      delete qtimer;
      return;
    }
    it->second.qtimer = qtimer;
  }
  qtimer->start();
}

void QtExecutor::fire(runtime::TimerId id) {
  Job job;
  QTimer* qtimer = nullptr;
  {
    std::lock_guard lock(mutex_);
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    if (it->second.dueMicros > clock().nowMicros()) {
      // A QTimer holds at most INT_MAX ms: a longer delay runs another round.
      if (it->second.qtimer) it->second.qtimer->start(intervalUntil(it->second.dueMicros));
      return;
    }
    job = std::move(it->second.job);
    qtimer = it->second.qtimer;
    timers_.erase(it);
  }
  if (qtimer) qtimer->deleteLater();
  job();
}

void QtExecutor::cancel(runtime::TimerId id) {
  QTimer* qtimer = nullptr;
  {
    std::lock_guard lock(mutex_);
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    qtimer = it->second.qtimer;
    timers_.erase(it);
  }
  if (!qtimer) return;
  // A timer firing meanwhile finds no entry and does nothing.
  if (isCurrent()) qtimer->stop();
  qtimer->deleteLater();
}

}  // namespace vesk::platform::qt
