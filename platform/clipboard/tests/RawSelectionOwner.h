#pragma once

// Test helper: an X client of the test's own that owns the CLIPBOARD selection with plain Xlib,
// as an arbitrary application would: it answers each target from a table (type and bytes as
// given, right or wrong, in units of the given format), or never answers at all. An answer of
// type INCR announces an incremental transfer of the size its bytes spell in decimal, and sends
// nothing more.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vesk::platform::clipboard::testing {

class RawSelectionOwner {
 public:
  // Target name → (type name, bytes). `silent`: requests are read and never answered.
  explicit RawSelectionOwner(std::map<std::string, std::pair<std::string, std::string>> answers, bool silent = false,
                             int format = 8)
      : answers_(std::move(answers)), silent_(silent), format_(format) {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
    XSync(display_, False);
    thread_ = std::thread([this] { pump(); });
  }
  ~RawSelectionOwner() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  RawSelectionOwner(const RawSelectionOwner&) = delete;
  RawSelectionOwner& operator=(const RawSelectionOwner&) = delete;

  bool ready() const { return display_ != nullptr; }
  // Takes the selection; answered from the helper's thread from then on.
  void take() { take_ = true; }
  int requests() const { return requests_.load(); }

 private:
  void pump() {
    while (!stop_) {
      if (take_.exchange(false)) {
        XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
        XSync(display_, False);
      }
      if (XPending(display_) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type != SelectionRequest) continue;
      ++requests_;
      if (silent_) continue;
      answer(event.xselectionrequest);
    }
  }

  void answer(const XSelectionRequestEvent& request) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = display_;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = None;
    char* name = XGetAtomName(display_, request.target);
    const std::string target = name != nullptr ? name : "";
    if (name != nullptr) XFree(name);
    if (target == "TARGETS") {
      std::vector<Atom> offered{XInternAtom(display_, "TARGETS", False)};
      for (const auto& [offeredTarget, answer] : answers_) {
        offered.push_back(XInternAtom(display_, offeredTarget.c_str(), False));
      }
      XChangeProperty(display_, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(offered.data()), static_cast<int>(offered.size()));
      reply.property = request.property;
    } else if (const auto found = answers_.find(target); found != answers_.end()) {
      const Atom type = XInternAtom(display_, found->second.first.c_str(), False);
      const std::string& bytes = found->second.second;
      if (found->second.first == "INCR") {
        const long size = std::stol(bytes);
        XChangeProperty(display_, request.requestor, request.property, type, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&size), 1);
      } else if (format_ == 32) {
        // Xlib takes 32-bit data as longs: four bytes of text in each.
        std::vector<long> units((bytes.size() + 3) / 4, 0);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
          units[i / 4] |= static_cast<long>(static_cast<unsigned char>(bytes[i])) << (8 * (i % 4));
        }
        XChangeProperty(display_, request.requestor, request.property, type, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(units.data()), static_cast<int>(units.size()));
      } else {
        XChangeProperty(display_, request.requestor, request.property, type, format_, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(bytes.data()),
                        static_cast<int>(bytes.size() / static_cast<std::size_t>(format_ / 8)));
      }
      reply.property = request.property;
    }
    XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(display_);
  }

  std::map<std::string, std::pair<std::string, std::string>> answers_;
  const bool silent_;
  const int format_;
  Display* display_ = nullptr;
  Window window_ = 0;
  Atom clipboard_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> take_{false};
  std::atomic<int> requests_{0};
};

}  // namespace vesk::platform::clipboard::testing
