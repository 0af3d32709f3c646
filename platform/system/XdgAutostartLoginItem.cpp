/*
 * Writes, removes and reads back one autostart entry. The command passes through two layers of
 * escaping: each argument is quoted for the Exec line, then the finished line is escaped as a
 * value of the file. Registering builds the whole text in memory and checks its encoding before it
 * touches the disk. Whether the item is enabled is not remembered in the object but read from the
 * file at each call, so a change made there by the desktop is seen.
 */
#include "platform/system/XdgAutostartLoginItem.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/runtime/Logger.h"
#include "core/runtime/UTF8.h"
#include "platform/environment/UserConfigurationFolder.h"
#include "platform/files/AtomicFileWriter.h"

namespace vesk::platform::system {
namespace {

SystemError failed(std::string what) { return SystemError{SystemError::Kind::failed, std::move(what)}; }

// A value of the desktop-entry format is a "string": a backslash in it is written doubled, and
// the characters that would end or bend the line are written as their escapes.
std::string escapeStringValue(std::string_view value) {
  std::string out;
  for (const char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// The carriage return counts as blank, so an entry with CRLF line ends reads the same as one
// without.
std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace

XdgAutostartLoginItem::XdgAutostartLoginItem(std::filesystem::path configHome, std::filesystem::path program,
                                             std::vector<std::string> arguments)
    : configHome_(std::move(configHome)), program_(std::move(program)), arguments_(std::move(arguments)) {}

std::filesystem::path XdgAutostartLoginItem::defaultConfigHome() {
  return environment::userConfigurationFolder().value_or(std::filesystem::path());
}

std::string XdgAutostartLoginItem::quoteExecArgument(std::string_view argument) {
  static constexpr std::string_view reserved = " \t\n\r\"'\\><~|&;$*?#()`";
  std::string escaped;
  // An empty argument holds no reserved character, yet it needs the quotes: without them it would
  // vanish from the line and the arguments after it would move up.
  bool quote = argument.empty();
  for (const char c : argument) {
    if (reserved.find(c) != std::string_view::npos) quote = true;
    if (c == '"' || c == '`' || c == '$' || c == '\\') escaped += '\\';
    // A single percent sign starts a field code in an Exec line. It does not call for quotes by
    // itself: 100% becomes 100%%, while a b$ becomes "a b\$" with its quotes.
    if (c == '%') escaped += '%';
    escaped += c;
  }
  return quote ? "\"" + escaped + "\"" : escaped;
}

std::string XdgAutostartLoginItem::entryText() const {
  std::string exec = quoteExecArgument(program_.string());
  for (const std::string& argument : arguments_) exec += " " + quoteExecArgument(argument);
  // Holds no reserved character, so it is added as it stands; `isEnabled` looks for exactly this
  // word.
  exec += " " + std::string(kLaunchedAtLoginFlag);
  std::string text;
  text += "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Name=Vesk Desktop Host\n";
  // The second layer: one backslash in the program path is doubled by the quoting and doubled
  // again here, so four stand in the file. A reader undoes the layers in the opposite order.
  text += "Exec=" + escapeStringValue(exec) + "\n";
  text += "Icon=vesk-host\n";
  text += "Terminal=false\n";
  text += "X-GNOME-Autostart-enabled=true\n";
  return text;
}

runtime::Result<void, SystemError> XdgAutostartLoginItem::registerItem() {
  // With an empty configuration folder the entry's path would be relative, and the file would land
  // under the working directory.
  if (configHome_.empty() || program_.empty()) {
    return runtime::fail(SystemError{SystemError::Kind::unavailable, "no config home or program path"});
  }
  // Desktop entries are UTF-8 throughout, and their readers drop an entry that is not (GLib:
  // "not UTF-8") without a word. A path in another encoding has no way to be written in one, so
  // nothing is written and the switch stays off.
  const std::string text = entryText();
  if (!runtime::isValidUTF8(text)) {
    runtime::Logger("LoginItem").error(
        "autostart_refused reason=%{public}s", std::string("the program path or the settings folder is not UTF-8"));
    return runtime::fail(failed(
        "the program path or the settings folder is not UTF-8, which an autostart entry must be; start the host "
        "from a folder whose name is UTF-8 to launch it at login"));
  }
  std::error_code error;
  // A folder that already exists is no error, so registering again simply replaces the entry.
  std::filesystem::create_directories(entryPath().parent_path(), error);
  if (error) return runtime::fail(failed("cannot make the autostart folder: " + error.message()));
  if (auto written = files::writeFileAtomically(entryPath(), text, 0644); !written) {
    return runtime::fail(failed("cannot write the entry: " + written.error().description()));
  }
  return {};
}

runtime::Result<void, SystemError> XdgAutostartLoginItem::unregisterItem() {
  if (configHome_.empty()) return {};
  std::error_code error;
  // Removing a file that does not exist sets no error, so unregistering an item that was never
  // registered succeeds.
  std::filesystem::remove(entryPath(), error);
  if (error) return runtime::fail(failed("cannot remove the entry: " + error.message()));
  return {};
}

bool XdgAutostartLoginItem::isEnabled() const {
  if (configHome_.empty()) return false;
  std::ifstream file(entryPath());
  if (!file) return false;
  bool inEntry = false;
  bool launchFlag = false;
  std::string line;
  while (std::getline(file, line)) {
    // An entry the desktop drops as unreadable launches nothing.
    if (!runtime::isValidUTF8(line)) return false;
    const std::string text = trimmed(line);
    if (text.empty() || text[0] == '#') continue;
    if (text[0] == '[') {
      // Keys count only inside the main group; any other group header turns reading off until the
      // main one comes again.
      inEntry = text == "[Desktop Entry]";
      continue;
    }
    if (!inEntry) continue;
    // Split at the first equals sign, so a value keeps its own: an argument such as --folder=/a
    // stays whole.
    const auto equals = text.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = trimmed(std::string_view(text).substr(0, equals));
    const std::string value = trimmed(std::string_view(text).substr(equals + 1));
    // Either switch decides at once, wherever it stands in the group, while the login flag is only
    // remembered until the end of the file. An entry switched off below its Exec line is therefore
    // still found to be off.
    if (key == "Hidden" && value == "true") return false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
    if (key == "Exec") {
      std::istringstream words(value);
      std::string word;
      while (words >> word) launchFlag = launchFlag || word == kLaunchedAtLoginFlag;
    }
  }
  return launchFlag;
}

}  // namespace vesk::platform::system
