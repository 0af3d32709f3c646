#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/events/XTestEventPoster.h"
#include "platform/events/tests/XTypingTestClients.h"
#include "platform/x11/tests/XvfbProcess.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

// Committed text as a real GTK 3 window reads it, while another client holds keys that pick
// levels. GTK 3 reads a key's levels its own way: where a level carries the same keysym as the
// key's first level, it goes on to a later entry of the key type with the same real modifiers,
// which the server and Xlib never take. An Xlib client cannot show what GTK makes of a keymap.

namespace vesk::platform::events {
namespace {

using namespace std::chrono_literals;
using x11::testing::XvfbProcess;
using namespace typing;

std::string utf8(const std::u32string& text) {
  std::string out;
  for (const char32_t c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// The GTK 3 window (gtk_text_window.py under the system's Python), started and stopped by its
// process id. `window()` is its X window, 0 when it did not come up.
class GtkTextWindow {
 public:
  GtkTextWindow(const std::string& display, const std::string& out) : out_(out) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    const std::string python = "/usr/bin/python3";
    const std::string script = VESK_GTK_TEXT_WINDOW;
    std::vector<std::string> environment{"DISPLAY=" + display, "GDK_BACKEND=x11", "NO_AT_BRIDGE=1",
                                         "GTK_IM_MODULE=gtk-im-context-simple", "HOME=/nonexistent"};
    if (const char* path = std::getenv("PATH")) environment.push_back(std::string("PATH=") + path);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<char*> argv{const_cast<char*>(python.c_str()), const_cast<char*>(script.c_str()),
                            const_cast<char*>(out_.c_str()), nullptr};
    if (posix_spawn(&pid_, python.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    // The window id once it is mapped, or the script's end (77: no GTK 3).
    pollfd readable{pipeFds[0], POLLIN, 0};
    std::string line;
    char buffer[64] = {};
    while (pid_ > 0 && line.find('\n') == std::string::npos && poll(&readable, 1, 30000) == 1) {
      const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
      if (got <= 0) break;
      line.append(buffer, static_cast<std::size_t>(got));
    }
    close(pipeFds[0]);
    window_ = std::strtoul(line.c_str(), nullptr, 10);
    if (window_ == 0 && pid_ > 0) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        noGtk_ = WIFEXITED(status) && WEXITSTATUS(status) == 77;
        pid_ = -1;
      }
    }
  }
  ~GtkTextWindow() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  unsigned long window() const { return window_; }
  bool noGtk() const { return noGtk_; }
  std::string text() const {
    std::ifstream in(out_);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  // Waits until the window holds `expected`, or its text stops changing for 3 s after `limit`.
  std::string await(const std::string& expected, std::chrono::seconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string now = text();
    while (now != expected && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
      now = text();
    }
    return now;
  }

 private:
  std::string out_;
  pid_t pid_ = -1;
  unsigned long window_ = 0;
  bool noGtk_ = false;
};

// Where `read` leaves `expected`: the rest of each after their common beginning.
std::string whereTheyPart(const std::string& read, const std::string& expected) {
  std::size_t common = 0;
  while (common < read.size() && common < expected.size() && read[common] == expected[common]) ++common;
  while (common > 0 && (static_cast<unsigned char>(expected[common]) & 0xC0) == 0x80) --common;
  return "after " + std::to_string(common) + " of " + std::to_string(expected.size()) + " bytes the window has \"" +
         read.substr(common, 160) + "\", not \"" + expected.substr(common, 160) + "\"";
}

// Another client (the local keyboard, a host that died with keys down): holds keys by keysym.
class OtherClient {
 public:
  explicit OtherClient(const std::string& name) : display_(XOpenDisplay(name.c_str())) {}
  ~OtherClient() {
    if (display_ == nullptr) return;
    releaseAll();
    XkbLockModifiers(display_, XkbUseCoreKbd, LockMask, 0);
    XSync(display_, False);
    XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }
  // Presses the key of `keysym` and keeps it down; false when the layout has none.
  bool hold(const char* keysym) {
    const KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(keysym));
    if (code == 0) return false;
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XSync(display_, False);
    held_.push_back(code);
    return true;
  }
  void releaseAll() {
    for (auto it = held_.rbegin(); it != held_.rend(); ++it) XTestFakeKeyEvent(display_, *it, False, CurrentTime);
    held_.clear();
    XSync(display_, False);
  }
  void capsLock(bool on) {
    XkbLockModifiers(display_, XkbUseCoreKbd, LockMask, on ? LockMask : 0);
    XSync(display_, False);
  }
  void focus(unsigned long window) {
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    XSync(display_, False);
  }

 private:
  Display* display_ = nullptr;
  std::vector<KeyCode> held_;
};

bool setLayout(const std::string& display, const std::string& arguments) {
  const std::string command = "setxkbmap -display " + display + " " + arguments + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// Verify that a GTK 3 window gets committed text exactly while another client holds Shift (with
// Caps Lock on too), the level-three key, both, or the level-five key where the layout binds it,
// right after a first text, with nothing held, of 20 to 600 characters outside the layout: the
// second text needs characters the first put on levels the held key puts out of reach, under us,
// de and jp106.
TEST(XTestEventPosterGtkTest, VerifyThatHeldKeysLeaveCommittedTextExactInAGtkWindow) {
  XvfbProcess server;
  if (!server.started()) GTEST_SKIP() << "Xvfb is not available";
  char directory[] = "/tmp/vesk-gtk-text.XXXXXX";
  ASSERT_NE(mkdtemp(directory), nullptr);
  const std::string out = std::string(directory) + "/received";
  struct Hold {
    std::vector<const char*> keysyms;
    bool capsLock = false;
  };
  struct Layout {
    const char* arguments;
    std::vector<Hold> holds;
  };
  const std::vector<Hold> usual = {
      {{"Shift_L"}, false},
      {{"Shift_L"}, true},
      {{"ISO_Level3_Shift"}, false},
      {{"Shift_L", "ISO_Level3_Shift"}, false},
  };
  std::vector<Hold> levelFive = usual;
  levelFive.push_back({{"ISO_Level5_Shift"}, false});
  levelFive.push_back({{"Shift_L", "ISO_Level5_Shift"}, false});
  levelFive.push_back({{"ISO_Level3_Shift", "ISO_Level5_Shift"}, false});
  const std::vector<Layout> layouts = {
      {"-layout us", usual},
      {"-layout de", usual},
      {"-model jp106 -layout jp", {{{"Shift_L"}, false}, {{"Shift_L"}, true}}},
      {"-layout de -option lv5:lsgt_switch", levelFive},
  };
  const std::vector<int> firstSizes = {20, 38, 600};
  char32_t next = 0x4E00;  // every first text has characters no text before it had
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.arguments);
    ASSERT_TRUE(setLayout(server.name(), layout.arguments));
    std::remove(out.c_str());
    GtkTextWindow gtk(server.name(), out);
    if (gtk.noGtk()) GTEST_SKIP() << "no GTK 3 for /usr/bin/python3";
    ASSERT_NE(gtk.window(), 0u) << "the GTK window did not come up";
    OtherClient other(server.name());
    ASSERT_TRUE(other.ok());
    other.focus(gtk.window());
    auto opened = XTestEventPoster::open(server.name());
    ASSERT_TRUE(opened);
    const std::unique_ptr<XTestEventPoster> poster = std::move(opened).value();
    std::string expected;
    for (const Hold& hold : layout.holds) {
      for (const int size : firstSizes) {
        std::string held;
        for (const char* keysym : hold.keysyms) held += std::string(keysym) + " ";
        SCOPED_TRACE(::testing::Message() << "held " << held << (hold.capsLock ? "with Caps Lock " : "")
                                          << "after a first text of " << size);
        const std::u32string first = ideographs(next, size);
        next += static_cast<char32_t>(size);
        // What the first text put on the first levels of the spare codes and what it put last, with
        // characters every layout has and some no layout here has.
        const std::u32string second = first.substr(0, std::min<std::size_t>(first.size(), 40)) +
                                      first.substr(first.size() > 10 ? first.size() - 10 : 0) +
                                      U" Hello World абвгд 123 日本語の入力";
        ASSERT_TRUE(poster->post(committed(first)));
        expected += utf8(first);
        std::string read = gtk.await(expected, 60s);
        ASSERT_TRUE(read == expected) << "the first text, nothing held: " << whereTheyPart(read, expected);
        if (hold.capsLock) other.capsLock(true);
        for (const char* keysym : hold.keysyms) ASSERT_TRUE(other.hold(keysym)) << keysym;
        ASSERT_TRUE(poster->post(committed(second)));
        expected += utf8(second);
        read = gtk.await(expected, 60s);
        other.releaseAll();
        other.capsLock(false);
        ASSERT_TRUE(read == expected) << "the second text, keys held: " << whereTheyPart(read, expected);
      }
    }
  }
  std::remove(out.c_str());
  rmdir(directory);
}

}  // namespace
}  // namespace vesk::platform::events
