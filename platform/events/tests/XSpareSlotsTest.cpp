#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/events/XSpareKeyType.h"
#include "platform/events/XSpareSlots.h"
#include "platform/events/tests/EightLevelKeyType.h"

namespace vesk::platform::events {
namespace {

using namespace keytype;

constexpr unsigned kLevelFive = 1u << 6;  // Mod4 here: a modifier the spare codes' type does not read
constexpr unsigned kLevelMods = kShift | kLock | kNumLock | kLevelThree;

// The modifiers that pick each level of the eight-level type.
constexpr unsigned kEightLevelMods[8] = {0,       kShift,           kLevelThree,          kShift | kLevelThree,
                                         kNumLock, kShift | kNumLock, kNumLock | kLevelThree,
                                         kShift | kNumLock | kLevelThree};

// What another client holds down, and what the poster's own keys then reach.
struct Hold {
  const char* name;
  unsigned held;    // base modifiers
  unsigned locked;  // locked modifiers
};
constexpr Hold kHolds[] = {
    {"nothing", 0, 0},
    {"Shift", kShift, 0},
    {"Caps Lock key", kLock, kLock},
    {"Caps Lock on", 0, kLock},
    {"Shift and Caps Lock on", kShift, kLock},
    {"level three", kLevelThree, 0},
    {"Shift and level three", kShift | kLevelThree, 0},
    {"level five", kLevelFive, 0},
    {"Num Lock key", kNumLock, kNumLock},
    {"Num Lock on", 0, kNumLock},
};

enum class WindowState { running, stopped };

// One window the texts go to: a GTK or Qt window that answers pings, or an xterm that answers
// none and so keeps every slot it read while it exists.
struct Window {
  unsigned long id = 0;
  bool pings = true;
  WindowState state = WindowState::running;
};

// Drives the slot table the way the poster's keyboard thread does (a batch per run of at most 32
// characters, the wait for a free slot when a run types nothing, proofs as the window sends them)
// through a random sequence of texts, held keys and window changes, and says what went wrong
// first, if anything.
class SlotWorld {
 public:
  explicit SlotWorld(std::uint64_t seed) : random_(seed) {
    const int codeCounts[] = {1, 2, 3, 5, 8};
    const int levelCounts[] = {2, 8};
    const int groupCounts[] = {1, 2, 4};
    slots_.levels = pick(levelCounts);
    slots_.groups = pick(groupCounts);
    const int codes = pick(codeCounts);
    for (int c = 0; c < codes; ++c) {
      XSpareSlots::SpareKey key;
      key.keycode = static_cast<std::uint8_t>(200 + c);
      slots_.codes.push_back(std::move(key));
    }
    // Characters the layout has (Latin letters) and some it lacks, few enough that texts repeat
    // them and slots are given again and again.
    const int outside = 1 + static_cast<int>(random_() % 90);
    for (int k = 0; k < 26; ++k) inLayout_.push_back(0x61u + static_cast<std::uint32_t>(k));
    for (int k = 0; k < outside; ++k) outside_.push_back(0x1000400u + static_cast<std::uint32_t>(k));
    // The keysyms of the tablet's shortcut keys the layout lacks (F13 to F16): each goes out on
    // a spare code's first level.
    for (int k = 0; k < 4; ++k) shortcuts_.push_back(0xffcau + static_cast<std::uint32_t>(k));
    windows_ = {Window{1, true}, Window{2, true}, Window{3, false}};
    nextWindowId_ = 4;
  }

  // Runs `steps` random steps; the first fault, or nothing.
  std::optional<std::string> run(int steps) {
    for (step_ = 0; step_ < steps; ++step_) {
      try {
        if (auto fault = oneStep()) return "step " + std::to_string(step_) + ": " + *fault;
      } catch (const std::exception& e) {
        return "step " + std::to_string(step_) + ": threw " + e.what();
      }
    }
    return std::nullopt;
  }

 private:
  template <typename T, std::size_t N>
  T pick(const T (&values)[N]) {
    return values[random_() % N];
  }
  bool chance(int percent) { return static_cast<int>(random_() % 100) < percent; }

  std::optional<std::string> oneStep() {
    const int what = static_cast<int>(random_() % 100);
    if (what < 45) return typeText();
    if (what < 58) {
      hold_ = pick(kHolds);
      return std::nullopt;
    }
    if (what < 65) {
      if (chance(50) && releaseSpareKey()) return std::nullopt;
      pressShortcut();
      return std::nullopt;
    }
    if (what < 75) {
      focus_ = random_() % windows_.size();
      return std::nullopt;
    }
    Window& window = windows_[random_() % windows_.size()];
    if (what < 83) {
      window.state = window.state == WindowState::running ? WindowState::stopped : WindowState::running;
    } else if (what < 88) {
      // Closed, and a new window of the same kind opens: what the closed one read is free.
      slots_.forget(window.id);
      window.id = nextWindowId_++;
      window.state = WindowState::running;
    } else if (what < 95) {
      answer(window);
    } else if (std::none_of(slots_.codes.begin(), slots_.codes.end(),
                            [](const XSpareSlots::SpareKey& key) { return key.held || key.anyUnproven(); })) {
      // Idle with every slot proven: the codes are emptied.
      for (auto& key : slots_.codes) std::fill(std::begin(key.levels), std::end(key.levels), 0u);
    }
    return std::nullopt;
  }

