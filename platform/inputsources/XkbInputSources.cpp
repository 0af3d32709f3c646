#include "platform/inputsources/XkbInputSources.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <map>
#include <sstream>

#include "platform/x11/X11WindowProperty.h"

namespace vesk::platform::inputsources {

const char* inputSourcesErrorName(InputSourcesError error) {
  switch (error) {
    case InputSourcesError::noDisplay:
      return "noDisplay";
    case InputSourcesError::noXkb:
      return "noXkb";
    case InputSourcesError::noInputMethodDaemon:
      return "noInputMethodDaemon";
  }
  return "unknown";
}

namespace {

constexpr int kMaximumGroups = XkbNumKbdGroups;

std::vector<std::string> splitCommas(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  std::string part;
  while (std::getline(stream, part, ',')) parts.push_back(part);
  if (!text.empty() && text.back() == ',') parts.emplace_back();
  return parts;
}

// The five NUL-separated fields of _XKB_RULES_NAMES: rules, model, layout, variant, options.
std::vector<std::string> rulesNames(Display* display) {
  const Atom property = XInternAtom(display, "_XKB_RULES_NAMES", True);
  if (property == None) return {};
  std::vector<std::string> fields;
  const auto read = x11::readX11WindowProperty(display, DefaultRootWindow(display), property, {.type = XA_STRING});
  if (read && read->type == XA_STRING && read->format == 8) {
    const std::string& raw = read->bytes;
    std::size_t start = 0;
    while (start <= raw.size() && fields.size() < 5) {
      const std::size_t end = raw.find('\0', start);
      fields.push_back(raw.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return fields;
}

}  // namespace

std::optional<std::string> XkbInputSources::layoutLanguage(const std::string& layout) {
  static const std::map<std::string, std::string> kLanguages = {
      {"us", "en"}, {"gb", "en"}, {"au", "en"}, {"ie", "en"}, {"nz", "en"}, {"za", "en"}, {"jp", "ja"},
      {"de", "de"}, {"at", "de"}, {"ch", "de"}, {"fr", "fr"}, {"be", "fr"}, {"es", "es"}, {"latam", "es"},
      {"it", "it"}, {"pt", "pt"}, {"br", "pt"}, {"nl", "nl"}, {"se", "sv"}, {"no", "nb"}, {"dk", "da"},
      {"fi", "fi"}, {"pl", "pl"}, {"cz", "cs"}, {"ru", "ru"}, {"ua", "uk"}, {"gr", "el"}, {"tr", "tr"},
      {"kr", "ko"}, {"cn", "zh"}, {"tw", "zh"}, {"il", "he"}, {"ara", "ar"}, {"th", "th"}, {"vn", "vi"},
  };
  const auto found = kLanguages.find(layout);
  if (found == kLanguages.end()) return std::nullopt;
  return found->second;
}

namespace {

runtime::Result<std::unique_ptr<x11::X11Connection>, InputSourcesError> openLayoutConnection(
    const std::string& displayName) {
  auto opened = x11::X11Connection::open(displayName.empty() ? std::nullopt : std::optional<std::string>(displayName),
                                         "input-sources");
  if (!opened) return runtime::fail(InputSourcesError::noDisplay);
  std::unique_ptr<x11::X11Connection> connection = std::move(opened).value();
  int opcode = 0;
  int event = 0;
  int error = 0;
  int major = XkbMajorVersion;
  int minor = XkbMinorVersion;
  if (!XkbQueryExtension(connection->display(), &opcode, &event, &error, &major, &minor)) {
    return runtime::fail(InputSourcesError::noXkb);
  }
  return connection;
}

}  // namespace

runtime::Result<std::unique_ptr<XkbInputSources>, InputSourcesError> XkbInputSources::open(
    const std::string& displayName) {
  auto opened = openLayoutConnection(displayName);
  if (!opened) return runtime::fail(opened.error());
  return std::unique_ptr<XkbInputSources>(new XkbInputSources(std::move(opened).value(), displayName));
}

XkbInputSources::XkbInputSources(std::unique_ptr<x11::X11Connection> connection, const std::string& displayName)
    : reconnect_(std::move(connection), [displayName]() -> std::shared_ptr<x11::X11Connection> {
        auto opened = openLayoutConnection(displayName);
        if (!opened) return nullptr;
        return std::move(opened).value();
      }) {}

XkbInputSources::~XkbInputSources() {
  std::lock_guard lock(mutex_);
  reconnect_.drop();
}

_XDisplay* XkbInputSources::liveDisplay() {
  const std::shared_ptr<x11::X11Connection> connection = reconnect_.live();
  return connection && !connection->isLost() ? connection->display() : nullptr;
}

std::vector<InputSource> XkbInputSources::groups(_XDisplay* display) {
  const std::vector<std::string> names = rulesNames(display);
  if (names.size() < 3 || names[2].empty()) return {};
  const std::vector<std::string> layouts = splitCommas(names[2]);
  const std::vector<std::string> variants = names.size() > 3 ? splitCommas(names[3]) : std::vector<std::string>{};

  std::vector<std::string> groupNames;
  if (XkbDescPtr keyboard = XkbAllocKeyboard()) {
    if (XkbGetNames(display, XkbGroupNamesMask, keyboard) == Success && keyboard->names != nullptr) {
      for (int group = 0; group < kMaximumGroups; ++group) {
        const Atom atom = keyboard->names->groups[group];
        char* text = atom != None ? XGetAtomName(display, atom) : nullptr;
        groupNames.emplace_back(text != nullptr ? text : "");
        if (text != nullptr) XFree(text);
      }
    }
    XkbFreeKeyboard(keyboard, 0, True);
  }

  std::vector<InputSource> sources;
  for (std::size_t group = 0; group < layouts.size() && group < kMaximumGroups; ++group) {
    const std::string variant = group < variants.size() ? variants[group] : std::string();
    InputSource source;
    source.id = "xkb:" + layouts[group] + ":" + variant;
    if (auto language = layoutLanguage(layouts[group])) source.languages.push_back(*language);
    if (group < groupNames.size() && !groupNames[group].empty()) source.localizedName = groupNames[group];
    sources.push_back(std::move(source));
  }
  return sources;
}

std::optional<InputSource> XkbInputSources::current() {
  std::lock_guard lock(mutex_);
  Display* display = liveDisplay();
  if (display == nullptr) return std::nullopt;
  XkbStateRec state{};
  if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) return std::nullopt;
  std::vector<InputSource> sources = groups(display);
  if (state.group >= sources.size()) return std::nullopt;
  return std::move(sources[state.group]);
}

std::vector<InputSource> XkbInputSources::selectCapable() {
  std::lock_guard lock(mutex_);
  Display* display = liveDisplay();
  if (display == nullptr) return {};
  return groups(display);
}

std::int32_t XkbInputSources::select(const std::string& id) {
  std::lock_guard lock(mutex_);
  Display* display = liveDisplay();
  if (display == nullptr) return kUnknownSource;
  const std::vector<InputSource> sources = groups(display);
  for (std::size_t group = 0; group < sources.size(); ++group) {
    if (sources[group].id != id) continue;
    if (!XkbLockGroup(display, XkbUseCoreKbd, static_cast<unsigned int>(group))) return kUnknownSource;
    XSync(display, False);
    return 0;
  }
  return kUnknownSource;
}

}  // namespace vesk::platform::inputsources
