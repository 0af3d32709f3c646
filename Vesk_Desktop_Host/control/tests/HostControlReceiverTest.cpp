/*
 * Drives the control receiver through the fixture's fake channels and checks it from outside:
 * events posted to the desktop, envelopes sent back, session callbacks and log lines. A typical
 * test negotiates, assigns the callback it watches, feeds encoded envelopes and drains the
 * executor before it looks. Messages handed over without a drain in between wait together, which
 * is how the overflow and collapsing cases are built. Sequence numbers are chosen by hand and have
 * to rise on the reliable channel within a session, because an envelope with an old one is
 * dropped.
 */
#include <gtest/gtest.h>

#include "Vesk_Desktop_Host/control/tests/ControlTestSupport.h"
#include "Vesk_Desktop_Host/control/tests/HostControlReceiverInspection.h"
#include "core/runtime/Logger.h"

namespace vesk::host {
namespace {

using platform::events::EventType;
using platform::webrtc::DataChannelMessage;
using platform::webrtc::DataChannelState;
using namespace std::chrono_literals;
using testing::ControlFixture;

// `usage` is a USB HID keyboard usage: 4 to 7 are the letters A to D. The 225 that other tests
// give straight to the injector is Left Shift, held down so that its release can be observed.
wire::VeskWire_KeyEvent key(std::uint32_t usage, bool down) {
  wire::VeskWire_KeyEvent k;
  k.set_hid_usage(usage);
  k.set_is_down(down);
  return k;
}

wire::VeskWire_AudioPreference audio(bool enabled) {
  wire::VeskWire_AudioPreference a;
  a.set_enabled(enabled);
  return a;
}

wire::VeskWire_SessionControl control(wire::VeskWire_SessionControlKind kind) {
  wire::VeskWire_SessionControl c;
  c.set_kind(kind);
  return c;
}

// An encoding of exactly `size` bytes: `base` plus an unrecognised field that pads it.
DataChannelMessage paddedTo(const wire::VeskWire_Envelope& base, std::size_t size) {
  // The envelope and the field's own tag and length take room too, so padding of the full size
  // comes out too large. The loop walks down one byte at a time until the whole encoding has the
  // wanted size.
  for (std::size_t padding = size; padding > 0; --padding) {
    wire::VeskWire_Envelope e = base;
    std::string field = "\xa2\x06";  // field 100, length-delimited
    std::size_t length = padding;
    // Writes the length as a varint, seven bits at a time with the low ones first, and sets the
    // high bit while more follow. A length of 300 becomes 0xac 0x02: 300 & 0x7f is 44, or 0x2c,
    // plus 0x80, and 300 >> 7 is 2.
    do {
      field.push_back(static_cast<char>((length & 0x7f) | (length > 0x7f ? 0x80 : 0)));
      length >>= 7;
    } while (length > 0);
    field.append(padding, 'x');
    if (!e.setUnknownFields(field)) continue;
    const std::string encoded = e.encoded().value();
    if (encoded.size() == size) return {std::vector<std::uint8_t>(encoded.begin(), encoded.end()), true};
  }
  // A size can be out of reach where the length prefix grows: going from 127 to 128 bytes of
  // padding makes the field two bytes longer, so one size is skipped.
  ADD_FAILURE() << "no padding reaches " << size;
  return {};
}

// Inherits the fixture, so a test uses its members directly. Tests that loop over cases build a
// `ControlFixture` of their own for each case, so that no session state carries over.
class HostControlReceiverTest : public ::testing::Test, protected ControlFixture {
 protected:
  std::shared_ptr<runtime::TestLogSink> logs = std::make_shared<runtime::TestLogSink>();
  // Declared after the fixture base is built, so lines logged while the receiver is being
  // constructed do not reach `logs`.
  runtime::ScopedLogSink scopedLogs{logs};
};

// --- Intake ---------------------------------------------------------------------------------------

TEST_F(HostControlReceiverTest, VerifyThatReliableMessagesAreDecodedUpTo71680BytesInclusive) {
  negotiate();
  bool audioOn = false;
  receiver->onAudioPreference = [&](bool on) { audioOn = on; };
  reliable->receive(paddedTo(envelope(audio(true), 2), 71'680));
  main.runUntilIdle();
  EXPECT_TRUE(audioOn);
  EXPECT_TRUE(endReasons().empty());

  // One byte over the limit. The message is refused before its content counts: `audioOn` stays
  // true although this envelope says false, and the tablet is told the session ends.
  reliable->receive(paddedTo(envelope(audio(false), 3), 71'681));
  main.runUntilIdle();
  EXPECT_TRUE(audioOn);
  EXPECT_EQ(endReasons(), (std::vector<std::string>{"incompatible_protocol"}));
}

TEST_F(HostControlReceiverTest, VerifyThatFastMessagesAreDecodedUpTo65536BytesAndLargerOnesDroppedSilently) {
  negotiate();
  wire::VeskWire_PointerMotion motion;
  motion.set_normalized_x(0.5);
  motion.set_normalized_y(0.5);
  fast->receive(paddedTo(envelope(motion, 1), 65'536));
  main.runUntilIdle();
  ASSERT_EQ(poster.events().size(), 1u);
  // On the fixture's display the middle is 100 + 0.5 * 1000 = 600 across and 50 + 0.5 * 800 = 450
  // down.
  EXPECT_EQ(poster.events()[0].x, 600);
  EXPECT_EQ(poster.events()[0].y, 450);
  // The same motion one byte over the limit. It is dropped, but unlike on the reliable channel the
  // session goes on and no end is sent.
  fast->receive(paddedTo(envelope(motion, 2), 65'537));
  main.runUntilIdle();
  EXPECT_EQ(poster.events().size(), 1u);
  EXPECT_TRUE(endReasons().empty());
}

TEST_F(HostControlReceiverTest, VerifyThatJunkIsRefusedOnTheReliableChannelAndIgnoredOnTheFastOne) {
  negotiate();
  const DataChannelMessage text{{'h', 'i'}, false};
  const DataChannelMessage garbage{{0xff, 0xff, 0xff}, true};
  fast->receive(text);
  fast->receive(garbage);
  main.runUntilIdle();
  EXPECT_TRUE(endReasons().empty());

  // Two refusals arrive back to back, a text message and bytes that do not decode. The first one
  // closes the stream, so there is a single reason and a single log line.
  reliable->receive(text);
  reliable->receive(garbage);
  main.runUntilIdle();
  EXPECT_EQ(endReasons(), (std::vector<std::string>{"incompatible_protocol"}));
  EXPECT_EQ(logs->texts("InputMode"), (std::vector<std::string>{"control_ingress_rejected reason=incompatible_protocol"}));

  // The stream stays closed: valid envelopes are dropped and nothing more is reported.
  bool audioCalled = false;
  receiver->onAudioPreference = [&](bool) { audioCalled = true; };
  // Sequence 10 is new and the envelope is valid, so nothing but the closed stream can be the
  // reason it is dropped.
  sendReliable(envelope(audio(true), 10));
  reliable->receive(garbage);
  main.runUntilIdle();
  EXPECT_FALSE(audioCalled);
  EXPECT_EQ(endReasons().size(), 1u);
}

TEST_F(HostControlReceiverTest, VerifyThatAnInvalidFastEnvelopeIsReportedAsAnIncompatibleProtocol) {
  negotiate();
  // Left Shift is held beforehand so that the test can see the refusal let go of it.
  injector->injectKey(225, true, false, 0, input::RemoteKeyboardLayout::jis, 0);
  wire::VeskWire_PointerMotion motion;
  auto invalid = envelope(motion, 1);
  // The envelope still decodes, but its session id is 5 bytes long instead of 16. That is the
  // difference from undecodable bytes, which the fast channel ignores: a decodable but invalid
  // envelope ends the session.
  invalid.setSessionUuid("short");
  fast->receive(ControlFixture::bytes(invalid));
  fast->receive(ControlFixture::bytes(invalid));
  main.runUntilIdle();
  EXPECT_EQ(endReasons(), (std::vector<std::string>{"incompatible_protocol"}));
  EXPECT_TRUE(injector->heldKeyboardUsages().empty());  // held input was released
}

TEST_F(HostControlReceiverTest, VerifyThatRefusedInputSendsTheEndOnceAndEndsTheSession) {
  // Each refusal comes after the previous one was handled: the fast path has been reset in
  // between and reports again, yet the tablet hears the end once and the session ends once.
  negotiate();
  int sessionEnds = 0;
  receiver->onSessionEnd = [&] { ++sessionEnds; };
  wire::VeskWire_PointerMotion motion;
  auto invalid = envelope(motion, 1);
  invalid.setSessionUuid("short");
  for (int i = 0; i < 8; ++i) {
    fast->receive(ControlFixture::bytes(invalid));
    // Drained in every round so that each refusal is fully handled before the next arrives.
    // Without it the eight would wait together and the repeated report would not be exercised.
    main.runUntilIdle();
  }
  // A refusal on the other channel as well: the end is still sent once and the session still ends
  // once.
  reliable->receive(DataChannelMessage{{0xff, 0xff}, true});
  main.runUntilIdle();
  EXPECT_EQ(endReasons(), (std::vector<std::string>{"incompatible_protocol"}));
  EXPECT_EQ(sessionEnds, 1);
}

TEST_F(HostControlReceiverTest, VerifyThatMessagesOnAChannelWithAnotherLabelAreIgnored) {
  auto other = std::make_shared<platform::webrtc::FakeDataChannel>("detail-reliable",
                                                                   platform::webrtc::DataChannelInit{}, callLog);
  other->setState(DataChannelState::open);
  // Passed in the fast channel's place. The receiver goes by the channel's label and not by the
  // argument it came in, so neither the motion nor the text message has an effect.
  receiver->attach(other, reliable, session, {}, 1, 1);
  main.runUntilIdle();
  wire::VeskWire_PointerMotion motion;
  other->receive(ControlFixture::bytes(envelope(motion, 1)));
  other->receive(DataChannelMessage{{'x'}, false});
  main.runUntilIdle();
  EXPECT_TRUE(poster.events().empty());
  EXPECT_TRUE(endReasons().empty());
}

TEST_F(HostControlReceiverTest, VerifyThatThe1025thWaitingEnvelopeOverflowsOnceWhileTheFirst1024AreHandled) {
  negotiate();
  int audioCalls = 0;
  receiver->onAudioPreference = [&](bool) { ++audioCalls; };
  // The consumer takes the first envelope at once; 1,024 more then wait and the next overflows.
  for (std::uint64_t sequence = 2; sequence <= 1'028; ++sequence) {
    // Not drained inside the loop, so everything after the first envelope piles up.
    reliable->receive(ControlFixture::bytes(envelope(audio(sequence % 2 == 0), sequence)));
  }
  main.runUntilIdle();
  EXPECT_EQ(endReasons(), (std::vector<std::string>{"reliable_control_overflow"}));
  EXPECT_EQ(audioCalls, 1'025);
  // 1,027 envelopes were sent, with sequences 2 to 1,028. One is taken and 1,024 wait, which makes
  // 1,025 handled, the last being 1,026. Sequence 1,027 overflows, and 1,028 is neither handled
  // nor reported a second time.
  EXPECT_EQ(HostControlReceiverInspection(*receiver).highestReliableSequence(), 1'026u);
}

TEST_F(HostControlReceiverTest, VerifyThatEnvelopesBeforeAttachAndFailuresWithoutASessionSendNothing) {
  reliable->setObserver(std::weak_ptr<platform::webrtc::DataChannelObserver>(), main);
  // With no session attached there is nobody to address an end to. The refusal is logged, nothing
  // is sent, and no outbound sequence is used up.
  receiver->handleIngressFailure("incompatible_protocol");
  EXPECT_TRUE(reliable->sentMessages().empty());
  EXPECT_TRUE(logs->contains("control_ingress_rejected reason=incompatible_protocol"));
  EXPECT_EQ(HostControlReceiverInspection(*receiver).outboundSequence(), 0u);
}

// --- Dispatch -------------------------------------------------------------------------------------

TEST_F(HostControlReceiverTest, VerifyThatCompatibleCapabilitiesAreAnsweredWithTheHostsOwn) {
  std::optional<wire::VeskCapabilities> negotiated;
  receiver->onCapabilitiesNegotiated = [&](wire::VeskCapabilities c) { negotiated = c; };
  attach(/*minimumPadBuild=*/0);
  // Every bit is offered first, then the usual set. Both offers are answered, and the negotiated
  // set never goes beyond what the host itself supports.
  sendReliable(envelope(padCapabilities(0xffffffffffffffff), 1));
  sendReliable(envelope(padCapabilities(), 2));
  ASSERT_TRUE(negotiated);
  EXPECT_EQ(negotiated->rawValue, 0x3e7bf7ffu);
  const auto sent = ControlFixture::decode(reliable->sentMessages());
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].sequence(), 1u);
  EXPECT_EQ(sent[1].sequence(), 2u);
  const auto& reply = sent[0].capabilities();
  EXPECT_EQ(reply.bits(), 0x3e7bf7ffu);
  EXPECT_EQ(reply.max_width(), 4096u);
  EXPECT_EQ(reply.max_height(), 4096u);
  EXPECT_EQ(reply.max_fps(), 60u);
  ASSERT_EQ(reply.video_codecs_size(), 1);
  EXPECT_EQ(reply.video_codecs(0), "H264");
  EXPECT_EQ(reply.client_kind(), wire::CLIENT_KIND_HOST);
  EXPECT_EQ(reply.client_build(), 50u);
  // The test attached with a minimum of 0, and 1 is announced: the lowest build the host asks for
  // is 1.
  EXPECT_EQ(reply.minimum_peer_build(), 1u);
  EXPECT_EQ(sent[0].capabilityBits(), 0x3e7bf7ffu);
  // Capabilities arrived twice, but the monitor was started once, for the display given to
  // `attach`.
  EXPECT_EQ(spaces.starts, (std::vector<std::uint32_t>{7}));
}

// Verify that the detail plane is negotiated, announced and acknowledged only when the host's own
// set is widened to it (a test run that opens the plane); the released host's set leaves it out
// whatever the tablet offers, and its acknowledgements are then ignored. Whichever set the host
// has, every envelope it sends carries that one, on the reliable and the fast channel alike.
TEST_F(HostControlReceiverTest, VerifyThatTheDetailPlaneIsNegotiatedOnlyWithAWidenedLocalSet) {
  struct Case {
    const char* name;
    std::optional<wire::VeskCapabilities> local;
    bool negotiated;
  };
  const Case cases[] = {
      {"released set", std::nullopt, false},
      {"widened set", wire::VeskCapabilities::hostSupportedWithDetailPlane, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControlFixture f(50, nullptr, c.local.value_or(wire::VeskCapabilities::hostSupported));
    std::optional<wire::VeskCapabilities> negotiated;
    std::vector<std::pair<std::uint64_t, bool>> acks;
    f.receiver->onCapabilitiesNegotiated = [&](wire::VeskCapabilities n) { negotiated = n; };
    f.receiver->onDetailPlaneAck = [&](std::uint64_t generation, bool accepted) { acks.emplace_back(generation, accepted); };
    f.attach();
    // The tablet offers the detail plane in both cases, so the host's own set alone decides
    // whether it is negotiated.
    f.sendReliable(f.envelope(f.padCapabilities(testing::kAllPadCapabilities | 0x800), 1));
    wire::VeskWire_DetailPlaneAck ack;
    ack.set_generation(3);
    ack.set_accepted(true);
    f.sendReliable(f.envelope(ack, 2));
    ASSERT_TRUE(negotiated);
    EXPECT_EQ(negotiated->contains(wire::VeskCapabilities::detailPlane), c.negotiated);
    const auto sent = ControlFixture::decode(f.reliable->sentMessages());
    ASSERT_FALSE(sent.empty());
    // The two values differ in bit 0x800 only, the detail plane's. The same number has to appear
    // in the capability message and in the envelope around it.
    const std::uint64_t announced = c.negotiated ? 0x3e7bffffu : 0x3e7bf7ffu;
    EXPECT_EQ(sent[0].capabilities().bits(), announced);
    EXPECT_EQ(sent[0].capabilityBits(), announced);
    using Acks = std::vector<std::pair<std::uint64_t, bool>>;
    const Acks expected = c.negotiated ? Acks{{3, true}} : Acks{};
    EXPECT_EQ(acks, expected);

    // A latency probe is used because its receipt goes out on the fast channel, which gives an
    // envelope there whose capability bits can be compared with the reliable one's.
    wire::VeskWire_ScrollEvent probe;
    probe.set_delta_y(3);
    probe.set_latency_probe(true);
    f.fast->receive(ControlFixture::bytes(f.envelope(probe, 3)));
    f.main.advance(2ms);
    f.main.runUntilIdle();
    const auto receipts = ControlFixture::decode(f.fast->sentMessages());
    ASSERT_EQ(receipts.size(), 1u);
    EXPECT_EQ(receipts[0].payloadCase(), wire::Envelope::kInputReceipt);
    EXPECT_EQ(receipts[0].capabilityBits(), announced) << "the fast channel's receipt";
  }
}

TEST_F(HostControlReceiverTest, VerifyThatRefusedPeersAreEndedWithTheirReason) {
  struct Case {
    const char* name;
    std::uint64_t bits;
    std::uint32_t minor;
    std::uint64_t padMinimumPeerBuild;
    const char* reason;
    bool releaseIssue;
  };
  // Each case breaks one condition and keeps the others good. The fixture's host has build 50, so
  // a tablet that asks for at least 51 is told to update the host. A missing capability is not a
  // matter of releases, so it raises no release issue.
  const Case cases[] = {
      {"baseline bit 3 missing", testing::kAllPadCapabilities & ~0x8ull, 20, 1, "missing_required_capability", false},
      {"minor 8", testing::kAllPadCapabilities, 8, 1, "update_pad", true},
      {"pad needs a newer host", testing::kAllPadCapabilities, 20, 51, "update_host", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControlFixture f;
    bool negotiated = false;
    std::optional<wire::VeskPeerReleaseDecision> issue;
    f.receiver->onCapabilitiesNegotiated = [&](wire::VeskCapabilities) { negotiated = true; };
    f.receiver->onReleaseCompatibilityIssue = [&](wire::VeskPeerReleaseDecision d) { issue = d; };
    f.attach();
    auto e = f.envelope(f.padCapabilities(c.bits, 10, c.padMinimumPeerBuild), 1);
    e.setProtocolMinor(c.minor);
    f.sendReliable(e);
    EXPECT_EQ(f.endReasons(), (std::vector<std::string>{c.reason}));
    EXPECT_FALSE(negotiated);
    EXPECT_EQ(issue.has_value(), c.releaseIssue);
    // A refused peer leaves nothing negotiated behind, so later envelopes cannot lean on a
    // half-accepted set.
    EXPECT_FALSE(f.receiver->negotiatedCapabilities().has_value());
  }
}

TEST_F(HostControlReceiverTest, VerifyThatOldAndDuplicateSequencesAreDroppedAndGapsAccepted) {
  negotiate();
  int calls = 0;
  receiver->onAudioPreference = [&](bool) { ++calls; };
  // Of 5, 5, 3 and 9 the first 5 and the 9 get through. A sequence has to be higher than the last
  // one accepted, but it need not be the next one, so the gap up to 9 is fine.
  sendReliable(envelope(audio(true), 5));
  sendReliable(envelope(audio(true), 5));
  sendReliable(envelope(audio(true), 3));
  sendReliable(envelope(audio(true), 9));
  EXPECT_EQ(calls, 2);
  auto other = envelope(audio(true), 20);
  // Sixteen bytes, so the id is well formed, and sequence 20 is new. The foreign session is the
  // one reason left for dropping the envelope, and it is dropped without ending this session.
  other.setSessionUuid(std::string(16, 'z'));
  sendReliable(other);
  EXPECT_EQ(calls, 2);
}

TEST_F(HostControlReceiverTest, VerifyThatKeyPressReceiptsAreLimitedToOnePer100Milliseconds) {
  negotiate();
  std::vector<std::uint64_t> receipts;
  const auto collect = [&] {
    for (const auto& e : replies()) {
      if (e.payloadCase() == wire::Envelope::kInputReceipt) receipts.push_back(e.inputReceipt().input_sequence());
    }
  };
  // The presses come at 0, 40, 80 and 100 ms. The first is acknowledged, those at 40 and 80 ms
  // fall inside the interval, and the one at exactly 100 ms is acknowledged again, hence 10 and
  // 14. Leaving out a receipt does not leave out the key.
  sendReliable(envelope(key(4, true), 10));
  main.advance(40ms);
  sendReliable(envelope(key(4, false), 11));
  sendReliable(envelope(key(5, true), 12));
  main.advance(40ms);
  sendReliable(envelope(key(6, true), 13));
  main.advance(20ms);
  sendReliable(envelope(key(7, true), 14));
  collect();
  EXPECT_EQ(receipts, (std::vector<std::uint64_t>{10, 14}));
  // A press posts its down and its up together, so the separate key-up for usage 4 adds nothing
  // and four presses make eight events.
  EXPECT_EQ(poster.events().size(), 8u);  // four taps
}

// Verify also that the receipt's processing time is told to the session as it goes out.
TEST_F(HostControlReceiverTest, VerifyThatCommittedTextIsTypedAndAcknowledged) {
  negotiate();
  std::vector<std::uint64_t> told;
  receiver->onInputReceipt = [&](std::uint64_t processing) { told.push_back(processing); };
  wire::VeskWire_KeyEvent text;
  text.set_committed_text("日本");
  sendReliable(envelope(text, 2));
  const auto events = poster.events();
  // The whole text travels in one press, a down and an up, and not as a key for each character.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].text, u"日本");
  const auto sent = replies();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].inputReceipt().input_sequence(), 2u);
  EXPECT_EQ(sent[0].inputReceipt().sender_monotonic_micros(), 5'000u);
  // The session is told the same processing time that the receipt carries, so the two can be
  // compared directly.
  EXPECT_EQ(told, std::vector<std::uint64_t>{sent[0].inputReceipt().host_processing_micros()});

  // Negotiated again without the committed text capability. The same message now types nothing,
  // although its sequence is new.
  negotiate(testing::kAllPadCapabilities & ~wire::VeskCapabilities::committedText.rawValue);
  sendReliable(envelope(text, ++tabletSequence));
  EXPECT_TRUE(poster.events().empty());
}

TEST_F(HostControlReceiverTest, VerifyThatAKeyTypedDuringAnInputModeSwitchLandsAfterIt) {
  negotiate();
  inputModes.holdApply = true;
  inputModes.result = input::ApplyResult::applied(
      input::InputSourceSnapshot{input::ObservedInputMode::japanese, "com.example.kana", "ja", std::nullopt});
  wire::VeskWire_InputModeIntent intent;
  intent.set_value(wire::INPUT_MODE_INTENT_VALUE_JAPANESE);
  intent.set_request_id(3);
  sendReliable(envelope(intent, 2));
  // Arrives while the switch is still held open. It has to wait, because typed now it would land
  // in the old input mode.
  sendReliable(envelope(key(4, true), 3));
  EXPECT_TRUE(poster.events().empty());
  inputModes.finishApply();
  main.runUntilIdle();
  EXPECT_EQ(poster.events().size(), 2u);
  const auto sent = replies();
  // The answer to the switch comes first, before any receipt for the key, which matches the order
  // in which the two took effect.
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].observedInputMode().value(), wire::INPUT_MODE_JAPANESE);
  EXPECT_EQ(sent[0].observedInputMode().request_id(), 3u);
  EXPECT_EQ(sent[0].observedInputMode().source_id(), "com.example.kana");
  EXPECT_TRUE(sent[0].observedInputMode().applied());
  EXPECT_TRUE(logs->contains("input_mode_result status=applied"));
}

TEST_F(HostControlReceiverTest, VerifyThatANewerInputModeRequestReplacesOneStillApplying) {
  negotiate();
  inputModes.holdApply = true;
  inputModes.result = input::ApplyResult::applied(
      input::InputSourceSnapshot{input::ObservedInputMode::latin, "com.example.abc", "en", std::nullopt});
  wire::VeskWire_InputModeIntent japanese;
  japanese.set_value(wire::INPUT_MODE_INTENT_VALUE_JAPANESE);
  japanese.set_request_id(3);
  // Held by the fake, so this request is still applying when the next one arrives.
  sendReliable(envelope(japanese, 2));
  wire::VeskWire_InputModeIntent latin;
  latin.set_value(wire::INPUT_MODE_INTENT_VALUE_LATIN);
  latin.set_request_id(4);
  sendReliable(envelope(latin, 3));
  // One finish is enough. The second request has already started its own apply, and the fake keeps
  // the newest completion.
  inputModes.finishApply();
  main.runUntilIdle();
  EXPECT_EQ(inputModes.applied,
            (std::vector<input::InputModeIntent>{input::InputModeIntent::japanese, input::InputModeIntent::latin}));
  // One answer, the newer request's.
  const auto sent = replies();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].observedInputMode().request_id(), 4u);
  EXPECT_EQ(sent[0].observedInputMode().value(), wire::INPUT_MODE_LATIN);
  EXPECT_TRUE(sent[0].observedInputMode().applied());
  // Time for a late answer to the replaced request, or for a repeat of the current mode, to show
  // up. Neither may.
  main.advance(2s);
  EXPECT_EQ(replies().size(), 1u);
}

TEST_F(HostControlReceiverTest, VerifyThatTheObservedModeTaskStartedAgainWhenTheChannelOpensReplacesTheFirst) {
  // The session's receiver starts watching the input mode before its reliable channel is open,
  // and again when it opens: one watch remains, so each change is reported once.
  reliable->setState(DataChannelState::connecting);
  main.runUntilIdle();
  inputModes.snapshot =
      input::InputSourceSnapshot{input::ObservedInputMode::japanese, "com.example.kana", "ja", std::nullopt};
  // Attached while the reliable channel is still connecting, so the first watch starts when its
  // report cannot be sent yet.
  attach();
  main.advance(200ms);
  reliable->setState(DataChannelState::open);
  main.runUntilIdle();
  const auto observed = [this] {
    std::vector<std::string> sources;
    for (const auto& e : decode(reliable->sentMessages())) {
      if (e.payloadCase() == wire::Envelope::kObservedInputMode) sources.push_back(e.observedInputMode().source_id());
    }
    return sources;
  };
  EXPECT_EQ(observed(), std::vector<std::string>{"com.example.kana"});
  // The mode has not changed, so more time must add no report. A second watch left running would
  // show up here as a duplicate.
  main.advance(2s);
  EXPECT_EQ(observed(), std::vector<std::string>{"com.example.kana"}) << "reported once";
  inputModes.snapshot =
      input::InputSourceSnapshot{input::ObservedInputMode::latin, "com.example.abc", "en", std::nullopt};
  main.advance(2s);
  EXPECT_EQ(observed(), (std::vector<std::string>{"com.example.kana", "com.example.abc"}));
}

TEST_F(HostControlReceiverTest, VerifyThatAttachingAgainReplacesTheReliableLoopThatWaits) {
  // The first session's loop waits for its next envelope, and one of its keys is still on the
  // way, when the receiver is attached to the next session: that key is never typed, and one
  // loop takes the new session's envelopes, each once and in order.
  negotiate();
  // Handed over but not drained, so the key is still on its way when the receiver is attached
  // again.
  reliable->receive(ControlFixture::bytes(envelope(key(4, true), 2)));
  // Changed before `attach`, because both the receiver and the envelopes built from here on take
  // their session from this member.
  session = *wire::UUID::parse("2F6A9C1E-7B3D-4E58-9A0C-FEDCBA987654");
  attach();
  EXPECT_TRUE(poster.events().empty()) << "the first session's key is never typed";
  const std::size_t sent = reliable->sentMessages().size();
  // Sequence 1 was already used in the first session. It is accepted here because a new session
  // starts counting afresh.
  sendReliable(envelope(padCapabilities(), 1));
  sendReliable(envelope(key(5, true), 2));
  sendReliable(envelope(key(5, false), 3));
  const auto events = poster.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].type, EventType::keyDown);
  EXPECT_EQ(events[1].type, EventType::keyUp);
  const std::string newSession = envelope(key(5, true), 2).sessionUuid();
  std::size_t receipts = 0;
  for (const auto& e : decode(reliable->sentMessages(), sent)) {
    EXPECT_EQ(e.sessionUuid(), newSession);
    if (e.payloadCase() == wire::Envelope::kInputReceipt) ++receipts;
  }
  // One receipt, for the press. A leftover loop taking the same envelopes could show up as extra
  // events or receipts.
  EXPECT_EQ(receipts, 1u);
}

TEST_F(HostControlReceiverTest, VerifyThatAMismatchIsAnsweredWithTheObservedModeAndEmptyStrings) {
  negotiate();
  inputModes.result = input::ApplyResult::mismatch(
      input::InputModeIntent::latin,
      input::InputSourceSnapshot{input::ObservedInputMode::japanese, "com.example.kana", "ja", "mode"});
  wire::VeskWire_InputModeIntent intent;
  intent.set_value(wire::INPUT_MODE_INTENT_VALUE_LATIN);
  intent.set_request_id(8);
  sendReliable(envelope(intent, 2));
  const auto sent = replies();
  ASSERT_EQ(sent.size(), 1u);
  const auto& observed = sent[0].observedInputMode();
  // The answer names the mode really in force, Japanese, and not the Latin that was asked for. The
  // source id is left empty although the snapshot has one.
  EXPECT_EQ(observed.value(), wire::INPUT_MODE_JAPANESE);
  EXPECT_EQ(observed.source_id(), "");
  EXPECT_FALSE(observed.applied());
  EXPECT_EQ(observed.request_id(), 8u);
}

TEST_F(HostControlReceiverTest, VerifyThatPointerButtonsLandAtTheMappedPointOfTheCurrentEpoch) {
  negotiate();
  wire::VeskWire_ViewportState viewport;
  viewport.set_width_points(1024);
  viewport.set_height_points(768);
  viewport.set_scale(2);
  viewport.set_epoch(3);
  std::optional<std::uint64_t> reportedEpoch;
  receiver->onViewportChanged = [&](std::uint64_t epoch, media::VideoViewport) { reportedEpoch = epoch; };
  sendReliable(envelope(viewport, 2, 3));
  EXPECT_EQ(reportedEpoch, 3u);

  wire::VeskWire_PointerButton button;
  button.set_is_down(true);
  button.set_normalized_x(0.25);
  button.set_normalized_y(1.0);
  button.set_click_count(2);
  // The envelope carries epoch 2 while the viewport is at 3. Its position refers to a layout that
  // no longer applies, so a click from it could land in the wrong place.
  sendReliable(envelope(button, 3, 2));  // an older epoch: dropped
  EXPECT_TRUE(poster.events().empty());
  sendReliable(envelope(button, 4, 3));
  const auto events = poster.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, EventType::leftMouseDown);
  // 100 + 0.25 * 1000 = 350 across, and 50 + 1.0 * 800 = 850 down, the display's lower edge.
  EXPECT_EQ(events[0].x, 350);
  EXPECT_EQ(events[0].y, 850);
  EXPECT_EQ(events[0].integerField(platform::events::EventField::mouseClickState), 2);
}

TEST_F(HostControlReceiverTest, VerifyThatOnlyTerminalScrollPhasesPassOnTheReliableChannel) {
  negotiate();
  wire::VeskWire_ScrollEvent scroll;
  scroll.set_delta_y(-12);
  scroll.set_phase(2);
  sendReliable(envelope(scroll, 2));
  EXPECT_TRUE(poster.events().empty());
  scroll.set_phase(3);
  sendReliable(envelope(scroll, 3));
  ASSERT_EQ(poster.events().size(), 1u);
  // The wire's phase 3 is posted as 4, so the two numberings differ and the value must not be
  // passed through unchanged.
  EXPECT_EQ(poster.events()[0].integerField(platform::events::EventField::scrollPhase), 4);
}

TEST_F(HostControlReceiverTest, VerifyThatVideoProfileRequestsCollapseToTheNewest) {
  negotiate();
  std::vector<std::uint64_t> handled;
  std::optional<runtime::Completion<wire::VeskWire_AppliedVideoProfile>> pending;
  receiver->onVideoProfileIntent = [&](wire::VeskWire_VideoProfileIntent intent, std::optional<media::VideoViewport>,
                                       std::optional<media::VideoReceiverLimits> limits)
      -> runtime::Task<wire::VeskWire_AppliedVideoProfile> {
    handled.push_back(intent.request_id());
    EXPECT_TRUE(limits.has_value());
    // The handler stops here until the test completes it, which keeps the first request busy while
    // the others arrive.
    auto applied = co_await runtime::awaitCompletion<wire::VeskWire_AppliedVideoProfile>(
        [&](runtime::Completion<wire::VeskWire_AppliedVideoProfile> done) { pending.emplace(std::move(done)); });
    co_return applied.value_or(wire::VeskWire_AppliedVideoProfile{});
  };
  for (std::uint64_t id = 1; id <= 3; ++id) {
    wire::VeskWire_VideoProfileIntent intent;
    intent.set_request_id(id);
    intent.set_profile(wire::VIDEO_PROFILE_RETINA);
    sendReliable(envelope(intent, id + 1));
  }
  EXPECT_EQ(handled, (std::vector<std::uint64_t>{1}));
  // Request 2 was still waiting when 3 arrived and gave way to it. Finishing 1 therefore starts 3,
  // whose handler fills `pending` during the drain; that is why the old completion is moved out
  // and the slot cleared before the call.
  for (std::uint64_t expected : {1, 3}) {
    wire::VeskWire_AppliedVideoProfile applied;
    applied.set_request_id(expected);
    auto done = std::move(*pending);
    pending.reset();
    done(applied);
    main.runUntilIdle();
  }
  EXPECT_EQ(handled, (std::vector<std::uint64_t>{1, 3}));
  const auto sent = replies();
  // The skipped request gets no reply of its own, so the tablet must not wait for an answer to
  // every id.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].appliedVideoProfile().request_id(), 1u);
  EXPECT_EQ(sent[1].appliedVideoProfile().request_id(), 3u);
}

TEST_F(HostControlReceiverTest, VerifyThatSessionControlEndReleasesAcknowledgesAndEnds) {
  negotiate();
  injector->injectKey(225, true, false, 0, input::RemoteKeyboardLayout::jis, 0);
  int ended = 0;
  receiver->onSessionEnd = [&] { ++ended; };
  sendReliable(envelope(control(wire::SESSION_CONTROL_KIND_END), 2));
  EXPECT_EQ(ended, 1);
  EXPECT_TRUE(injector->heldKeyboardUsages().empty());
  // The tablet's end is answered with an end whose reason is "ack", and held keys are released
  // along the way.
  const auto sent = replies();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].sessionControl().kind(), wire::SESSION_CONTROL_KIND_END);
  EXPECT_EQ(sent[0].sessionControl().reason(), "ack");
}

TEST_F(HostControlReceiverTest, VerifyThatResumeAsksForMediaOnlyWithoutTheRestartCapability) {
  for (const bool restart : {false, true}) {
    SCOPED_TRACE(restart);
    ControlFixture f;
    f.negotiate(restart ? testing::kAllPadCapabilities
                        : testing::kAllPadCapabilities & ~wire::VeskCapabilities::restartMedia.rawValue);
    int resumes = 0;
    f.receiver->onMediaResumeRequested = [&] { ++resumes; };
    f.sendReliable(f.envelope(control(wire::SESSION_CONTROL_KIND_RESUME), 2));
    // Without the restart capability a resume has to bring the media back by itself. With it, the
    // resume asks for nothing and the separate restart message does.
    EXPECT_EQ(resumes, restart ? 0 : 1);
    f.sendReliable(f.envelope(control(wire::SESSION_CONTROL_KIND_RESTART_MEDIA), 3));
    // Both cases finish at one request: the restart message counts when it was negotiated and is
    // ignored when it was not.
    EXPECT_EQ(resumes, 1);
    ASSERT_FALSE(f.replies().empty());
    EXPECT_EQ(f.replies()[0].payloadCase(), wire::Envelope::kObservedInputMode);
  }
}

TEST_F(HostControlReceiverTest, VerifyThatClipboardReadsRespectTheSizeLimit) {
  negotiate(testing::kAllPadCapabilities & ~wire::VeskCapabilities::clipboardKeyShortcuts.rawValue);
  struct Case {
    std::optional<std::string> text;
    wire::VeskWire_ClipboardResultKind result;
    bool withText;
  };
  const Case cases[] = {{std::string(65'537, 'a'), wire::CLIPBOARD_RESULT_KIND_TOO_LARGE, false},
                        {std::string(65'536, 'a'), wire::CLIPBOARD_RESULT_KIND_SUCCESS, true},
                        {std::nullopt, wire::CLIPBOARD_RESULT_KIND_EMPTY, false}};
  std::uint64_t sequence = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(sequence);
    clipboard.text = c.text;
    wire::VeskWire_ClipboardRequest request;
    request.set_request_id(sequence);
    request.set_kind(wire::CLIPBOARD_REQUEST_KIND_READ_MAC);
    // Moved forward for each case, so that `replies` holds the answer to this request alone.
    sentBefore = reliable->sentMessages().size();
    sendReliable(envelope(request, ++sequence));
    const auto sent = replies();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].clipboardResponse().result(), c.result);
    // A text over the limit is not cut down to fit; the answer carries no text at all.
    EXPECT_EQ(sent[0].clipboardResponse().text().size(), c.withText ? c.text->size() : 0u);
  }
}

TEST_F(HostControlReceiverTest, VerifyThatAFailedClipboardWriteKeepsTheOldTextAndPastesNothing) {
  negotiate();
  clipboard.text = "old";
  clipboard.failWrites = true;
  wire::VeskWire_ClipboardRequest request;
  request.set_request_id(4);
  request.set_kind(wire::CLIPBOARD_REQUEST_KIND_WRITE_MAC);
  request.set_text("new");
  // The paste depends on the write. Pasting after a failed one would insert the old text, so no
  // key is posted and the tablet hears that the clipboard is unavailable.
  sendReliable(envelope(request, 2));
  EXPECT_EQ(clipboard.text, "old");
  EXPECT_TRUE(poster.events().empty());
  EXPECT_EQ(replies().at(0).clipboardResponse().result(), wire::CLIPBOARD_RESULT_KIND_UNAVAILABLE);

  clipboard.failWrites = false;
  sentBefore = reliable->sentMessages().size();
  // The same request id under a new sequence is carried out again: repeats are told apart by the
  // envelope's sequence, not by the request's id.
  sendReliable(envelope(request, 3));
  EXPECT_EQ(clipboard.text, "new");
  EXPECT_EQ(poster.events().size(), 4u);  // command-V
  EXPECT_EQ(replies().at(0).clipboardResponse().result(), wire::CLIPBOARD_RESULT_KIND_SUCCESS);
}

// Verify that a clipboard write still waiting for the display server when the receiver is reset
// ends without a reply and without a paste, also when the next session is attached by then.
TEST_F(HostControlReceiverTest, VerifyThatAWriteOvertakenByAResetAnswersAndPastesNothing) {
  negotiate();
  clipboard.text = "old";
  clipboard.holdWrites = true;
  wire::VeskWire_ClipboardRequest request;
  request.set_request_id(4);
  request.set_kind(wire::CLIPBOARD_REQUEST_KIND_WRITE_MAC);
  request.set_text("new");
  // The fake holds the write, so the request is caught between asking for the clipboard and
  // pasting.
  sendReliable(envelope(request, 2));
  ASSERT_TRUE(clipboard.pendingWrite.has_value());
  auto reset = receiver->reset();
  reset.start(main);
  main.runUntilIdle();
  // The next session uses the fixture's same id. A late write could not be recognised by the
  // session id alone, so this checks that the reset itself cut it off.
  negotiate();
  sentBefore = reliable->sentMessages().size();
  (*clipboard.pendingWrite)(true);
  main.runUntilIdle();
  EXPECT_TRUE(reset.done());
  EXPECT_TRUE(poster.events().empty()) << "no paste into the next session";
  EXPECT_TRUE(replies().empty()) << "no answer to the next session";
}

TEST_F(HostControlReceiverTest, VerifyThatShowApplicationsNeedsItsCapabilityAndOnlyGetsAReceipt) {
  negotiate(testing::kAllPadCapabilities & ~wire::VeskCapabilities::showApplications.rawValue);
  wire::VeskWire_SystemGesture gesture;
  gesture.set_kind(wire::SYSTEM_GESTURE_KIND_SHOW_APPLICATIONS);
  sendReliable(envelope(gesture, 2));
  EXPECT_EQ(launcher.opens, 0);
  // Without the capability there is not even a receipt, so the tablet cannot take the gesture for
  // handled.
  EXPECT_TRUE(replies().empty());

  negotiate();
  launcher.succeed = false;
  sendReliable(envelope(gesture, ++tabletSequence));
  // The launch fails this time. The receipt is sent all the same, since it confirms that the input
  // arrived and not that it worked; the failure appears only in the log.
  EXPECT_EQ(launcher.opens, 1);
  const auto sent = replies();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].payloadCase(), wire::Envelope::kInputReceipt);
  EXPECT_TRUE(logs->contains("application_launcher_open_failed"));
}

TEST_F(HostControlReceiverTest, VerifyThatDesktopGesturesPostTheShortcutAndReportTheResult) {
  negotiate();
  wire::VeskWire_SystemGesture gesture;
  gesture.set_kind(wire::SYSTEM_GESTURE_KIND_NEXT_DESKTOP);
  sendReliable(envelope(gesture, 2));
  const auto events = poster.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].virtualKey, 124);
  EXPECT_EQ(events[0].flags, 0xa40000u);
  const auto sent = replies();
  // The gesture's result goes out before the receipt, and callers that read the first reply rely
  // on that order.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[0].systemGestureResult().submitted());
  EXPECT_EQ(sent[1].payloadCase(), wire::Envelope::kInputReceipt);
  // A desktop gesture also cancels a navigation to a space that may still be under way, so the two
  // do not pull in different directions.
  EXPECT_EQ(spaces.navigationCancels, 1);
}

