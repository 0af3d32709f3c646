#include "platform/spaces/X11DesktopSpaces.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "platform/threads/ThreadName.h"
#include "platform/x11/X11Reconnect.h"
#include "platform/x11/X11WindowProperty.h"

namespace vesk::platform::spaces {

const char* spacesErrorName(SpacesError error) {
  switch (error) {
    case SpacesError::noDisplay:
      return "noDisplay";
  }
  return "unknown";
}

namespace {

// One CARDINAL of the root window; none when the property is absent or of another shape.
std::optional<std::uint32_t> rootCardinal(Display* display, Atom property) {
  const auto read =
      x11::readX11WindowProperty(display, DefaultRootWindow(display), property, {.type = XA_CARDINAL, .units = 1});
  if (!read || read->type != XA_CARDINAL || read->items != 1) return std::nullopt;
  return read->item32(0);
}

}  // namespace

// A connection with the names of the two properties on its server, watching the root window.
struct X11DesktopSpaces::Link {
  std::unique_ptr<x11::X11Connection> connection;
  Atom numberAtom = None;
  Atom currentAtom = None;

  static std::unique_ptr<Link> open(const std::string& displayName) {
    auto opened = x11::X11Connection::open(
        displayName.empty() ? std::nullopt : std::optional<std::string>(displayName), "desktops");
    if (!opened) return nullptr;
    auto link = std::make_unique<Link>();
    link->connection = std::move(opened).value();
    Display* display = link->connection->display();
    // Atoms belong to one server: every connection names the properties anew.
    link->numberAtom = XInternAtom(display, "_NET_NUMBER_OF_DESKTOPS", False);
    link->currentAtom = XInternAtom(display, "_NET_CURRENT_DESKTOP", False);
    // Watching starts before the first reading, so that no change falls between the two.
    XSelectInput(display, DefaultRootWindow(display), PropertyChangeMask);
    XFlush(display);
    return link;
  }

  bool lost() const { return connection->isLost(); }

  std::optional<DesktopList> read() const {
    Display* display = connection->display();
    const std::optional<std::uint32_t> count = rootCardinal(display, numberAtom);
    const std::optional<std::uint32_t> current = rootCardinal(display, currentAtom);
    if (lost() || !count || !current || *count == 0) return std::nullopt;
    return DesktopList{*count, *current};
  }

