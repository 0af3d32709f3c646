/*
 * Moves the computer to a wanted input mode in two stages, first by a synthetic mode key and then,
 * if needed, by selecting a source, polling the current source after each to see what took effect.
 * Calls to the sources run as jobs on the sources queue and resume a suspended task, with a timer
 * on the main executor as the limit. Readings share a `Flight` per kind, while selections are kept
 * apart by an atomic flag. Reading the current source also updates the remembered source in the
 * preferences, which later decides the target of a switch.
 */
#include "Vesk_Desktop_Host/control/AppleInputModeAdapter.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "core/input/AppleInputSourceModeClassifier.h"
#include "core/runtime/Completion.h"

namespace vesk::host {

namespace {

using input::InputModeIntent;
using input::InputSourceSnapshot;

// The lambda takes unsigned char because `std::tolower` is undefined for negative values, which a
// plain char may hold for bytes outside ASCII.
std::string lowercased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string modeKey(const char* prefix, InputModeIntent mode) { return prefix + std::string(input::rawValue(mode)); }

}  // namespace

// One call of a kind running on the sources queue, and everyone waiting for its answer.
template <class V>
struct AppleInputModeAdapter::Flight {
  // Guards the two fields below, since `join` runs on the asking thread and `land` on the queue's.
  std::mutex mutex;
  bool running = false;
  std::vector<std::function<void(const V&)>> waiters;

