/*
 * Looks up GNOME's keys for switching workspace and for the overview, and turns their accelerator
 * text into a keysym with modifier flags. read() makes one lookup per table entry; each lookup
 * tries the stored strings in order until parseGnomeAccelerator accepts one. No state is kept
 * between calls, so each read opens the settings anew.
 */
#include <X11/Xlib.h>
#include <gio/gio.h>

#include <string>

#include "platform/keybindings/GnomeKeyBindings.h"

namespace vesk::platform::keybindings {
namespace {

// The first usable accelerator of `key` in `schemaID`; none when the schema or the key is not
// installed (GSettings ends the process when asked for either), or nothing in it parses.
std::optional<KeyBinding> firstAccelerator(const char* schemaID, const char* key) {
  // The default source is borrowed and must not be released, while the schema looked up from it is
  // owned and is released at the end.
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return std::nullopt;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, schemaID, TRUE);
  if (schema == nullptr) return std::nullopt;
  std::optional<KeyBinding> binding;
  if (g_settings_schema_has_key(schema, key)) {
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    gchar** values = g_settings_get_strv(settings, key);
    // Entries that do not parse are passed over: for "" followed by "<Super>Page_Up", the second
    // one is used.
    for (gchar** value = values; value != nullptr && *value != nullptr && !binding; ++value) {
      binding = parseGnomeAccelerator(*value);
    }
    g_strfreev(values);
    g_object_unref(settings);
  }
  g_settings_schema_unref(schema);
  return binding;
}

}  // namespace

// For "<Control><Alt>Left", the first pass ends at index 8 and moves to 9, the second ends at 13
// and moves to 14, and "Left" remains as the key name.
std::optional<KeyBinding> parseGnomeAccelerator(std::string_view accelerator) {
  std::uint32_t modifiers = 0;
  std::size_t at = 0;
  while (at < accelerator.size() && accelerator[at] == '<') {
    const std::size_t close = accelerator.find('>', at);
    if (close == std::string_view::npos) return std::nullopt;
    std::string name(accelerator.substr(at + 1, close - at - 1));
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "shift") {
      modifiers |= shiftModifier;
    } else if (name == "control" || name == "ctrl" || name == "primary" || name == "ctl") {
      modifiers |= controlModifier;
    } else if (name == "alt" || name == "mod1") {
      modifiers |= altModifier;
    } else if (name == "super" || name == "mod4") {
      modifiers |= superModifier;
    } else {
      // Dropping just the unknown modifier would yield a different shortcut, so the whole
      // accelerator is refused.
      return std::nullopt;
    }
    at = close + 1;
  }
  // The key name keeps its case, since keysym names are case-sensitive: "a" and "A" differ. The
  // copy supplies the terminating null that Xlib needs.
  const std::string name(accelerator.substr(at));
  if (name.empty()) return std::nullopt;
  const KeySym keysym = XStringToKeysym(name.c_str());
  if (keysym == NoSymbol) return std::nullopt;
  return KeyBinding{static_cast<Keysym>(keysym), modifiers};
}

// The lookups are independent, so one missing schema or key leaves only its own entry empty.
DesktopKeyBindingTable GnomeKeyBindings::read() {
  DesktopKeyBindingTable table;
  table.previousDesktop = firstAccelerator("org.gnome.desktop.wm.keybindings", "switch-to-workspace-left");
  table.nextDesktop = firstAccelerator("org.gnome.desktop.wm.keybindings", "switch-to-workspace-right");
  table.overview = firstAccelerator("org.gnome.shell.keybindings", "toggle-overview");
  return table;
}

}  // namespace vesk::platform::keybindings
