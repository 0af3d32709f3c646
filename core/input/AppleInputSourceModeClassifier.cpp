#include "core/input/AppleInputSourceModeClassifier.h"

#include <string_view>

namespace vesk::input {
namespace {

// Identifiers and language codes are ASCII; other bytes are left as they are.
std::string lowered(const std::optional<std::string>& text) {
  std::string out = text.value_or(std::string());
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

ObservedInputMode AppleInputSourceModeClassifier::classify(const std::optional<std::string>& sourceID,
                                                           const std::optional<std::string>& language,
                                                           const std::optional<std::string>& inputModeID) {
  const std::string id = lowered(sourceID);
  const std::string lang = lowered(language);
  const std::string modeID = lowered(inputModeID);

  if (id.ends_with(".roman")) return ObservedInputMode::latin;
  if (modeID.ends_with(".roman")) return ObservedInputMode::latin;
  if (contains(modeID, "romaji.roman")) return ObservedInputMode::latin;
  if (contains(id, "japanese")) return ObservedInputMode::japanese;
  if (contains(modeID, "japanese")) return ObservedInputMode::japanese;
  if (contains(id, "kotoeri")) return ObservedInputMode::japanese;
  if (lang == "ja") return ObservedInputMode::japanese;
  if (contains(id, "abc")) return ObservedInputMode::latin;
  if (contains(id, "roman")) return ObservedInputMode::latin;
  if (contains(modeID, "roman")) return ObservedInputMode::latin;
  if (lang == "en") return ObservedInputMode::latin;
  return ObservedInputMode::uncertain;
}

}  // namespace vesk::input
