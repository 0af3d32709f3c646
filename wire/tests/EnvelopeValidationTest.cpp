// Construction and validation of Envelopes: header checks in order, then every payload limit at
// its bound and just past it.

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "wire/EnvelopeConstruction.h"
#include "wire/EnvelopeValidation.h"

namespace vesk::wire {
namespace {

using Error = EnvelopeValidationError;
using Payload = VeskWire_Envelope::OneOf_Payload;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// parse returns an optional, and this well-formed text gives it a value to dereference. The same
// identifier is later compared with its raw bytes and with its printed form.
const UUID kSession = *UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

// The message is taken by value, so changing it leaves the caller's baseline intact for the next
// case. Callers name M explicitly because it cannot be deduced from a lambda passed as a
// std::function; that signature also fixes the type behind the lambdas' auto parameter.
template <class M>
Payload with(M message, const std::function<void(M&)>& change) {
  change(message);
  return message;
}

// Valid baselines, each changed by one case below.
VeskWire_Capabilities capabilities() {
  VeskWire_Capabilities m;
  // Some capability bit has to be set, since 0 is rejected. Width, height, frame rate and the
  // codec list stay at their defaults, which shows that leaving them unset is accepted.
  m.set_bits(1);
  return m;
}
// An ordinary key press. Hold state, layout and modifiers stay 0, so a case can set one of them
// and know that nothing else in the event conflicts with it.
VeskWire_KeyEvent keyEvent() {
  VeskWire_KeyEvent m;
  m.set_hid_usage(4);
  m.set_is_down(true);
  return m;
}
// Committed text travels in a key event but excludes the key's other fields: usage, pressed state,
// repeat, modifiers, layout and hold state must all remain at their defaults. The helper therefore
// sets the text and nothing more.
VeskWire_KeyEvent textCommit(std::string text) {
  VeskWire_KeyEvent m;
  m.set_committed_text(std::move(text));
  return m;
}
// The epoch is a parameter because it must equal the one in the envelope's header: 5 against 5
// passes and 5 against 6 fails. The scale has to be set here, since its default of 0 is rejected,
// while a width and height of 0 are accepted.
VeskWire_ViewportState viewport(std::uint64_t epoch) {
  VeskWire_ViewportState m;
  m.set_scale(2);
  m.set_epoch(epoch);
  return m;
}
// Display matching stays off, and then the display size is not examined: a width of 1 is accepted.
// Cases about sizing must turn match_display on first.
VeskWire_VideoProfileIntent videoIntent() {
  VeskWire_VideoProfileIntent m;
  m.set_request_id(1);
  m.set_profile(VIDEO_PROFILE_BALANCED);
  return m;
}
VeskWire_AppliedVideoProfile appliedProfile() {
  VeskWire_AppliedVideoProfile m;
  m.set_request_id(1);
  // The requested and the applied profile differ on purpose; the validator accepts a host that
  // applied something other than what was asked for, provided both are named profiles.
  m.set_requested_profile(VIDEO_PROFILE_RETINA);
  m.set_applied_profile(VIDEO_PROFILE_BALANCED);
  return m;
}
// Both numbers must be nonzero. The host's processing time is left at 0, which is accepted, and
// may reach 5,000,000 microseconds, that is 5 seconds; one microsecond more is rejected.
VeskWire_InputReceipt receipt() {
  VeskWire_InputReceipt m;
  m.set_input_sequence(1);
  m.set_sender_monotonic_micros(1);
  return m;
}
// 100 x 100 pixels, one 40 x 40 tile at x 60.
VeskWire_DetailPlaneState activePlane() {
  VeskWire_DetailPlaneState m;
  m.set_active(true);
  m.set_generation(1);
  m.set_width_pixels(100);
  m.set_height_pixels(100);
  m.set_target_tile_count(1);
  // The figure is the tile's area, 40 times 40. The validator does not insist on that match: the
  // case with a tile 128 wide keeps 1600 and is still accepted.
  m.set_target_pixel_count(1600);
  m.set_target_serialized_bytes(100);
  auto* tile = m.add_target_tiles();
  // The tile ends exactly on the right edge, 60 + 40 = 100, so moving it by a single pixel to 61
  // is enough to fail. Its y stays 0, leaving room for the vertical cases.
  tile->set_x(60);
  tile->set_width(40);
  tile->set_height(40);
  return m;
}
VeskWire_CursorShape cursor() {
  VeskWire_CursorShape m;
  // These 24 bytes are the shortest image accepted, and 23 are refused. They are not a real PNG,
  // so validation here is about size and does not look at the image's content.
  m.set_png(std::string(24, 'p'));
  // The hotspot stays at the origin and may lie anywhere up to and including the far corner, here
  // 10 by 20. A hotspot at 10.5 is outside this width though it would fit a larger cursor, so
  // changing the size also moves that limit.
  m.set_width_points(10);
  m.set_height_points(20);
  return m;
}
VeskWire_SpacesState spaces() {
  VeskWire_SpacesState m;
  m.set_revision(1);
  m.set_available(true);
  m.set_display_id("display");
  // The current space is the second in the list, which shows that it has to be listed but need not
  // come first.
  m.set_current_id(2);
  auto* first = m.add_spaces();
  first->set_id(1);
  first->set_title("Desktop 1");
  auto* second = m.add_spaces();
  second->set_id(2);
  second->set_title("Desktop 2");
  return m;
}
// When spaces are unavailable, the display id, current id and list must all be empty. The revision
// is still required to be nonzero, so it is the one field set.
VeskWire_SpacesState unavailableSpaces() {
  VeskWire_SpacesState m;
  m.set_revision(1);
  return m;
}
// Builds a message from its default and returns it as M, not as a Payload, so the result can serve
// as a baseline for further calls to with.
template <class M>
M make(const std::function<void(M&)>& fill) {
  M m;
  fill(m);
  return m;
}

// One row of a table. The expected error is a view and does not own its characters, so it must
// point at text that outlives the row; the tables use string literals.
struct PayloadCase {
  std::string name;
  Payload payload;
  std::optional<std::string_view> error;  // none: accepted
  // Goes into the envelope's header and into the direct call of validatePayload. It matters for
  // viewport rows, which compare it with the epoch inside the payload; the other rows leave it at
  // 0.
  std::uint64_t epoch = 0;
};

// Runs each payload through the whole envelope and through validatePayload alone, and expects the
// same verdict from both. The ASSERT macros return from this function, so a row that is wrongly
// accepted also stops the rows after it.
void expectCases(const std::vector<PayloadCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The header is built valid, with sequence 1 and a 16-byte session, so that an error can come
    // from the payload alone.
    const auto envelope = makeEnvelope(kSession, 1, 1, c.epoch, VeskCapabilities::hostSupported,
                                       c.payload);
    const auto result = validateEnvelope(envelope);
    const auto direct = validatePayload(c.payload, c.epoch);
    if (c.error) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), Error::invalidPayload(*c.error));
      ASSERT_FALSE(direct.ok());
      EXPECT_EQ(direct.error(), Error::invalidPayload(*c.error));
    } else {
      // The streamed error is evaluated when the expectation fails, so error() is not called on a
      // successful result.
      EXPECT_TRUE(result.ok()) << result.error().payloadName;
      EXPECT_TRUE(direct.ok());
    }
  }
}

