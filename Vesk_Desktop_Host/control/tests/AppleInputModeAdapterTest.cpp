/*
 * Tests how the adapter switches the system between Japanese and Latin input: it posts a key,
 * looks at which source is then in use, and selects a source directly where the key was not
 * enough. In-memory sources and preferences, a recording key poster and manually run executors
 * stand in for the system, so waits pass in virtual time. The fixture drives everything with one
 * executor, while the queue tests give the sources an executor of their own and can leave it unrun
 * to play a daemon that hangs.
 */
#include <gtest/gtest.h>

#include <functional>

#include "Vesk_Desktop_Host/control/AppleInputModeAdapter.h"
#include "core/runtime/ManualExecutor.h"
#include "platform/inputsources/MemoryInputSources.h"

namespace vesk::host {
namespace {

using input::ApplyResult;
using input::InputModeIntent;
using platform::inputsources::InputSource;

// Gives a source exactly one language and leaves its remaining optional fields empty, so a test
// that needs a display name must set `localizedName` itself.
InputSource source(std::string id, std::string language) {
  return InputSource{std::move(id), {std::move(language)}, std::nullopt, std::nullopt};
}

// Records the posted key events and lets the test decide what a key does to the sources.
class KeyPoster final : public platform::events::EventPoster {
 public:
  bool post(const platform::events::SyntheticEvent& event) override {
    events.push_back(event);
    // Reacts to the release only, so one press and release changes the sources once, and only
    // after both events have been recorded.
    if (onKey && event.type == platform::events::EventType::keyUp) onKey(event.virtualKey);
    return true;
  }
  std::optional<platform::events::EventLocation> pointerLocation() override { return std::nullopt; }
  std::vector<platform::events::SyntheticEvent> events;
  std::function<void(std::uint16_t)> onKey;
};

class AppleInputModeAdapterTest : public ::testing::Test {
 protected:
  // Runs one request to its end and returns its result. With `cancelFirst` the task is cancelled
  // before it starts, so the adapter meets the cancellation at its first step; the task must still
  // end with a result.
  ApplyResult run(InputModeIntent mode, bool cancelFirst = false) {
    runtime::Task<ApplyResult> task = adapter.apply(mode);
    if (cancelFirst) task.cancel();
    task.start(main);
    main.runAll();
    EXPECT_TRUE(task.done());
    return task.result();
  }