  void show(std::uint32_t desktop) const {
    Display* display = connection->display();
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = DefaultRootWindow(display);
    event.xclient.message_type = currentAtom;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(desktop);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  }
};

runtime::Result<std::unique_ptr<X11DesktopSpaces>, SpacesError> X11DesktopSpaces::open(const std::string& displayName) {
  std::unique_ptr<Link> link = Link::open(displayName);
  if (!link) return runtime::fail(SpacesError::noDisplay);
  const std::optional<DesktopList> first = link->read();
  std::unique_ptr<X11DesktopSpaces> spaces(new X11DesktopSpaces(displayName, first));
  if (pipe2(spaces->wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) return runtime::fail(SpacesError::noDisplay);
  // From here on the connection is the watcher's alone.
  X11DesktopSpaces* raw = spaces.get();
  spaces->watcher_ = std::thread([raw, link = std::move(link), wakeFd = spaces->wakePipe_[0]]() mutable {
    platform::threads::nameCurrentThread("vesk-spaces");
    raw->run(std::move(link), wakeFd);
  });
  return spaces;
}

X11DesktopSpaces::X11DesktopSpaces(std::string displayName, std::optional<DesktopList> first)
    : displayName_(std::move(displayName)), desktops_(first) {}

X11DesktopSpaces::~X11DesktopSpaces() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake();
  if (watcher_.joinable()) watcher_.join();
  for (int& fd : wakePipe_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

void X11DesktopSpaces::wake() {
  if (wakePipe_[1] < 0) return;
  const char byte = 0;
  [[maybe_unused]] const ssize_t written = ::write(wakePipe_[1], &byte, 1);  // a full pipe is awake already
}

std::optional<DesktopList> X11DesktopSpaces::desktops() {
  std::lock_guard lock(mutex_);
  return desktops_;
}

bool X11DesktopSpaces::connected() {
  std::lock_guard lock(mutex_);
  return connected_;
}

std::optional<runtime::PropertyValue::Array> X11DesktopSpaces::copyManagedDisplaySpaces() {
  const std::optional<DesktopList> list = desktops();
  if (!list) return std::nullopt;
  return list->managedDisplaySpaces();
}

std::uint64_t X11DesktopSpaces::activeSpace() {
  const std::optional<DesktopList> list = desktops();
  return list && list->current < list->count ? DesktopList::spaceID(list->current) : 0;
}

bool X11DesktopSpaces::selectSpace(std::uint64_t id) {
  {
    std::lock_guard lock(mutex_);
    if (!connected_ || !desktops_ || id == 0 || id > desktops_->count) return false;
    // A burst of requests never grows without bound: the newest ones count.
    if (requests_.size() >= 16) requests_.erase(requests_.begin());
    requests_.push_back(static_cast<std::uint32_t>(id - 1));
  }
  wake();
  return true;
}

void X11DesktopSpaces::watchChanges(std::function<void()> onChange) {
  std::lock_guard lock(watchMutex_);
  onChange_ = std::move(onChange);
}

void X11DesktopSpaces::publish(std::optional<DesktopList> list, bool connected) {
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    changed = connected != connected_ || list.has_value() != desktops_.has_value() ||
              (list && (list->count != desktops_->count || list->current != desktops_->current));
    desktops_ = list;
    connected_ = connected;
  }
  if (!changed) return;
  std::lock_guard lock(watchMutex_);
  if (onChange_) onChange_();
}

void X11DesktopSpaces::run(std::unique_ptr<Link> link, int wakeFd) {
  bool hungUp = false;
  for (;;) {
    std::vector<std::uint32_t> requests;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
      requests.swap(requests_);
    }
    if (!link) {
      // No server: a new one is looked for once a second, whether anyone asks or not.
      pollfd wait{wakeFd, POLLIN, 0};
      const int ready =
          ::poll(&wait, 1, static_cast<int>(std::chrono::milliseconds(x11::X11Reconnect<>::kAttemptSpacing).count()));
      if (ready > 0) {
        char bytes[64];
        while (::read(wakeFd, bytes, sizeof bytes) > 0) {
        }
        continue;  // a stop, or a request (none can be sent now): look again
      }
      link = Link::open(displayName_);
      if (!link) continue;
      std::fprintf(stderr, "vesk: desktops are watched again on display %s\n",
                   link->connection->displayName().c_str());
      hungUp = false;
      publish(link->read(), !link->lost());
      continue;
    }
    Display* display = link->connection->display();
    bool changed = false;
    while (!link->lost() && XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == PropertyNotify &&
          (event.xproperty.atom == link->currentAtom || event.xproperty.atom == link->numberAtom)) {
        changed = true;
      }
    }
    if (changed && !link->lost()) publish(link->read(), !link->lost());
    if (!requests.empty() && !link->lost()) {
      for (const std::uint32_t desktop : requests) link->show(desktop);
      XFlush(display);
    }
    // A lost server took its desktops along: told at once, and a new one is looked for. The
    // connection is never waited on once its server is gone.
    if (link->lost() || hungUp) {
      std::fprintf(stderr, "vesk: desktops are no longer read: display %s lost\n",
                   link->connection->displayName().c_str());
      link.reset();
      publish(std::nullopt, false);
      continue;
    }
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno != EINTR) break;
    if (fds[1].revents != 0) {
      char bytes[64];
      while (::read(wakeFd, bytes, sizeof bytes) > 0) {
      }
    }
    // Xlib reads a hang-up as the loss it is at the next XPending; the flag ends the connection
    // even where it would not.
    hungUp = (fds[0].revents & (POLLERR | POLLHUP)) != 0;
  }
  link.reset();  // closed on the thread that used it
}

}  // namespace vesk::platform::spaces