  // Adds `waiter`; true when no call runs, so the caller must start one.
  bool join(std::function<void(const V&)> waiter) {
    // Adding the waiter and testing `running` under one lock means a waiter is either told by the
    // call in progress or starts a new one; it cannot slip in between and be forgotten.
    std::lock_guard lock(mutex);
    waiters.push_back(std::move(waiter));
    if (running) return false;
    running = true;
    return true;
  }
  // The call ended with `value`: everyone who joined hears it (on the queue's thread).
  void land(const V& value) {
    std::vector<std::function<void(const V&)>> told;
    {
      // The list is taken and `running` cleared in one step, so whoever joins from now on starts a
      // fresh call instead of waiting on one that has ended.
      std::lock_guard lock(mutex);
      told.swap(waiters);
      running = false;
    }
    // Called with the lock released: a waiter that joined the same flight again would otherwise
    // block on a mutex its own thread holds.
    for (const auto& waiter : told) waiter(value);
  }
};

// What the main thread knows of the sources between two looks; touched on the main thread only.
struct AppleInputModeAdapter::Shared {
  bool japanese = false;
};

AppleInputModeAdapter::AppleInputModeAdapter(runtime::Executor& main, runtime::Executor& sourcesQueue,
                                             platform::inputsources::InputSources& sources,
                                             platform::events::EventPoster& poster,
                                             runtime::PreferencesStore& defaults)
    : main_(main),
      sourcesQueue_(sourcesQueue),
      sources_(sources),
      poster_(poster),
      defaults_(defaults),
      currentFlight_(std::make_shared<Flight<std::optional<platform::inputsources::InputSource>>>()),
      listFlight_(std::make_shared<Flight<std::vector<platform::inputsources::InputSource>>>()),
      shared_(std::make_shared<Shared>()) {
  (void)hasJapaneseInputSource();  // the first look, so that the answer is there when asked
}

// Each asker has its own timer even when it shares a call. A timeout ends that asker's wait only;
// the call runs on, and its flight stays taken until `land`, so later askers join it rather than
// queue another.
template <class V>
runtime::Task<std::optional<V>> AppleInputModeAdapter::ask(std::shared_ptr<Flight<V>> flight,
                                                            std::function<V(platform::inputsources::InputSources&)> call,
                                                            std::chrono::milliseconds budget) {
  runtime::TimerId guard = 0;
  using Answer = std::optional<V>;
  const std::optional<Answer> answer = co_await runtime::awaitCompletion<Answer>([&](runtime::Completion<Answer> done) {
    if (flight->join([done](const V& value) { done(value); })) {
      platform::inputsources::InputSources* sources = &sources_;
      // The job carries the flight and a plain pointer to the sources, not the adapter, so it
      // needs nothing of the adapter's own when it runs late.
      sourcesQueue_.post([flight, call, sources] { flight->land(call(*sources)); });
    }
    guard = main_.postAfter(budget, [done] { done(std::nullopt); });
  });
  main_.cancel(guard);
  // The outer optional is empty when the wait ended without a completion, the inner one when the
  // timer fired; callers see both as none.
  if (!answer || !*answer) co_return std::nullopt;
  co_return std::move(**answer);
}

runtime::Task<std::optional<platform::inputsources::InputSource>> AppleInputModeAdapter::askCurrent() {
  using Current = std::optional<platform::inputsources::InputSource>;
  const std::optional<Current> answer =
      co_await ask<Current>(currentFlight_, [](platform::inputsources::InputSources& s) { return s.current(); },
                            kReadBudget);
  // The value asked for is itself optional, so this flattens two cases into none: no answer in
  // time, and an answer that there is no current source.
  co_return answer ? *answer : std::nullopt;
}

runtime::Task<std::vector<platform::inputsources::InputSource>> AppleInputModeAdapter::askSelectCapable() {
  std::optional<std::vector<platform::inputsources::InputSource>> answer = co_await askSelectCapableIfAnswered();
  // An unanswered list becomes an empty one here, which suits `targetFor`: either way no target
  // can be confirmed. A caller that must tell the two apart uses `askSelectCapableIfAnswered`.
  co_return answer ? std::move(*answer) : std::vector<platform::inputsources::InputSource>{};
}

runtime::Task<std::optional<std::vector<platform::inputsources::InputSource>>>
AppleInputModeAdapter::askSelectCapableIfAnswered() {
  using List = std::vector<platform::inputsources::InputSource>;
  std::optional<List> answer = co_await ask<List>(
      listFlight_, [](platform::inputsources::InputSources& s) { return s.selectCapable(); }, kReadBudget);
  co_return answer;
}

runtime::Task<std::int32_t> AppleInputModeAdapter::askSelect(std::string id) {
  // One selection at a time: the daemon still busy with an earlier one is not handed another.
  if (selecting_->exchange(true)) co_return kUnanswered;
  runtime::TimerId guard = 0;
  using Answer = std::optional<std::int32_t>;
  const std::optional<Answer> answer = co_await runtime::awaitCompletion<Answer>([&](runtime::Completion<Answer> done) {
    platform::inputsources::InputSources* sources = &sources_;
    // The flag is captured as a shared pointer, so the job can still clear it if it finishes after
    // the adapter is gone.
    sourcesQueue_.post([sources, id, busy = selecting_, done] {
      const std::int32_t status = sources->select(id);
      // Cleared when `select` returns, not when the wait times out, so a hung selection keeps
      // later ones refused. It comes before `done` so that the resumed task can select again
      // straight away.
      busy->store(false);
      done(status);
    });
    guard = main_.postAfter(kSelectBudget, [done] { done(std::nullopt); });
  });
  main_.cancel(guard);
  if (!answer || !*answer) co_return kUnanswered;
  co_return **answer;
}

// Uses only its argument and no adapter state, which lets `hasJapaneseInputSource` call it on the
// queue's thread. Only the first listed language counts for the classification.
InputSourceSnapshot AppleInputModeAdapter::snapshotOf(const platform::inputsources::InputSource& source) {
  InputSourceSnapshot snapshot;
  snapshot.sourceID = source.id;
  if (!source.languages.empty()) snapshot.language = source.languages.front();
  snapshot.inputModeID = source.inputModeID;
  snapshot.mode = input::AppleInputSourceModeClassifier::classify(snapshot.sourceID, snapshot.language,
                                                                 snapshot.inputModeID);
  return snapshot;
}

InputSourceSnapshot AppleInputModeAdapter::remember(const std::optional<platform::inputsources::InputSource>& source) {
  if (!source) return InputSourceSnapshot::empty();
  InputSourceSnapshot snapshot = snapshotOf(*source);
  // The system vendor's own sources are never remembered: a switch returns to the user's own.
  if (snapshot.sourceID && !snapshot.sourceID->starts_with("com.apple.") &&
      snapshot.mode != input::ObservedInputMode::uncertain) {
    // Uncertain modes were excluded above, so whatever is not Japanese here is filed as Latin.
    const InputModeIntent mode =
        snapshot.mode == input::ObservedInputMode::japanese ? InputModeIntent::japanese : InputModeIntent::latin;
    const std::string key = modeKey(kRememberedKeyPrefix, mode);
    const std::optional<runtime::PropertyValue> stored = defaults_.value(key, runtime::PropertyValue::Kind::string);
    const std::string* text = stored ? stored->stringValue() : nullptr;
    // Written only when the stored text is absent, not a string or different, because polling in
    // `waitForMode` comes through here at every reading and would otherwise rewrite the same
    // value.
    if (text == nullptr || *text != *snapshot.sourceID) (void)defaults_.set(key, *snapshot.sourceID);
  }
  return snapshot;
}

// Every reading goes through `remember`, so even a plain query of the current source can change
// the stored preference for its mode.
runtime::Task<InputSourceSnapshot> AppleInputModeAdapter::readCurrent() {
  const std::optional<platform::inputsources::InputSource> source = co_await askCurrent();
  co_return remember(source);
}

runtime::Task<InputSourceSnapshot> AppleInputModeAdapter::currentSnapshot() { co_return co_await readCurrent(); }

// Calls `sources` directly on the caller's thread, without a flight or a time limit, so the caller
// waits as long as the sources take.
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
  // The answer may reach the main thread after the adapter is destroyed; the weak pointer then
  // fails to lock and the result is dropped.
  std::weak_ptr<Shared> weak = shared_;
  runtime::Executor* main = &main_;
  // If a list reading is already running, perhaps for a switch, this only adds a waiter to it and
  // posts no job.
  const bool start = listFlight_->join([weak, main](const std::vector<platform::inputsources::InputSource>& list) {
    const bool japanese = std::any_of(list.begin(), list.end(), [](const platform::inputsources::InputSource& s) {
      return snapshotOf(s).mode == input::ObservedInputMode::japanese;
    });
    // The waiter runs on the queue's thread, so the result is handed to the main thread, the only
    // one that touches `Shared`.
    main->post([weak, japanese] {
      if (auto shared = weak.lock()) shared->japanese = japanese;
    });
  });
  if (start) {
    platform::inputsources::InputSources* sources = &sources_;
    sourcesQueue_.post([flight = listFlight_, sources] { flight->land(sources->selectCapable()); });
  }
  return shared_->japanese;
}

