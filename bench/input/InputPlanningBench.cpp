// Cost of the input path's planning: a typed burst of 256 characters (key planning, key map,
// flag projection) and 1,000 pointer updates (button diffing, drag/move, pointer flags).

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/input/KeyInjectionPlanners.h"
#include "core/input/KeyboardModifierProjection.h"
#include "core/input/PointerInjectionState.h"
#include "core/input/RemoteKeyboardLayout.h"

namespace vesk::input {
namespace {

// One key event of the simulated burst. `modifierBits` is the modifier state the message carries,
// which the benchmark hands to the flag projection beside its own set of held keys.
struct KeyMessage {
  HIDUsage usage;
  bool isDown;
  std::uint32_t modifierBits;
};

// The key messages that typing `text` sends: shift around capitals, press and release per key.
std::vector<KeyMessage> typing(const std::string& text) {
  std::vector<KeyMessage> messages;
  for (char c : text) {
    // Characters outside the three ranges below keep this usage. The benchmark's text needs it for
    // the blanks between words.
    HIDUsage usage = 44;  // space
    bool shifted = false;
    if (c >= 'a' && c <= 'z') usage = static_cast<HIDUsage>(4 + (c - 'a'));
    if (c >= 'A' && c <= 'Z') {
      usage = static_cast<HIDUsage>(4 + (c - 'A'));
      shifted = true;
    }
    // Digits count up from '1' at 30, so '4' becomes 33 and '2' becomes 31.
    if (c >= '1' && c <= '9') usage = static_cast<HIDUsage>(30 + (c - '1'));
    const std::uint32_t mask = shifted ? kShiftFlag : 0;
    // The shift press must come before the key and its release after it. 'T' gives 225 down, 23
    // down, 23 up, 225 up, and the last message carries mask 0 because shift is then no longer
    // held.
    if (shifted) messages.push_back({225, true, mask});
    messages.push_back({usage, true, mask});
    messages.push_back({usage, false, mask});
    if (shifted) messages.push_back({225, false, 0});
  }
  return messages;
}

void BM_PlanCommittedText256(benchmark::State& state) {
  std::string text;
  while (text.size() < 256) text += "The Quick brown Fox 42 jumps ";
  // The phrase has 29 characters, so nine copies make 261 and the last five are cut off.
  text.resize(256);
  const std::vector<KeyMessage> messages = typing(text);
  for (auto _ : state) {
    // A fresh set in each iteration, so every pass starts with no modifier held.
    HIDUsageSet held;
    std::uint64_t checksum = 0;
    for (const KeyMessage& m : messages) {
      if (!RemoteKeyboardInputPolicy::shouldInject(m.usage)) continue;
      const bool isHeld = held.contains(m.usage);
      for (const KeyboardTransition& t : RemoteKeyInjectionPlanner::transitions(m.usage, m.isDown, false, isHeld)) {
        const auto key = virtualKeyCode(RemoteKeyboardLayout::jis, t.hidUsage);
        // The flags are computed before `held` changes, so the projection gets the state before
        // the transition together with the transition itself. A usage without a key code adds 0.
        checksum += KeyboardModifierProjection::eventFlags(m.modifierBits, held, t) + key.value_or(0);
        if (isModifierUsage(t.hidUsage)) {
          if (t.isDown) {
            held.insert(t.hidUsage);
          } else {
            held.erase(t.hidUsage);
          }
        }
      }
    }
    benchmark::DoNotOptimize(checksum);
  }
  // An item is a typed character, not a key message; a capital costs four messages but counts
  // once.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 256);
}
BENCHMARK(BM_PlanCommittedText256);

void BM_PlanPointerUpdates1000(benchmark::State& state) {
  const HIDUsageSet heldKeys = {4, 225, 227};
  for (auto _ : state) {
    // The sequence restarts at 1 in each iteration, so the pointer state must be new as well.
    PointerInjectionState pointer;
    std::uint64_t checksum = 0;
    for (std::uint64_t sequence = 1; sequence <= 1000; ++sequence) {
      // A drag every so often, otherwise plain moves.
      const std::uint32_t mask = (sequence / 50) % 3 == 0 ? 1u : 0u;
      // The mask is 1 for sequences 1 to 49, 0 for 50 to 149 and 1 again for 150 to 199, so the
      // planner meets both presses and releases.
      for (const PointerInjectionAction& a : pointer.planUpdate(sequence, mask)) {
        checksum += static_cast<std::uint64_t>(a.kind) + PointerModifierProjection::eventFlags(heldKeys);
      }
    }
    benchmark::DoNotOptimize(checksum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1000);
}
BENCHMARK(BM_PlanPointerUpdates1000);

}  // namespace
}  // namespace vesk::input

// Defines `main`, so it has to stand outside the namespaces.
BENCHMARK_MAIN();
