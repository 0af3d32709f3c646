#pragma once

#include <QDBusConnection>

#include <functional>
#include <memory>

namespace vesk::host::ui {

class SingleInstanceObject;

// One windowed host per user session: the first start owns a well-known name on the session
// bus; a later start finds it taken, asks the owner to bring its dashboard forward and ends.
// Main thread (the owner's requests arrive on the event loop).
//
// `claim` waits on other processes (the bus daemon, and another start's owner for at most 5 s),
// once, at start, before the host has a window, a timer or a connection to serve: nothing on the
// main thread can be kept waiting then. While the application runs, a later start's request is
// answered at once and only asks for the dashboard: the owner never calls the requester back.
class SingleInstance {
 public:
  enum class Outcome {
    primary,      // this process owns the name; `onShow` is called for later starts
    raisedOther,  // another process owns it and was asked to show its dashboard
    unavailable,  // no session bus (or the request failed): run without the guarantee
  };

  static constexpr const char* kService = "dev.vesk.DesktopHost";
  static constexpr const char* kPath = "/dev/vesk/DesktopHost";
  static constexpr const char* kInterface = "dev.vesk.DesktopHost";
  static constexpr const char* kShowMethod = "ShowDashboard";

  SingleInstance(QDBusConnection bus, std::function<void()> onShow);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  Outcome claim();

 private:
  QDBusConnection bus_;
  std::unique_ptr<SingleInstanceObject> object_;
  bool registered_ = false;
};

}  // namespace vesk::host::ui
