#include "platform/keybindings/DesktopKeyBindings.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include "platform/environment/UserConfigurationFolder.h"
#include "platform/keybindings/GnomeKeyBindings.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11ErrorTrap.h"
#include "platform/x11/X11WindowProperty.h"

namespace vesk::platform::keybindings {
namespace {

// A text property of the root window; none when it is not set (or the atom was never made).
std::optional<std::string> rootTextProperty(Display* display, const char* name) {
  const Atom atom = XInternAtom(display, name, True);
  if (atom == None) return std::nullopt;
  x11::X11ErrorTrap trap(display);
  // At most 4 KiB: a path or a version string.
  auto read = x11::readX11WindowProperty(display, DefaultRootWindow(display), atom, {.units = 1024});
  if (trap.check() || !read || read->format != 8 || !read->whole) return std::nullopt;
  return std::move(read->bytes);
}

// A regular file's text, when it is no larger than `limit`.
std::optional<std::string> readBounded(const std::filesystem::path& path, std::size_t limit) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(limit + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  const auto read = static_cast<std::size_t>(in.gcount());
  if (read > limit) return std::nullopt;
  text.resize(read);
  return text;
}

// Openbox loads the file it was started with (which it publishes on the root window), else the
// user's, else the system's.
std::vector<std::filesystem::path> openboxConfigurationFiles(std::optional<std::string> published) {
  std::vector<std::filesystem::path> files;
  if (published && !published->empty()) files.emplace_back(*published);
  if (const auto folder = environment::userConfigurationFolder()) files.emplace_back(*folder / "openbox/rc.xml");
  const char* configDirs = std::getenv("XDG_CONFIG_DIRS");
  std::string dirs = configDirs != nullptr && configDirs[0] != '\0' ? configDirs : "/etc/xdg";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t colon = std::min(dirs.find(':', start), dirs.size());
    const std::string dir = dirs.substr(start, colon - start);
    if (!dir.empty() && dir[0] == '/') files.emplace_back(std::filesystem::path(dir) / "openbox/rc.xml");
    start = colon + 1;
  }
  return files;
}

// The running window manager's bindings: openbox's file while openbox runs, GNOME's settings in
// a GNOME session, none otherwise. Asked at every read: the window manager may have been
// replaced or restarted with another file.
class RunningDesktopKeyBindings final : public DesktopKeyBindings {
 public:
  explicit RunningDesktopKeyBindings(std::string displayName) : displayName_(std::move(displayName)) {}

  DesktopKeyBindingTable read() override {
    auto connection = x11::X11Connection::open(
        displayName_.empty() ? std::nullopt : std::optional<std::string>(displayName_), "key bindings");
    if (connection.ok()) {
      Display* display = connection.value()->display();
      if (rootTextProperty(display, "_OB_VERSION")) {
        const std::optional<std::string> published = rootTextProperty(display, "_OB_CONFIG_FILE");
        for (const std::filesystem::path& file : openboxConfigurationFiles(published)) {
          if (auto text = readBounded(file, kMaximumOpenboxConfigurationBytes)) return parseOpenboxKeyBindings(*text);
        }
        return {};
      }
    }
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    if (desktop != nullptr && std::string_view(desktop).find("GNOME") != std::string_view::npos) {
      return GnomeKeyBindings().read();
    }
    return {};
  }

 private:
  std::string displayName_;
};

}  // namespace

std::unique_ptr<DesktopKeyBindings> openDesktopKeyBindings(const std::string& displayName) {
  return std::make_unique<RunningDesktopKeyBindings>(displayName);
}

}  // namespace vesk::platform::keybindings
