#include "platform/qt/QtExecutor.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <climits>

namespace vesk::platform::qt {

QtExecutor::QtExecutor() : context_(std::make_unique<QObject>()) {}

QtExecutor::~QtExecutor() {
  // The QTimers are children of `context_` and go with it; queued jobs addressed to it are dropped.
  context_.reset();
}

const runtime::Clock& QtExecutor::clock() const { return runtime::ContinuousClock::shared(); }

bool QtExecutor::isCurrent() const { return QThread::currentThread() == context_->thread(); }

void QtExecutor::post(Job job) {
  QMetaObject::invokeMethod(context_.get(), std::move(job), Qt::QueuedConnection);
}

runtime::TimerId QtExecutor::postAfter(std::chrono::microseconds delay, Job job) {
  const runtime::TimerId id = nextTimerId_.fetch_add(1);
  const runtime::Micros due = clock().nowMicros() + runtime::toMicros(delay);
  {
    std::lock_guard lock(mutex_);
    timers_.emplace(id, Timer{std::move(job), nullptr});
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
  const runtime::Micros now = clock().nowMicros();
  const runtime::Micros remaining = dueMicros > now ? dueMicros - now : 0;
  const runtime::Micros milliseconds = (remaining + 999) / 1000;  // never early
  auto* qtimer = new QTimer(context_.get());
  qtimer->setSingleShot(true);
  qtimer->setTimerType(Qt::PreciseTimer);
  qtimer->setInterval(static_cast<int>(std::min<runtime::Micros>(milliseconds, INT_MAX)));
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