  // A running window that pings answers: it has read every key it got.
  void answer(const Window& window) {
    if (window.pings && window.state == WindowState::running) slots_.prove(window.id, use_);
  }

  // A shortcut key the layout lacks goes down, as the poster sends it: on the code whose first
  // level carries its keysym, else on the code unused longest of those no key holds and no
  // client has still to read (emptied, its first level given the keysym), else not at all. Any
  // client's proof counts for its press. The code is held until the key goes up.
  void pressShortcut() {
    const std::uint32_t keysym = shortcuts_[random_() % shortcuts_.size()];
    XSpareSlots::SpareKey* code = nullptr;
    for (auto& key : slots_.codes) {
      if (key.levels[0] == keysym) code = &key;
    }
    if (code == nullptr) {
      for (auto& key : slots_.codes) {
        if (key.held || key.anyUnproven()) continue;
        if (code == nullptr || key.newestUse() < code->newestUse()) code = &key;
      }
      if (code == nullptr) return;
      std::fill(std::begin(code->levels), std::end(code->levels), 0u);
      code->levels[0] = keysym;
    }
    code->lastUse[0] = ++use_;
    code->read(0, 0, true, use_);
    code->held = true;
  }
  // A held shortcut key goes up (its release is read as its press was); whether one was held.
  bool releaseSpareKey() {
    std::vector<XSpareSlots::SpareKey*> held;
    for (auto& key : slots_.codes) {
      if (key.held) held.push_back(&key);
    }
    if (held.empty()) return false;
    XSpareSlots::SpareKey& key = *held[random_() % held.size()];
    key.lastUse[0] = ++use_;
    key.read(0, 0, true, use_);
    key.held = false;
    return true;
  }

  // What the poster's keys reach under the present hold.
  void readHold() {
    slots_.reachable = 0;
    const XSpareKeyType type = slots_.levels == 8 ? eightLevelAlphabetic() : XSpareKeyType(kShift, 2, {{kShift, 1}});
    const unsigned mods = slots_.levels == 8 ? kLevelMods : kShift;
    for (int level = 0; level < slots_.levels; ++level) {
      const unsigned usual = slots_.levels == 8 ? kEightLevelMods[level] : (level == 1 ? kShift : 0u);
      if (type.reach(level, usual, hold_.held, hold_.locked, mods)) slots_.reachable |= 1u << level;
    }
    layoutUsable_ = (hold_.held & (kShift | kLevelThree | kLevelFive)) == 0;
  }

