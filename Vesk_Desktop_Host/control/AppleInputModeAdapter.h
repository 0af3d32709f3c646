#pragma once

#include <chrono>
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
// Main thread: every read, selection and post runs there; the waits between polls suspend.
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

  // Every reference is borrowed and outlives the adapter; `main` times the waits.
  AppleInputModeAdapter(runtime::Executor& main, platform::inputsources::InputSources& sources,
                        platform::events::EventPoster& poster, runtime::PreferencesStore& defaults)
      : main_(main), sources_(sources), poster_(poster), defaults_(defaults) {}

  runtime::Task<input::InputSourceSnapshot> currentSnapshot() override;
  runtime::Task<input::ApplyResult> apply(input::InputModeIntent mode) override;

  // The selectable sources of `mode` that have an identifier, in the system's order.
  std::vector<SourceChoice> selectCapableSources(input::InputModeIntent mode);
  // The same list from `sources`, for the settings, which list sources outside any session.
  static std::vector<SourceChoice> selectCapableSources(platform::inputsources::InputSources& sources,
                                                        input::InputModeIntent mode);
  bool hasJapaneseInputSource();

  // How well a source suits `mode`, by its identifier.
  static int inputSourceScore(const std::optional<std::string>& sourceID, input::InputModeIntent mode);

 private:
  static input::InputSourceSnapshot snapshotOf(const platform::inputsources::InputSource& source);
  input::InputSourceSnapshot readCurrent();
  std::optional<std::string> targetFor(input::InputModeIntent mode);
  void postModeKey(input::InputModeIntent mode);
  // The snapshot it ended with, and whether the mode was reached.
  runtime::Task<std::pair<input::InputSourceSnapshot, bool>> waitForMode(input::InputModeIntent mode, int attempts,
                                                                          std::chrono::microseconds interval);
  // None when the best source was selected; otherwise the answer.
  std::optional<input::ApplyResult> selectBestInputSource(input::InputModeIntent mode,
                                                          const std::optional<std::string>& target);

  runtime::Executor& main_;
  platform::inputsources::InputSources& sources_;
  platform::events::EventPoster& poster_;
  runtime::PreferencesStore& defaults_;
};

}  // namespace vesk::host
