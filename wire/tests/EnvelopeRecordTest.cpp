// The Envelope as a copy-on-write value: accessors, payload cases, decoding rules and equality.

#include <limits>
#include <string>
#include <thread>
#include <unordered_set>

#include <gtest/gtest.h>

#include "wire/VeskWire_Envelope.h"
#include "wire/tests/WireTestSupport.h"

namespace vesk::wire {
namespace {

using testing::hexBytes;
using testing::hexText;

// On failure the helper returns an empty string, which is also the correct text for a default
// envelope, so the recorded expectation is what tells the two apart.
std::string encodedHex(const VeskWire_Envelope& envelope) {
  auto bytes = envelope.encoded();
  EXPECT_TRUE(bytes.ok());
  return bytes.ok() ? hexText(*bytes) : "";
}

// A failed decode is recorded with its hex text and a default envelope is returned, so the calling
// test runs on without dereferencing an error result.
VeskWire_Envelope decoded(const char* hex) {
  auto envelope = VeskWire_Envelope::decode(hexBytes(hex));
  EXPECT_TRUE(envelope.ok()) << hex;
  return envelope.ok() ? *envelope : VeskWire_Envelope();
}

TEST(EnvelopeRecordTest, DefaultEnvelopeEncodesToNothingAndNothingDecodesToDefault) {
  EXPECT_EQ(encodedHex(VeskWire_Envelope()), "");
  const VeskWire_Envelope fromNothing = decoded("");
  EXPECT_TRUE(fromNothing == VeskWire_Envelope());
  EXPECT_FALSE(fromNothing.hasPayload());
}

// Tags 08 and 10 are fields 1 and 2 as varints, and 14 is 20 in hex. A2 01 is the varint 162,
// which is field 20 with a length, and the 00 after it is that length. Unlike a plain field at its
// default, an empty payload is still written, because its presence selects the case.
TEST(EnvelopeRecordTest, VersionAndDefaultPayloadGoldenVector) {
  VeskWire_Envelope envelope;
  envelope.setProtocolMajor(1);
  envelope.setProtocolMinor(20);
  envelope.setCapabilities(VeskWire_Capabilities());
  EXPECT_EQ(encodedHex(envelope), "08 01 10 14 A2 01 00");
  EXPECT_TRUE(decoded("08 01 10 14 A2 01 00") == envelope);
}

// C0 02 is the varint 320, field 40 as a varint. The second input puts it before the version, yet
// both inputs encode alike: unknown fields are written after the schema fields, so their position
// relative to those is not kept.
TEST(EnvelopeRecordTest, FieldFortyIsNotAPayloadAndTravelsAsAnUnknownField) {
  for (const char* hex : {"08 01 C0 02 05", "C0 02 05 08 01"}) {
    SCOPED_TRACE(hex);
    const VeskWire_Envelope envelope = decoded(hex);
    EXPECT_EQ(envelope.protocolMajor(), 1u);
    EXPECT_FALSE(envelope.hasPayload());
    EXPECT_EQ(hexText(envelope.unknownFields()), "C0 02 05");
    EXPECT_EQ(encodedHex(envelope), "08 01 C0 02 05");
  }
  EXPECT_TRUE(decoded("08 01 C0 02 05") == decoded("C0 02 05 08 01"));
}

TEST(EnvelopeRecordTest, EnvelopesDifferingOnlyInUnknownFieldsOrOrderAreUnequal) {
  EXPECT_FALSE(decoded("08 01 C0 02 05") == decoded("08 01"));
  // Both sides hold the same two unknown fields, and only their arrival order differs. C8 02 is
  // field 41 as a varint; that number belongs to spaces_state, whose tag is CA 02, so the wire
  // type is what makes it unknown.
  EXPECT_FALSE(decoded("C0 02 05 C8 02 06") == decoded("C8 02 06 C0 02 05"));
}

TEST(EnvelopeRecordTest, SamePayloadFieldTwiceMergesIntoOneMessage) {
  // key_event {hid_usage 4, is_down true} then key_event {hid_usage 5}
  const VeskWire_Envelope envelope = decoded("AA 01 04 08 04 10 01 AA 01 02 08 05");
  ASSERT_EQ(envelope.payloadCase(), Envelope::kKeyEvent);
  // The second occurrence carries only hid_usage, so 5 replaces 4 while is_down keeps the value
  // from the first.
  EXPECT_EQ(envelope.keyEvent().hid_usage(), 5u);
  EXPECT_TRUE(envelope.keyEvent().is_down());
}

TEST(EnvelopeRecordTest, AnotherPayloadFieldReplacesThePayloadWithoutKeepingIt) {
  // key_event {hid_usage 4} then pointer_button {button 1}
  const VeskWire_Envelope envelope = decoded("AA 01 02 08 04 BA 01 02 08 01");
  ASSERT_EQ(envelope.payloadCase(), Envelope::kPointerButton);
  EXPECT_EQ(envelope.pointerButton().button(), 1u);
  // The replaced key_event must vanish entirely; leaving its bytes among the unknown fields would
  // write it out again on the next encode.
  EXPECT_EQ(envelope.unknownFields(), "");
}

// A8 01 is 168, field 21 with wire type 0, whereas key_event uses AA 01, the same number with wire
// type 2. The mismatch is not an error: the bytes are kept as unknown and follow the payload when
// encoded.
TEST(EnvelopeRecordTest, PayloadFieldWithAVarintWireTypeLeavesThePayloadAndBecomesUnknown) {
  // key_event {hid_usage 4}, then field 21 as a varint 7
  const VeskWire_Envelope envelope = decoded("AA 01 02 08 04 A8 01 07");
  ASSERT_EQ(envelope.payloadCase(), Envelope::kKeyEvent);
  EXPECT_EQ(envelope.keyEvent().hid_usage(), 4u);
  EXPECT_EQ(hexText(envelope.unknownFields()), "A8 01 07");
  EXPECT_EQ(encodedHex(envelope), "AA 01 02 08 04 A8 01 07");
}

// In both inputs the bad byte sits in a nested message, one and two levels down, so the check has
// to reach beyond the envelope's own fields.
TEST(EnvelopeRecordTest, InvalidUtf8AnywhereFailsTheWholeEnvelope) {
  // key_event {committed_text: FF}
  EXPECT_FALSE(VeskWire_Envelope::decode(hexBytes("08 01 AA 01 03 2A 01 FF")).ok());
  // spaces_state {spaces {title: FF}}
  EXPECT_FALSE(VeskWire_Envelope::decode(hexBytes("CA 02 05 2A 03 12 01 FF")).ok());
}

// Unknown groups nest; the decoder stops at 100 levels.
std::string nestedGroups(int depth) {
  std::string bytes;
  // All groups are opened before one is closed, which makes depth count nesting and not siblings.
  // The end tags share one field number, so they match in any order.
  for (int i = 0; i < depth; ++i) bytes += hexBytes("CB 02");  // start group 41
  for (int i = 0; i < depth; ++i) bytes += hexBytes("CC 02");
  return bytes;
}

TEST(EnvelopeRecordTest, NestingPastOneHundredLevelsFails) {
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(VeskWire_Envelope::decode(nestedGroups(100)).ok());
  EXPECT_FALSE(VeskWire_Envelope::decode(nestedGroups(101)).ok());
  // Rejecting the deeper input must not print anything, which relies on the runtime's log handler
  // being installed by the decode itself.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(EnvelopeRecordTest, ReadingACaseThatIsNotSetGivesADefaultMessageAndChangesNothing) {
  VeskWire_Envelope envelope;
  // Reading through an accessor must not select that case, otherwise looking at an envelope would
  // change its payload and its encoding.
  EXPECT_TRUE(envelope.keyEvent() == VeskWire_KeyEvent());
  EXPECT_FALSE(envelope.hasPayload());

  VeskWire_Capabilities capabilities;
  capabilities.set_bits(0x7f);
  envelope.setCapabilities(capabilities);
  EXPECT_TRUE(envelope.spacesState() == VeskWire_SpacesState());
  EXPECT_EQ(envelope.payloadCase(), Envelope::kCapabilities);

  VeskWire_SpacesState spaces;
  spaces.set_revision(3);
  envelope.setSpacesState(spaces);
  EXPECT_EQ(envelope.payloadCase(), Envelope::kSpacesState);
  // Setting spaces_state discarded the capabilities with bits 0x7f, so that accessor is back to a
  // default message.
  EXPECT_TRUE(envelope.capabilities() == VeskWire_Capabilities());
}

TEST(EnvelopeRecordTest, ModifyingACaseInPlaceMakesItThePayload) {
  VeskWire_Envelope envelope;
  envelope.modifyCursorShape([](VeskWire_CursorShape& shape) { shape.set_hotspot_x(2.5); });
  ASSERT_EQ(envelope.payloadCase(), Envelope::kCursorShape);
  VeskWire_CursorShape expected;
  expected.set_hotspot_x(2.5);
  EXPECT_TRUE(envelope.cursorShape() == expected);

  // Even an empty change replaces another case.
  envelope.setCapabilities(VeskWire_Capabilities());
  envelope.modifyKeyEvent([](VeskWire_KeyEvent&) {});
  EXPECT_EQ(envelope.payloadCase(), Envelope::kKeyEvent);
}

TEST(EnvelopeRecordTest, PayloadAsAValue) {
  VeskWire_Envelope envelope;
  EXPECT_EQ(envelope.payload(), std::nullopt);
  VeskWire_DetailPlaneAck ack;
  ack.set_generation(4);
  // Setting through the variant selects the case from the alternative it holds, and an empty
  // optional clears the payload.
  envelope.setPayload(VeskWire_Envelope::OneOf_Payload(ack));
  const auto payload = envelope.payload();
  ASSERT_TRUE(payload.has_value());
  ASSERT_TRUE(std::holds_alternative<VeskWire_DetailPlaneAck>(*payload));
  EXPECT_EQ(std::get<VeskWire_DetailPlaneAck>(*payload).generation(), 4u);
  EXPECT_TRUE(*payload == VeskWire_Envelope::OneOf_Payload(ack));

  envelope.setPayload(std::nullopt);
  EXPECT_FALSE(envelope.hasPayload());
  // The count matches the entries of VESK_WIRE_PAYLOAD_CASES, so adding a payload there means
  // changing this number too.
  static_assert(std::variant_size_v<VeskWire_Envelope::OneOf_Payload> == 24);
}

TEST(EnvelopeRecordTest, CopiesAreIndependent) {
  VeskWire_Envelope first;
  first.setSequence(1);
  VeskWire_Envelope copy = first;
  // A copy shares storage until one side is written; the write to the copy must detach it first,
  // or the original would change as well.
  EXPECT_TRUE(copy.sharesStorageWith(first));
  copy.setSequence(2);
  EXPECT_EQ(first.sequence(), 1u);
  EXPECT_EQ(copy.sequence(), 2u);
  EXPECT_FALSE(copy.sharesStorageWith(first));

  VeskWire_Envelope a;
  VeskWire_Envelope b;
  a.setMonotonicMicros(10);
  b.setMonotonicMicros(20);
  EXPECT_EQ(a.monotonicMicros(), 10u);
  EXPECT_EQ(b.monotonicMicros(), 20u);
  EXPECT_EQ(VeskWire_Envelope().monotonicMicros(), 0u) << "the shared default stays default";

  VeskWire_Envelope moved = std::move(a);
  EXPECT_EQ(moved.monotonicMicros(), 10u);
  EXPECT_TRUE(a == VeskWire_Envelope());  // NOLINT(bugprone-use-after-move): defined state
}

TEST(EnvelopeRecordTest, FailedMergeLeavesTheEnvelopeAsItWas) {
  VeskWire_Envelope envelope = decoded("08 01");
  const VeskWire_Envelope copy = envelope;
  // The input sets the minor version to 20 and then ends after tag 2A, which needs a length. Since
  // decodeInto may leave a mix behind on failure, the envelope must not expose the partly merged
  // message.
  EXPECT_FALSE(envelope.mergeFrom(hexBytes("10 14 2A")).ok());
  EXPECT_EQ(envelope.protocolMinor(), 0u);
  EXPECT_TRUE(envelope.mergeFrom(hexBytes("10 14")).ok());
  EXPECT_EQ(envelope.protocolMinor(), 20u);
  EXPECT_EQ(envelope.protocolMajor(), 1u);
  EXPECT_EQ(copy.protocolMinor(), 0u);
}

// The setter accepts lengths other than 16; reporting them is left to validateEnvelope.
TEST(EnvelopeRecordTest, SessionBytesAreHeldWhateverTheirLength) {
  VeskWire_Envelope envelope;
  envelope.setSessionUuid(std::string(15, 'x'));
  EXPECT_EQ(envelope.sessionUuid().size(), 15u);
  envelope.setSessionUuid(std::string(17, 'y'));
  EXPECT_EQ(envelope.sessionUuid(), std::string(17, 'y'));
}

// NaN differs from itself, so comparing field by field gives unequal. Envelopes sharing storage
// still compare equal, while a round trip through bytes creates separate storage and exposes the
// NaN.
TEST(EnvelopeRecordTest, NaNPayloadEqualsOnlyACopySharingItsStorage) {
  VeskWire_Envelope envelope;
  envelope.modifyPointerMotion([](VeskWire_PointerMotion& m) {
    m.set_normalized_x(std::numeric_limits<double>::quiet_NaN());
  });
  const VeskWire_Envelope copy = envelope;
  EXPECT_TRUE(envelope == copy);
  const VeskWire_Envelope separately = decoded(hexText(envelope.encoded().value()).c_str());
  EXPECT_FALSE(envelope == separately);
}

TEST(EnvelopeRecordTest, HashIgnoresStorageSharingAndAgreesWithEquality) {
  const VeskWire_Envelope a = decoded("08 01 20 05 AA 01 02 08 19");
  const VeskWire_Envelope b = decoded("08 01 20 05 AA 01 02 08 19");
  EXPECT_FALSE(a.sharesStorageWith(b));
  EXPECT_TRUE(a == b);
  EXPECT_EQ(std::hash<VeskWire_Envelope>()(a), std::hash<VeskWire_Envelope>()(b));
  // The two equal envelopes collapse into one element, which needs both equal hashes and equality;
  // the third differs in its major version.
  std::unordered_set<VeskWire_Envelope> set{a, b, decoded("08 02")};
  EXPECT_EQ(set.size(), 2u);
}

// The printed text is a constant, so clipboard contents cannot leak into logs through a stream
// operator or a failed assertion.
TEST(EnvelopeRecordTest, DebugTextIsTheSameWhateverTheEnvelopeHolds) {
  VeskWire_Envelope envelope;
  envelope.modifyClipboardRequest([](VeskWire_ClipboardRequest& r) { r.set_text("password"); });
  std::ostringstream printed;
  printed << envelope;
  EXPECT_EQ(printed.str(), "VeskProtocol.VeskWire_Envelope");
  EXPECT_EQ(VeskWire_Envelope::debugText(), "VeskProtocol.VeskWire_Envelope");
}

TEST(EnvelopeRecordTest, UnknownFieldsCanBeWrittenAndAreEncodedLast) {
  VeskWire_Envelope envelope;
  EXPECT_TRUE(envelope.setUnknownFields(hexBytes("C0 02 05")));
  envelope.setProtocolMajor(1);
  EXPECT_EQ(encodedHex(envelope), "08 01 C0 02 05");
  // C0 has its continuation bit set but no byte follows, so the tag is truncated. The setter
  // returns false and keeps the bytes it held before.
  EXPECT_FALSE(envelope.setUnknownFields(hexBytes("C0")));
  EXPECT_EQ(hexText(envelope.unknownFields()), "C0 02 05");
}

TEST(EnvelopeRecordTest, CopiesHandedToOtherThreadsStayIndependent) {
  VeskWire_Envelope original;
  original.setSequence(7);
  std::vector<std::thread> threads;
  std::vector<std::uint64_t> seen(8);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // The capture copies the envelope on the starting thread, so each worker owns a copy that
    // begins with shared storage. The first setSequence has to detach it, and 1000 increments from
    // 7 give 1007.
    threads.emplace_back([copy = original, &seen, i]() mutable {
      for (int n = 0; n < 1000; ++n) copy.setSequence(copy.sequence() + 1);
      // The vector has its full size before the threads start and each one writes its own element,
      // so no lock is needed; the results are read after the joins.
      seen[i] = copy.sequence();
    });
  }
  for (auto& t : threads) t.join();
  for (const auto value : seen) EXPECT_EQ(value, 1007u);
  EXPECT_EQ(original.sequence(), 7u);
}

}  // namespace
}  // namespace vesk::wire
