#pragma once

#include <chrono>

namespace vesk::platform::threads {

// How a program whose threads talk to another process (an X server, its extensions' libraries)
// ends once its orderly quit is over.
//
// Threads that open or close X connections are let go at quit (a server that answers nothing
// would hold them, and with them the quit): they may still be inside Xlib when the program
// returns from `main`. `exit` would then run the process's teardown under them: static
// destructors and the libraries' finalisers, libX11's among them, which frees the lock every X
// extension takes (a thread still in XFixes, RandR or XTest then crashes the process). And the
// main thread's own teardown (toolkit windows, X connections it closes) waits for a server that
// answers nothing without any limit. So the program never runs that teardown:
//
//  - `endWithin` is called once the event loop has ended and what must be kept is kept: from then
//    on the rest of the teardown has `budget`; past it a record says so and the process ends with
//    `code` wherever the main thread waits.
//  - `endProcess` is called last in `main`, in place of returning: the process ends with `code`
//    without its static teardown.
//
// Nothing is lost by the ending: settings are written as they change, log records as they are
// made, and what the log's rate limit still holds back (the count of records it left out) and
// what standard output and standard error buffer are written first. Any thread; the first caller
// ends the process, a later one waits for that.
void endWithin(int code, std::chrono::milliseconds budget);
[[noreturn]] void endProcess(int code);

}  // namespace vesk::platform::threads
