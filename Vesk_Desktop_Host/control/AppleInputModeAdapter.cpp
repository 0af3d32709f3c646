#include "Vesk_Desktop_Host/control/AppleInputModeAdapter.h"

#include <algorithm>
#include <cctype>

#include "core/input/AppleInputSourceModeClassifier.h"

namespace vesk::host {

namespace {

using input::InputModeIntent;
using input::InputSourceSnapshot;

std::string lowercased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string modeKey(const char* prefix, InputModeIntent mode) { return prefix + std::string(input::rawValue(mode)); }

}  // namespace

InputSourceSnapshot AppleInputModeAdapter::snapshotOf(const platform::inputsources::InputSource& source) {
  InputSourceSnapshot snapshot;
  snapshot.sourceID = source.id;
  if (!source.languages.empty()) snapshot.language = source.languages.front();
  snapshot.inputModeID = source.inputModeID;
  snapshot.mode = input::AppleInputSourceModeClassifier::classify(snapshot.sourceID, snapshot.language,
                                                                 snapshot.inputModeID);
  return snapshot;
}

InputSourceSnapshot AppleInputModeAdapter::readCurrent() {
  const std::optional<platform::inputsources::InputSource> source = sources_.current();
  if (!source) return InputSourceSnapshot::empty();
  InputSourceSnapshot snapshot = snapshotOf(*source);
  // The system vendor's own sources are never remembered: a switch returns to the user's own.
  if (snapshot.sourceID && !snapshot.sourceID->starts_with("com.apple.") &&
      snapshot.mode != input::ObservedInputMode::uncertain) {
    const InputModeIntent mode =
        snapshot.mode == input::ObservedInputMode::japanese ? InputModeIntent::japanese : InputModeIntent::latin;
    const std::string key = modeKey(kRememberedKeyPrefix, mode);
    const std::optional<runtime::PropertyValue> stored = defaults_.get(key);
    const std::string* text = stored ? stored->stringValue() : nullptr;
    if (text == nullptr || *text != *snapshot.sourceID) (void)defaults_.set(key, *snapshot.sourceID);
  }
  return snapshot;
}

runtime::Task<InputSourceSnapshot> AppleInputModeAdapter::currentSnapshot() { co_return readCurrent(); }

std::vector<AppleInputModeAdapter::SourceChoice> AppleInputModeAdapter::selectCapableSources(InputModeIntent mode) {
  return selectCapableSources(sources_, mode);
}

std::vector<AppleInputModeAdapter::SourceChoice> AppleInputModeAdapter::selectCapableSources(
    platform::inputsources::InputSources& sources, InputModeIntent mode) {
  std::vector<SourceChoice> choices;
  for (const platform::inputsources::InputSource& source : sources.selectCapable()) {
    if (!source.id || !input::corresponds(snapshotOf(source).mode, mode)) continue;
    choices.push_back(SourceChoice{*source.id, source.localizedName.value_or(*source.id)});
  }
  return choices;
}

bool AppleInputModeAdapter::hasJapaneseInputSource() {
  for (const platform::inputsources::InputSource& source : sources_.selectCapable()) {
    if (snapshotOf(source).mode == input::ObservedInputMode::japanese) return true;
  }
  return false;
}

int AppleInputModeAdapter::inputSourceScore(const std::optional<std::string>& sourceID, InputModeIntent mode) {
  const std::string id = lowercased(sourceID.value_or(std::string()));
  // On Linux the sources are IBus engines (named by the engine: "anthy", "mozc-jp", ...) and
  // keyboard layouts ("xkb:<layout>:<variant>", IBus adding ":<language>"). The intent is the
  // same as for the other identifiers: a Japanese input method before a layout that only types
  // kana, and a plain layout for Latin entry before an input method that happens to type Latin.
  const bool layout = id.starts_with("xkb:");
  if (mode == InputModeIntent::japanese) {
    if (id.find("romajityping.japanese") != std::string::npos) return 100;
    if (id.find("kotoeri") != std::string::npos) return 80;
    for (const char* engine : {"anthy", "mozc", "kkc", "skk"}) {
      if (id.starts_with(engine)) return 80;
    }
    if (id.find("japanese") != std::string::npos) return 60;
    if (id.starts_with("xkb:jp:")) return 20;
    return 10;
  }
  if (id == "com.apple.keylayout.abc") return 100;
  if (id.find("abc") != std::string::npos) return 80;
  if (layout) return 50;
  return 10;
}

std::optional<std::string> AppleInputModeAdapter::targetFor(InputModeIntent mode) {
  (void)readCurrent();  // the source in use is remembered before the switch
  std::optional<std::string> candidate;
  const std::optional<runtime::PropertyValue> preferred = defaults_.get(modeKey(kPreferredKeyPrefix, mode));
  if (preferred && preferred->stringValue() != nullptr && !preferred->stringValue()->empty()) {
    candidate = *preferred->stringValue();
  } else if (const auto remembered = defaults_.get(modeKey(kRememberedKeyPrefix, mode));
             remembered && remembered->stringValue() != nullptr) {
    candidate = *remembered->stringValue();
  }
  if (!candidate) return std::nullopt;
  for (const SourceChoice& choice : selectCapableSources(mode)) {
    if (choice.id == *candidate) return candidate;
  }
  return std::nullopt;
}

void AppleInputModeAdapter::postModeKey(InputModeIntent mode) {
  for (const bool down : {true, false}) {
    platform::events::SyntheticEvent event;
    event.type = down ? platform::events::EventType::keyDown : platform::events::EventType::keyUp;
    event.tap = platform::events::EventTap::session;
    event.virtualKey = mode == InputModeIntent::japanese ? kJapaneseModeKey : kAlphanumericKey;
    event.flags = 0;
    event.integerFields[platform::events::EventField::keyboardAutorepeat] = 0;
    (void)poster_.post(event);  // a key that cannot be made is skipped; the selection follows
  }
}

runtime::Task<std::pair<InputSourceSnapshot, bool>> AppleInputModeAdapter::waitForMode(
    InputModeIntent mode, int attempts, std::chrono::microseconds interval) {
  attempts = std::max(attempts, 1);
  const std::stop_token token = co_await runtime::currentStopToken();
  if (token.stop_requested()) co_return std::pair{InputSourceSnapshot::empty(), false};
  InputSourceSnapshot snapshot;
  for (int attempt = 1;; ++attempt) {
    snapshot = readCurrent();
    if (input::corresponds(snapshot.mode, mode)) co_return std::pair{snapshot, true};
    if (attempt >= attempts) co_return std::pair{snapshot, false};
    const runtime::SleepOutcome slept = co_await runtime::sleepFor(main_, interval);
    if (slept == runtime::SleepOutcome::cancelled || token.stop_requested()) {
      co_return std::pair{snapshot, false};
    }
  }
}

std::optional<input::ApplyResult> AppleInputModeAdapter::selectBestInputSource(
    InputModeIntent mode, const std::optional<std::string>& target) {
  struct Candidate {
    platform::inputsources::InputSource source;
    int rank;
  };
  std::vector<Candidate> candidates;
  for (platform::inputsources::InputSource& source : sources_.selectCapable()) {
    if (!input::corresponds(snapshotOf(source).mode, mode)) continue;
    const int rank = source.id == target ? 1000 : inputSourceScore(source.id, mode);
    candidates.push_back(Candidate{std::move(source), rank});
  }
  if (candidates.empty()) return input::ApplyResult::unavailable(mode);
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.rank > b.rank; });
  const std::optional<std::string>& chosen = candidates.front().source.id;
  const std::int32_t status =
      chosen ? sources_.select(*chosen) : platform::inputsources::InputSources::kUnknownSource;
  if (status != 0) return input::ApplyResult::failed("tis_select_" + std::to_string(status));
  return std::nullopt;
}

runtime::Task<input::ApplyResult> AppleInputModeAdapter::apply(InputModeIntent mode) {
  const std::stop_token token = co_await runtime::currentStopToken();
  if (token.stop_requested()) co_return input::ApplyResult::failed("input_mode_cancelled");
  const std::optional<std::string> target = targetFor(mode);
  postModeKey(mode);
  const auto [keyed, keyReached] = co_await waitForMode(mode, 5, std::chrono::milliseconds(10));
  if (keyReached && (!target || keyed.sourceID == target)) co_return input::ApplyResult::applied(keyed);
  if (token.stop_requested()) co_return input::ApplyResult::failed("input_mode_cancelled");
  if (std::optional<input::ApplyResult> answer = selectBestInputSource(mode, target)) co_return *answer;
  const auto [selected, selectedReached] = co_await waitForMode(mode, 11, std::chrono::milliseconds(15));
  if (token.stop_requested()) co_return input::ApplyResult::failed("input_mode_cancelled");
  if (selectedReached) co_return input::ApplyResult::applied(selected);
  co_return input::ApplyResult::mismatch(mode, selected);
}

}  // namespace vesk::host
