/*
 * Checks how a hardware keyboard is described and how the descriptions are stored. A configuration
 * joins kind, layout, modifier mapping and one shortcut switch, and derives its identifier, its
 * title and the language action of a key from them. The library files configurations under those
 * identifiers, remembers which is active, and converts itself to JSON text and back. Mapping and
 * language lookups depend only on their input, while the library tests build up state, so there
 * the order of activate() calls matters.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "core/pad/input/KeyboardProfileLibrary.h"

namespace vesk::input {
namespace {

using Kind = KeyboardKind;
using Layout = RemoteKeyboardLayout;
using Mapping = KeyboardModifierMapping;
using Action = KeyboardLanguageAction;

// The parameters are not in the order of the struct, which takes the mapping before the switch.
KeyboardConfiguration config(Kind kind, Layout layout, bool controlShiftSpace = false,
                             Mapping mapping = Mapping::standard) {
  return {kind, layout, mapping, controlShiftSpace};
}

TEST(KeyboardKindTest, NamesAndStyles) {
  EXPECT_EQ(displayName(Kind::switchableWindows), "切替式（Windowsモード）");
  EXPECT_EQ(keyboardKindFromRaw("compactMac"), Kind::compactMac);
  EXPECT_EQ(keyboardKindFromRaw("Apple"), std::nullopt);
  int windowsStyle = 0;
  // The count covers kinds that are not named below, so a kind that changes its style or is added
  // to the Windows group shows up.
  for (Kind kind : kAllKeyboardKinds) windowsStyle += isWindowsStyle(kind) ? 1 : 0;
  EXPECT_EQ(windowsStyle, 3);
  EXPECT_TRUE(isWindowsStyle(Kind::compactWindows));
  EXPECT_FALSE(isWindowsStyle(Kind::switchableMac));
}

TEST(KeyboardModifierMappingTest, SwapExchangesCommandAndOptionOnly) {
  struct Case {
    HIDUsage in, out;
  };
  // The exchange stays on one side of the keyboard: 226 and 227 are the left Option and Command
  // keys, 230 and 231 the right ones. Control and letters pass through.
  for (const Case& c : {Case{226, 227}, Case{227, 226}, Case{230, 231}, Case{231, 230}, Case{224, 224},
                        Case{229, 229}, Case{4, 4}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(mappedUsage(Mapping::swapCommandOption, c.in), c.out);
    EXPECT_EQ(mappedUsage(Mapping::standard, c.in), c.in);
  }
  struct Bits {
    std::uint32_t in, out;
  };
  // With both bits set, 0x180000 stays as it is, which replacing one bit after the other could
  // break. In 0x8A0001 only 0x80000 moves to 0x100000, and the remaining bits are kept, giving
  // 0x920001.
  for (const Bits& c : {Bits{0x80000, 0x100000}, Bits{0x100000, 0x80000}, Bits{0x180000, 0x180000},
                        Bits{0x60000, 0x60000}, Bits{0x8A0001, 0x920001}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(mappedModifierBits(Mapping::swapCommandOption, c.in), c.out);
    EXPECT_EQ(mappedModifierBits(Mapping::standard, c.in), c.in);
  }
}

TEST(KeyboardConfigurationTest, IdentifierAndTitle) {
  // The identifier is the raw kind name, a dot and the layout number. The mapping and the switch
  // are not part of it, so configurations that differ only there share one identifier.
  EXPECT_EQ(config(Kind::compactWindows, Layout::iso).profileID(), "compactWindows.2");
  EXPECT_EQ(config(Kind::apple, Layout::jis).profileID(), "apple.0");
  EXPECT_EQ(config(Kind::apple, Layout::jis).title(), "Apple・Mac用 · 日本語配列");
  EXPECT_EQ(config(Kind::windows, Layout::ansi).title(), "Windows用 · US配列");
  EXPECT_EQ(config(Kind::compactMac, Layout::iso).title(), "コンパクト（Mac用） · ISO配列");
}

TEST(KeyboardConfigurationTest, LanguageActions) {
  constexpr std::uint32_t kShift = 0x20000, kControl = 0x40000, kCommand = 0x100000, kCapsLock = 0x10000;
  struct Case {
    const char* name;
    KeyboardConfiguration configuration;
    HIDUsage usage;
    std::uint32_t bits;
    std::optional<Action> expected;
  };
  // The dedicated language keys 144, 138, 145 and 139 act on Apple and Windows kinds alike, even
  // with a modifier held. Keys 136 and 53 need a Windows-style keyboard with the Japanese layout,
  // and Shift turns 53 back into an ordinary key. The space shortcut needs its switch, Control and
  // Shift together; Caps Lock is ignored, but Command prevents it.
  const Case cases[] = {
      {"LANG1 on apple", config(Kind::apple, Layout::ansi), 144, kCommand, Action::japanese},
      {"LANG1 on windows", config(Kind::windows, Layout::jis), 144, 0, Action::japanese},
      {"International4", config(Kind::apple, Layout::jis), 138, 0, Action::japanese},
      {"LANG2", config(Kind::compactMac, Layout::iso), 145, 0, Action::latin},
      {"International5", config(Kind::windows, Layout::jis), 139, kShift, Action::latin},
      {"henkan on windows jis", config(Kind::windows, Layout::jis), 136, 0, Action::japanese},
      {"henkan on windows ansi", config(Kind::windows, Layout::ansi), 136, 0, std::nullopt},
      {"henkan on apple jis", config(Kind::apple, Layout::jis), 136, 0, std::nullopt},
      {"ctrl-shift-space on", config(Kind::apple, Layout::jis, true), 44, kControl | kShift, Action::toggle},
      {"ctrl-shift-space with caps lock", config(Kind::apple, Layout::jis, true), 44, kControl | kShift | kCapsLock,
       Action::toggle},
      {"ctrl-shift-space off", config(Kind::apple, Layout::jis, false), 44, kControl | kShift, std::nullopt},
      {"ctrl-shift-cmd-space", config(Kind::apple, Layout::jis, true), 44, kControl | kShift | kCommand, std::nullopt},
      {"ctrl-space", config(Kind::apple, Layout::jis, true), 44, kControl, std::nullopt},
      {"grave on windows jis", config(Kind::switchableWindows, Layout::jis), 53, 0, Action::toggle},
      {"shift-grave on windows jis", config(Kind::windows, Layout::jis), 53, kShift, std::nullopt},
      {"grave on apple jis", config(Kind::apple, Layout::jis), 53, 0, std::nullopt},
      {"letter", config(Kind::windows, Layout::jis), 4, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.configuration.languageAction(c.usage, c.bits), c.expected);
  }
}

TEST(KeyboardProfileLibraryTest, ActivateStoresByIdentifierAndCompletesOnboarding) {
  KeyboardProfileLibrary library;
  EXPECT_EQ(library.activeConfiguration(), std::nullopt);
  library.activate(config(Kind::windows, Layout::jis, false));
  // Kind and layout match the previous call, so this replaces the stored entry, and one profile
  // remains with the new mapping and switch.
  library.activate(config(Kind::windows, Layout::jis, true, Mapping::swapCommandOption));
  EXPECT_EQ(library.profiles.size(), 1u);
  EXPECT_EQ(library.activeProfileID, "windows.0");
  EXPECT_EQ(library.activeConfiguration(), config(Kind::windows, Layout::jis, true, Mapping::swapCommandOption));
  EXPECT_TRUE(library.onboardingCompleted);

  // The active identifier can be set to a profile that is not stored; the lookup then yields
  // nothing, not another profile.
  library.activeProfileID = "missing.1";
  EXPECT_EQ(library.activeConfiguration(), std::nullopt);
  KeyboardProfileLibrary fresh;
  // Onboarding can be completed without choosing a keyboard, so a true flag does not imply that a
  // profile exists.
  fresh.completeOnboarding();
  EXPECT_TRUE(fresh.onboardingCompleted);
  EXPECT_TRUE(fresh.profiles.empty());
}

TEST(KeyboardProfileLibraryTest, EncodesInKeyOrderAndRoundTrips) {
  KeyboardProfileLibrary library;
  library.activate(config(Kind::apple, Layout::ansi));
  library.activate(config(Kind::compactWindows, Layout::iso, true, Mapping::swapCommandOption));
  const std::string text = library.encode();
  // The text is compared exactly, which fixes the field order and the form of the values: the
  // layout is written as a number, kind and mapping as names.
  EXPECT_EQ(text,
            R"({"activeProfileID":"compactWindows.2","profiles":{"apple.1":{"kind":"apple","layout":1,)"
            R"("modifierMapping":"standard","controlShiftSpaceSwitchesInput":false},"compactWindows.2":)"
            R"({"kind":"compactWindows","layout":2,"modifierMapping":"swapCommandOption",)"
            R"("controlShiftSpaceSwitchesInput":true}},"onboardingCompleted":true})");
  const auto decoded = KeyboardProfileLibrary::decode(text);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(*decoded, library);

  // Without an active profile the field is left out, not written as null.
  EXPECT_EQ(KeyboardProfileLibrary().encode(), R"({"profiles":{},"onboardingCompleted":false})");
}

TEST(KeyboardProfileLibraryTest, DecodingRequiresProfilesAndOnboardingAndKnownValues) {
  using Error = KeyboardProfileLibraryDecodingError;
  const auto noActive = KeyboardProfileLibrary::decode(R"({"profiles":{},"onboardingCompleted":true})");
  ASSERT_TRUE(noActive.ok());
  EXPECT_EQ(noActive->activeProfileID, std::nullopt);
  EXPECT_TRUE(noActive->onboardingCompleted);
  // Decoding accepts an explicit null as well as a missing field, although encoding produces only
  // the latter.
  EXPECT_TRUE(KeyboardProfileLibrary::decode(R"({"activeProfileID":null,"profiles":{},"onboardingCompleted":false})").ok());

  struct Case {
    const char* name;
    const char* text;
    Error error;
  };
  // Only text that does not parse is malformedJSON; valid JSON of the wrong shape is
  // invalidDocument. One bad profile refuses the whole document, so a partly read library is not
  // returned. Layout 3 lies just past the 0 to 2 in use, and a profile without its switch gets no
  // default.
  const Case cases[] = {
      {"not JSON", "{", Error::malformedJSON},
      {"no profiles", R"({"activeProfileID":"apple.0","onboardingCompleted":true})", Error::invalidDocument},
      {"no onboarding", R"({"profiles":{}})", Error::invalidDocument},
      {"array", "[]", Error::invalidDocument},
      {"profiles array", R"({"profiles":[],"onboardingCompleted":true})", Error::invalidDocument},
      {"unknown kind",
       R"({"profiles":{"x":{"kind":"mac","layout":0,"modifierMapping":"standard","controlShiftSpaceSwitchesInput":false}},"onboardingCompleted":true})",
       Error::invalidDocument},
      {"unknown layout",
       R"({"profiles":{"x":{"kind":"apple","layout":3,"modifierMapping":"standard","controlShiftSpaceSwitchesInput":false}},"onboardingCompleted":true})",
       Error::invalidDocument},
      {"unknown mapping",
       R"({"profiles":{"x":{"kind":"apple","layout":0,"modifierMapping":"swap","controlShiftSpaceSwitchesInput":false}},"onboardingCompleted":true})",
       Error::invalidDocument},
      {"missing switch",
       R"({"profiles":{"x":{"kind":"apple","layout":0,"modifierMapping":"standard"}},"onboardingCompleted":true})",
       Error::invalidDocument},
      {"active not text", R"({"activeProfileID":3,"profiles":{},"onboardingCompleted":true})", Error::invalidDocument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = KeyboardProfileLibrary::decode(c.text);
    // Has to stop the test on a successful decode, since the next line reads an error that would
    // not be there.
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error(), c.error);
  }
}

}  // namespace
}  // namespace vesk::input