// The validator reports one error, so rows that break several rules at once show which check comes
// first: the major version ahead of session and sequence, and the sequence ahead of a missing
// payload. The rows with a single fault show that the error carries the offending number or
// length.
TEST(EnvelopeValidationTest, HeaderChecksInOrder) {
  struct Case {
    const char* name;
    std::function<void(VeskWire_Envelope&)> change;
    Error expected;
  };
  const Case cases[] = {
      {"major 2, 15-byte session, sequence 0: the major wins",
       [](auto& e) {
         // All three changes are faults of their own. The expected error names major 2, so an
         // envelope of another major version is turned away before its remaining header fields are
         // judged.
         e.setProtocolMajor(2);
         e.setSessionUuid(std::string(15, 's'));
         e.setSequence(0);
       },
       Error::incompatibleMajor(2)},
      {"major 0", [](auto& e) { e.setProtocolMajor(0); }, Error::incompatibleMajor(0)},
      {"empty session", [](auto& e) { e.setSessionUuid(""); },
       Error::invalidSessionIdentifierLength(0)},
      {"17-byte session", [](auto& e) { e.setSessionUuid(std::string(17, 's')); },
       Error::invalidSessionIdentifierLength(17)},
      {"sequence 0 and no payload: the sequence wins",
       [](auto& e) {
         e.setSequence(0);
         // Without the sequence fault this envelope would report missingPayload, as the last row
         // does.
         e.setPayload(std::nullopt);
       },
       Error::invalidSequence()},
      {"no payload", [](auto& e) { e.setPayload(std::nullopt); }, Error::missingPayload()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh envelope for each row keeps one change from reaching the next. The audio preference
    // is used because its default message is accepted, so it cannot add an error of its own.
    auto envelope = makeEnvelope(kSession, 1, 0, 0, VeskCapabilities(), VeskWire_AudioPreference());
    c.change(envelope);
    const auto result = validateEnvelope(envelope);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.expected);
  }
}

// Compatibility is decided by the major version. Minor versions 0 and 999 both pass, and the
// envelope is built with clock 0 and an empty capability set to show that neither is a reason to
// refuse it.
TEST(EnvelopeValidationTest, MinorClockAndCapabilityBitsAreNotTested) {
  auto envelope = makeEnvelope(kSession, 1, 0, 0, VeskCapabilities(), VeskWire_AudioPreference());
  envelope.setProtocolMinor(0);
  EXPECT_TRUE(validateEnvelope(envelope).ok());
  envelope.setProtocolMinor(999);
  EXPECT_TRUE(validateEnvelope(envelope).ok());
}

TEST(EnvelopeValidationTest, ErrorsCompareByCaseAndPayload) {
  EXPECT_NE(Error::incompatibleMajor(2), Error::incompatibleMajor(3));
  EXPECT_NE(Error::invalidPayload("key_event"), Error::invalidPayload("committed_text"));
  // One name is an owned string and the other a literal, so equality must compare characters and
  // not addresses.
  EXPECT_EQ(Error::invalidPayload(std::string("key_event")), Error::invalidPayload("key_event"));
  EXPECT_NE(Error::invalidSequence(), Error::missingPayload());
}

// Each argument has a different value, so two header fields swapped by makeEnvelope would show up
// here. The version is not an argument: 1 and 20 are stamped by the function.
TEST(EnvelopeValidationTest, ConstructionStampsTheHeader) {
  VeskWire_KeyEvent key = keyEvent();
  const auto envelope =
      makeEnvelope(kSession, 42, 123456, 7, VeskCapabilities::hostSupported, key);
  EXPECT_EQ(envelope.protocolMajor(), 1u);
  EXPECT_EQ(envelope.protocolMinor(), 20u);
  // The session is sent as 16 raw bytes in the order in which the text form is read, with no group
  // reversed: E621E1F8 becomes E6 21 E1 F8.
  EXPECT_EQ(envelope.sessionUuid(), std::string("\xE6\x21\xE1\xF8\xC3\x6C\x49\x5A\x93\xFC\x0C\x24\x7A\x3E\x6E\x5F", 16));
  EXPECT_EQ(envelope.sequence(), 42u);
  EXPECT_EQ(envelope.monotonicMicros(), 123456u);
  EXPECT_EQ(envelope.viewportEpoch(), 7u);
  // The literal pins the raw number of hostSupported, so changing the supported set has to be
  // accompanied by a change here.
  EXPECT_EQ(envelope.capabilityBits(), 0x3E7BF7FFu);
  EXPECT_TRUE(envelope.keyEvent() == key);
  EXPECT_EQ(envelope.unknownFields(), "");
  EXPECT_TRUE(validateEnvelope(envelope).ok());
  // Converting the bytes back must give the identifier that went in, which ties the two directions
  // to one byte order.
  EXPECT_EQ(uuidFromSessionIdentifier(envelope.sessionUuid()), kSession);
}

