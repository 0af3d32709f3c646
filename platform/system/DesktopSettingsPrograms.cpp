/*
 * Chooses at construction one installed program for each topic that has candidates, and later
 * starts it on request. The lookup and the start are passed in as functions, so the choice itself
 * touches neither the PATH nor a process. Topics without candidates, or with none installed, stay
 * out of the map, and both queries then answer false.
 */
#include "platform/system/DesktopSettingsPrograms.h"

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <cstdlib>
#include <sstream>

namespace vesk::platform::system {
namespace {

struct Candidate {
  const char* desktop;  // a name in $XDG_CURRENT_DESKTOP; empty: any desktop
  const char* program;
  std::vector<std::string> arguments;
};

// Compares whole names: "ubuntu:GNOME" matches "GNOME" but not "ubuntu:GNOME-Classic". An empty
// session value matches only candidates meant for any desktop.
bool runsOn(const std::string& currentDesktop, const std::string& desktop) {
  if (desktop.empty()) return true;
  std::istringstream names(currentDesktop);
  std::string name;
  while (std::getline(names, name, ':')) {
    if (name == desktop) return true;
  }
  return false;
}

}  // namespace

std::string_view rawValue(SettingsTopic topic) {
  switch (topic) {
    case SettingsTopic::screenRecording: return "screenRecording";
    case SettingsTopic::accessibility: return "accessibility";
    case SettingsTopic::inputSources: return "inputSources";
    case SettingsTopic::keyboardShortcuts: return "keyboardShortcuts";
  }
  // Reached only by a value outside the enumerators.
  return "unknown";
}

DesktopSettingsPrograms::DesktopSettingsPrograms(const std::string& currentDesktop, const FindProgram& find,
                                                 StartDetached start)
    : start_(std::move(start)) {
  // Order is preference. A desktop's own program stands before the general tools, which also serve
  // as fallback on GNOME or KDE when that program is not installed.
  const std::vector<Candidate> inputSources = {
      {"GNOME", "gnome-control-center", {"keyboard"}},
      {"KDE", "systemsettings", {"kcm_keyboard"}},
      {"", "fcitx5-configtool", {}},
      {"", "ibus-setup", {}},
  };
  const std::vector<Candidate> keyboardShortcuts = {
      {"GNOME", "gnome-control-center", {"keyboard"}},
      {"KDE", "systemsettings", {"kcm_keys"}},
  };
  for (const auto& [topic, candidates] : {std::pair{SettingsTopic::inputSources, &inputSources},
                                          std::pair{SettingsTopic::keyboardShortcuts, &keyboardShortcuts}}) {
    for (const Candidate& candidate : *candidates) {
      if (!runsOn(currentDesktop, candidate.desktop)) continue;
      const std::filesystem::path path = find ? find(candidate.program) : std::filesystem::path();
      // A relative path is passed over like a missing program, since it would depend on the
      // working directory at the time of starting.
      if (path.empty() || !path.is_absolute()) continue;
      programs_.emplace(topic, Program{path, candidate.arguments});
      // The first usable candidate wins; the rest are not looked up.
      break;
    }
  }
}

std::unique_ptr<DesktopSettingsPrograms> DesktopSettingsPrograms::forThisSession() {
  // Null when the variable is unset, which must not reach the string constructor.
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  return std::make_unique<DesktopSettingsPrograms>(
      desktop ? std::string(desktop) : std::string(),
      [](const std::string& name) {
        return std::filesystem::path(QStandardPaths::findExecutable(QString::fromStdString(name)).toStdString());
      },
      [](const std::filesystem::path& program, const std::vector<std::string>& arguments) {
        QStringList list;
        for (const std::string& argument : arguments) list << QString::fromStdString(argument);
        return QProcess::startDetached(QString::fromStdString(program.string()), list);
      });
}

// Answers from the map built at construction, so a program installed or removed since then goes
// unnoticed.
bool DesktopSettingsPrograms::has(SettingsTopic topic) const { return programs_.contains(topic); }

bool DesktopSettingsPrograms::open(SettingsTopic topic) {
  const auto found = programs_.find(topic);
  // Without a start function this is false even for a topic that `has` reports.
  if (found == programs_.end() || !start_) return false;
  return start_(found->second.path, found->second.arguments);
}

}  // namespace vesk::platform::system