  runtime::ManualExecutor main;
  platform::inputsources::MemoryInputSources sources;
  KeyPoster poster;
  runtime::MemoryPreferencesStore defaults;
  // Declared last because it is built from the members above: they exist before it and are
  // destroyed after it.
  AppleInputModeAdapter adapter{main, sources, poster, defaults};
};

// No handler is set on the poster, so the key changes nothing and the current source stays Latin.
// The request must then end as unavailable, with one press and release of key 104 posted and no
// selection tried, since neither installed source is Japanese.
TEST_F(AppleInputModeAdapterTest, VerifyThatAJapaneseRequestWithOnlyLatinSourcesIsUnavailableAfterTheKey) {
  sources.setInstalled({source("xkb:us:", "en"), source("xkb:gb:", "en")});
  sources.setCurrent(source("xkb:us:", "en"));
  EXPECT_EQ(run(InputModeIntent::japanese), ApplyResult::unavailable(InputModeIntent::japanese));
  // Stops the test here when the count differs, because the checks below index into the events.
  ASSERT_EQ(poster.events.size(), 2u);
  EXPECT_EQ(poster.events[0].virtualKey, 104);
  EXPECT_EQ(poster.events[0].type, platform::events::EventType::keyDown);
  EXPECT_EQ(poster.events[0].tap, platform::events::EventTap::session);
  EXPECT_EQ(poster.events[1].type, platform::events::EventType::keyUp);
  EXPECT_TRUE(sources.selections().empty());
  EXPECT_FALSE(adapter.hasJapaneseInputSource());
}

TEST_F(AppleInputModeAdapterTest, VerifyThatTheKeyThatReachesTheModeIsEnoughWithoutATarget) {
  sources.setInstalled({source("xkb:us:", "en"), source("xkb:jp:", "ja")});
  sources.setCurrent(source("xkb:us:", "en"));
  poster.onKey = [&](std::uint16_t key) {
    // Only key 104 moves the sources, so the test also fails if a Japanese request posts another
    // key.
    if (key == 104) sources.setCurrent(source("xkb:jp:", "ja"));
  };
  const ApplyResult result = run(InputModeIntent::japanese);
  ASSERT_TRUE(result.asApplied());
  EXPECT_EQ(result.asApplied()->snapshot.sourceID, "xkb:jp:");
  // The key alone reached Japanese and no source is preferred or remembered, so a direct selection
  // would be needless.
  EXPECT_TRUE(sources.selections().empty());
  // The user's own source in use before the switch was remembered.
  EXPECT_EQ(defaults.get("vesk.ime.remembered.latin"), runtime::PropertyValue("xkb:us:"));
  EXPECT_EQ(defaults.get("vesk.ime.remembered.japanese"), runtime::PropertyValue("xkb:jp:"));
}

// Reaching the right language is not enough when a preference is stored: the key lands on one
// Japanese source, the preference names another, and exactly one direct selection must correct it.
TEST_F(AppleInputModeAdapterTest, VerifyThatThePreferredSourceIsSelectedWhenTheKeyReachedAnother) {
  sources.setInstalled({source("com.apple.inputmethod.Kotoeri.RomajiTyping.Japanese", "ja"),
                        source("org.example.ime.japanese", "ja"), source("xkb:us:", "en")});
  sources.setCurrent(source("xkb:us:", "en"));
  ASSERT_TRUE(defaults.set("vesk.ime.preferred.japanese", "org.example.ime.japanese").ok());
  poster.onKey = [&](std::uint16_t) {
    sources.setCurrent(source("com.apple.inputmethod.Kotoeri.RomajiTyping.Japanese", "ja"));
  };
  const ApplyResult result = run(InputModeIntent::japanese);
  ASSERT_TRUE(result.asApplied());
  EXPECT_EQ(result.asApplied()->snapshot.sourceID, "org.example.ime.japanese");
  EXPECT_EQ(sources.selections(), std::vector<std::string>{"org.example.ime.japanese"});
}

// The poster has no handler here, so the key never changes a source and each case is decided by
// the direct selection alone.
TEST_F(AppleInputModeAdapterTest, VerifyTheRankingOfTheDirectSelection) {
  struct Case {
    const char* name;
    std::vector<InputSource> installed;
    InputModeIntent mode;
    std::optional<std::string> preferred;
    std::optional<std::string> remembered;
    std::string selected;
  };
  // Where rank is tested, the winner is not listed first, so list order cannot explain the result;
  // the tie case instead expects the first. In the case with `org.gone.japanese`, `xkb:jp:` is
  // remembered, installed and listed first, yet `org.example.japanese` wins: a stored preference
  // rules out the remembered source even when the preferred one is not installed. The last case
  // has the same two sources, and there the remembered `xkb:jp:` wins.
  const std::vector<Case> cases = {
      {"abc itself over another abc",
       {source("org.example.abc", "en"), source("com.apple.keylayout.ABC", "en")},
       InputModeIntent::latin, std::nullopt, std::nullopt, "com.apple.keylayout.ABC"},
      {"equal ranks keep the system's order",
       {source("xkb:us:", "en"), source("xkb:gb:", "en")},
       InputModeIntent::latin, std::nullopt, std::nullopt, "xkb:us:"},
      {"romaji typing over kotoeri over japanese",
       {source("org.example.japanese", "ja"), source("com.apple.inputmethod.kotoeri.x", "ja"),
        source("com.apple.inputmethod.Kotoeri.RomajiTyping.Japanese", "ja")},
       InputModeIntent::japanese, std::nullopt, std::nullopt, "com.apple.inputmethod.Kotoeri.RomajiTyping.Japanese"},
      {"a preferred source not installed is ignored, the remembered one not consulted",
       {source("xkb:jp:", "ja"), source("org.example.japanese", "ja")},
       InputModeIntent::japanese, "org.gone.japanese", "xkb:jp:", "org.example.japanese"},
      {"a Japanese input method engine over a jp layout listed first",
       {source("xkb:jp::jpn", "ja"), source("xkb:jp:", "ja"), source("anthy", "ja")},
       InputModeIntent::japanese, std::nullopt, std::nullopt, "anthy"},
      {"each Japanese engine family ranks as an input method",
       {source("xkb:jp:", "ja"), source("mozc-jp", "ja")},
       InputModeIntent::japanese, std::nullopt, std::nullopt, "mozc-jp"},
      {"a jp layout over another Japanese source",
       {source("m17n:ja:other", "ja"), source("xkb:jp::jpn", "ja")},
       InputModeIntent::japanese, std::nullopt, std::nullopt, "xkb:jp::jpn"},
      {"a Latin layout over an engine that types Latin",
       {source("m17n:en:ipa", "en"), source("xkb:us::eng", "en")},
       InputModeIntent::latin, std::nullopt, std::nullopt, "xkb:us::eng"},
      {"the remembered source when nothing is preferred",
       {source("org.example.japanese", "ja"), source("xkb:jp:", "ja")},
       InputModeIntent::japanese, std::string(), "xkb:jp:", "xkb:jp:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::inputsources::MemoryInputSources local(c.installed);
    // Each case has its own store and sources, because the adapter records remembered sources
    // itself and one case would otherwise sway the next.
    runtime::MemoryPreferencesStore prefs;
    // The mode's raw value ends the preference key, as in `vesk.ime.preferred.japanese`.
    const std::string mode(input::rawValue(c.mode));
    if (c.preferred) {
      ASSERT_TRUE(prefs.set("vesk.ime.preferred." + mode, *c.preferred).ok());
    }
    if (c.remembered) {
      ASSERT_TRUE(prefs.set("vesk.ime.remembered." + mode, *c.remembered).ok());
    }
    AppleInputModeAdapter subject(main, local, poster, prefs);
    runtime::Task<ApplyResult> task = subject.apply(c.mode);
    task.start(main);
    main.runAll();
    ASSERT_TRUE(task.done());
    ASSERT_TRUE(task.result().asApplied());
    // Compares the whole list, so trying a second candidate after the first would fail the case as
    // well.
    EXPECT_EQ(local.selections(), std::vector<std::string>{c.selected});
  }
}

// A status other than 0 ends the request as failed, with the number appended to `tis_select_` and
// its sign kept. One negative and one positive status show that both signs count as a refusal.
TEST_F(AppleInputModeAdapterTest, VerifyThatARefusedSelectionCarriesTheSystemsStatus) {
  sources.setInstalled({source("xkb:jp:", "ja")});
  sources.setSelectStatus(-50);
  EXPECT_EQ(run(InputModeIntent::japanese), ApplyResult::failed("tis_select_-50"));
  sources.setSelectStatus(7);
  EXPECT_EQ(run(InputModeIntent::japanese), ApplyResult::failed("tis_select_7"));
}

TEST_F(AppleInputModeAdapterTest, VerifyThatASelectionThatDoesNotTakeIsAMismatchAfterItsWait) {
  platform::inputsources::InputSource stuck = source("xkb:us:", "en");
  sources.setInstalled({source("xkb:jp:", "ja")});
  sources.setCurrent(stuck);
  sources.setSelectStatus(0);
  // A selection that the system acknowledges but that never shows.
  class Stubborn final : public platform::inputsources::InputSources {
   public:
    // Stays Latin whatever is selected, so the adapter never sees the change that `select`
    // acknowledges with 0.
    std::optional<InputSource> current() override { return source("xkb:us:", "en"); }
    std::vector<InputSource> selectCapable() override { return {source("xkb:jp:", "ja")}; }
    std::int32_t select(const std::string&) override { return 0; }
  } stubborn;
  AppleInputModeAdapter subject(main, stubborn, poster, defaults);
  runtime::Task<ApplyResult> task = subject.apply(InputModeIntent::japanese);
  task.start(main);
  // Read before `runAll`, which moves the clock through the adapter's waits.
  const runtime::Micros began = main.nowMicros();
  main.runAll();
  ASSERT_TRUE(task.done());
  ASSERT_TRUE(task.result().asMismatch());
  EXPECT_EQ(task.result().asMismatch()->observed.sourceID, "xkb:us:");
  // A run of polls has one gap fewer than it has polls: 4 gaps of 10,000 and 10 gaps of 15,000
  // microseconds make 40,000 + 150,000 = 190,000. A change to either poll count or interval in the
  // adapter must be matched here.
  EXPECT_EQ(main.nowMicros() - began, 4 * 10'000 + 10 * 15'000);  // 5 polls 10 ms apart, 11 polls 15 ms apart
}

// Cancellation is reported as a failure with its own reason, and it must come before any side
// effect: neither a key nor a selection may go out.
TEST_F(AppleInputModeAdapterTest, VerifyThatACancelledRequestPostsNothing) {
  sources.setInstalled({source("xkb:jp:", "ja")});
  EXPECT_EQ(run(InputModeIntent::japanese, true), ApplyResult::failed("input_mode_cancelled"));
  EXPECT_TRUE(poster.events.empty());
  EXPECT_TRUE(sources.selections().empty());
}

// Merely reading the current source can store it as the remembered Latin one, but only when its
// language is clear and it is not the vendor's own. No case may write the Japanese entry.
TEST_F(AppleInputModeAdapterTest, VerifyWhatReadingTheCurrentSourceRemembers) {
  struct Case {
    InputSource current;
    std::optional<std::string> rememberedLatin;
  };
  const std::vector<Case> cases = {
      {source("com.apple.keylayout.US", "en"), std::nullopt},   // the vendor's own
      {source("org.example.layout.xx", "xx"), std::nullopt},    // uncertain
      {source("org.example.layout.us", "en"), "org.example.layout.us"},
  };
  for (const Case& c : cases) {
    // A fresh store for each case, so a missing entry shows that this reading stored nothing.
    runtime::MemoryPreferencesStore prefs;
    sources.setCurrent(c.current);
    AppleInputModeAdapter subject(main, sources, poster, prefs);
    runtime::Task<input::InputSourceSnapshot> task = subject.currentSnapshot();
    task.start(main);
    main.runAll();
    ASSERT_TRUE(task.done());
    EXPECT_EQ(task.result().sourceID, c.current.id);
    const auto stored = prefs.get("vesk.ime.remembered.latin");
    // Turns a missing entry into none, so one comparison covers both the cases that store and
    // those that do not.
    EXPECT_EQ(stored ? std::optional<std::string>(*stored->stringValue()) : std::nullopt, c.rememberedLatin);
    EXPECT_FALSE(prefs.get("vesk.ime.remembered.japanese"));
  }
  // With no current source at all, the reading still completes and gives the empty snapshot.
  sources.setCurrent(std::nullopt);
  runtime::Task<input::InputSourceSnapshot> none = adapter.currentSnapshot();
  none.start(main);
  main.runAll();
  EXPECT_EQ(none.result(), input::InputSourceSnapshot::empty());
}

TEST_F(AppleInputModeAdapterTest, VerifyTheSourceListing) {
  InputSource named = source("xkb:jp:", "ja");
  named.localizedName = "Japanese";
  // The third source has no identifier and so cannot be selected by one; the Japanese listing must
  // leave it out. The first has no localized name, so its identifier serves as the label.
  sources.setInstalled({source("xkb:us:", "en"), named, InputSource{std::nullopt, {"ja"}, std::nullopt, "nameless"}});
  using Choices = std::vector<AppleInputModeAdapter::SourceChoice>;
  EXPECT_EQ(AppleInputModeAdapter::selectCapableSources(sources, InputModeIntent::japanese),
            (Choices{{"xkb:jp:", "Japanese"}}));
  EXPECT_EQ(AppleInputModeAdapter::selectCapableSources(sources, InputModeIntent::latin),
            (Choices{{"xkb:us:", "xkb:us:"}}));
  // The adapter answers from what an earlier look found and does not ask the sources during the
  // call. The sources installed above therefore show only after the executor has run.
  EXPECT_FALSE(adapter.hasJapaneseInputSource()) << "the answer of the last look, made when no source was installed";
  main.runAll();
  EXPECT_TRUE(adapter.hasJapaneseInputSource());
}

// Counts the calls that reach the sources.
class CountingSources final : public platform::inputsources::InputSources {
 public:
  // Reports the Japanese source even after a Latin selection, so a switch to Latin is never
  // confirmed here; the tests count calls instead of expecting an applied result.
  std::optional<InputSource> current() override {
    ++currentCalls;
    return source("anthy", "ja");
  }
  std::vector<InputSource> selectCapable() override {
    ++listCalls;
    return {source("anthy", "ja"), source("xkb:us::eng", "en")};
  }
  std::int32_t select(const std::string&) override {
    ++selectCalls;
    return 0;
  }
  int currentCalls = 0;
  int listCalls = 0;
  int selectCalls = 0;
};

// Verify that the sources are asked on their own queue, never on the main executor; that
// readings asked while the same reading runs join it (one call answers all); that a reading
// the queue does not answer within its budget ends as the empty snapshot after 250 ms.
TEST(AppleInputModeAdapterQueueTest, VerifyThatOverlappingCallsJoinOrAreRefusedAndNoneOutlivesItsBudget) {
  runtime::ManualExecutor main;
  runtime::ManualExecutor queue;  // run only when the test says so: a daemon that hangs meanwhile
  CountingSources sources;
  KeyPoster poster;
  runtime::MemoryPreferencesStore defaults;
  AppleInputModeAdapter adapter(main, queue, sources, poster, defaults);
  queue.runUntilIdle();  // the first look for Japanese sources
  main.runUntilIdle();
  ASSERT_EQ(sources.listCalls, 1);
  EXPECT_TRUE(adapter.hasJapaneseInputSource());
  // Runs whatever the question above may have queued, so the readings below start from an idle
  // queue.
  queue.runUntilIdle();
  sources.listCalls = 0;

  // Both readings start before the queue runs, so the second finds the first still under way. One
  // call to `current` must then answer both.
  runtime::Task<input::InputSourceSnapshot> first = adapter.currentSnapshot();
  runtime::Task<input::InputSourceSnapshot> second = adapter.currentSnapshot();
  first.start(main);
  second.start(main);
  main.runUntilIdle();
  EXPECT_EQ(sources.currentCalls, 0) << "nothing is asked on the main executor";
  queue.runUntilIdle();
  // The answer arrives on the queue, but the tasks continue on the main executor, so that must run
  // once more before they can end.
  main.runUntilIdle();
  ASSERT_TRUE(first.done() && second.done());
  EXPECT_EQ(sources.currentCalls, 1) << "the second reading joined the first";
  EXPECT_EQ(first.result().sourceID, "anthy");
  EXPECT_EQ(second.result().sourceID, "anthy");

  runtime::Task<input::InputSourceSnapshot> unanswered = adapter.currentSnapshot();
  unanswered.start(main);
  // The queue is left unrun, so only the time limit can end this reading: it is still open at 249
  // ms and ends at 249 + 1 = 250 ms.
  main.advance(std::chrono::milliseconds(249));
  EXPECT_FALSE(unanswered.done());
  main.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(unanswered.done());
  EXPECT_EQ(unanswered.result(), input::InputSourceSnapshot::empty());
  queue.runUntilIdle();  // the late answer changes nothing
  main.runUntilIdle();
  // One call for the joined readings and one for the reading that timed out: its call was already
  // queued and still runs late.
  EXPECT_EQ(sources.currentCalls, 2);

  // A switch on sources that answer everything: one selection reaches them, from the queue.
  runtime::Task<ApplyResult> switching = adapter.apply(InputModeIntent::latin);
  switching.start(main);
  // Each round lets the queue answer before the main clock moves on by 5 ms, so no answer comes
  // late enough to meet the 250 ms limit. The bound of 100 rounds, or 500 ms, makes a switch that
  // never ends fail the check below instead of looping forever.
  for (int step = 0; step < 100 && !switching.done(); ++step) {
    queue.runUntilIdle();
    main.runUntilIdle();
    main.advance(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(switching.done());
  // Only the selection count is checked, not the outcome, because these sources go on reporting
  // `anthy`.
  EXPECT_EQ(sources.selectCalls, 1) << "one selection reached the sources";
}

// Verify that a switch whose sources never answer (a daemon that hangs) fails with the reason
// that says so, instead of answering that no source of the mode exists.
TEST(AppleInputModeAdapterQueueTest, VerifyThatSourcesThatNeverAnswerAreAFailureNotAMissingSource) {
  runtime::ManualExecutor main;
  runtime::ManualExecutor queue;  // never run: the daemon hangs
  platform::inputsources::MemoryInputSources sources;
  // A Japanese source is installed, so answering "unavailable" would be false; the adapter cannot
  // know this because its question is never answered.
  sources.setInstalled({source("anthy", "ja")});
  KeyPoster poster;
  runtime::MemoryPreferencesStore defaults;
  AppleInputModeAdapter adapter(main, queue, sources, poster, defaults);
  runtime::Task<ApplyResult> switching = adapter.apply(InputModeIntent::japanese);
  switching.start(main);
  // Advances only the main executor's clock, so the switch can end through its own time limits
  // alone.
  main.runAll();
  ASSERT_TRUE(switching.done());
  EXPECT_EQ(switching.result(), ApplyResult::failed(AppleInputModeAdapter::kSourcesUnanswered));
  EXPECT_TRUE(sources.selections().empty());
}

}  // namespace
}  // namespace vesk::host
