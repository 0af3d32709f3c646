/*
 * Checks a recording event poster and the mapping from Mac virtual keys and code points to X
 * keysyms, with no display needed. The poster tests script failures and pointer locations, then
 * compare what the poster hands back with what was posted. The keysym tests compare fixed inputs
 * with expected values, where nullopt means that there is no keysym.
 */
#include <gtest/gtest.h>

#include "platform/events/MacVirtualKeyKeysyms.h"
#include "platform/events/RecordingEventPoster.h"

namespace vesk::platform::events {
namespace {

SyntheticEvent keyDown(std::uint16_t virtualKey) {
  SyntheticEvent event;
  event.type = EventType::keyDown;
  event.tap = EventTap::session;
  event.virtualKey = virtualKey;
  event.integerFields[EventField::keyboardType] = 40;
  return event;
}

TEST(RecordingEventPosterTest, KeepsEveryFieldInOrderAndSkipsFailedPosts) {
  RecordingEventPoster poster;
  SyntheticEvent scroll;
  scroll.type = EventType::scrollWheel;
  scroll.wheel1 = -3;
  scroll.doubleFields[EventField::scrollFixedPointDeltaAxis1] = -3.7;
  scroll.integerFields[EventField::scrollPhase] = 4;

  EXPECT_TRUE(poster.post(keyDown(0)));
  // Covers just one post: key 1 is refused and the scroll after it goes through.
  poster.failNext(1);
  EXPECT_FALSE(poster.post(keyDown(1)));
  EXPECT_TRUE(poster.post(scroll));
  // This failure depends on the event itself, so key 2 is refused and key 3 is recorded.
  poster.failWhen([](const SyntheticEvent& e) { return e.virtualKey == 2; });
  EXPECT_FALSE(poster.post(keyDown(2)));
  EXPECT_TRUE(poster.post(keyDown(3)));

  const auto events = poster.events();
  // Five posts less two refusals leave three; the indexing below relies on this, hence the
  // assertion that stops the test.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], keyDown(0));
  EXPECT_EQ(events[1], scroll);
  EXPECT_EQ(events[1].doubleField(EventField::scrollFixedPointDeltaAxis1), -3.7);
  // The scroll never set this field, and an unset field reads as 0.
  EXPECT_EQ(events[1].integerField(EventField::scrollMomentumPhase), 0);
  EXPECT_EQ(events[2].virtualKey, 3);
  // Refusals of both kinds are counted together.
  EXPECT_EQ(poster.failedCount(), 2u);
}

TEST(RecordingEventPosterTest, ReportsTheScriptedPointerLocation) {
  RecordingEventPoster poster;
  EXPECT_EQ(poster.pointerLocation(), (EventLocation{0, 0}));
  poster.setPointerLocation(EventLocation{12.5, 40});
  EXPECT_EQ(poster.pointerLocation(), (EventLocation{12.5, 40}));
  // An unknown location must come back as nullopt, neither as the previous point nor as the
  // origin.
  poster.setPointerLocation(std::nullopt);
  EXPECT_EQ(poster.pointerLocation(), std::nullopt);
}

TEST(MacVirtualKeyKeysymsTest, MapsKeysByTheirUSMeaning) {
  struct Case {
    std::uint16_t virtualKey;
    std::optional<Keysym> keysym;
  };
  const Case cases[] = {{0, 0x61},      {11, 0x62},     {18, 0x31},     {29, 0x30},     {36, 0xff0d},
                        {49, 0x20},     {56, 0xffe1},   {55, 0xffeb},   {59, 0xffe3},   {58, 0xffe9},
                        {63, std::nullopt}, {93, 0xa5}, {122, 0xffbe},  {111, 0xffc9},  {123, 0xff51},
                        {126, 0xff52},  {92, 0xffb9},   {82, 0xffb0},   {128, std::nullopt}, {108, std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.virtualKey);
    EXPECT_EQ(MacVirtualKeyKeysyms::keysym(c.virtualKey), c.keysym);
  }
}

TEST(MacVirtualKeyKeysymsTest, TypesCodePointsThroughLatinOrUnicodeKeysyms) {
  EXPECT_EQ(MacVirtualKeyKeysyms::keysymForCodePoint('a'), 0x61u);
  EXPECT_EQ(MacVirtualKeyKeysyms::keysymForCodePoint(0xe9), 0xe9u);
  // Beyond Latin-1 the keysym is 0x01000000 plus the code point, so 0x65e5 gives 0x010065e5.
  EXPECT_EQ(MacVirtualKeyKeysyms::keysymForCodePoint(0x65e5), 0x010065e5u);  // 日
  EXPECT_EQ(MacVirtualKeyKeysyms::keysymForCodePoint(0x1f600), 0x0101f600u);
  EXPECT_EQ(MacVirtualKeyKeysyms::keysymForCodePoint('\n'), 0xff0du);
  EXPECT_EQ(MacVirtualKeyKeysyms::keysymForCodePoint(0x07), std::nullopt);
  EXPECT_EQ(MacVirtualKeyKeysyms::keysymForCodePoint(0x85), std::nullopt);
  // A lone surrogate is no character, and 0x110000 lies just past the last code point, 0x10ffff.
  EXPECT_EQ(MacVirtualKeyKeysyms::keysymForCodePoint(0xd800), std::nullopt);
  EXPECT_EQ(MacVirtualKeyKeysyms::keysymForCodePoint(0x110000), std::nullopt);
}

}  // namespace
}  // namespace vesk::platform::events
