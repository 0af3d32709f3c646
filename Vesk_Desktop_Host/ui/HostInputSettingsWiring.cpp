/*
 * Builds the services of the input settings in two forms: one asks the resolver and the input
 * sources in place, the other asks on a reads queue and answers from the last result. In the
 * second, a refresh registers a waiter with a time limit and starts a reading unless one runs; the
 * reading posts its result to the main thread, which stores it and calls the waiters that are
 * left. The input sources are opened, read and closed on the reads queue, while the last result
 * and the waiters are used on the main thread.
 */
#include "Vesk_Desktop_Host/ui/HostInputSettingsWiring.h"

#include <cstdint>
#include <map>
#include <utility>

#include "Vesk_Desktop_Host/control/AppleInputModeAdapter.h"

namespace vesk::host::ui {

using SourceChoice = HostInputSettingsServices::SourceChoice;

namespace {

std::vector<SourceChoice> choicesOf(platform::inputsources::InputSources* sources, input::InputModeIntent mode) {
  std::vector<SourceChoice> list;
  if (!sources) return list;
  for (const auto& choice : AppleInputModeAdapter::selectCapableSources(*sources, mode)) {
    list.push_back({choice.id, choice.name});
  }
  return list;
}

// What the system said last, on the main thread; the sources themselves live on the reads queue.
struct SystemAnswers final : SymbolicHotKeySource {
  struct Reading {
    // The system's setting for each gesture, as it answered on the reads queue.
    std::map<input::MacSystemGesture, std::optional<input::MacSystemShortcutSetting>> shortcuts;
    std::vector<SourceChoice> japanese;
    std::vector<SourceChoice> latin;
  };

  SystemAnswers(runtime::PreferencesStore& defaults, bool lists) : resolver(defaults, *this), lists(lists) {}
  std::optional<input::MacSystemShortcutSetting> gestureShortcut(input::MacSystemGesture gesture,
                                                                 input::MacSystemShortcut) override {
    const auto found = last.shortcuts.find(gesture);
    // A gesture not read yet and one the system gave no setting for look the same here.
    return found == last.shortcuts.end() ? std::nullopt : found->second;
  }
  // Before the system's first answer a gesture keeps its default, as on a system without a table.
  bool listsEveryBinding() const override { return lists && known; }

  SystemShortcutResolver resolver;
  const bool lists;
  Reading last;
  bool known = false;
  // The asking that runs on the reads queue, and who waits for it.
  bool running = false;
  std::uint64_t nextWaiter = 0;
  std::map<std::uint64_t, std::function<void()>> waiters;
  // Reads queue only.
  std::unique_ptr<platform::inputsources::InputSources> sources;
  bool opened = false;
};

// Held by the services alone: when they go, the sources are closed on the reads queue, after any
// reading that still uses them, never on the main thread (closing them talks to their process).
struct SourcesCloser {
  SourcesCloser(std::shared_ptr<SystemAnswers> state, runtime::Executor& reads) : state(std::move(state)), reads(reads) {}
  ~SourcesCloser() {
    // The queued task holds the state, so the sources still exist when it runs, even if nothing
    // else owns the state by then.
    reads.post([state = std::move(state)] { state->sources.reset(); });
  }
  SourcesCloser(const SourcesCloser&) = delete;
  SourcesCloser& operator=(const SourcesCloser&) = delete;
  std::shared_ptr<SystemAnswers> state;
  runtime::Executor& reads;
};

}  // namespace

// The services keep the reference and the pointer, so what they point to must outlive them.
// refreshSystem stays unset, which makes the model count as answered from the start.
HostInputSettingsServices hostInputSettingsServices(SystemShortcutResolver& shortcuts,
                                                    platform::inputsources::InputSources* sources) {
  HostInputSettingsServices services;
  services.resolveSystemShortcut = [&shortcuts](input::MacSystemGesture gesture) {
    return shortcuts.resolveSystemShortcut(gesture);
  };
  services.storeSystemShortcut = [&shortcuts](std::optional<input::MacSystemShortcut> shortcut,
                                              input::MacSystemGesture gesture) {
    return shortcuts.storeSystemShortcut(shortcut, gesture);
  };
  services.selectCapableSources = [sources](input::InputModeIntent mode) { return choicesOf(sources, mode); };
  return services;
}

HostInputSettingsServices hostInputSettingsServices(
    runtime::PreferencesStore& defaults, SymbolicHotKeySource& system,
    std::function<std::unique_ptr<platform::inputsources::InputSources>()> openSources, runtime::Executor& main,
    runtime::Executor& reads, std::chrono::milliseconds budget) {
  auto state = std::make_shared<SystemAnswers>(defaults, system.listsEveryBinding());
  HostInputSettingsServices services;
  services.resolveSystemShortcut = [state](input::MacSystemGesture gesture) {
    return state->resolver.resolveSystemShortcut(gesture);
  };
  services.storeSystemShortcut = [state](std::optional<input::MacSystemShortcut> shortcut,
                                         input::MacSystemGesture gesture) {
    return state->resolver.storeSystemShortcut(shortcut, gesture);
  };
  services.selectCapableSources = [state](input::InputModeIntent mode) {
    return mode == input::InputModeIntent::japanese ? state->last.japanese : state->last.latin;
  };
  // Only refreshSystem holds the closer, and copies of the services share it, so the closing is
  // posted once, when the last copy goes.
  auto closer = std::make_shared<SourcesCloser>(state, reads);
  services.refreshSystem = [closer, state, &system, openSources = std::move(openSources), &main, &reads,
                            budget](std::function<void()> answered) {
    const std::uint64_t waiter = ++state->nextWaiter;
    state->waiters.emplace(waiter, std::move(answered));
    // The waiter is removed before it is called, so it runs once, either by this limit or by the
    // answer. With a budget of 500 ms and a reading of 800 ms, it is called at 500 with the old
    // answer standing; the reading is still stored at 800.
    main.postAfter(budget, [state, waiter] {
      auto found = state->waiters.find(waiter);
      if (found == state->waiters.end()) return;
      std::function<void()> late = std::move(found->second);
      state->waiters.erase(found);
      late();
    });
    // A refresh during a reading only adds its waiter; the running reading answers both.
    if (state->running) return;
    state->running = true;
    reads.post([state, &system, openSources, &main] {
      if (!state->opened) {
        // Set even if opening yields nothing, so opening is tried once and later readings then get
        // empty source lists.
        state->opened = true;
        if (openSources) state->sources = openSources();
      }
      // Filled on this queue and handed over whole, so the main thread does not see a half-made
      // reading.
      SystemAnswers::Reading reading;
      for (const input::MacSystemGesture gesture : input::kAllMacSystemGestures) {
        reading.shortcuts[gesture] = system.gestureShortcut(gesture, input::defaultShortcut(gesture));
      }
      reading.japanese = choicesOf(state->sources.get(), input::InputModeIntent::japanese);
      reading.latin = choicesOf(state->sources.get(), input::InputModeIntent::latin);
      main.post([state, reading = std::move(reading)]() mutable {
        state->running = false;
        state->last = std::move(reading);
        state->known = true;
        // Taken out before the calls because a waiter may refresh again: its new entry goes into
        // the emptied map and, with running already false, starts a new reading.
        std::map<std::uint64_t, std::function<void()>> waiting = std::move(state->waiters);
        state->waiters.clear();
        for (auto& [id, answered] : waiting) answered();
      });
    });
  };
  return services;
}

}  // namespace vesk::host::ui
