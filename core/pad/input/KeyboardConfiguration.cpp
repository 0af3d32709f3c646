/*
 * Maps a physical keyboard setup to stored names, display text and JSON, and interprets key input
 * for that setup. The name tables serve both directions: the rawValue functions and to_json write
 * from them, the raw-name lookups and from_json read back through them. mappedUsage and
 * mappedModifierBits apply one and the same swap, the first to key usages, the second to flag
 * masks. languageAction takes its usage and bits as given and applies no modifier mapping itself.
 */
#include "core/pad/input/KeyboardConfiguration.h"

#include "core/input/JISKeyboardMap.h"
#include "core/pad/input/NamedEnum.h"

namespace vesk::input {
namespace {

// A name's position is its enumerator's value, so the order must follow the enum. The strings go
// into JSON and profileID, so renaming one makes data stored under the old name unknown.
constexpr NamedEnumTable<KeyboardKind, 6> kKindNames{
    {"apple", "windows", "switchableMac", "switchableWindows", "compactMac", "compactWindows"}};
// displayName indexes this directly with the enumerator's value, so it needs one entry per kind,
// in enum order.
constexpr std::array<std::string_view, 6> kKindDisplayNames = {
    "Apple・Mac用",          "Windows用",          "切替式（Macモード）", "切替式（Windowsモード）",
    "コンパクト（Mac用）", "コンパクト（Windows用）"};
constexpr NamedEnumTable<KeyboardModifierMapping, 2> kMappingNames{{"standard", "swapCommandOption"}};

constexpr std::uint32_t kFourModifierFlags = kShiftFlag | kControlFlag | kOptionFlag | kCommandFlag;

std::string_view layoutName(RemoteKeyboardLayout layout) {
  switch (layout) {
    case RemoteKeyboardLayout::ansi:
      return "US配列";
    case RemoteKeyboardLayout::iso:
      return "ISO配列";
    case RemoteKeyboardLayout::jis:
      break;
  }
  return "日本語配列";
}

}  // namespace

std::string_view rawValue(KeyboardKind kind) { return kKindNames.name(kind); }
std::optional<KeyboardKind> keyboardKindFromRaw(std::string_view raw) { return kKindNames.find(raw); }
std::string_view displayName(KeyboardKind kind) { return kKindDisplayNames[static_cast<std::size_t>(kind)]; }

bool isWindowsStyle(KeyboardKind kind) {
  return kind == KeyboardKind::windows || kind == KeyboardKind::switchableWindows ||
         kind == KeyboardKind::compactWindows;
}

std::string_view rawValue(KeyboardModifierMapping mapping) { return kMappingNames.name(mapping); }
std::optional<KeyboardModifierMapping> keyboardModifierMappingFromRaw(std::string_view raw) {
  return kMappingNames.find(raw);
}

HIDUsage mappedUsage(KeyboardModifierMapping mapping, HIDUsage usage) {
  if (mapping == KeyboardModifierMapping::standard) return usage;
  switch (usage) {
    case 226:
      return 227;
    case 227:
      return 226;
    case 230:
      return 231;
    case 231:
      return 230;
    default:
      return usage;
  }
}

std::uint32_t mappedModifierBits(KeyboardModifierMapping mapping, std::uint32_t modifierBits) {
  if (mapping == KeyboardModifierMapping::standard) return modifierBits;
  // Both bits are cleared first and then set from the unchanged input: Option alone becomes
  // Command alone, and both held stay both held.
  std::uint32_t mapped = modifierBits & ~(kOptionFlag | kCommandFlag);
  if (modifierBits & kOptionFlag) mapped |= kCommandFlag;
  if (modifierBits & kCommandFlag) mapped |= kOptionFlag;
  return mapped;
}

std::string KeyboardConfiguration::profileID() const {
  // Only kind and layout enter the identifier, so setups that differ just in modifier mapping or
  // the Control+Shift+Space switch share one.
  return std::string(rawValue(kind)) + "." + std::to_string(rawValue(layout));
}

std::string KeyboardConfiguration::title() const {
  return std::string(displayName(kind)) + " · " + std::string(layoutName(layout));
}

std::optional<KeyboardLanguageAction> KeyboardConfiguration::languageAction(HIDUsage usage,
                                                                            std::uint32_t modifierBits) const {
  if (usage == 138 || usage == 144) return KeyboardLanguageAction::japanese;
  if (usage == 139 || usage == 145) return KeyboardLanguageAction::latin;
  // Flags outside the four are masked off so that they cannot defeat the exact comparisons below.
  // Control+Shift+Command with Space still does not match.
  const std::uint32_t held = modifierBits & kFourModifierFlags;
  if (usage == 44 && controlShiftSpaceSwitchesInput && held == (kControlFlag | kShiftFlag)) {
    return KeyboardLanguageAction::toggle;
  }
  if (isWindowsStyle(kind) && layout == RemoteKeyboardLayout::jis) {
    if (usage == 136) return KeyboardLanguageAction::japanese;
    if (usage == 53 && held == 0) return KeyboardLanguageAction::toggle;
  }
  return std::nullopt;
}

void to_json(nlohmann::ordered_json& json, const KeyboardConfiguration& configuration) {
  json = nlohmann::ordered_json::object();
  json["kind"] = std::string(rawValue(configuration.kind));
  json["layout"] = rawValue(configuration.layout);
  json["modifierMapping"] = std::string(rawValue(configuration.modifierMapping));
  json["controlShiftSpaceSwitchesInput"] = configuration.controlShiftSpaceSwitchesInput;
}

void from_json(const nlohmann::json& json, KeyboardConfiguration& configuration) {
  // Decoding fills a local first, so a throw on a missing or unknown member leaves the caller's
  // object unchanged.
  KeyboardConfiguration decoded;
  decoded.kind = kKindNames.read(json.at("kind"));
  decoded.layout = json.at("layout").get<RemoteKeyboardLayout>();
  decoded.modifierMapping = kMappingNames.read(json.at("modifierMapping"));
  decoded.controlShiftSpaceSwitchesInput = json.at("controlShiftSpaceSwitchesInput").get<bool>();
  configuration = decoded;
}

}  // namespace vesk::input
