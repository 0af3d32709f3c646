// Qt before Xlib: Xlib's macros (Status, Bool) break Qt's headers.
#include <QXmlStreamReader>

#include <X11/Xlib.h>

#include <string>
#include <vector>

#include "platform/keybindings/DesktopKeyBindings.h"

namespace vesk::platform::keybindings {
namespace {

enum class Step { none, previous, next };

// What one action of a <keybind> does to the desktop; openbox names actions without regard to
// case.
Step stepOf(const QString& action, const QString& to) {
  const QString name = action.toLower();
  const QString where = to.trimmed().toLower();
  if (name == "gotodesktop") {
    if (where == "left" || where == "previous") return Step::previous;
    if (where == "right" || where == "next") return Step::next;
    return Step::none;
  }
  // The action names of openbox before 3.5.
  if (name == "desktopleft" || name == "desktopprevious") return Step::previous;
  if (name == "desktopright" || name == "desktopnext") return Step::next;
  return Step::none;
}

// Left and right are the direction a swipe shows; "previous" and "next" wrap in some set-ups.
bool isDirectional(const QString& action, const QString& to) {
  const QString where = to.trimmed().toLower();
  const QString name = action.toLower();
  return where == "left" || where == "right" || name == "desktopleft" || name == "desktopright";
}

struct Action {
  QString name;
  QString to;
};

struct KeybindFrame {
  int depth = 0;
  QString key;
  bool chained = false;  // part of a key chain: a single shortcut cannot reach it
  std::vector<Action> actions;
};

}  // namespace

std::optional<KeyBinding> parseOpenboxKey(std::string_view key) {
  if (key.empty() || key.find(' ') != std::string_view::npos) return std::nullopt;
  std::uint32_t modifiers = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dash = key.find('-', start);
    // A name that ends in "-" is the key itself only when nothing follows ("C--" is not a key).
    if (dash == std::string_view::npos || dash + 1 == key.size()) break;
    const std::string_view modifier = key.substr(start, dash - start);
    if (modifier == "S" || modifier == "Shift") {
      modifiers |= shiftModifier;
    } else if (modifier == "C" || modifier == "Control") {
      modifiers |= controlModifier;
    } else if (modifier == "A" || modifier == "Mod1") {
      modifiers |= altModifier;
    } else if (modifier == "W" || modifier == "Mod4") {
      modifiers |= superModifier;
    } else {
      return std::nullopt;
    }
    start = dash + 1;
  }
  const std::string name(key.substr(start));
  if (name.empty()) return std::nullopt;
  const KeySym keysym = XStringToKeysym(name.c_str());
  if (keysym == NoSymbol) return std::nullopt;
  return KeyBinding{static_cast<Keysym>(keysym), modifiers};
}

DesktopKeyBindingTable parseOpenboxKeyBindings(std::string_view xml) {
  if (xml.size() > kMaximumOpenboxConfigurationBytes) return {};
  QXmlStreamReader reader(QByteArray::fromRawData(xml.data(), static_cast<qsizetype>(xml.size())));
  std::vector<KeybindFrame> keybinds;
  int depth = 0;
  int actionDepth = -1;  // the depth of the action being read, -1 outside one
  struct Found {
    std::optional<KeyBinding> binding;
    bool directional = false;
  };
  Found previous;
  Found next;
  while (!reader.atEnd()) {
    const QXmlStreamReader::TokenType token = reader.readNext();
    if (token == QXmlStreamReader::StartElement) {
      ++depth;
      const auto name = reader.name();
      if (name == QLatin1String("keybind")) {
        KeybindFrame frame;
        frame.depth = depth;
        frame.key = reader.attributes().value("key").toString();
        frame.chained = !keybinds.empty();
        if (!keybinds.empty()) keybinds.back().chained = true;
        keybinds.push_back(std::move(frame));
      } else if (name == QLatin1String("action") && !keybinds.empty() && depth == keybinds.back().depth + 1) {
        keybinds.back().actions.push_back(Action{reader.attributes().value("name").toString(), {}});
        actionDepth = depth;
      } else if (name == QLatin1String("to") && actionDepth >= 0 && depth == actionDepth + 1) {
        keybinds.back().actions.back().to = reader.readElementText();
        --depth;  // readElementText consumed the end of <to>
      }
    } else if (token == QXmlStreamReader::EndElement) {
      if (depth == actionDepth) actionDepth = -1;
      if (!keybinds.empty() && depth == keybinds.back().depth) {
        const KeybindFrame frame = std::move(keybinds.back());
        keybinds.pop_back();
        if (!frame.chained && frame.actions.size() == 1) {
          const Action& action = frame.actions.front();
          const Step step = stepOf(action.name, action.to);
          Found& found = step == Step::previous ? previous : next;
          const bool directional = isDirectional(action.name, action.to);
          if (step != Step::none && (!found.binding || (directional && !found.directional))) {
            if (const auto binding = parseOpenboxKey(frame.key.toStdString())) found = Found{binding, directional};
          }
        }
      }
      --depth;
    }
  }
  if (reader.hasError()) return {};
  DesktopKeyBindingTable table;
  table.previousDesktop = previous.binding;
  table.nextDesktop = next.binding;
  return table;
}

}  // namespace vesk::platform::keybindings
