#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/system/NetworkPathMonitor.h"
#include "core/runtime/ThreadAnnotations.h"

namespace vesk::platform::system {

// The path monitor over rtnetlink: a socket subscribed to link and address changes, read by a
// thread of its own, which after each batch of changes re-reads every interface and address and
// reports `isPathSatisfied`. Fails with `unavailable` when no netlink socket can be opened.
class NetlinkPathMonitor final : public NetworkPathMonitor {
 public:
  // `includeLoopback`: see `isPathSatisfied`.
  explicit NetlinkPathMonitor(bool includeLoopback = false) : includeLoopback_(includeLoopback) {}
  ~NetlinkPathMonitor() override;
  NetlinkPathMonitor(const NetlinkPathMonitor&) = delete;
  NetlinkPathMonitor& operator=(const NetlinkPathMonitor&) = delete;

  runtime::Result<void, SystemError> start(Handler handler) override;
  void cancel() override;

 private:
  void run(Handler handler);

  const bool includeLoopback_;
  std::mutex mutex_;
  bool started_ VESK_GUARDED_BY(mutex_) = false;
  bool cancelled_ VESK_GUARDED_BY(mutex_) = false;
  int socket_ = -1;  // owned by the thread once started
  int wakeFd_ = -1;  // eventfd that ends the thread's poll
  std::thread thread_;
};

}  // namespace vesk::platform::system