  std::optional<std::string> typeText() {
    Window& window = windows_[focus_];
    const bool silent = !window.pings;
    std::vector<std::uint32_t> text(1 + random_() % (chance(20) ? 800 : 60));
    const int outsidePercent = static_cast<int>(random_() % 101);
    for (auto& keysym : text) {
      keysym = chance(outsidePercent) ? outside_[random_() % outside_.size()] : inLayout_[random_() % inLayout_.size()];
    }
    std::size_t next = 0;
    bool waitReturnedAtOnce = false;
    for (int rounds = 0; next < text.size(); ++rounds) {
      if (rounds > static_cast<int>(text.size()) * 4 + 100) return std::string("the text never ends");
      readHold();
      const auto inLayout = [&](std::uint32_t keysym) { return layoutUsable_ && keysym < 0x100; };
      std::vector<int> levelOrder;
      for (int level = 0; level < slots_.levels; ++level) {
        if (((slots_.reachable >> level) & 1) != 0) levelOrder.push_back(level);
      }
      std::vector<std::vector<std::uint32_t>> before;
      for (const auto& key : slots_.codes) before.emplace_back(std::begin(key.levels), std::end(key.levels));
      const XSpareSlots::Batch batch = slots_.plan(text, next, inLayout, levelOrder, silent);
      for (std::size_t c = 0; c < slots_.codes.size(); ++c) {
        const auto& key = slots_.codes[c];
        std::set<std::uint32_t> seen;
        for (int slot = 0; slot < XSpareSlots::kSlots; ++slot) {
          const std::uint32_t keysym = key.levels[slot];
          if (keysym != before[c][static_cast<std::size_t>(slot)] && key.unproven(slot)) {
            return "a slot a client has still to read took another character";
          }
          if (keysym != before[c][static_cast<std::size_t>(slot)] && key.held) {
            return "a code a key holds down took another character";
          }
          if (keysym != 0 && !seen.insert(keysym).second) return std::string("a code carries one character twice");
        }
      }
      const std::size_t end = std::min(batch.assigned, next + 32);
      for (std::size_t index = next; index < end; ++index) {
        if (inLayout(text[index])) continue;
        const auto [key, slot] = batch.slotOf(index);
        if (key == nullptr || key->levels[slot] != text[index]) {
          return "character " + std::to_string(index) + " typed on a slot that does not carry it";
        }
        if (!slots_.reachableSlot(slot)) return "character " + std::to_string(index) + " typed on a level out of reach";
        key->lastUse[slot] = ++use_;
        key->read(slot, window.id, window.pings, use_);
      }
      if (end > next) {
        next = end;
        waitReturnedAtOnce = false;
        if (chance(60)) answer(window);
        continue;
      }
      // Nothing typed: the poster waits for a slot the character can take.
      if (waitReturnedAtOnce) return "the wait for a free slot returned at once, and the batch typed nothing: a spin";
      if (freeForNext(text[next], silent)) {
        waitReturnedAtOnce = true;
        continue;
      }
      // What the wait can wait for: a proof from a window that pings. Without one, or for a window
      // without the ping protocol that holds its share, the rest of the text is dropped at once.
      const bool pending = std::any_of(slots_.codes.begin(), slots_.codes.end(), [&](const auto& key) {
        return std::any_of(std::begin(key.readers), std::end(key.readers), [](const auto& readers) {
          return std::any_of(readers.begin(), readers.end(), [](const auto& r) { return r.pings; });
        });
      });
      if (!pending || (silent && slots_.silentlyHeldSlots() >= slots_.silentSlotLimit())) return std::nullopt;
      // While it waits, the held keys may go (a release does not wait behind the text), windows
      // may answer; else the bound passes (a drop).
      if (chance(20)) hold_ = kHolds[0];
      if (chance(20)) releaseSpareKey();
      bool answered = false;
      for (const Window& other : windows_) {
        if (other.pings && other.state == WindowState::running && chance(70)) {
          slots_.prove(other.id, use_);
          answered = true;
        }
      }
      if (!answered && chance(70)) return std::nullopt;  // the bound passed: dropped with a record
    }
    return std::nullopt;
  }

  // Whether the wait for a free slot returns for `keysym` at once.
  bool freeForNext(std::uint32_t keysym, bool silent) const { return slots_.freeFor(keysym, silent); }

  std::mt19937_64 random_;
  XSpareSlots slots_;
  std::vector<std::uint32_t> inLayout_;
  std::vector<std::uint32_t> outside_;
  std::vector<std::uint32_t> shortcuts_;
  std::vector<Window> windows_;
  unsigned long nextWindowId_ = 0;
  std::size_t focus_ = 0;
  Hold hold_ = kHolds[0];
  bool layoutUsable_ = true;
  std::uint64_t use_ = 0;
  int step_ = 0;
};

// Verify that, through long random sequences of texts (characters the layout has and lacks), keys
// another client holds (Shift, Caps Lock, level three, level five, Num Lock), shortcut keys held
// down on spare codes and windows that answer, stop, close or never answer (an xterm keeps its
// slots), every character is typed on a slot that carries it, no slot a client has still to read
// and no code a key holds down changes, no wait for a free slot returns without the batch then
// giving one, and nothing throws. VESK_SPARE_SLOTS_SEED replays one seed; VESK_SPARE_SLOTS_SEEDS
// runs seeds 1 to that many, VESK_SPARE_SLOTS_STEPS steps each.
TEST(XSpareSlotsTest, VerifyThatRandomTextsHeldKeysAndWindowsNeverReadAWrongSlotSpinOrThrow) {
  std::vector<std::uint64_t> seeds;
  int steps = 400;
  if (const char* count = std::getenv("VESK_SPARE_SLOTS_STEPS")) steps = std::max(1, std::atoi(count));
  if (const char* one = std::getenv("VESK_SPARE_SLOTS_SEED")) {
    seeds.push_back(std::strtoull(one, nullptr, 10));
  } else {
    std::uint64_t count = 400;
    if (const char* many = std::getenv("VESK_SPARE_SLOTS_SEEDS")) {
      count = std::max<std::uint64_t>(1, std::strtoull(many, nullptr, 10));
    }
    for (std::uint64_t seed = 1; seed <= count; ++seed) seeds.push_back(seed);
  }
  int failures = 0;
  for (const std::uint64_t seed : seeds) {
    SlotWorld world(seed);
    if (const auto fault = world.run(steps)) {
      ++failures;
      ADD_FAILURE() << "seed " << seed << " (replay: VESK_SPARE_SLOTS_SEED=" << seed << "), " << *fault;
    }
  }
  std::cout << "spare slots: " << seeds.size() << " seeds (" << seeds.front() << ".." << seeds.back() << ") of "
            << steps << " steps, " << failures << " failed\n";
}

}  // namespace
}  // namespace vesk::platform::events
