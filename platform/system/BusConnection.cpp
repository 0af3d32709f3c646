/*
 * Asks a D-Bus daemon over a plain socket whether it is serving before Qt is let near it. An
 * address is split into its entries, a Unix entry gets a short authentication exchange on a socket
 * of its own, and one deadline covers the whole question. Qt's connection is opened after a
 * positive answer, either on the calling thread or on a helper thread that the caller waits for
 * with a limit. The probing socket is closed again and never handed to Qt.
 */
#include "platform/system/BusConnection.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/threads/ThreadName.h"

namespace vesk::platform::system {
namespace {

using Clock = std::chrono::steady_clock;

// The value of `key` in one address entry ("unix:path=/run/dbus/socket,guid=..."), unescaped.
std::optional<std::string> addressValue(const std::string& entry, const std::string& key) {
  const std::size_t colon = entry.find(':');
  if (colon == std::string::npos) return std::nullopt;
  std::size_t at = colon + 1;
  while (at < entry.size()) {
    // The last pair has no comma after it, so the minimum turns "not found" into the end of the
    // entry. In "unix:path=/run/a,guid=1" the first pair spans 5 to 16 and the next starts at 17.
    const std::size_t end = std::min(entry.find(',', at), entry.size());
    const std::string pair = entry.substr(at, end - at);
    const std::size_t equals = pair.find('=');
    // Compares everything before the equals sign with the whole key, so "dir" does not match a
    // "tmpdir" pair.
    if (equals != std::string::npos && pair.compare(0, equals, key) == 0) {
      std::string value;
      const std::string raw = pair.substr(equals + 1);
      for (std::size_t i = 0; i < raw.size(); ++i) {
        // "%2f" becomes a slash. A percent sign with fewer than two characters after it is kept as
        // it stands.
        if (raw[i] == '%' && i + 2 < raw.size()) {
          value.push_back(static_cast<char>(std::strtol(raw.substr(i + 1, 2).c_str(), nullptr, 16)));
          i += 2;
        } else {
          value.push_back(raw[i]);
        }
      }
      return value;
    }
    at = end + 1;
  }
  return std::nullopt;
}

// Clamped at zero because poll takes a negative timeout as "wait forever". With zero it still
// reports a socket that is ready now.
int remainingMillis(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for `events` on `fd` until `deadline`; false when it passed first or the socket failed.
bool waitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd polled{fd, events, 0};
    // The timeout is worked out anew on each round, so a run of signals cannot stretch the wait
    // past the deadline.
    const int ready = ::poll(&polled, 1, remainingMillis(deadline));
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0 && (polled.revents & events) != 0;
  }
}

// One Unix-socket entry: connect, send the EXTERNAL authentication, read the daemon's line.
// An entry without a path to connect to (a server's "tmpdir" or "dir") is no client address.
bool askUnixEntry(const std::string& entry, Clock::time_point deadline) {
  sockaddr_un socketAddress{};
  socketAddress.sun_family = AF_UNIX;
  socklen_t length = 0;
  if (const std::optional<std::string> path = addressValue(entry, "path")) {
    // A path that fills sun_path completely is refused, since its closing zero needs a byte too.
    // That zero comes from the zeroed structure and is counted in the length below.
    if (path->empty() || path->size() >= sizeof(socketAddress.sun_path)) return false;
    std::memcpy(socketAddress.sun_path, path->data(), path->size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path->size() + 1);
  } else if (const std::optional<std::string> abstract = addressValue(entry, "abstract")) {
    // An abstract name is marked by a leading zero byte and has no terminator. The length must be
    // exact, as every byte it covers belongs to the name.
    if (abstract->size() + 1 > sizeof(socketAddress.sun_path)) return false;
    std::memcpy(socketAddress.sun_path + 1, abstract->data(), abstract->size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + abstract->size());
  } else {
    return false;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Closes the socket on every return below, whether the daemon answered or not.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&socketAddress), length) != 0) {
    if (errno != EINPROGRESS && errno != EAGAIN) return false;
    if (!waitFor(fd, POLLOUT, deadline)) return false;
    int error = 0;
    socklen_t size = sizeof(error);
    // Becoming writable only means that the connection attempt is over; SO_ERROR tells whether it
    // succeeded.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return false;
  }
  // The handshake begins with one zero byte; the identity is the user id in decimal, hex-coded.
  std::string greeting(1, '\0');
  greeting += "AUTH EXTERNAL ";
  char hex[3];
  // User id 1000 is sent as 31303030: the hex code of each decimal digit, not the number in hex.
  for (const char digit : std::to_string(::getuid())) {
    std::snprintf(hex, sizeof(hex), "%02x", static_cast<unsigned char>(digit));
    greeting += hex;
  }
  greeting += "\r\n";
  std::size_t sent = 0;
  while (sent < greeting.size()) {
    // MSG_NOSIGNAL turns a peer that has hung up into an error here instead of a SIGPIPE, which
    // would by default end the process. A partial send continues from `sent`.
    const ssize_t wrote = ::send(fd, greeting.data() + sent, greeting.size() - sent, MSG_NOSIGNAL);
    if (wrote > 0) {
      sent += static_cast<std::size_t>(wrote);
    } else if (wrote < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!waitFor(fd, POLLOUT, deadline)) return false;
    } else {
      return false;
    }
  }
  // Any whole line is an answer ("OK <guid>", or "REJECTED" from a daemon that wants another
  // mechanism, which Qt then negotiates): the daemon is serving.
  std::string line;
  // The line may arrive in pieces, even split between its two end characters, so the whole text is
  // searched each time. The size limit stops a peer that keeps sending without ending a line.
  while (line.find("\r\n") == std::string::npos && line.size() < 512) {
    if (!waitFor(fd, POLLIN, deadline)) return false;
    char buffer[256];
    const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
    if (got > 0) {
      line.append(buffer, static_cast<std::size_t>(got));
    } else if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
      continue;
    } else {
      return false;
    }
  }
  return line.find("\r\n") != std::string::npos;
}

}  // namespace

