/*
 * Keeps timers in two maps that must change together: timers_ holds the entries by id, and byDue_
 * orders the same ids by due time, equal times going to the lower id.
 */
#include "core/runtime/TimerSchedule.h"

#include <algorithm>
#include <limits>

namespace vesk::runtime {

namespace {

Micros saturatingAdd(Micros a, Micros b) {
  return a > std::numeric_limits<Micros>::max() - b ? std::numeric_limits<Micros>::max() : a + b;
}

}  // namespace

TimerId TimerSchedule::add(Micros dueMicros, Micros leewayMicros, Micros intervalMicros, Job job) {
  const TimerId id = nextId_++;
  timers_.emplace(id, Entry{dueMicros, leewayMicros, intervalMicros, std::make_shared<Job>(std::move(job))});
  byDue_.emplace(std::make_pair(dueMicros, id), id);
  return id;
}

bool TimerSchedule::cancel(TimerId id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return false;
  // The key is rebuilt from the entry, so its due time must still match the one in byDue_.
  byDue_.erase(std::make_pair(it->second.dueMicros, id));
  timers_.erase(it);
  return true;
}

std::optional<Micros> TimerSchedule::nextWakeMicros() const {
  std::optional<Micros> wake;
  // Scans all timers because the first due may not be the most urgent: due 100 with leeway 50
  // allows 150, but due 120 with no leeway forces 120.
  for (const auto& [id, entry] : timers_) {
    const Micros latest = saturatingAdd(entry.dueMicros, entry.leewayMicros);
    wake = wake ? std::min(*wake, latest) : latest;
  }
  return wake;
}

std::vector<TimerSchedule::DueTimer> TimerSchedule::takeDue(Micros nowMicros) {
  std::vector<DueTimer> due;
  while (auto timer = takeNextDue(nowMicros)) due.push_back(std::move(*timer));
  return due;
}

std::optional<TimerSchedule::DueTimer> TimerSchedule::takeNextDue(Micros nowMicros) {
  if (byDue_.empty() || byDue_.begin()->first.first > nowMicros) return std::nullopt;
  const TimerId id = byDue_.begin()->second;
  byDue_.erase(byDue_.begin());
  auto it = timers_.find(id);
  Entry& entry = it->second;
  DueTimer timer{id, entry.dueMicros, entry.job};
  if (entry.intervalMicros == 0) {
    timers_.erase(it);
    return timer;
  }
  const Micros behind = nowMicros - entry.dueMicros;
  // The +1 keeps the new time past now: due 100, interval 30, now 160 gives 3 periods and 190.
  // Otherwise takeDue would take the same timer again.
  const Micros periods = behind / entry.intervalMicros + 1;
  entry.dueMicros = saturatingAdd(entry.dueMicros, periods * entry.intervalMicros);
  byDue_.emplace(std::make_pair(entry.dueMicros, id), id);
  return timer;
}

}  // namespace vesk::runtime
