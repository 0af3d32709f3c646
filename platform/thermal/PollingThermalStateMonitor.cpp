#include "platform/thermal/PollingThermalStateMonitor.h"

#include <map>
#include <utility>
#include <vector>

namespace vesk::platform::thermal {

namespace {

// A reader that fails in an unforeseen way (a file system error the walk did not catch, memory)
// says nothing about thermal pressure: nominal, and the next poll reads again.
ThermalState readSafely(const ThermalStateReader& reader) {
  try {
    return reader.current();
  } catch (...) {
    return ThermalState::nominal;
  }
}

}  // namespace

struct PollingThermalStateMonitor::Core : std::enable_shared_from_this<Core> {
  Core(const ThermalStateReader& reader, runtime::Executor& main, runtime::Executor& reads,
       std::chrono::microseconds interval)
      : reader(reader), main(main), reads(reads), interval(interval) {}

  void arm() {
    std::weak_ptr<Core> weak = weak_from_this();
    timer = main.postAfter(interval, [weak] {
      if (auto core = weak.lock()) core->poll();
    });
    armed = true;
  }

  void disarm() {
    if (armed) main.cancel(timer);
    armed = false;
  }

  void poll() {
    armed = false;
    if (handlers.empty()) return;
    startRead();
    arm();
  }

  // Reads on `reads`; the state comes back to the main thread. A read still running is not
  // joined by a second one: its answer serves the poll that found it running.
  void startRead() {
    if (reading) return;
    reading = true;
    std::weak_ptr<Core> weak = weak_from_this();
    const ThermalStateReader* source = &reader;
    runtime::Executor* home = &main;
    reads.post([weak, source, home] {
      const ThermalState state = readSafely(*source);
      home->post([weak, state] {
        if (auto core = weak.lock()) core->arrived(state);
      });
    });
  }

  void arrived(ThermalState now) {
    reading = false;
    if (now == latest) return;
    latest = now;
    if (handlers.empty()) return;
    // A handler may subscribe or unsubscribe: each one still registered is told once.
    std::vector<std::uint64_t> ids;
    for (const auto& [id, handler] : handlers) ids.push_back(id);
    for (const std::uint64_t id : ids) {
      const auto found = handlers.find(id);
      if (found == handlers.end()) continue;
      Handler handler = found->second;
      handler(now);
    }
  }

  const ThermalStateReader& reader;
  runtime::Executor& main;
  runtime::Executor& reads;
  const std::chrono::microseconds interval;
  std::map<std::uint64_t, Handler> handlers;
  std::uint64_t nextID = 1;
  ThermalState latest = ThermalState::nominal;  // the last reading, as `current` answers it
  bool reading = false;
  runtime::TimerId timer = 0;
  bool armed = false;
};

namespace {

class PollingSubscription final : public ThermalStateMonitor::Subscription {
 public:
  PollingSubscription(std::weak_ptr<PollingThermalStateMonitor::Core> core, std::uint64_t id)
      : core_(std::move(core)), id_(id) {}
  ~PollingSubscription() override {
    auto core = core_.lock();
    if (!core) return;
    core->handlers.erase(id_);
    if (core->handlers.empty()) core->disarm();
  }

 private:
  std::weak_ptr<PollingThermalStateMonitor::Core> core_;
  std::uint64_t id_;
};

}  // namespace

PollingThermalStateMonitor::PollingThermalStateMonitor(const ThermalStateReader& reader, runtime::Executor& main,
                                                       runtime::Executor& reads, std::chrono::microseconds interval)
    : core_(std::make_shared<Core>(reader, main, reads, interval)) {}

PollingThermalStateMonitor::~PollingThermalStateMonitor() { core_->disarm(); }

ThermalState PollingThermalStateMonitor::current() const { return core_->latest; }

std::unique_ptr<ThermalStateMonitor::Subscription> PollingThermalStateMonitor::subscribe(Handler handler) {
  const std::uint64_t id = core_->nextID++;
  if (core_->handlers.empty()) {
    // The first subscriber: the zones are read at once; what differs from `current` is told.
    core_->startRead();
    core_->arm();
  }
  core_->handlers.emplace(id, std::move(handler));
  return std::make_unique<PollingSubscription>(core_, id);
}

}  // namespace vesk::platform::thermal
