// Encoding, decoding, equality, hashing and debug text of the protocol's messages.

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <unordered_set>

#include <gtest/gtest.h>

#include "wire/MessageSemantics.h"
#include "wire/WireCodec.h"
#include "wire/WireEnums.h"
#include "wire/WireMessages.h"
#include "wire/tests/WireTestSupport.h"

namespace vesk::wire {
namespace {

using testing::hexBytes;
using testing::hexText;

// The vectors cover different message types, so make returns each one through the common base
// class. It is a factory because a protobuf message of unknown concrete type can't be stored by
// value.
struct GoldenVector {
  const char* name;
  std::function<std::unique_ptr<google::protobuf::Message>()> make;
  const char* hex;
};

// M has to be named at the call: it can't be deduced from a lambda through std::function. The
// typed fill runs before the result is converted to the base pointer, which then owns the message.
template <class M>
std::unique_ptr<google::protobuf::Message> build(std::function<void(M&)> fill) {
  auto message = std::make_unique<M>();
  fill(*message);
  return message;
}

// Verify that each golden vector encodes to its bytes and that its bytes decode to an equal message.
TEST(MessageEncodingTest, GoldenVectorsBothWays) {
  const GoldenVector vectors[] = {
      {"V key press", [] { return build<VeskWire_KeyEvent>([](auto& m) {
          // A tag is the field number times 8 plus the wire type, so 08 is field 1 as a varint and
          // 10 is field 2 as a varint. The value 25 is 19 in hex.
          m.set_hid_usage(25);
          m.set_is_down(true);
        }); }, "08 19 10 01"},
      {"latency probe only", [] { return build<VeskWire_ScrollEvent>([](auto& m) {
          m.set_latency_probe(true);
        }); }, "48 01"},
      {"unsolicited observed input mode", [] { return build<VeskWire_ObservedInputMode>([](auto& m) {
          // Tag 30 is 48 = 6 * 8, so field 6 follows field 1 directly. Fields left at their
          // default take no bytes.
          m.set_value(INPUT_MODE_LATIN);
          m.set_applied(true);
        }); }, "08 01 30 01"},
      {"codec list only", [] { return build<VeskWire_Capabilities>([](auto& m) {
          // Tag 2A is 42 = 5 * 8 + 2: field 5, length-delimited. The next byte, 04, counts the
          // bytes of the text.
          m.add_video_codecs("H264");
        }); }, "2A 04 48 32 36 34"},
      {"end ack", [] { return build<VeskWire_SessionControl>([](auto& m) {
          m.set_kind(SESSION_CONTROL_KIND_END);
          m.set_reason("ack");
        }); }, "08 02 12 03 61 63 6B"},
      {"inactive detail plane", [] { return build<VeskWire_DetailPlaneState>([](auto& m) {
          m.set_generation(7);
        }); }, "10 07"},
      {"tile at origin", [] { return build<VeskWire_DetailPlaneTile>([](auto& m) {
          // The two 20 bytes differ in meaning: the first is the tag of field 4 (4 * 8 = 32), the
          // second is the height, 32. The origin itself is all defaults and is left out.
          m.set_width(64);
          m.set_height(32);
        }); }, "18 40 20 20"},
      {"empty clipboard response", [] { return build<VeskWire_ClipboardResponse>([](auto& m) {
          m.set_request_id(9);
          m.set_result(CLIPBOARD_RESULT_KIND_EMPTY);
        }); }, "08 09 10 02"},
      {"negative zero is written", [] { return build<VeskWire_PointerMotion>([](auto& m) {
          // Since -0.0 == 0.0, a plain comparison with zero would drop this field and lose the
          // sign. Tag 09 is field 1 with the 64-bit wire type; the double is little-endian, so its
          // sign bit arrives in the last byte.
          m.set_normalized_x(-0.0);
        }); }, "09 00 00 00 00 00 00 00 80"},
      {"positive zero is not", [] { return build<VeskWire_PointerMotion>([](auto& m) {
          m.set_normalized_x(0.0);
        }); }, ""},
      {"space item without title", [] { return build<VeskWire_SpaceItem>([](auto& m) {
          m.set_id(3);
        }); }, "08 03"},
      {"default spaces state", [] { return build<VeskWire_SpacesState>([](auto&) {}); }, ""},
  };
  for (const auto& vector : vectors) {
    SCOPED_TRACE(vector.name);
    const auto message = vector.make();
    auto encoded = encodeMessage(*message);
    ASSERT_TRUE(encoded.ok());
    EXPECT_EQ(hexText(*encoded), vector.hex);

    // New() gives an empty message of the same concrete type as the source, owned by the caller.
    // Starting empty ensures that the comparison below sees only what the bytes carried.
    std::unique_ptr<google::protobuf::Message> decoded(message->New());
    ASSERT_TRUE(decodeInto(*decoded, hexBytes(vector.hex)).ok());
    EXPECT_TRUE(messagesEqual(*decoded, *message));
  }
}

TEST(MessageEncodingTest, SpacesStateWritesFieldsInNumberOrderWithNestedItems) {
  VeskWire_SpacesState state;
  state.set_revision(1);
  state.set_available(true);
  state.set_display_id("D");
  state.set_current_id(2);
  // The returned pointer refers to an element owned by state, so it must not be deleted and the
  // setters below change state directly. In the output 2A 07 opens this item: 2 bytes for the id,
  // 3 for the title and 2 for the flag make 7.
  auto* space = state.add_spaces();
  space->set_id(2);
  space->set_title("A");
  space->set_full_screen(true);
  EXPECT_EQ(hexText(encodeMessage(state).value()),
            "08 01 10 01 1A 01 44 20 02 2A 07 08 02 12 01 41 18 01");
}

TEST(MessageEncodingTest, UnknownFieldOfAPayloadMessageIsKeptAndWrittenAfterSchemaFields) {
  // Field 5 (varint 7) is not defined in a pointer button; it arrives between fields 1 and 6.
  auto button = decodeMessage<VeskWire_PointerButton>(hexBytes("08 01 28 07 30 02"));
  ASSERT_TRUE(button.ok());
  EXPECT_EQ(button->button(), 1u);
  EXPECT_EQ(button->click_count(), 2u);
  EXPECT_EQ(hexText(unknownFieldBytes(*button)), "28 07");
  // Encoding is not a byte-for-byte echo of the input: 28 07 moves from the middle to the end.
  // Code that compares or signs raw bytes can't rely on decoding and encoding again.
  EXPECT_EQ(hexText(encodeMessage(*button).value()), "08 01 30 02 28 07");
}

TEST(MessageEncodingTest, UnknownFieldsKeepArrivalOrderAndTheirOrderMattersForEquality) {
  // Both tags take two bytes. B0 01 is 48 + 128 = 176 = 22 * 8, field 22 as a varint; BD 01 is 61
  // + 128 = 189 = 23 * 8 + 5, field 23 as four fixed bytes.
  auto first = decodeMessage<VeskWire_AudioPreference>(hexBytes("B0 01 01 BD 01 04 03 02 01"));
  auto second = decodeMessage<VeskWire_AudioPreference>(hexBytes("BD 01 04 03 02 01 B0 01 01"));
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(hexText(unknownFieldBytes(*first)), "B0 01 01 BD 01 04 03 02 01");
  EXPECT_EQ(hexText(unknownFieldBytes(*second)), "BD 01 04 03 02 01 B0 01 01");
  EXPECT_FALSE(*first == *second);
}

TEST(MessageEncodingTest, FieldWithAnUnexpectedWireTypeBecomesAnUnknownField) {
  // Field 1 of a key event is a varint; here it arrives length-delimited.
  auto event = decodeMessage<VeskWire_KeyEvent>(hexBytes("0A 01 41 10 01"));
  ASSERT_TRUE(event.ok());
  // The mismatched field is not an error and leaves the typed field at its default. Its length
  // prefix still lets the decoder step over it and read field 2 normally.
  EXPECT_EQ(event->hid_usage(), 0u);
  EXPECT_TRUE(event->is_down());
  EXPECT_EQ(hexText(encodeMessage(*event).value()), "10 01 0A 01 41");
}

TEST(MessageEncodingTest, LaterOccurrenceOfASingularFieldReplacesEvenWithTheDefault) {
  auto event = decodeMessage<VeskWire_KeyEvent>(hexBytes("08 04 10 01 08 00"));
  ASSERT_TRUE(event.ok());
  // The second 08 00 is an explicit zero. The decoder must store it, and not skip it as if it were
  // absent, or the earlier 4 would survive.
  EXPECT_EQ(event->hid_usage(), 0u);
  EXPECT_TRUE(event->is_down());
}

TEST(MessageEncodingTest, EnumerationsAreOpen) {
  struct Case {
    const char* hex;
    int expected;
    const char* reencoded;
  };
  const Case cases[] = {
      {"08 09", 9, "08 09"},
      // 2^32 + 9: a varint longer than 32 bits is cut to its low 32 bits.
      {"08 89 80 80 80 10", 9, "08 09"},
      // -1 travels as a ten-byte varint.
      {"08 FF FF FF FF FF FF FF FF FF 01", -1, "08 FF FF FF FF FF FF FF FF FF 01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    auto control = decodeMessage<VeskWire_SessionControl>(hexBytes(c.hex));
    ASSERT_TRUE(control.ok());
    // Comparing the raw number works for undeclared values too, for which there is no named
    // constant.
    EXPECT_EQ(wireEnumRaw(control->kind()), c.expected);
    EXPECT_TRUE(unknownFieldBytes(*control).empty()) << "an enum number never becomes unknown";
    EXPECT_EQ(hexText(encodeMessage(*control).value()), c.reencoded);
  }

  // The same undeclared number is reached by two routes, by hand and from bytes. Equality must
  // depend on the number alone, not on how the value came about.
  VeskWire_SessionControl nine;
  nine.set_kind(wireEnumFromRaw<VeskWire_SessionControlKind>(9));
  VeskWire_SessionControl alsoNine = decodeMessage<VeskWire_SessionControl>(hexBytes("08 09")).value();
  VeskWire_SessionControl six;
  six.set_kind(SESSION_CONTROL_KIND_RESTART_MEDIA);
  EXPECT_TRUE(nine == alsoNine);
  EXPECT_FALSE(nine == six);
}

TEST(MessageEncodingTest, EnumerationHelpers) {
  EXPECT_EQ(wireEnumFromRaw<VeskWire_SessionControlKind>(6), SESSION_CONTROL_KIND_RESTART_MEDIA);
  // 7, 4 and 3 equal the declared counts checked at the end of this test. With cases numbered from
  // 0 without gaps, they are the first numbers outside each enum, so adding a case there means
  // choosing new ones here.
  EXPECT_FALSE(isDeclaredCase(wireEnumFromRaw<VeskWire_SessionControlKind>(7)));
  EXPECT_EQ(wireEnumRaw(wireEnumFromRaw<VeskWire_SessionControlKind>(7)), 7);
  EXPECT_FALSE(isDeclaredCase(wireEnumFromRaw<VeskWire_InputMode>(4)));
  EXPECT_FALSE(isDeclaredCase(wireEnumFromRaw<VeskWire_InputModeIntentValue>(3)));
  EXPECT_FALSE(isDeclaredCase(wireEnumFromRaw<VeskWire_ClientKind>(-1)));
  EXPECT_TRUE(isDeclaredCase(INPUT_MODE_UNSPECIFIED));

  // An unrecognised value built by hand with a declared number is that case.
  EXPECT_EQ(wireEnumFromRaw<VeskWire_SystemGestureKind>(5), SYSTEM_GESTURE_KIND_SHOW_APPLICATIONS);
  EXPECT_EQ((std::vector<VeskWire_ClientKind>{CLIENT_KIND_UNSPECIFIED, CLIENT_KIND_PAD,
                                               CLIENT_KIND_HOST}),
            wireEnumAllCases<VeskWire_ClientKind>());
  // The name is the full schema spelling, prefix included. An undeclared number gives no name at
  // all, so callers need to handle the empty optional.
  EXPECT_EQ(wireEnumProtoName(SESSION_CONTROL_KIND_ALL_INPUTS_UP), "SESSION_CONTROL_KIND_ALL_INPUTS_UP");
  EXPECT_EQ(wireEnumProtoName(wireEnumFromRaw<VeskWire_VideoProfile>(9)), std::nullopt);

  // The counts include the unspecified case: client kind has 3, namely unspecified, pad and host.
  // The expected list below follows this order, so a new enum must be added at the same position
  // in both.
  const int declared[] = {wireEnumDeclaredCount<VeskWire_InputMode>(),
                          wireEnumDeclaredCount<VeskWire_InputModeIntentValue>(),
                          wireEnumDeclaredCount<VeskWire_SessionControlKind>(),
                          wireEnumDeclaredCount<VeskWire_VideoProfile>(),
                          wireEnumDeclaredCount<VeskWire_SystemGestureKind>(),
                          wireEnumDeclaredCount<VeskWire_ClipboardRequestKind>(),
                          wireEnumDeclaredCount<VeskWire_ClipboardResultKind>(),
                          wireEnumDeclaredCount<VeskWire_ClientKind>()};
  EXPECT_EQ((std::vector<int>(std::begin(declared), std::end(declared))),
            (std::vector<int>{4, 3, 7, 5, 6, 3, 5, 3}));
}

TEST(MessageEncodingTest, MalformedBytesFailToDecodeWithoutPrintingAnything) {
  struct Case {
    const char* name;
    const char* hex;
  };
  // Each input breaks a different rule. The truncated length promises 5 bytes where 2 remain, FF
  // at the end has its continuation bit set with nothing after it, 0F is 1 * 8 + 7, and 0C is 1 *
  // 8 + 4, an end-group tag.
  const Case cases[] = {
      {"invalid UTF-8 in a string", "2A 01 FF"},
      {"truncated length", "2A 05 48 32"},
      {"truncated varint", "08 FF"},
      {"undefined wire type 7", "0F 00"},
      {"end group without start", "0C"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    // EXPECT is needed here, not ASSERT: returning early would skip GetCapturedStderr, which ends
    // the capture, and stderr would stay redirected.
    EXPECT_FALSE(decodeMessage<VeskWire_Capabilities>(hexBytes(c.hex)).ok());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
}

TEST(MessageEncodingTest, InvalidUtf8InAMapEntryFailsToo) {
  // metadata entry {key: 0xFF, value: ""}
  EXPECT_FALSE(decodeMessage<VeskWire_DiagnosticEvent>(hexBytes("22 03 0A 01 FF")).ok());
  // Only the key byte differs from the input above, which shows that FF caused the failure and not
  // the framing. The value field is absent from both entries and reads as empty.
  EXPECT_TRUE(decodeMessage<VeskWire_DiagnosticEvent>(hexBytes("22 03 0A 01 41")).ok());
}

TEST(MessageEncodingTest, DoublesCompareAsIEEENumbers) {
  VeskWire_PointerMotion negativeZero;
  negativeZero.set_normalized_x(-0.0);
  VeskWire_PointerMotion positiveZero;
  EXPECT_TRUE(negativeZero == positiveZero);
  // The two encode differently, nine bytes against none, so a hash over the encoded bytes would
  // tell them apart. Equal messages must hash alike, hence both zeros have to be hashed as one
  // value.
  EXPECT_EQ(messageHash(negativeZero), messageHash(positiveZero));

  VeskWire_PointerMotion nan;
  nan.set_normalized_x(std::numeric_limits<double>::quiet_NaN());
  // Equality must not take a shortcut when both sides are the same object. As a consequence, a
  // message holding NaN can't be found again in a hash set.
  EXPECT_FALSE(nan == nan);
}

TEST(MessageEncodingTest, MapsCompareByKeyWhateverTheEntryOrder) {
  // Each entry is a nested message of 6 bytes: 0A 01 61 is the key "a" and 12 01 31 the value "1".
  auto first = decodeMessage<VeskWire_DiagnosticEvent>(
      hexBytes("22 06 0A 01 61 12 01 31 22 06 0A 01 62 12 01 32"));
  auto second = decodeMessage<VeskWire_DiagnosticEvent>(
      hexBytes("22 06 0A 01 62 12 01 32 22 06 0A 01 61 12 01 31"));
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_TRUE(*first == *second);
  // The hash has to combine map entries independently of their order, or these two equal messages
  // would land in different places.
  EXPECT_EQ(messageHash(*first), messageHash(*second));

  VeskWire_DiagnosticEvent other = *first;
  (*other.mutable_metadata())["b"] = "3";
  EXPECT_FALSE(*first == other);
}

TEST(MessageEncodingTest, ListsCompareInOrder) {
  VeskWire_SpacesState ab;
  ab.add_spaces()->set_id(1);
  ab.add_spaces()->set_id(2);
  VeskWire_SpacesState ba;
  ba.add_spaces()->set_id(2);
  ba.add_spaces()->set_id(1);
  // Both lists hold the same ids, so only position separates them. An order-free comparison like
  // the one for maps would wrongly accept this pair.
  EXPECT_FALSE(ab == ba);
}

TEST(MessageEncodingTest, EqualMessagesHashAlikeAndHashSetsWork) {
  std::unordered_set<VeskWire_KeyEvent, WireMessageHash> seen;
  VeskWire_KeyEvent v;
  v.set_hid_usage(25);
  VeskWire_KeyEvent w;
  w.set_hid_usage(26);
  seen.insert(v);
  seen.insert(w);
  seen.insert(v);
  // The third insert repeats v: its hash matches and operator== then rejects it. The set is given
  // only a hash, so it relies on the message's own equality.
  EXPECT_EQ(seen.size(), 2u);
  VeskWire_SystemGestureResult byHand;
  byHand.set_kind(wireEnumFromRaw<VeskWire_SystemGestureKind>(2));
  byHand.set_submitted(true);
  VeskWire_SystemGestureResult named;
  named.set_kind(SYSTEM_GESTURE_KIND_NEXT_DESKTOP);
  named.set_submitted(true);
  EXPECT_TRUE(byHand == named);
  EXPECT_EQ(messageHash(byHand), messageHash(named));
}

TEST(MessageEncodingTest, MessagesOfDifferentTypesAreNeverEqual) {
  // Both messages are empty, so comparing fields or encoded bytes would find no difference. The
  // type itself has to be compared.
  EXPECT_FALSE(messagesEqual(VeskWire_ClipboardRequest(), VeskWire_ClipboardResponse()));
}

TEST(MessageEncodingTest, DebugTextNeverHoldsAFieldValue) {
  VeskWire_ClipboardRequest request;
  request.set_text("secret clipboard text");
  EXPECT_EQ(debugText(request), "VeskProtocol.VeskWire_ClipboardRequest");
  // The text is the same with and without content, so it doesn't even reveal whether a field is
  // set.
  EXPECT_EQ(debugText(VeskWire_ClipboardRequest()), debugText(request));
}

TEST(MessageEncodingTest, FullNamesAndFieldNames) {
  EXPECT_EQ(VeskWire_KeyEvent::descriptor()->full_name(), "vesk.wire.KeyEvent");
  EXPECT_EQ(VeskWire_SystemGestureResult::descriptor()->full_name(), "vesk.wire.SystemGestureResult");
  // A default message still lists all its fields, because the names come from the schema and not
  // from what is set. Number 5 is a gap that the unknown-field test above depends on; defining it
  // would break that test.
  const auto names = fieldNames(VeskWire_PointerButton());
  const std::vector<std::pair<int, std::string_view>> expected{
      {1, "button"}, {2, "is_down"}, {3, "normalized_x"}, {4, "normalized_y"}, {6, "click_count"}};
  EXPECT_EQ(names, expected);
  EXPECT_TRUE(VeskWire_Capabilities().IsInitialized());
}

// The schema is walked field by field in declaration order; keep it in number order and within
// the kinds the walkers handle.
TEST(MessageEncodingTest, SchemaDeclaresFieldsInNumberOrderWithSupportedKinds) {
  const auto* file = VeskWire_KeyEvent::descriptor()->file();
  // Only top-level messages are counted. The entry type that protobuf generates for a map is
  // nested in its message and doesn't add to the total.
  EXPECT_EQ(file->message_type_count(), 27);
  EXPECT_EQ(file->enum_type_count(), 8);
  for (int i = 0; i < file->message_type_count(); ++i) {
    const auto* message = file->message_type(i);
    SCOPED_TRACE(message->full_name());
    for (int f = 0; f + 1 < message->field_count(); ++f) {
      EXPECT_LT(message->field(f)->number(), message->field(f + 1)->number());
    }
    for (int f = 0; f < message->field_count(); ++f) {
      const auto* field = message->field(f);
      // This test must come first: protobuf also reports a map field as repeated with a message
      // type, so the next branch would accept it without checking its key and value types.
      if (field->is_map()) {
        EXPECT_EQ(field->message_type()->map_key()->type(), google::protobuf::FieldDescriptor::TYPE_STRING);
        EXPECT_EQ(field->message_type()->map_value()->type(), google::protobuf::FieldDescriptor::TYPE_STRING);
      } else if (field->is_repeated()) {
        // Repeated numbers, booleans and enums fail here. A schema change that adds one needs
        // support in the walkers first.
        EXPECT_TRUE(field->cpp_type() == google::protobuf::FieldDescriptor::CPPTYPE_STRING ||
                    field->cpp_type() == google::protobuf::FieldDescriptor::CPPTYPE_MESSAGE);
      } else if (field->cpp_type() == google::protobuf::FieldDescriptor::CPPTYPE_MESSAGE) {
        EXPECT_NE(field->containing_oneof(), nullptr) << "singular messages only as payload";
      }
    }
  }
}

}  // namespace
}  // namespace vesk::wire