// Higher is better, and the tests run from most to least specific because one identifier may match
// several. For Japanese, "mozc-jp" gets 80 and "xkb:jp::jpn" gets 20; for Latin, "xkb:us::eng"
// gets 50 and "mozc-jp" gets 10. A missing identifier ends at 10.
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

// A non-empty preferred source wins over the remembered one. If the preferred one turns out not to
// be selectable the result is none; the remembered one is not tried in its place.
runtime::Task<std::optional<std::string>> AppleInputModeAdapter::targetFor(InputModeIntent mode) {
  (void)co_await readCurrent();  // the source in use is remembered before the switch
  std::optional<std::string> candidate;
  const std::optional<runtime::PropertyValue> preferred = defaults_.get(modeKey(kPreferredKeyPrefix, mode));
  if (preferred && preferred->stringValue() != nullptr && !preferred->stringValue()->empty()) {
    candidate = *preferred->stringValue();
  } else if (const auto remembered = defaults_.get(modeKey(kRememberedKeyPrefix, mode));
             remembered && remembered->stringValue() != nullptr) {
    candidate = *remembered->stringValue();
  }
  if (!candidate) co_return std::nullopt;
  const std::vector<platform::inputsources::InputSource> selectable = co_await askSelectCapable();
  for (const platform::inputsources::InputSource& source : selectable) {
    // A stored identifier may be stale, so it counts only if it is selectable now and still
    // classified as the wanted mode.
    if (source.id == candidate && input::corresponds(snapshotOf(source).mode, mode)) co_return candidate;
  }
  co_return std::nullopt;
}

// Sends a complete press, down and then up, with no modifier flags and not marked as a repeat.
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

// Reads first and sleeps only between readings. With 5 attempts 10 ms apart that is at most five
// readings and four sleeps: 40 ms of sleep, plus up to 250 ms for each reading that goes
// unanswered.
runtime::Task<std::pair<InputSourceSnapshot, bool>> AppleInputModeAdapter::waitForMode(
    InputModeIntent mode, int attempts, std::chrono::microseconds interval) {
  // Zero or negative attempts still give one reading.
  attempts = std::max(attempts, 1);
  const std::stop_token token = co_await runtime::currentStopToken();
  if (token.stop_requested()) co_return std::pair{InputSourceSnapshot::empty(), false};
  InputSourceSnapshot snapshot;
  for (int attempt = 1;; ++attempt) {
    snapshot = co_await readCurrent();
    // Tested before the mode, so a cancelled wait reports "not reached" whatever the snapshot
    // says.
    if (token.stop_requested()) co_return std::pair{snapshot, false};
    if (input::corresponds(snapshot.mode, mode)) co_return std::pair{snapshot, true};
    if (attempt >= attempts) co_return std::pair{snapshot, false};
    const runtime::SleepOutcome slept = co_await runtime::sleepFor(main_, interval);
    if (slept == runtime::SleepOutcome::cancelled || token.stop_requested()) {
      co_return std::pair{snapshot, false};
    }
  }
}

