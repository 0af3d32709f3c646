/*
 * Gives protobuf messages value equality, a matching hash and a few descriptor-based helpers, all
 * through reflection, so no message type needs code of its own. messagesEqual and messageHash each
 * walk the fields in the descriptor's order, descend into nested messages and finish with the
 * unrecognised fields. The two walks must stay in step: whatever equality accepts as the same has
 * to feed the hasher the same bytes. Map sorting and the encoding of unrecognised fields are
 * therefore shared by both. Nothing is kept between calls.
 */
#include "wire/MessageSemantics.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/unknown_field_set.h>

namespace vesk::wire {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// 64-bit FNV-1a: simple, stable across runs and platforms, and good enough to spread
// control messages over hash buckets.
class Hasher {
 public:
  void bytes(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
      // Unsigned bytes keep values above 127 from being sign-extended, and unsigned overflow wraps
      // by definition. The multiplication after each byte makes the result depend on byte order.
      state_ = (state_ ^ p[i]) * 1099511628211ull;
    }
  }
  // Feeds eight bytes whatever the size of the original field, so neighbouring numbers cannot run
  // together.
  void number(std::uint64_t value) { bytes(&value, sizeof value); }
  // The length goes first to mark where a text ends: without it "ab" then "c" would feed the same
  // bytes as "a" then "bc".
  void text(std::string_view value) {
    number(value.size());
    bytes(value.data(), value.size());
  }
  std::uint64_t value() const { return state_; }

 private:
  std::uint64_t state_ = 1469598103934665603ull;
};

bool unknownFieldsEqual(const Message& a, const Message& b) {
  const Reflection* ra = a.GetReflection();
  const Reflection* rb = b.GetReflection();
  // The common case, nothing unrecognised on either side, is settled without encoding. If only one
  // side is empty, the byte comparison below finds them different.
  if (ra->GetUnknownFields(a).empty() && rb->GetUnknownFields(b).empty()) {
    return true;
  }
  return unknownFieldBytes(a) == unknownFieldBytes(b);
}

// The schema's only map is string to string; its entries compared and hashed in key order.
std::vector<std::pair<std::string, std::string>> sortedMapEntries(const Message& message,
                                                                  const FieldDescriptor* field) {
  // Reflection shows a map as a list of entry messages in no promised order, hence the copy and
  // the sort.
  const Reflection* reflection = message.GetReflection();
  const int count = reflection->FieldSize(message, field);
  std::vector<std::pair<std::string, std::string>> entries;
  entries.reserve(static_cast<std::size_t>(count));
  const Descriptor* entryType = field->message_type();
  const FieldDescriptor* key = entryType->map_key();
  const FieldDescriptor* value = entryType->map_value();
  for (int i = 0; i < count; ++i) {
    const Message& entry = reflection->GetRepeatedMessage(message, field, i);
    const Reflection* er = entry.GetReflection();
    entries.emplace_back(er->GetString(entry, key), er->GetString(entry, value));
  }
  // Keys are unique within a map, so comparing keys alone settles the order.
  std::sort(entries.begin(), entries.end(),
            [](const auto& l, const auto& r) { return l.first < r.first; });
  return entries;
}

// The caller has already found both lists equally long, so the index is valid in each.
bool repeatedElementEqual(const Message& a, const Message& b, const FieldDescriptor* field,
                          int index) {
  const Reflection* ra = a.GetReflection();
  const Reflection* rb = b.GetReflection();
  switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_STRING: {
      // Reflection may return a reference to the scratch string instead of the field. Each side
      // needs its own, or the second call could overwrite the text the first one returned.
      std::string scratchA;
      std::string scratchB;
      return ra->GetRepeatedStringReference(a, field, index, &scratchA) ==
             rb->GetRepeatedStringReference(b, field, index, &scratchB);
    }
    case FieldDescriptor::CPPTYPE_MESSAGE:
      return messagesEqual(ra->GetRepeatedMessage(a, field, index),
                           rb->GetRepeatedMessage(b, field, index));
    default:
      // The schema has no repeated numbers; compare them by value should one appear.
      return false;
  }
}

