#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/input/InputModeAdapter.h"
#include "core/runtime/Executor.h"
#include "core/runtime/PreferencesStore.h"
#include "platform/events/EventPoster.h"
#include "platform/inputsources/InputSources.h"

namespace vesk::host {

// Switches the computer between Latin and Japanese entry the way a JIS keyboard does: it posts
// the JIS alphanumeric or Japanese-mode key, and selects a source directly when the key did not
// give the wanted mode or did not reach the source the user prefers. It remembers, per mode, the
// last source of the user's own (not the system vendor's) that was in use, so a switch returns
// to it.
//
// The sources are asked on `sourcesQueue`, never on the main thread: they are another process
// (the input-method daemon, the X server) that may answer slowly or not at all. The main thread
// waits for no answer: an asking task suspends, for at most `kReadBudget` for a reading and
// `kSelectBudget` for a selection, and then goes on as if the sources had nothing (an empty
// snapshot, no sources, status `kUnanswered`), whatever the call on the queue still does.
// Overlaps are decided, never piled up on a daemon that hangs: a reading of the current source
// or of the source list asked while the same reading runs joins it (one call, one answer for
// all), and a selection asked while an earlier one still runs is refused with `kUnanswered`.
//
// Main thread: every post, every remembered source and every answer; the waits suspend.
class AppleInputModeAdapter final : public input::InputModeAdapter {
 public:
  struct SourceChoice {
    std::string id;
    std::string name;  // the localized name, or the identifier when there is none
    friend bool operator==(const SourceChoice&, const SourceChoice&) = default;
  };

  static constexpr const char* kRememberedKeyPrefix = "vesk.ime.remembered.";
  static constexpr const char* kPreferredKeyPrefix = "vesk.ime.preferred.";
  static constexpr std::uint16_t kJapaneseModeKey = 104;
  static constexpr std::uint16_t kAlphanumericKey = 102;
  // A healthy daemon answers a reading in about a millisecond; a selection may wait for the
  // engine's process to start (the daemon gives it three seconds).
  static constexpr std::chrono::milliseconds kReadBudget{250};
  static constexpr std::chrono::milliseconds kSelectBudget{3250};
  // The status of a selection that got no answer in time or was refused as an overlap.
  static constexpr std::int32_t kUnanswered = -1;
  // The failure of a switch whose list of sources got no answer in time.
  static constexpr const char* kSourcesUnanswered = "input_sources_unanswered";

  // Every reference is borrowed and outlives the adapter; `main` times the waits and
  // `sourcesQueue` is where `sources` is called (a serial queue that runs no job of the adapter
  // after its own end, and ends before `sources`).
  AppleInputModeAdapter(runtime::Executor& main, runtime::Executor& sourcesQueue,
                        platform::inputsources::InputSources& sources, platform::events::EventPoster& poster,
                        runtime::PreferencesStore& defaults);
  // Sources that answer from memory, asked on `main` itself (tests).
  AppleInputModeAdapter(runtime::Executor& main, platform::inputsources::InputSources& sources,
                        platform::events::EventPoster& poster, runtime::PreferencesStore& defaults)
      : AppleInputModeAdapter(main, main, sources, poster, defaults) {}

  runtime::Task<input::InputSourceSnapshot> currentSnapshot() override;
  runtime::Task<input::ApplyResult> apply(input::InputModeIntent mode) override;

  // The selectable sources of `mode` in `sources` that have an identifier, in the system's
  // order; for the settings, which list sources outside any session.
  static std::vector<SourceChoice> selectCapableSources(platform::inputsources::InputSources& sources,
                                                        input::InputModeIntent mode);
  // Whether a Japanese source was selectable at the last look; every call has the sources looked
  // at again off the main thread (false until the first look answers).
  bool hasJapaneseInputSource();

  // How well a source suits `mode`, by its identifier.
  static int inputSourceScore(const std::optional<std::string>& sourceID, input::InputModeIntent mode);

 private:
  template <class V>
  struct Flight;
  struct Shared;

  // `call` on the sources queue, joining a call of the same flight that runs; none when no
  // answer came within `budget` or the task was cancelled.
  template <class V>
  runtime::Task<std::optional<V>> ask(std::shared_ptr<Flight<V>> flight,
                                      std::function<V(platform::inputsources::InputSources&)> call,
                                      std::chrono::milliseconds budget);
  runtime::Task<std::optional<platform::inputsources::InputSource>> askCurrent();
  runtime::Task<std::vector<platform::inputsources::InputSource>> askSelectCapable();
  // None when the sources did not answer within the budget.
  runtime::Task<std::optional<std::vector<platform::inputsources::InputSource>>> askSelectCapableIfAnswered();
  runtime::Task<std::int32_t> askSelect(std::string id);

  static input::InputSourceSnapshot snapshotOf(const platform::inputsources::InputSource& source);
  // Builds the snapshot and remembers the user's own source (main thread).
  input::InputSourceSnapshot remember(const std::optional<platform::inputsources::InputSource>& source);
  runtime::Task<input::InputSourceSnapshot> readCurrent();
  runtime::Task<std::optional<std::string>> targetFor(input::InputModeIntent mode);
  void postModeKey(input::InputModeIntent mode);
  // The snapshot it ended with, and whether the mode was reached.
  runtime::Task<std::pair<input::InputSourceSnapshot, bool>> waitForMode(input::InputModeIntent mode, int attempts,
                                                                          std::chrono::microseconds interval);
  // None when the best source was selected; otherwise the answer.
  runtime::Task<std::optional<input::ApplyResult>> selectBestInputSource(input::InputModeIntent mode,
                                                                         std::optional<std::string> target);

  runtime::Executor& main_;
  runtime::Executor& sourcesQueue_;
  platform::inputsources::InputSources& sources_;
  platform::events::EventPoster& poster_;
  runtime::PreferencesStore& defaults_;
  std::shared_ptr<Flight<std::optional<platform::inputsources::InputSource>>> currentFlight_;
  std::shared_ptr<Flight<std::vector<platform::inputsources::InputSource>>> listFlight_;
  std::shared_ptr<std::atomic<bool>> selecting_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<Shared> shared_;
};

}  // namespace vesk::host
