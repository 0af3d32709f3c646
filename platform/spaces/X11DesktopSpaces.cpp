#include "platform/spaces/X11DesktopSpaces.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/runtime/ThreadName.h"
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

runtime::Result<std::unique_ptr<X11DesktopSpaces>, SpacesError> X11DesktopSpaces::open(const std::string& displayName) {
  auto opened = x11::X11Connection::open(displayName.empty() ? std::nullopt : std::optional<std::string>(displayName),
                                         "desktops");
  if (!opened) return runtime::fail(SpacesError::noDisplay);
  return std::unique_ptr<X11DesktopSpaces>(new X11DesktopSpaces(std::move(opened).value(), displayName));
}

X11DesktopSpaces::X11DesktopSpaces(std::unique_ptr<x11::X11Connection> connection, std::string displayName)
    : displayName_(std::move(displayName)),
      reconnect_(std::move(connection), [name = displayName_]() -> std::shared_ptr<x11::X11Connection> {
        auto opened =
            x11::X11Connection::open(name.empty() ? std::nullopt : std::optional<std::string>(name), "desktops");
        if (!opened) return nullptr;
        return std::move(opened).value();
      }) {}

X11DesktopSpaces::~X11DesktopSpaces() {
  stopWatching();
  std::lock_guard lock(mutex_);
  reconnect_.drop();
}

_XDisplay* X11DesktopSpaces::liveDisplay() {
  const std::shared_ptr<x11::X11Connection> connection = reconnect_.live();
  if (!connection) return nullptr;
  Display* display = connection->display();
  if (atomsGeneration_ != reconnect_.generation()) {
    // Atoms belong to one server: a new one names the properties anew.
    numberAtom_ = XInternAtom(display, "_NET_NUMBER_OF_DESKTOPS", False);
    currentAtom_ = XInternAtom(display, "_NET_CURRENT_DESKTOP", False);
    atomsGeneration_ = reconnect_.generation();
  }
  return connection->isLost() ? nullptr : display;
}

std::optional<DesktopList> X11DesktopSpaces::readDesktops() {
  Display* display = liveDisplay();
  if (display == nullptr) return std::nullopt;
  const std::optional<std::uint32_t> count = rootCardinal(display, numberAtom_);
  const std::optional<std::uint32_t> current = rootCardinal(display, currentAtom_);
  if (!count || !current || *count == 0) return std::nullopt;
  return DesktopList{*count, *current};
}

std::optional<DesktopList> X11DesktopSpaces::desktops() {
  std::lock_guard lock(mutex_);
  return readDesktops();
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
  std::lock_guard lock(mutex_);
  const std::optional<DesktopList> list = readDesktops();
  if (!list || id == 0 || id > list->count) return false;
  Display* display = liveDisplay();
  if (display == nullptr) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = DefaultRootWindow(display);
  event.xclient.message_type = currentAtom_;
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(id - 1);
  event.xclient.data.l[1] = CurrentTime;
  const Status sent = XSendEvent(display, DefaultRootWindow(display), False,
                                 SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display);
  return sent != 0;
}

void X11DesktopSpaces::watchChanges(std::function<void()> onChange) {
  stopWatching();
  if (!onChange) return;
  auto opened = x11::X11Connection::open(
      displayName_.empty() ? std::nullopt : std::optional<std::string>(displayName_), "desktops-watch");
  if (!opened) return;  // changes are still seen by the caller's own polling
  std::shared_ptr<x11::X11Connection> connection = std::move(opened).value();
  Display* display = connection->display();
  if (pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;
  XSelectInput(display, DefaultRootWindow(display), PropertyChangeMask);
  XFlush(display);
  {
    std::lock_guard lock(watchMutex_);
    onChange_ = std::move(onChange);
  }
  // The watcher owns its connection and closes it when it ends.
  watcher_ = std::thread([this, connection, wakeFd = wakePipe_[0]]() mutable {
    runtime::nameCurrentThread("vesk-spaces");
    watch(*connection, wakeFd);
    connection.reset();
  });
}

void X11DesktopSpaces::stopWatching() {
  if (watcher_.joinable()) {
    const char byte = 0;
    [[maybe_unused]] const ssize_t written = ::write(wakePipe_[1], &byte, 1);
    watcher_.join();
  }
  for (int& fd : wakePipe_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  std::lock_guard lock(watchMutex_);
  onChange_ = nullptr;
}

void X11DesktopSpaces::watch(x11::X11Connection& connection, int wakeFd) {
  Display* display = connection.display();
  const int xfd = ConnectionNumber(display);
  // Its own names for the two properties: the watcher's server may be newer than the reader's.
  const Atom numberAtom = XInternAtom(display, "_NET_NUMBER_OF_DESKTOPS", False);
  const Atom currentAtom = XInternAtom(display, "_NET_CURRENT_DESKTOP", False);
  bool hungUp = false;
  for (;;) {
    bool changed = false;
    while (!connection.isLost() && XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == PropertyNotify &&
          (event.xproperty.atom == currentAtom || event.xproperty.atom == numberAtom)) {
        changed = true;
      }
    }
    // A lost server took its desktops along: the owner reads again (and finds none) at once,
    // and the watcher ends; it never waits on a connection that answers nothing.
    const bool lost = connection.isLost() || hungUp;
    if (changed || lost) {
      std::lock_guard lock(watchMutex_);
      if (onChange_) onChange_();
    }
    if (lost) {
      std::fprintf(stderr, "vesk: desktops are no longer watched: display %s lost\n", connection.displayName().c_str());
      break;
    }
    pollfd fds[2] = {{xfd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno != EINTR) break;
    if (fds[1].revents != 0) break;
    // Xlib reads a hang-up as the loss it is at the next XPending; the flag ends the watcher
    // even where it would not.
    hungUp = (fds[0].revents & (POLLERR | POLLHUP)) != 0;
  }
}

}  // namespace vesk::platform::spaces