// The getters return the default for an unset scalar, so an unset field equals one explicitly set
// to its default. Only nested messages are tested for presence.
bool singularFieldEqual(const Message& a, const Message& b, const FieldDescriptor* field) {
  const Reflection* ra = a.GetReflection();
  const Reflection* rb = b.GetReflection();
  switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_UINT32:
      return ra->GetUInt32(a, field) == rb->GetUInt32(b, field);
    case FieldDescriptor::CPPTYPE_UINT64:
      return ra->GetUInt64(a, field) == rb->GetUInt64(b, field);
    case FieldDescriptor::CPPTYPE_INT32:
      return ra->GetInt32(a, field) == rb->GetInt32(b, field);
    case FieldDescriptor::CPPTYPE_INT64:
      return ra->GetInt64(a, field) == rb->GetInt64(b, field);
    case FieldDescriptor::CPPTYPE_BOOL:
      return ra->GetBool(a, field) == rb->GetBool(b, field);
    case FieldDescriptor::CPPTYPE_DOUBLE:
      return ra->GetDouble(a, field) == rb->GetDouble(b, field);
    case FieldDescriptor::CPPTYPE_FLOAT:
      return ra->GetFloat(a, field) == rb->GetFloat(b, field);
    case FieldDescriptor::CPPTYPE_ENUM:
      // Compared as raw numbers, so values the schema does not name are still told apart.
      return ra->GetEnumValue(a, field) == rb->GetEnumValue(b, field);
    case FieldDescriptor::CPPTYPE_STRING: {
      std::string scratchA;
      std::string scratchB;
      return ra->GetStringReference(a, field, &scratchA) ==
             rb->GetStringReference(b, field, &scratchB);
    }
    case FieldDescriptor::CPPTYPE_MESSAGE: {
      // Only the Envelope's payload alternatives are singular messages: both absent is equal,
      // one absent is not, and present ones compare as messages.
      const bool hasA = ra->HasField(a, field);
      const bool hasB = rb->HasField(b, field);
      if (hasA != hasB) {
        return false;
      }
      // Presence is equal on both sides here: when neither has the message they match, otherwise
      // the recursion decides.
      return !hasA || messagesEqual(ra->GetMessage(a, field), rb->GetMessage(b, field));
    }
  }
  return false;
}

bool fieldEqual(const Message& a, const Message& b, const FieldDescriptor* field) {
  // Must precede the repeated test, because a map field also reports itself as repeated and would
  // then be compared in entry order.
  if (field->is_map()) {
    return sortedMapEntries(a, field) == sortedMapEntries(b, field);
  }
  if (field->is_repeated()) {
    const int size = a.GetReflection()->FieldSize(a, field);
    // Lengths are compared first; the loop below would otherwise read past the end of a shorter
    // second list.
    if (size != b.GetReflection()->FieldSize(b, field)) {
      return false;
    }
    for (int i = 0; i < size; ++i) {
      if (!repeatedElementEqual(a, b, field, i)) {
        return false;
      }
    }
    return true;
  }
  return singularFieldEqual(a, b, field);
}

// Declared ahead because hashSingular and hashMessage call each other for nested messages.
void hashMessage(Hasher& hasher, const Message& message);

// A value at its default feeds nothing; any other feeds its field number and then itself. The
// number keeps a 5 in one field apart from a 5 in another, and leaving out defaults agrees with
// equality, which cannot tell unset from default.
void hashSingular(Hasher& hasher, const Message& message, const FieldDescriptor* field) {
  const Reflection* r = message.GetReflection();
  const auto number = static_cast<std::uint64_t>(field->number());
  switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_UINT32:
      if (const auto v = r->GetUInt32(message, field); v != 0) {
        hasher.number(number);
        hasher.number(v);
      }
      return;
    case FieldDescriptor::CPPTYPE_UINT64:
      if (const auto v = r->GetUInt64(message, field); v != 0) {
        hasher.number(number);
        hasher.number(v);
      }
      return;
    case FieldDescriptor::CPPTYPE_INT32:
      if (const auto v = r->GetInt32(message, field); v != 0) {
        hasher.number(number);
        // Sign-extended to 64 bits, so -1 feeds eight bytes of 0xFF.
        hasher.number(static_cast<std::uint64_t>(static_cast<std::int64_t>(v)));
      }
      return;
    case FieldDescriptor::CPPTYPE_INT64:
      if (const auto v = r->GetInt64(message, field); v != 0) {
        hasher.number(number);
        hasher.number(static_cast<std::uint64_t>(v));
      }
      return;
    case FieldDescriptor::CPPTYPE_BOOL:
      if (r->GetBool(message, field)) {
        hasher.number(number);
        hasher.number(1);
      }
      return;
    case FieldDescriptor::CPPTYPE_DOUBLE:
      // Both zeros feed nothing: they compare equal and must hash alike.
      if (const double v = r->GetDouble(message, field); v != 0.0) {
        hasher.number(number);
        // Equal non-zero doubles have the same bit pattern, so hashing the bits agrees with ==. A
        // NaN equals nothing, so its hash has no equality to match.
        hasher.number(std::bit_cast<std::uint64_t>(v));
      }
      return;
    case FieldDescriptor::CPPTYPE_FLOAT:
      if (const float v = r->GetFloat(message, field); v != 0.0f) {
        hasher.number(number);
        hasher.number(std::bit_cast<std::uint32_t>(v));
      }
      return;
    case FieldDescriptor::CPPTYPE_ENUM:
      if (const int v = r->GetEnumValue(message, field); v != 0) {
        hasher.number(number);
        hasher.number(static_cast<std::uint64_t>(static_cast<std::int64_t>(v)));
      }
      return;
    case FieldDescriptor::CPPTYPE_STRING: {
      std::string scratch;
      if (const std::string& v = r->GetStringReference(message, field, &scratch); !v.empty()) {
        hasher.number(number);
        hasher.text(v);
      }
      return;
    }
    case FieldDescriptor::CPPTYPE_MESSAGE:
      // Presence counts, not content: an empty but present message still feeds its number and its
      // own walk, since equality tells it from an absent one.
      if (r->HasField(message, field)) {
        hasher.number(number);
        hashMessage(hasher, r->GetMessage(message, field));
      }
      return;
  }
}