// A desktop that binds only the next desktop (openbox's stock Control+Alt+Right): that key is
// posted; the previous desktop, which it has no key for, is asked of the window manager; the
// overview, which it has neither, posts nothing and is reported as not submitted. No default
// shortcut of another system is ever posted.
TEST_F(HostControlReceiverTest, VerifyThatDesktopGesturesFollowTheDesktopsOwnBindings) {
  namespace keys = platform::keybindings;
  keys::DesktopKeyBindingTable table;
  table.nextDesktop = keys::KeyBinding{0xff53 /* Right */, keys::controlModifier | keys::altModifier};
  systemHotKeys.desktop = std::make_unique<DesktopSystemShortcuts>(std::make_unique<keys::FixedDesktopKeyBindings>(table));
  std::vector<int> steps;
  bool stepAnswer = true;
  // Stands in for the window manager. It gets the direction, -1 for the previous desktop, and its
  // answer becomes the gesture's `submitted`.
  receiver->setDesktopStepper([&](int step) {
    steps.push_back(step);
    return stepAnswer;
  });
  negotiate();
  const auto gesture = [&](wire::VeskWire_SystemGestureKind kind) {
    wire::VeskWire_SystemGesture message;
    message.set_kind(kind);
    // Moved before each gesture so that `sent[0]` is this gesture's result. The poster is not
    // cleared, so the event counts below run across the whole test.
    sentBefore = reliable->sentMessages().size();
    sendReliable(envelope(message, ++tabletSequence));
    const auto sent = replies();
    EXPECT_FALSE(sent.empty());
    return !sent.empty() && sent[0].systemGestureResult().submitted();
  };

  EXPECT_TRUE(gesture(wire::SYSTEM_GESTURE_KIND_NEXT_DESKTOP));
  auto events = poster.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].virtualKey, 124);
  // The mask keeps four modifier bits and ignores the rest. Control and Alt from the binding give
  // 0xC0000, without Shift or Command.
  EXPECT_EQ(events[0].flags & 0x1E0000u, 0xC0000u);
  EXPECT_TRUE(steps.empty());

  EXPECT_TRUE(gesture(wire::SYSTEM_GESTURE_KIND_PREVIOUS_DESKTOP));
  EXPECT_EQ(poster.events().size(), 2u);
  EXPECT_EQ(steps, std::vector<int>{-1});

  EXPECT_FALSE(gesture(wire::SYSTEM_GESTURE_KIND_MISSION_CONTROL));
  EXPECT_FALSE(gesture(wire::SYSTEM_GESTURE_KIND_APPLICATION_WINDOWS));
  EXPECT_EQ(poster.events().size(), 2u);
  EXPECT_EQ(steps, std::vector<int>{-1});

  // At the first desktop the window manager has nowhere to go: not submitted.
  stepAnswer = false;
  EXPECT_FALSE(gesture(wire::SYSTEM_GESTURE_KIND_PREVIOUS_DESKTOP));
  // The user switched the gesture off: neither a key nor the window manager's way.
  stepAnswer = true;
  // Changed after the session was negotiated and effective at the next gesture, so the setting is
  // read at the time of use.
  ASSERT_TRUE(defaults.set("vesk.systemShortcut.previousDesktop",
                           runtime::PropertyValue(runtime::PropertyValue::Dictionary{{"enabled", false}}))
                  .ok());
  EXPECT_FALSE(gesture(wire::SYSTEM_GESTURE_KIND_PREVIOUS_DESKTOP));
  // The second -1 comes from the call the window manager turned down. The gesture that was
  // switched off added no step and no key.
  EXPECT_EQ(steps, (std::vector<int>{-1, -1}));
  EXPECT_EQ(poster.events().size(), 2u);
}

