#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/LoginItemService.h"

namespace vesk::platform::system {

// Launch at login as an XDG autostart entry: `<config home>/autostart/vesk-host.desktop`, whose
// Exec line starts `program` with the arguments this host was started with that a login launch
// needs too (its own settings folder), then `--launched-at-login` (the flag tells a login launch
// from one by the user). Every argument is quoted as the desktop-entry format asks, so that no
// character of a path can change what runs. The entry is replaced atomically
// (`files::writeFileAtomically`), so a session that starts meanwhile sees the old entry or the
// new one, never half of one. An entry
// that says Hidden=true or X-GNOME-Autostart-enabled=false (how desktops switch one off) or
// whose Exec line lacks the flag does not count as enabled. Desktop entries are UTF-8: a program
// path or settings folder that is not is refused (nothing is written), and an entry that is not
// UTF-8 does not count as enabled either, since desktops drop it.
class XdgAutostartLoginItem final : public LoginItemService {
 public:
  static constexpr std::string_view kFileName = "vesk-host.desktop";
  static constexpr std::string_view kLaunchedAtLoginFlag = "--launched-at-login";

  // `configHome` is $XDG_CONFIG_HOME (or ~/.config); `program` the absolute path of the binary;
  // `arguments` go between the program and the login flag, each one argument.
  XdgAutostartLoginItem(std::filesystem::path configHome, std::filesystem::path program,
                        std::vector<std::string> arguments = {});
  // The user's configuration folder (environment::userConfigurationFolder); empty when no home
  // is known.
  static std::filesystem::path defaultConfigHome();

  runtime::Result<void, SystemError> registerItem() override;
  runtime::Result<void, SystemError> unregisterItem() override;
  bool isEnabled() const override;

  std::filesystem::path entryPath() const { return configHome_ / "autostart" / kFileName; }
  // The entry's text.
  std::string entryText() const;
  // One argument of an Exec line, quoted as the desktop-entry format asks: inside double quotes
  // when it holds a reserved character, with `"`, `` ` ``, `$` and `\` escaped, and `%` doubled.
  static std::string quoteExecArgument(std::string_view argument);

 private:
  std::filesystem::path configHome_;
  std::filesystem::path program_;
  std::vector<std::string> arguments_;
};

}  // namespace vesk::platform::system