void hashMessage(Hasher& hasher, const Message& message) {
  const Descriptor* descriptor = message.GetDescriptor();
  const Reflection* r = message.GetReflection();
  // The type name opens each walk, nested ones included, so two types with the same field numbers
  // and values feed different bytes.
  hasher.text(descriptor->full_name());
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const FieldDescriptor* field = descriptor->field(i);
    const auto number = static_cast<std::uint64_t>(field->number());
    if (field->is_map()) {
      // The sorted order makes maps filled in different sequences hash alike.
      for (const auto& [key, value] : sortedMapEntries(message, field)) {
        hasher.number(number);
        hasher.text(key);
        hasher.text(value);
      }
    } else if (field->is_repeated()) {
      const int size = r->FieldSize(message, field);
      for (int j = 0; j < size; ++j) {
        // Fed for every element, even an empty text, because the list length is part of equality:
        // one empty string and two must feed different bytes.
        hasher.number(number);
        if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
          hashMessage(hasher, r->GetRepeatedMessage(message, field, j));
        } else if (field->cpp_type() == FieldDescriptor::CPPTYPE_STRING) {
          std::string scratch;
          hasher.text(r->GetRepeatedStringReference(message, field, j, &scratch));
        }
      }
    } else {
      hashSingular(hasher, message, field);
    }
  }
  // Fed even when there are none, as a length of zero, which also closes the walk of a nested
  // message.
  hasher.text(unknownFieldBytes(message));
}

}  // namespace

// Encodes only the set held by this message itself; nested messages keep their own, which the
// recursive walks reach separately.
std::string unknownFieldBytes(const Message& message) {
  const google::protobuf::UnknownFieldSet& unknown =
      message.GetReflection()->GetUnknownFields(message);
  std::string bytes;
  if (!unknown.empty()) {
    unknown.SerializeToString(&bytes);
  }
  return bytes;
}

bool setUnknownFieldBytes(Message& message, std::string_view bytes) {
  // Parsed into a separate set first, so malformed input leaves the message as it was.
  google::protobuf::UnknownFieldSet parsed;
  // The parser takes its length as an int, so a larger size is refused before the cast can change
  // it.
  if (bytes.size() > static_cast<std::size_t>(INT_MAX) ||
      !parsed.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    return false;
  }
  google::protobuf::UnknownFieldSet* unknown = message.GetReflection()->MutableUnknownFields(&message);
  // Cleared first because MergeFrom appends. Empty input parses to an empty set and so just
  // removes what was there.
  unknown->Clear();
  unknown->MergeFrom(parsed);
  return true;
}

bool messagesEqual(const Message& a, const Message& b) {
  // No identity shortcut: a NaN field makes a message unequal even to itself.
  const Descriptor* descriptor = a.GetDescriptor();
  // Types are compared by descriptor address, which also ensures that the field descriptors used
  // below belong to both messages.
  if (descriptor != b.GetDescriptor()) {
    return false;
  }
  for (int i = 0; i < descriptor->field_count(); ++i) {
    if (!fieldEqual(a, b, descriptor->field(i))) {
      return false;
    }
  }
  // Left to the end, so messages that differ in a schema field never pay for encoding the
  // unrecognised ones.
  return unknownFieldsEqual(a, b);
}

std::uint64_t messageHash(const Message& message) {
  Hasher hasher;
  hashMessage(hasher, message);
  return hasher.value();
}

std::string debugText(const Message& message) {
  return "VeskProtocol.VeskWire_" + message.GetDescriptor()->name();
}

// Depends on the type alone, not on the values set. The views point at names held by the
// descriptor, so they do not depend on this message staying alive.
std::vector<std::pair<int, std::string_view>> fieldNames(const Message& message) {
  const Descriptor* descriptor = message.GetDescriptor();
  std::vector<std::pair<int, std::string_view>> names;
  names.reserve(static_cast<std::size_t>(descriptor->field_count()));
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const FieldDescriptor* field = descriptor->field(i);
    names.emplace_back(field->number(), field->name());
  }
  // Pairs sort by number first, and field numbers are unique within a message, so the names never
  // decide.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace vesk::wire