// Length alone decides whether session bytes form an identifier: 16 is accepted, while 15, 17 and
// 0 give no value. Text is parsed without regard to letter case but printed in capitals.
TEST(EnvelopeValidationTest, SessionBytesToUUID) {
  EXPECT_EQ(uuidFromSessionIdentifier(std::string(16, '\0')), UUID());
  EXPECT_EQ(uuidFromSessionIdentifier(std::string(17, '\0')), std::nullopt);
  EXPECT_EQ(uuidFromSessionIdentifier(std::string(15, '\0')), std::nullopt);
  EXPECT_EQ(uuidFromSessionIdentifier(""), std::nullopt);
  EXPECT_EQ(kSession.uppercaseString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  EXPECT_EQ(UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"), kSession);
  // This text has the usual 36 characters, with one hyphen missing and one digit too many, so a
  // length check alone would let it through; the hyphen positions must be tested as well.
  EXPECT_EQ(UUID::parse("E621E1F8C36C-495A-93FC-0C247A3E6E5F0"), std::nullopt);
}

// Each group starts with an accepted message, and most rows change one thing, so a rejection can
// be traced to that change. Limits are tested in pairs: the last accepted value and the first one
// beyond it, such as 16384 and 16385.
TEST(EnvelopeValidationTest, CapabilitiesAndInputLimits) {
  using Caps = VeskWire_Capabilities;
  using Key = VeskWire_KeyEvent;
  using Motion = VeskWire_PointerMotion;
  using Button = VeskWire_PointerButton;
  using Scroll = VeskWire_ScrollEvent;
  // At most 16 codec names are accepted, and each must be 1 to 32 bytes long. An empty name is an
  // error although an empty list is not.
  const std::string_view caps = "capabilities";
  // Modifiers must lie within 0x3F0000, bits 16 to 21, so the rows try bits 15 and 22 on either
  // side. Hold state 2 is stricter than 1: it must be a press, not a repeat, and without
  // modifiers, whereas 1 may be combined with shift.
  const std::string_view key = "key_event";
  // Errors in committed text carry their own name and not key_event. The limit counts UTF-16
  // units: 254 letters and an emoji taking two units make 256 and pass, 255 and the emoji make 257
  // and fail. 256 kana also pass although they take 768 bytes.
  const std::string_view text = "committed_text";
  // Coordinates run from 0 to 1 inclusive, and -0.0 passes because it compares equal to 0. NaN
  // needs care: both x < 0 and x > 1 are false for it, so a check written as those two comparisons
  // would accept it. The button mask may use its three lowest bits, at most 7.
  const std::string_view motion = "pointer_motion";
  // Button numbers end at 2 and click counts at 3. The position follows the same range as pointer
  // motion and is tested again here, because this message carries its own coordinates.
  const std::string_view button = "pointer_button";
  // Deltas may reach 10,000 and running totals 10,000,000 in either direction. The gesture and
  // sample ids go together: both zero or both set, and one without the other is rejected.
  const std::string_view scroll = "scroll_event";
  expectCases({
      {"capabilities baseline", capabilities(), std::nullopt},
      {"bits 0", with<Caps>(capabilities(), [](auto& m) { m.set_bits(0); }), caps},
      {"width 16384", with<Caps>(capabilities(), [](auto& m) { m.set_max_width(16384); }), std::nullopt},
      {"width 16385", with<Caps>(capabilities(), [](auto& m) { m.set_max_width(16385); }), caps},
      {"height 16385", with<Caps>(capabilities(), [](auto& m) { m.set_max_height(16385); }), caps},
      {"fps 240", with<Caps>(capabilities(), [](auto& m) { m.set_max_fps(240); }), std::nullopt},
      {"fps 241", with<Caps>(capabilities(), [](auto& m) { m.set_max_fps(241); }), caps},
      {"16 codecs", with<Caps>(capabilities(), [](auto& m) { for (int i = 0; i < 16; ++i) m.add_video_codecs("H264"); }), std::nullopt},
      {"17 codecs", with<Caps>(capabilities(), [](auto& m) { for (int i = 0; i < 17; ++i) m.add_video_codecs("H264"); }), caps},
      {"empty codec", with<Caps>(capabilities(), [](auto& m) { m.add_video_codecs(""); }), caps},
      {"32-byte codec", with<Caps>(capabilities(), [](auto& m) { m.add_video_codecs(std::string(32, 'c')); }), std::nullopt},
      {"33-byte codec", with<Caps>(capabilities(), [](auto& m) { m.add_video_codecs(std::string(33, 'c')); }), caps},

      {"key baseline", keyEvent(), std::nullopt},
      {"layout 2", with<Key>(keyEvent(), [](auto& m) { m.set_keyboard_layout(2); }), std::nullopt},
      {"layout 3", with<Key>(keyEvent(), [](auto& m) { m.set_keyboard_layout(3); }), key},
      {"hold state 3", with<Key>(keyEvent(), [](auto& m) { m.set_hold_state(3); }), key},
      {"usage 65535", with<Key>(keyEvent(), [](auto& m) { m.set_hid_usage(65535); }), std::nullopt},
      {"usage 65536", with<Key>(keyEvent(), [](auto& m) { m.set_hid_usage(65536); }), key},
      {"all six modifiers", with<Key>(keyEvent(), [](auto& m) { m.set_modifier_bits(0x3F0000); }), std::nullopt},
      {"modifier bit 22", with<Key>(keyEvent(), [](auto& m) { m.set_modifier_bits(0x400000); }), key},
      {"modifier bit 15", with<Key>(keyEvent(), [](auto& m) { m.set_modifier_bits(0x8000); }), key},
      {"hold 1 with shift", with<Key>(keyEvent(), [](auto& m) { m.set_hold_state(1); m.set_modifier_bits(0x10000); }), std::nullopt},
      {"hold 2 with a modifier", with<Key>(keyEvent(), [](auto& m) { m.set_hold_state(2); m.set_modifier_bits(0x10000); }), key},
      {"hold 2 plain press", with<Key>(keyEvent(), [](auto& m) { m.set_hold_state(2); }), std::nullopt},
      {"hold 2 release", with<Key>(keyEvent(), [](auto& m) { m.set_hold_state(2); m.set_is_down(false); }), key},
      {"hold 2 repeat", with<Key>(keyEvent(), [](auto& m) { m.set_hold_state(2); m.set_is_repeat(true); }), key},
      {"hold 2 bit 22", with<Key>(keyEvent(), [](auto& m) { m.set_hold_state(2); m.set_modifier_bits(0x400000); }), key},
      {"hold 1 bit 22", with<Key>(keyEvent(), [](auto& m) { m.set_hold_state(1); m.set_modifier_bits(0x400000); }), key},

      {"256 UTF-16 units", textCommit(std::string(254, 'a') + "\xF0\x9F\x98\x80"), std::nullopt},
      {"257 UTF-16 units", textCommit(std::string(255, 'a') + "\xF0\x9F\x98\x80"), text},
      {"256 kana (768 bytes)", textCommit([] { std::string s; for (int i = 0; i < 256; ++i) s += "\xE3\x81\x82"; return s; }()), std::nullopt},
      {"malformed text past 768 bytes", textCommit("a" + std::string(800, '\x80')), text},
      {"text with usage", with<Key>(textCommit("a"), [](auto& m) { m.set_hid_usage(4); }), text},
      {"text pressed", with<Key>(textCommit("a"), [](auto& m) { m.set_is_down(true); }), text},
      {"text repeat", with<Key>(textCommit("a"), [](auto& m) { m.set_is_repeat(true); }), text},
      {"text modifiers", with<Key>(textCommit("a"), [](auto& m) { m.set_modifier_bits(0x20000); }), text},
      {"text layout", with<Key>(textCommit("a"), [](auto& m) { m.set_keyboard_layout(1); }), text},
      {"text hold", with<Key>(textCommit("a"), [](auto& m) { m.set_hold_state(1); }), text},

      {"motion at 0", Motion(), std::nullopt},
      {"motion at -0.0 and 1", with<Motion>(Motion(), [](auto& m) { m.set_normalized_x(-0.0); m.set_normalized_y(1); }), std::nullopt},
      {"motion x -0.000001", with<Motion>(Motion(), [](auto& m) { m.set_normalized_x(-0.000001); }), motion},
      {"motion y 1.000001", with<Motion>(Motion(), [](auto& m) { m.set_normalized_y(1.000001); }), motion},
      {"motion x NaN", with<Motion>(Motion(), [](auto& m) { m.set_normalized_x(kNaN); }), motion},
      {"motion y infinity", with<Motion>(Motion(), [](auto& m) { m.set_normalized_y(kInfinity); }), motion},
      {"mask 7", with<Motion>(Motion(), [](auto& m) { m.set_button_mask(7); }), std::nullopt},
      {"mask 8", with<Motion>(Motion(), [](auto& m) { m.set_button_mask(8); }), motion},

      {"button 2, three clicks", with<Button>(Button(), [](auto& m) { m.set_button(2); m.set_click_count(3); }), std::nullopt},
      {"button 3", with<Button>(Button(), [](auto& m) { m.set_button(3); }), button},
      {"four clicks", with<Button>(Button(), [](auto& m) { m.set_click_count(4); }), button},
      {"button x NaN", with<Button>(Button(), [](auto& m) { m.set_normalized_x(kNaN); }), button},
      {"button y -0.000001", with<Button>(Button(), [](auto& m) { m.set_normalized_y(-0.000001); }), button},

      {"scroll at bounds", with<Scroll>(Scroll(), [](auto& m) { m.set_delta_x(-10000); m.set_delta_y(10000); m.set_cumulative_x(-1e7); m.set_cumulative_y(1e7); m.set_phase(7); }), std::nullopt},
      {"delta 10000.5", with<Scroll>(Scroll(), [](auto& m) { m.set_delta_x(10000.5); }), scroll},
      {"delta -infinity", with<Scroll>(Scroll(), [](auto& m) { m.set_delta_y(-kInfinity); }), scroll},
      {"cumulative past 1e7", with<Scroll>(Scroll(), [](auto& m) { m.set_cumulative_y(-10000000.5); }), scroll},
      {"cumulative NaN", with<Scroll>(Scroll(), [](auto& m) { m.set_cumulative_x(kNaN); }), scroll},
      {"gesture and sample ids", with<Scroll>(Scroll(), [](auto& m) { m.set_gesture_id(3); m.set_sample_id(1); }), std::nullopt},
      {"gesture without sample", with<Scroll>(Scroll(), [](auto& m) { m.set_gesture_id(3); }), scroll},
      {"sample without gesture", with<Scroll>(Scroll(), [](auto& m) { m.set_sample_id(1); }), scroll},
      {"phase 8", with<Scroll>(Scroll(), [](auto& m) { m.set_phase(8); }), scroll},
  });
}

// With display matching on, a size outside the limits is reported as display_sizing and not as
// video_profile_intent. That check comes first: width 319 together with request id 0 still yields
// display_sizing. The accepted row uses width 320 and height 4096, and the rejected ones go one
// below and one above.
TEST(EnvelopeValidationTest, ModeSessionAndMediaLimits) {
  using Intent = VeskWire_InputModeIntent;
  using Observed = VeskWire_ObservedInputMode;
  using View = VeskWire_ViewportState;
  using Control = VeskWire_SessionControl;
  using Diag = VeskWire_DiagnosticEvent;
  using VPI = VeskWire_VideoProfileIntent;
  using AVP = VeskWire_AppliedVideoProfile;
  using Receipt = VeskWire_InputReceipt;
  // Open enumerations let unnamed numbers survive decoding, so the validator has to refuse them
  // itself. The rows produce such values by casting a raw number, here 3, and also try 0, the
  // unspecified default.
  const auto intent = make<Intent>([](auto& m) { m.set_request_id(1); m.set_value(INPUT_MODE_INTENT_VALUE_JAPANESE); });
  // An uncertain mode is a legitimate observation and is accepted; an unspecified one is not. The
  // source id and mode id may have 512 bytes and the language 64, and all three may be empty, as
  // in this baseline.
  const auto observed = make<Observed>([](auto& m) { m.set_value(INPUT_MODE_UNCERTAIN); });
  // The reason is optional and may have up to 512 bytes, but the kind must be one the validator
  // accepts: 0, 7 and 9 are all refused.
  const auto control = make<Control>([](auto& m) { m.set_kind(SESSION_CONTROL_KIND_RESTART_MEDIA); });
  // The code is required and the component is not, though both share the limit of 128 bytes.
  const auto diag = make<Diag>([](auto& m) { m.set_code("audio_off"); });
  // In the viewport rows the scale must be above 0 and at most 8. Negative zero is refused here
  // although pointer motion accepts it, because 0 lies outside this range and inside that one.
  // Infinity and NaN are refused too.
  expectCases({
      {"intent japanese", intent, std::nullopt},
      {"intent request 0", with<Intent>(intent, [](auto& m) { m.set_request_id(0); }), "input_mode_intent"},
      {"intent value 0", with<Intent>(intent, [](auto& m) { m.set_value(INPUT_MODE_INTENT_VALUE_UNSPECIFIED); }), "input_mode_intent"},
      {"intent value 3", with<Intent>(intent, [](auto& m) { m.set_value(static_cast<VeskWire_InputModeIntentValue>(3)); }), "input_mode_intent"},

      {"observed uncertain, long ids", with<Observed>(observed, [](auto& m) { m.set_source_id(std::string(512, 's')); m.set_language(std::string(64, 'l')); m.set_input_mode_id(std::string(512, 'i')); }), std::nullopt},
      {"observed value 0", with<Observed>(observed, [](auto& m) { m.set_value(INPUT_MODE_UNSPECIFIED); }), "observed_input_mode"},
      {"observed value 4", with<Observed>(observed, [](auto& m) { m.set_value(static_cast<VeskWire_InputMode>(4)); }), "observed_input_mode"},
      {"source 513", with<Observed>(observed, [](auto& m) { m.set_source_id(std::string(513, 's')); }), "observed_input_mode"},
      {"language 65", with<Observed>(observed, [](auto& m) { m.set_language(std::string(65, 'l')); }), "observed_input_mode"},
      {"mode id 513", with<Observed>(observed, [](auto& m) { m.set_input_mode_id(std::string(513, 'i')); }), "observed_input_mode"},

      {"viewport epoch matches", viewport(5), std::nullopt, 5},
      {"viewport both epochs 0", viewport(0), std::nullopt, 0},
      {"viewport epoch differs", viewport(5), "viewport_state", 6},
      {"viewport 16384 wide, scale 8", with<View>(viewport(0), [](auto& m) { m.set_width_points(16384); m.set_height_points(16384); m.set_scale(8); }), std::nullopt},
      {"viewport 16385 wide", with<View>(viewport(0), [](auto& m) { m.set_width_points(16385); }), "viewport_state"},
      {"viewport 16385 high", with<View>(viewport(0), [](auto& m) { m.set_height_points(16385); }), "viewport_state"},
      {"scale 8.000001", with<View>(viewport(0), [](auto& m) { m.set_scale(8.000001); }), "viewport_state"},
      {"scale 0", with<View>(viewport(0), [](auto& m) { m.set_scale(0); }), "viewport_state"},
      {"scale -0.0", with<View>(viewport(0), [](auto& m) { m.set_scale(-0.0); }), "viewport_state"},
      {"scale infinity", with<View>(viewport(0), [](auto& m) { m.set_scale(kInfinity); }), "viewport_state"},
      {"scale NaN", with<View>(viewport(0), [](auto& m) { m.set_scale(kNaN); }), "viewport_state"},

      {"control restart media, reason 512", with<Control>(control, [](auto& m) { m.set_reason(std::string(512, 'r')); }), std::nullopt},
      {"control reason 513", with<Control>(control, [](auto& m) { m.set_reason(std::string(513, 'r')); }), "session_control"},
      {"control kind 0", with<Control>(control, [](auto& m) { m.set_kind(SESSION_CONTROL_KIND_UNSPECIFIED); }), "session_control"},
      {"control kind 7", with<Control>(control, [](auto& m) { m.set_kind(static_cast<VeskWire_SessionControlKind>(7)); }), "session_control"},
      {"control kind 9", with<Control>(control, [](auto& m) { m.set_kind(static_cast<VeskWire_SessionControlKind>(9)); }), "session_control"},

      {"diagnostic at bounds", with<Diag>(diag, [](auto& m) {
         m.set_code(std::string(128, 'c'));
         m.set_component(std::string(128, 'c'));
         // The keys k0 to k30 are distinct, so the map holds 31 entries, and the long key added
         // next makes 32, the maximum. That last entry also sits at both of its own limits, 64
         // bytes for the key and 512 for the value.
         for (int i = 0; i < 31; ++i) (*m.mutable_metadata())["k" + std::to_string(i)] = "v";
         (*m.mutable_metadata())[std::string(64, 'k')] = std::string(512, 'v');
       }), std::nullopt},
      {"diagnostic empty code", with<Diag>(diag, [](auto& m) { m.set_code(""); }), "diagnostic_event"},
      {"diagnostic code 129", with<Diag>(diag, [](auto& m) { m.set_code(std::string(129, 'c')); }), "diagnostic_event"},
      {"diagnostic component 129", with<Diag>(diag, [](auto& m) { m.set_component(std::string(129, 'c')); }), "diagnostic_event"},
      {"diagnostic 33 entries", with<Diag>(diag, [](auto& m) { for (int i = 0; i < 33; ++i) (*m.mutable_metadata())["k" + std::to_string(i)] = "v"; }), "diagnostic_event"},
      {"diagnostic key 65", with<Diag>(diag, [](auto& m) { (*m.mutable_metadata())[std::string(65, 'k')] = "v"; }), "diagnostic_event"},
      {"diagnostic value 513", with<Diag>(diag, [](auto& m) { (*m.mutable_metadata())["k"] = std::string(513, 'v'); }), "diagnostic_event"},

      {"video intent, display sizing at bounds", with<VPI>(videoIntent(), [](auto& m) { m.set_match_display(true); m.set_display_width_points(320); m.set_display_height_points(4096); m.set_profile(VIDEO_PROFILE_NATIVE_EXPERIMENTAL); }), std::nullopt},
      {"display width 319 and request 0: sizing first", with<VPI>(videoIntent(), [](auto& m) { m.set_match_display(true); m.set_display_width_points(319); m.set_display_height_points(1000); m.set_request_id(0); }), "display_sizing"},
      {"display height 4097", with<VPI>(videoIntent(), [](auto& m) { m.set_match_display(true); m.set_display_width_points(1000); m.set_display_height_points(4097); }), "display_sizing"},
      {"display size ignored without match", with<VPI>(videoIntent(), [](auto& m) { m.set_display_width_points(1); }), std::nullopt},
      {"video intent request 0", with<VPI>(videoIntent(), [](auto& m) { m.set_request_id(0); }), "video_profile_intent"},
      {"video intent profile 0", with<VPI>(videoIntent(), [](auto& m) { m.set_profile(VIDEO_PROFILE_UNSPECIFIED); }), "video_profile_intent"},
      {"video intent profile 5", with<VPI>(videoIntent(), [](auto& m) { m.set_profile(static_cast<VeskWire_VideoProfile>(5)); }), "video_profile_intent"},

      {"applied profile at bounds", with<AVP>(appliedProfile(), [](auto& m) {
         // Every limited field is at its maximum at once, which shows that the limits do not
         // interact. The rows below then exceed them one at a time, starting again from the small
         // baseline.
         m.set_capture_width(16384); m.set_capture_height(16384); m.set_maximum_fps(240);
         m.set_maximum_bitrate_bps(200000000); m.set_codec(std::string(32, 'c'));
         // The text limits differ by field: 64 bytes for the codec profile and status, 128 for the
         // reason code and 32 for the others. A new text field needs its bound here and a row one
         // byte past it.
         m.set_codec_profile(std::string(64, 'p')); m.set_status(std::string(64, 's'));
         m.set_reason_code(std::string(128, 'r')); m.set_color_primaries(std::string(32, 'c'));
         m.set_transfer_function(std::string(32, 't')); m.set_ycbcr_matrix(std::string(32, 'y'));
         m.set_video_range(std::string(32, 'v')); m.set_display_sizing_status(std::string(32, 'd'));
       }), std::nullopt},
      {"applied request 0", with<AVP>(appliedProfile(), [](auto& m) { m.set_request_id(0); }), "applied_video_profile"},
      {"applied requested 0", with<AVP>(appliedProfile(), [](auto& m) { m.set_requested_profile(VIDEO_PROFILE_UNSPECIFIED); }), "applied_video_profile"},
      {"applied profile 5", with<AVP>(appliedProfile(), [](auto& m) { m.set_applied_profile(static_cast<VeskWire_VideoProfile>(5)); }), "applied_video_profile"},
      {"capture width 16385", with<AVP>(appliedProfile(), [](auto& m) { m.set_capture_width(16385); }), "applied_video_profile"},
      {"capture height 16385", with<AVP>(appliedProfile(), [](auto& m) { m.set_capture_height(16385); }), "applied_video_profile"},
      {"fps 241", with<AVP>(appliedProfile(), [](auto& m) { m.set_maximum_fps(241); }), "applied_video_profile"},
      {"bitrate 200000001", with<AVP>(appliedProfile(), [](auto& m) { m.set_maximum_bitrate_bps(200000001); }), "applied_video_profile"},
      {"codec 33", with<AVP>(appliedProfile(), [](auto& m) { m.set_codec(std::string(33, 'c')); }), "applied_video_profile"},
      {"codec profile 65", with<AVP>(appliedProfile(), [](auto& m) { m.set_codec_profile(std::string(65, 'p')); }), "applied_video_profile"},
      {"status 65", with<AVP>(appliedProfile(), [](auto& m) { m.set_status(std::string(65, 's')); }), "applied_video_profile"},
      {"reason 129", with<AVP>(appliedProfile(), [](auto& m) { m.set_reason_code(std::string(129, 'r')); }), "applied_video_profile"},
      {"primaries 33", with<AVP>(appliedProfile(), [](auto& m) { m.set_color_primaries(std::string(33, 'c')); }), "applied_video_profile"},
      {"transfer 33", with<AVP>(appliedProfile(), [](auto& m) { m.set_transfer_function(std::string(33, 't')); }), "applied_video_profile"},
      {"matrix 33", with<AVP>(appliedProfile(), [](auto& m) { m.set_ycbcr_matrix(std::string(33, 'y')); }), "applied_video_profile"},
      {"range 33", with<AVP>(appliedProfile(), [](auto& m) { m.set_video_range(std::string(33, 'v')); }), "applied_video_profile"},
      {"sizing status 33", with<AVP>(appliedProfile(), [](auto& m) { m.set_display_sizing_status(std::string(33, 'd')); }), "applied_video_profile"},

      {"receipt at 5 s", with<Receipt>(receipt(), [](auto& m) { m.set_host_processing_micros(5000000); }), std::nullopt},
      {"receipt past 5 s", with<Receipt>(receipt(), [](auto& m) { m.set_host_processing_micros(5000001); }), "input_receipt"},
      {"receipt sequence 0", with<Receipt>(receipt(), [](auto& m) { m.set_input_sequence(0); }), "input_receipt"},
      {"receipt clock 0", with<Receipt>(receipt(), [](auto& m) { m.set_sender_monotonic_micros(0); }), "input_receipt"},
      {"audio preference always", VeskWire_AudioPreference(), std::nullopt},
  });
}

// For the plane, rows that test one limit sometimes enlarge another field, so that the limit under
// test is the one that decides. A tile 128 wide at x 60 ends at 188, so the plane is widened to
// 200; likewise the height grows to 200 before a tile of height 129 is tried.
TEST(EnvelopeValidationTest, DetailPlaneClipboardAndCursorLimits) {
  using Plane = VeskWire_DetailPlaneState;
  using Ack = VeskWire_DetailPlaneAck;
  using Gesture = VeskWire_SystemGesture;
  using Request = VeskWire_ClipboardRequest;
  using Response = VeskWire_ClipboardResponse;
  using Cursor = VeskWire_CursorShape;
  // The tile's far edge must be computed in more than 32 bits. With x at 0xFFFFFFFF - 30, adding
  // the width of 40 wraps to 9, which would appear to lie inside a plane of width 100. The pixel
  // count is bounded by the plane's area: 10,000 passes for 100 by 100 and 10,001 does not.
  const std::string_view plane = "detail_plane_state";
  // An inactive plane needs a nonzero generation and nothing else. The width of 99999 and a tile
  // count of 77 with no tiles would both be refused on an active one.
  const auto inactive = make<Plane>([](auto& m) { m.set_generation(1); m.set_width_pixels(99999); m.set_target_tile_count(77); });
  // A write must carry 1 to 65,536 bytes of text, while a read must carry none. This baseline has
  // text, so the accepted read row clears it as well as changing the kind.
  const auto request = make<Request>([](auto& m) { m.set_request_id(1); m.set_kind(CLIPBOARD_REQUEST_KIND_WRITE_MAC); m.set_text("x"); });
  // A successful response may hold up to 65,536 bytes or none at all, but a result of EMPTY with
  // text contradicts itself and is refused.
  const auto response = make<Response>([](auto& m) { m.set_request_id(1); m.set_result(CLIPBOARD_RESULT_KIND_SUCCESS); });
  // The row with 32 tiles repeats the first tile at the same position and passes, so overlapping
  // tiles are not refused; what counts is that target_tile_count equals the length of the list and
  // stays within 1 to 32. In the row with an infinite cursor width the hotspot is a plain 5, which
  // leaves the width as the fault.
  expectCases({
      {"inactive plane ignores its other fields", inactive, std::nullopt},
      {"inactive plane of generation 0", with<Plane>(inactive, [](auto& m) { m.set_generation(0); }), plane},
      {"active plane, tile at x 60 width 40", activePlane(), std::nullopt},
      {"tile at x 61 width 40", with<Plane>(activePlane(), [](auto& m) { m.mutable_target_tiles(0)->set_x(61); }), plane},
      {"tile at y 61 height 40", with<Plane>(activePlane(), [](auto& m) { m.mutable_target_tiles(0)->set_y(61); }), plane},
      {"tile x that would wrap 32 bits", with<Plane>(activePlane(), [](auto& m) { m.mutable_target_tiles(0)->set_x(0xFFFFFFFFu - 30); }), plane},
      {"tile y that would wrap 32 bits", with<Plane>(activePlane(), [](auto& m) { m.mutable_target_tiles(0)->set_y(0xFFFFFFC0u); }), plane},
      {"active generation 0", with<Plane>(activePlane(), [](auto& m) { m.set_generation(0); }), plane},
      {"width 0", with<Plane>(activePlane(), [](auto& m) { m.set_width_pixels(0); }), plane},
      {"width 16385", with<Plane>(activePlane(), [](auto& m) { m.set_width_pixels(16385); }), plane},
      {"height 16385", with<Plane>(activePlane(), [](auto& m) { m.set_height_pixels(16385); }), plane},
      {"tile count 0 with no tiles", with<Plane>(activePlane(), [](auto& m) { m.set_target_tile_count(0); m.clear_target_tiles(); }), plane},
      {"tile count disagrees with the list", with<Plane>(activePlane(), [](auto& m) { m.set_target_tile_count(2); }), plane},
      {"32 tiles", with<Plane>(activePlane(), [](auto& m) { m.set_target_tile_count(32); for (int i = 1; i < 32; ++i) *m.add_target_tiles() = m.target_tiles(0); }), std::nullopt},
      {"33 tiles", with<Plane>(activePlane(), [](auto& m) { m.set_target_tile_count(33); for (int i = 1; i < 33; ++i) *m.add_target_tiles() = m.target_tiles(0); }), plane},
      {"pixel count 0", with<Plane>(activePlane(), [](auto& m) { m.set_target_pixel_count(0); }), plane},
      {"pixel count the whole plane", with<Plane>(activePlane(), [](auto& m) { m.set_target_pixel_count(10000); }), std::nullopt},
      {"pixel count past the plane", with<Plane>(activePlane(), [](auto& m) { m.set_target_pixel_count(10001); }), plane},
      {"pixel count of a 16384-square plane", with<Plane>(activePlane(), [](auto& m) { m.set_width_pixels(16384); m.set_height_pixels(16384); m.set_target_pixel_count(268435456); }), std::nullopt},
      {"serialized bytes 0", with<Plane>(activePlane(), [](auto& m) { m.set_target_serialized_bytes(0); }), plane},
      {"serialized bytes 50000", with<Plane>(activePlane(), [](auto& m) { m.set_target_serialized_bytes(50000); }), std::nullopt},
      {"serialized bytes 50001", with<Plane>(activePlane(), [](auto& m) { m.set_target_serialized_bytes(50001); }), plane},
      {"tile 128 wide", with<Plane>(activePlane(), [](auto& m) { m.set_width_pixels(200); m.mutable_target_tiles(0)->set_width(128); }), std::nullopt},
      {"tile width 0", with<Plane>(activePlane(), [](auto& m) { m.mutable_target_tiles(0)->set_width(0); }), plane},
      {"tile height 129", with<Plane>(activePlane(), [](auto& m) { m.set_height_pixels(200); m.mutable_target_tiles(0)->set_height(129); }), plane},

      {"ack", make<Ack>([](auto& m) { m.set_generation(1); }), std::nullopt},
      {"ack generation 0", Ack(), "detail_plane_ack"},
      {"gesture show applications", make<Gesture>([](auto& m) { m.set_kind(SYSTEM_GESTURE_KIND_SHOW_APPLICATIONS); }), std::nullopt},
      {"gesture 0", Gesture(), "system_gesture"},
      {"gesture 6", make<Gesture>([](auto& m) { m.set_kind(static_cast<VeskWire_SystemGestureKind>(6)); }), "system_gesture"},

      {"write one byte", request, std::nullopt},
      {"write 65536 bytes", with<Request>(request, [](auto& m) { m.set_text(std::string(65536, 'x')); }), std::nullopt},
      {"write 65537 bytes", with<Request>(request, [](auto& m) { m.set_text(std::string(65537, 'x')); }), "clipboard_request"},
      {"write empty", with<Request>(request, [](auto& m) { m.set_text(""); }), "clipboard_request"},
      {"read empty", with<Request>(request, [](auto& m) { m.set_kind(CLIPBOARD_REQUEST_KIND_READ_MAC); m.set_text(""); }), std::nullopt},
      {"read with text", with<Request>(request, [](auto& m) { m.set_kind(CLIPBOARD_REQUEST_KIND_READ_MAC); }), "clipboard_request"},
      {"request kind 0", with<Request>(request, [](auto& m) { m.set_kind(CLIPBOARD_REQUEST_KIND_UNSPECIFIED); }), "clipboard_request"},
      {"request kind 3", with<Request>(request, [](auto& m) { m.set_kind(static_cast<VeskWire_ClipboardRequestKind>(3)); }), "clipboard_request"},
      {"request id 0", with<Request>(request, [](auto& m) { m.set_request_id(0); }), "clipboard_request"},

      {"success empty", response, std::nullopt},
      {"success 65536 bytes", with<Response>(response, [](auto& m) { m.set_text(std::string(65536, 'x')); }), std::nullopt},
      {"success 65537 bytes", with<Response>(response, [](auto& m) { m.set_text(std::string(65537, 'x')); }), "clipboard_response"},
      {"empty with text", with<Response>(response, [](auto& m) { m.set_result(CLIPBOARD_RESULT_KIND_EMPTY); m.set_text("x"); }), "clipboard_response"},
      {"unavailable without text", with<Response>(response, [](auto& m) { m.set_result(CLIPBOARD_RESULT_KIND_UNAVAILABLE); }), std::nullopt},
      {"result 0", with<Response>(response, [](auto& m) { m.set_result(CLIPBOARD_RESULT_KIND_UNSPECIFIED); }), "clipboard_response"},
      {"result 5", with<Response>(response, [](auto& m) { m.set_result(static_cast<VeskWire_ClipboardResultKind>(5)); }), "clipboard_response"},
      {"response id 0", with<Response>(response, [](auto& m) { m.set_request_id(0); }), "clipboard_response"},

      {"cursor hotspot at origin", cursor(), std::nullopt},
      {"cursor hotspot at the far corner", with<Cursor>(cursor(), [](auto& m) { m.set_hotspot_x(10); m.set_hotspot_y(20); }), std::nullopt},
      {"cursor hotspot past the width", with<Cursor>(cursor(), [](auto& m) { m.set_hotspot_x(10.5); }), "cursor_shape"},
      {"cursor hotspot negative", with<Cursor>(cursor(), [](auto& m) { m.set_hotspot_y(-1); }), "cursor_shape"},
      {"cursor png 23", with<Cursor>(cursor(), [](auto& m) { m.set_png(std::string(23, 'p')); }), "cursor_shape"},
      {"cursor png 16384", with<Cursor>(cursor(), [](auto& m) { m.set_png(std::string(16384, 'p')); }), std::nullopt},
      {"cursor png 16385", with<Cursor>(cursor(), [](auto& m) { m.set_png(std::string(16385, 'p')); }), "cursor_shape"},
      {"cursor 128 points", with<Cursor>(cursor(), [](auto& m) { m.set_width_points(128); m.set_height_points(128); }), std::nullopt},
      {"cursor 128.5 wide", with<Cursor>(cursor(), [](auto& m) { m.set_width_points(128.5); }), "cursor_shape"},
      {"cursor 0 high", with<Cursor>(cursor(), [](auto& m) { m.set_height_points(0); }), "cursor_shape"},
      {"cursor NaN hotspot", with<Cursor>(cursor(), [](auto& m) { m.set_hotspot_x(kNaN); }), "cursor_shape"},
      {"cursor infinite width", with<Cursor>(cursor(), [](auto& m) { m.set_width_points(kInfinity); m.set_hotspot_x(5); }), "cursor_shape"},
  });
}

// Spaces must have nonzero, distinct ids, and the current id has to be among them. The duplicate
// row also moves the current id to 1, because id 2 is gone by then and would be refused for not
// being listed.
TEST(EnvelopeValidationTest, SpacesAndResultLimits) {
  using State = VeskWire_SpacesState;
  using Switch = VeskWire_SpaceSwitchRequest;
  using SwitchResult = VeskWire_SpaceSwitchResult;
  using GestureResult = VeskWire_SystemGestureResult;
  const std::string_view name = "spaces_state";
  // Changes the first space's title and leaves the second valid. Titles must have 1 to 256 bytes
  // of valid UTF-8 without line feeds, DEL, joiners or byte-order marks. Where a letter such as b
  // follows a hex escape, the rows split the literal, since the compiler would otherwise read that
  // letter as another hex digit.
  const auto title = [](State& m, std::string text) { m.mutable_spaces(0)->set_title(std::move(text)); };
  // All three numbers are required to be nonzero; the revision says which list of spaces the id
  // was taken from, and the rows clear one number at a time.
  const auto request = make<Switch>([](auto& m) { m.set_request_id(1); m.set_revision(1); m.set_space_id(1); });
  // The status is matched as an exact lower-case word, so Success with a capital and an empty word
  // are both refused.
  const auto result = make<SwitchResult>([](auto& m) { m.set_request_id(1); m.set_status("success"); });
  // A vector and not a direct call, because the loops below append more rows. The gesture rows
  // show that requests and results accept different kinds: SHOW_APPLICATIONS is valid in a
  // system_gesture but refused in a system_gesture_result.
  std::vector<PayloadCase> cases{
      {"two spaces, current listed", spaces(), std::nullopt},
      {"unavailable and empty", unavailableSpaces(), std::nullopt},
      {"unavailable with a current id", with<State>(unavailableSpaces(), [](auto& m) { m.set_current_id(5); }), name},
      {"unavailable with spaces", with<State>(unavailableSpaces(), [](auto& m) { m.add_spaces()->set_id(1); m.mutable_spaces(0)->set_title("a"); }), name},
      {"unavailable with a display", with<State>(unavailableSpaces(), [](auto& m) { m.set_display_id("d"); }), name},
      {"revision 0", with<State>(spaces(), [](auto& m) { m.set_revision(0); }), name},
      {"display id 128", with<State>(spaces(), [](auto& m) { m.set_display_id(std::string(128, 'd')); }), std::nullopt},
      {"display id 129", with<State>(spaces(), [](auto& m) { m.set_display_id(std::string(129, 'd')); }), name},
      {"available without display id", with<State>(spaces(), [](auto& m) { m.set_display_id(""); }), name},
      {"available without spaces", with<State>(spaces(), [](auto& m) { m.clear_spaces(); }), name},
      {"current id not listed", with<State>(spaces(), [](auto& m) { m.set_current_id(3); }), name},
      {"duplicate ids", with<State>(spaces(), [](auto& m) { m.mutable_spaces(1)->set_id(1); m.set_current_id(1); }), name},
      {"space id 0", with<State>(spaces(), [](auto& m) { m.mutable_spaces(0)->set_id(0); }), name},
      {"title empty", with<State>(spaces(), [&](auto& m) { title(m, ""); }), name},
      {"title 256 bytes", with<State>(spaces(), [&](auto& m) { title(m, std::string(256, 't')); }), std::nullopt},
      {"title 257 bytes", with<State>(spaces(), [&](auto& m) { title(m, std::string(257, 't')); }), name},
      {"title with a line feed", with<State>(spaces(), [&](auto& m) { title(m, "a\nb"); }), name},
      {"title with a zero-width joiner", with<State>(spaces(), [&](auto& m) { title(m, "a\xE2\x80\x8D" "b"); }), name},
      {"title with DEL", with<State>(spaces(), [&](auto& m) { title(m, "a\x7F"); }), name},
      {"title with a byte-order mark", with<State>(spaces(), [&](auto& m) { title(m, "\xEF\xBB\xBF" "a"); }), name},
      {"title in Japanese with an emoji", with<State>(spaces(), [&](auto& m) { title(m, "\xE3\x83\x87\xE3\x82\xB9\xE3\x82\xAF \xF0\x9F\x98\x80"); }), std::nullopt},
      {"title not UTF-8", with<State>(spaces(), [&](auto& m) { title(m, "\xFF"); }), name},

      {"switch request", request, std::nullopt},
      {"switch request id 0", with<Switch>(request, [](auto& m) { m.set_request_id(0); }), "space_switch_request"},
      {"switch revision 0", with<Switch>(request, [](auto& m) { m.set_revision(0); }), "space_switch_request"},
      {"switch space 0", with<Switch>(request, [](auto& m) { m.set_space_id(0); }), "space_switch_request"},
      {"result id 0", with<SwitchResult>(result, [](auto& m) { m.set_request_id(0); }), "space_switch_result"},
      {"result word in capitals", with<SwitchResult>(result, [](auto& m) { m.set_status("Success"); }), "space_switch_result"},
      {"result empty word", with<SwitchResult>(result, [](auto& m) { m.set_status(""); }), "space_switch_result"},
      {"gesture result 4", make<GestureResult>([](auto& m) { m.set_kind(SYSTEM_GESTURE_KIND_APPLICATION_WINDOWS); }), std::nullopt},
      {"gesture result 5", make<GestureResult>([](auto& m) { m.set_kind(SYSTEM_GESTURE_KIND_SHOW_APPLICATIONS); }), "system_gesture_result"},
      {"gesture result 0", GestureResult(), "system_gesture_result"},
  };
  // These are the status words expected to pass. A word added to the validator needs an entry
  // here, as the table above covers the refused spellings.
  for (const char* word : {"success", "stale", "unavailable", "busy", "interrupted", "timeout"}) {
    cases.push_back({std::string("result ") + word, with<SwitchResult>(result, [word](auto& m) { m.set_status(word); }), std::nullopt});
  }
  {
    State full = spaces();
    full.clear_spaces();
    // Ids start at 1 because 0 is refused, and they are all different, so the number of spaces is
    // the one thing wrong with the list of 65.
    for (int i = 1; i <= 65; ++i) {
      auto* space = full.add_spaces();
      space->set_id(static_cast<std::uint64_t>(i));
      space->set_title("s");
    }
    // Clearing the list left the current id at 2. Id 1 is at the front, so it remains listed after
    // the last space is removed below.
    full.set_current_id(1);
    // The row stores its own copy of the message, so removing a space afterwards does not alter
    // it. Removal takes away id 65 and leaves 64 spaces, the largest list accepted.
    cases.push_back({"65 spaces", full, name});
    full.mutable_spaces()->RemoveLast();
    cases.push_back({"64 spaces", full, std::nullopt});
  }
  expectCases(cases);
}

}  // namespace
}  // namespace vesk::wire
