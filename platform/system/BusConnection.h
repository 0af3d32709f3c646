#pragma once

#include <QDBusConnection>
#include <QString>

#include <chrono>
#include <optional>
#include <string>

namespace vesk::platform::system {

// The system bus's address: $DBUS_SYSTEM_BUS_ADDRESS when set, else the standard socket.
std::string systemBusAddress();

// Whether the daemon at `address` answers the first step of a client's handshake (the EXTERNAL
// authentication) within `budget`. A daemon that is stopped still has its socket accept
// connections, and then never answers: Qt's connect would wait for it without any limit, and
// with it every other bus call of the process, which all go through Qt's one bus thread. Only
// Unix-socket addresses can be asked; for any other transport the answer is true (Qt decides).
bool busAnswers(const std::string& address, std::chrono::milliseconds budget);

// Connects to the bus at `address` under the connection name `name` when its daemon answers
// within `budget` (`busAnswers`); none when it does not or Qt cannot connect. Blocks: called on a
// thread of its own or a queue, never on the main thread. A daemon stopped right between the
// question and Qt's connect still holds up that thread (never the main thread).
std::optional<QDBusConnection> connectToBusWithin(const std::string& address, const QString& name,
                                                  std::chrono::milliseconds budget);

// `connectToBusWithin` on a thread of its own, waited for at most `budget` and a second more
// (Qt's connect to a daemon that has just answered); none past that. For a program's start,
// before it has an event loop to hear an answer on: the caller waits a bounded time whatever the
// daemon does, and a connect still running when the wait ends is let go.
std::optional<QDBusConnection> connectToBusFromStart(const std::string& address, const QString& name,
                                                     std::chrono::milliseconds budget);

// For a program's start, before anything of it (its toolkit, its libraries) connects to the
// session bus: when the session bus at `address` does not answer within `budget`, this process's
// environment is pointed at no bus (an address whose connect fails at once), so that whatever
// would ask that bus, now or later, finds none instead of waiting for the daemon without limit:
// the program starts without it. True when the bus was left out. Programs this process starts
// inherit the same environment.
bool leaveOutSessionBusThatDoesNotAnswer(const std::string& address, std::chrono::milliseconds budget);

// The address the session bus is left out with.
inline constexpr const char* kNoSessionBusAddress = "unix:path=/dev/null/no-session-bus";

}  // namespace vesk::platform::system