// --- Realtime path --------------------------------------------------------------------------------

TEST_F(HostControlReceiverTest, VerifyThatTenMotionsWaitingTogetherAreInjectedAsTheLastOne) {
  negotiate();
  for (std::uint64_t sequence = 1; sequence <= 10; ++sequence) {
    wire::VeskWire_PointerMotion motion;
    motion.set_normalized_x(0.1 * static_cast<double>(sequence));
    // Delivered without a drain, so all ten are waiting when the realtime queue runs.
    fast->receive(ControlFixture::bytes(envelope(motion, sequence)));
  }
  main.runUntilIdle();
  const auto events = poster.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, EventType::mouseMoved);
  // The tenth motion is at 0.1 * 10 = 1.0, so x is 100 + 1.0 * 1000 = 1100. The nine before it are
  // skipped because each gives an absolute position that the last one replaces.
  EXPECT_DOUBLE_EQ(events[0].x, 1100);
}

TEST_F(HostControlReceiverTest, VerifyThatALatencyProbeIsAnsweredOnTheFastChannelWithItsOwnSequence) {
  negotiate();
  wire::VeskWire_ScrollEvent probe;
  probe.set_delta_y(3);
  probe.set_latency_probe(true);
  fast->receive(ControlFixture::bytes(envelope(probe, 40)));
  main.advance(2ms);  // the packet waits in the realtime queue meanwhile
  main.runUntilIdle();
  const auto sent = ControlFixture::decode(fast->sentMessages());
  ASSERT_EQ(sent.size(), 1u);
  // The host's first message on this channel has sequence 1 although its capability answer on the
  // reliable channel used 1 as well: the channels are counted separately. The tablet's 40 comes
  // back inside the receipt.
  EXPECT_EQ(sent[0].sequence(), 1u);
  EXPECT_EQ(sent[0].inputReceipt().input_sequence(), 40u);
  EXPECT_EQ(sent[0].inputReceipt().sender_monotonic_micros(), 5'000u);
  EXPECT_EQ(poster.events().size(), 1u);

  // Without the sender's receipt capability nothing is answered.
  fast->receive(ControlFixture::bytes(envelope(probe, 41, 0, 0x7f)));
  main.runUntilIdle();
  // The second probe carries the bits 0x7f in its own envelope. Those decide whether a receipt is
  // sent, even though the negotiated set allows one.
  EXPECT_EQ(fast->sentMessages().size(), 1u);
}

TEST_F(HostControlReceiverTest, VerifyThatAnOverflowingRealtimeMailboxIsReportedOnce) {
  negotiate();
  // Each message begins a gesture of its own, so they cannot be folded together like motions. 130
  // waiting at once are more than the mailbox takes, and losing a begin is treated as a broken
  // stream and not passed over.
  for (std::uint64_t sequence = 1; sequence <= 130; ++sequence) {
    wire::VeskWire_ScrollEvent begin;
    begin.set_phase(1);
    begin.set_gesture_id(sequence);
    begin.set_sample_id(1);
    fast->receive(ControlFixture::bytes(envelope(begin, sequence)));
  }
  main.runUntilIdle();
  EXPECT_EQ(endReasons(), (std::vector<std::string>{"incompatible_protocol"}));
}

// --- Lifecycle ------------------------------------------------------------------------------------

TEST_F(HostControlReceiverTest, VerifyThatAClosingChannelStopsInputAndReportsTheTransportOnce) {
  negotiate();
  injector->injectKey(225, true, false, 0, input::RemoteKeyboardLayout::jis, 0);
  std::vector<std::string> terminal;
  receiver->onControlTransportTerminal = [&](const std::string& label) { terminal.push_back(label); };
  // `closing` is already enough: held keys are let go before the channel is fully closed.
  reliable->setState(DataChannelState::closing);
  main.runUntilIdle();
  EXPECT_TRUE(injector->heldKeyboardUsages().empty());
  // The other channel goes down as well. The session has been told, so the list keeps just the
  // label of the channel that failed first.
  fast->setState(DataChannelState::closed);
  main.runUntilIdle();
  EXPECT_EQ(terminal, (std::vector<std::string>{"control-reliable"}));
}

TEST_F(HostControlReceiverTest, VerifyThatNothingIsHandledAfterReset) {
  negotiate();
  std::optional<runtime::Completion<wire::VeskWire_AppliedVideoProfile>> pending;
  receiver->onVideoProfileIntent = [&](wire::VeskWire_VideoProfileIntent, std::optional<media::VideoViewport>,
                                       std::optional<media::VideoReceiverLimits>)
      -> runtime::Task<wire::VeskWire_AppliedVideoProfile> {
    // Waits on through a cancellation, so the reset cannot end this worker early and has to wait
    // for the test to complete it.
    auto applied = co_await runtime::awaitCompletionIgnoringCancellation<wire::VeskWire_AppliedVideoProfile>(
        [&](runtime::Completion<wire::VeskWire_AppliedVideoProfile> done) { pending.emplace(std::move(done)); });
    co_return applied.value_or(wire::VeskWire_AppliedVideoProfile{});
  };
  wire::VeskWire_VideoProfileIntent intent;
  intent.set_request_id(1);
  intent.set_profile(wire::VIDEO_PROFILE_BALANCED);
  sendReliable(envelope(intent, 2));
  ASSERT_TRUE(pending.has_value());
  // A key waits in the stream while the reset runs.
  reliable->receive(ControlFixture::bytes(envelope(key(4, true), 3)));
  // Creating the task does not run it; the reset begins once it is started and the executor is
  // drained.
  auto reset = receiver->reset();
  reset.start(main);
  main.runUntilIdle();
  EXPECT_FALSE(reset.done());  // waits for the video-profile worker
  (*pending)(wire::VeskWire_AppliedVideoProfile{});
  main.runUntilIdle();
  EXPECT_TRUE(reset.done());
  // The key that was waiting is discarded, and the profile finished during the reset is not
  // reported to the tablet.
  EXPECT_TRUE(poster.events().empty());
  EXPECT_TRUE(replies().empty());
  EXPECT_FALSE(HostControlReceiverInspection(*receiver).expectedSessionID().has_value());
  EXPECT_FALSE(receiver->negotiatedCapabilities().has_value());
  EXPECT_EQ(spaces.stops, 1);
}

TEST_F(HostControlReceiverTest, VerifyThatUpdateDisplayKeepsThePreviousFrameForAnEmptyOne) {
  attach();
  // A frame without width has no area to map a position onto, so the one given to `attach` stays
  // in use.
  displays.frames[7] = media::DisplayGeometry{0, 0, 0, 900};
  receiver->updateDisplay(7);
  EXPECT_EQ(HostControlReceiverInspection(*receiver).display(), (media::DisplayGeometry{100, 50, 1000, 800}));
  // A negative corner is valid, for a display to the left of the main one; what counts is that the
  // size is not empty.
  displays.frames[7] = media::DisplayGeometry{-1920, 0, 1920, 1080};
  receiver->updateDisplay(7);
  EXPECT_EQ(HostControlReceiverInspection(*receiver).display(), (media::DisplayGeometry{-1920, 0, 1920, 1080}));
  EXPECT_EQ(HostControlReceiverInspection(*receiver).minimumPadBuild(), 1);
}

// --- Replies --------------------------------------------------------------------------------------

TEST_F(HostControlReceiverTest, VerifyThatRepliesConsumeSequencesOnlyWithASession) {
  EXPECT_FALSE(receiver->sendReliable(audio(true)));
  EXPECT_EQ(HostControlReceiverInspection(*receiver).outboundSequence(), 0u);
  attach();
  reliable->failSends(true);
  EXPECT_FALSE(receiver->sendReliable(audio(true)));
  // The failed send used up sequence 1 and the number is not given out again, so the next message
  // goes out as 2. The peer has to accept gaps.
  EXPECT_EQ(HostControlReceiverInspection(*receiver).outboundSequence(), 1u);
  reliable->failSends(false);
  EXPECT_TRUE(receiver->sendReliable(audio(true)));
  EXPECT_EQ(ControlFixture::decode(reliable->sentMessages()).back().sequence(), 2u);
}

TEST_F(HostControlReceiverTest, VerifyThatCursorShapesWaitForABufferBelow1024Bytes) {
  negotiate();
  // The eight-byte PNG signature filled up with zeros to 32 bytes, which is enough for a snapshot
  // to be built from it.
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  png.resize(32, 0);
  const auto snapshot = input::RemoteCursorSnapshot::make(png, 16, 16, 1, 1).value();
  // The boundary is exclusive: with 1,024 bytes still queued the shape is held back, with 1,023 it
  // goes out. The false return tells the caller that it was not sent and can be offered again.
  reliable->setBufferedAmount(1024);
  EXPECT_FALSE(receiver->sendCursorShape(snapshot));
  reliable->setBufferedAmount(1023);
  EXPECT_TRUE(receiver->sendCursorShape(snapshot));
  EXPECT_EQ(replies().at(0).cursorShape().width_points(), 16);
}

TEST(HostControlRepliesTest, VerifyThatDetailTilesClampToTheUnsigned32BitRange) {
  // Values below zero become 0 and values above the range become its maximum, so 5,000,000,000
  // turns into 4,294,967,295. A plain conversion would wrap it round to 705,032,704.
  const auto tile = HostControlReceiver::makeDetailPlaneTile(3, -1, -5, 5'000'000'000);
  EXPECT_EQ(tile.x(), 3u);
  EXPECT_EQ(tile.y(), 0u);
  EXPECT_EQ(tile.width(), 0u);
  EXPECT_EQ(tile.height(), 4'294'967'295u);
}

TEST_F(HostControlReceiverTest, VerifyThatDisconnectByHostReleasesFirstAndReturnsAfter150Milliseconds) {
  attach();
  injector->injectKey(225, true, false, 0, input::RemoteKeyboardLayout::jis, 0);
  auto task = receiver->disconnectByHost();
  task.start(main);
  main.runUntilIdle();
  // The keys are released and the end is sent before the wait, so neither depends on the delay
  // running out.
  EXPECT_TRUE(injector->heldKeyboardUsages().empty());
  EXPECT_EQ(endReasons(), (std::vector<std::string>{"host_user_disconnected"}));
  // One millisecond short of the 150 the task has to stay open, which gives the end message time
  // to leave before the caller goes on.
  main.advance(149ms);
  EXPECT_FALSE(task.done());
  main.advance(1ms);
  EXPECT_TRUE(task.done());
}

}  // namespace
}  // namespace vesk::host