// Ranks the selectable sources of the mode, with the target above the scored ones, and tries only
// the best; a failed selection does not move on to the next candidate.
runtime::Task<std::optional<input::ApplyResult>> AppleInputModeAdapter::selectBestInputSource(
    InputModeIntent mode, std::optional<std::string> target) {
  struct Candidate {
    platform::inputsources::InputSource source;
    int rank;
  };
  std::vector<Candidate> candidates;
  std::optional<std::vector<platform::inputsources::InputSource>> selectable = co_await askSelectCapableIfAnswered();
  // Sources that did not answer are not sources that are missing: the switch failed, and the
  // tablet may ask again, where "unavailable" would tell it that no such source exists.
  if (!selectable) co_return input::ApplyResult::failed(kSourcesUnanswered);
  for (platform::inputsources::InputSource& source : *selectable) {
    if (!input::corresponds(snapshotOf(source).mode, mode)) continue;
    const int rank = source.id == target ? 1000 : inputSourceScore(source.id, mode);
    // The source is moved from here, so its mode and rank have to be worked out first.
    candidates.push_back(Candidate{std::move(source), rank});
  }
  // The sources did answer, but none has this mode, which is a different result from the failure
  // above.
  if (candidates.empty()) co_return input::ApplyResult::unavailable(mode);
  // The stable sort keeps the order the sources were listed in among equals, so of two engines
  // that both score 80 the first listed is chosen.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.rank > b.rank; });
  const std::optional<std::string> chosen = candidates.front().source.id;
  std::int32_t status = platform::inputsources::InputSources::kUnknownSource;
  if (chosen) status = co_await askSelect(*chosen);
  // The status becomes part of the failure text: a selection that timed out or was refused gives
  // "tis_select_-1".
  if (status != 0) co_return input::ApplyResult::failed("tis_select_" + std::to_string(status));
  co_return std::nullopt;
}

// Cancellation is checked again after the waits, because a cancelled wait returns the same empty
// values as sources that have nothing, and going on would post keys or select a source for a
// switch no longer wanted.
runtime::Task<input::ApplyResult> AppleInputModeAdapter::apply(InputModeIntent mode) {
  const std::stop_token token = co_await runtime::currentStopToken();
  if (token.stop_requested()) co_return input::ApplyResult::failed("input_mode_cancelled");
  // Must come before the key is posted: the readings that follow may remember whichever source the
  // key reached and so overwrite the entry the target comes from.
  const std::optional<std::string> target = co_await targetFor(mode);
  if (token.stop_requested()) co_return input::ApplyResult::failed("input_mode_cancelled");
  postModeKey(mode);
  const auto [keyed, keyReached] = co_await waitForMode(mode, 5, std::chrono::milliseconds(10));
  // Reaching the mode is not enough when there is a target. If the target is "mozc-jp" and the key
  // led to "anthy", the code goes on to select the target directly.
  if (keyReached && (!target || keyed.sourceID == target)) co_return input::ApplyResult::applied(keyed);
  if (token.stop_requested()) co_return input::ApplyResult::failed("input_mode_cancelled");
  if (std::optional<input::ApplyResult> answer = co_await selectBestInputSource(mode, target)) co_return *answer;
  if (token.stop_requested()) co_return input::ApplyResult::failed("input_mode_cancelled");
  // Allows up to eleven readings with ten sleeps of 15 ms, so 150 ms of sleep for the selection to
  // show.
  const auto [selected, selectedReached] = co_await waitForMode(mode, 11, std::chrono::milliseconds(15));
  if (token.stop_requested()) co_return input::ApplyResult::failed("input_mode_cancelled");
  // Only the mode is compared here, not the target, so any source of the wanted mode counts as
  // applied.
  if (selectedReached) co_return input::ApplyResult::applied(selected);
  co_return input::ApplyResult::mismatch(mode, selected);
}

}  // namespace vesk::host