std::string systemBusAddress() {
  if (const char* named = std::getenv("DBUS_SYSTEM_BUS_ADDRESS"); named != nullptr && named[0] != '\0') return named;
  return "unix:path=/var/run/dbus/system_bus_socket";
}

bool busAnswers(const std::string& address, std::chrono::milliseconds budget) {
  // One deadline for all entries together: time spent on a silent first entry is missing for the
  // second.
  const Clock::time_point deadline = Clock::now() + budget;
  // The entries are tried in order, as a client does; one that answers is enough.
  std::size_t at = 0;
  while (at <= address.size()) {
    const std::size_t end = std::min(address.find(';', at), address.size());
    const std::string entry = address.substr(at, end - at);
    at = end + 1;
    if (entry.empty()) continue;
    // Another transport ends the search with true, even when later Unix entries have not been
    // asked.
    if (entry.rfind("unix:", 0) != 0) return true;
    if (askUnixEntry(entry, deadline)) return true;
  }
  return false;
}

std::optional<QDBusConnection> connectToBusWithin(const std::string& address, const QString& name,
                                                  std::chrono::milliseconds budget) {
  if (!busAnswers(address, budget)) return std::nullopt;
  QDBusConnection connection = QDBusConnection::connectToBus(QString::fromStdString(address), name);
  if (!connection.isConnected()) {
    // Qt keeps a failed connection under its name; removing it lets a later attempt use the same
    // name afresh.
    QDBusConnection::disconnectFromBus(name);
    return std::nullopt;
  }
  return connection;
}

bool leaveOutSessionBusThatDoesNotAnswer(const std::string& address, std::chrono::milliseconds budget) {
  // An empty address has no entry that could answer, so it also leads to the bus being left out.
  if (busAnswers(address, budget)) return false;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", kNoSessionBusAddress, 1);
  return true;
}

std::optional<QDBusConnection> connectToBusFromStart(const std::string& address, const QString& name,
                                                     std::chrono::milliseconds budget) {
  struct Meeting {
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    std::optional<QDBusConnection> bus;
  };
  // Shared by the caller and the thread, because either may finish first. The thread also takes
  // its arguments by value, as the caller's references may be gone by the time it uses them.
  auto meeting = std::make_shared<Meeting>();
  std::thread([meeting, address, name, budget] {
    threads::nameCurrentThread("vesk-bus-connect");
    // Connects before taking the lock, so the caller's timed wait can end while this is still
    // blocked.
    std::optional<QDBusConnection> bus = connectToBusWithin(address, name, budget);
    std::lock_guard lock(meeting->mutex);
    meeting->bus = std::move(bus);
    meeting->done = true;
    meeting->answered.notify_all();
  }).detach();
  std::unique_lock lock(meeting->mutex);
  // The predicate covers an answer that came before the wait began, as well as spurious wake-ups.
  if (!meeting->answered.wait_for(lock, budget + std::chrono::seconds(1), [&] { return meeting->done; })) {
    return std::nullopt;
  }
  return meeting->bus;
}

}  // namespace vesk::platform::system
