#include "platform/thermal/PollingThermalStateMonitor.h"

#include <map>
#include <utility>
#include <vector>

namespace vesk::platform::thermal {

struct PollingThermalStateMonitor::Core : std::enable_shared_from_this<Core> {
  Core(const ThermalStateReader& reader, runtime::Executor& main, std::chrono::microseconds interval)
      : reader(reader), main(main), interval(interval) {}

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
    const ThermalState now = reader.current();
    arm();
    if (now == last) return;
    last = now;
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
  const std::chrono::microseconds interval;
  std::map<std::uint64_t, Handler> handlers;
  std::uint64_t nextID = 1;
  ThermalState last = ThermalState::nominal;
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
                                                       std::chrono::microseconds interval)
    : reader_(reader), core_(std::make_shared<Core>(reader, main, interval)) {}

PollingThermalStateMonitor::~PollingThermalStateMonitor() { core_->disarm(); }

std::unique_ptr<ThermalStateMonitor::Subscription> PollingThermalStateMonitor::subscribe(Handler handler) {
  const std::uint64_t id = core_->nextID++;
  if (core_->handlers.empty()) {
    // The first subscriber: changes count from what the machine reports now.
    core_->last = reader_.current();
    core_->arm();
  }
  core_->handlers.emplace(id, std::move(handler));
  return std::make_unique<PollingSubscription>(core_, id);
}

}  // namespace vesk::platform::thermal
