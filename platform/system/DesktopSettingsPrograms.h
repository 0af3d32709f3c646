#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/system/SettingsPrograms.h"

namespace vesk::platform::system {

// The settings programs of this desktop session. An X11 session has no permission to grant for
// capturing the screen or sending input, so only input sources have one: the desktop's keyboard
// settings where the desktop is GNOME or KDE Plasma (from $XDG_CURRENT_DESKTOP), else the
// configuration tool of Fcitx 5 or of IBus, whichever is installed. The desktop's shortcuts have
// one only on GNOME (its keyboard settings, which hold the shortcuts) and KDE Plasma (its
// shortcut settings); an input-method tool does not show them. Programs are looked up once, by
// name on the PATH, and started with fixed arguments, detached and without a shell.
class DesktopSettingsPrograms final : public SettingsPrograms {
 public:
  // The absolute path of an installed program, or empty.
  using FindProgram = std::function<std::filesystem::path(const std::string& name)>;
  // Starts `program` with `arguments`, detached; false when it could not be started.
  using StartDetached = std::function<bool(const std::filesystem::path& program, const std::vector<std::string>& arguments)>;

  // `currentDesktop` is $XDG_CURRENT_DESKTOP: desktop names separated by colons.
  DesktopSettingsPrograms(const std::string& currentDesktop, const FindProgram& find, StartDetached start);
  // For this session: its environment, the PATH and Qt's detached process start.
  static std::unique_ptr<DesktopSettingsPrograms> forThisSession();

  bool has(SettingsTopic topic) const override;
  bool open(SettingsTopic topic) override;

 private:
  struct Program {
    std::filesystem::path path;
    std::vector<std::string> arguments;
  };
  std::map<SettingsTopic, Program> programs_;
  StartDetached start_;
};

}  // namespace vesk::platform::system
