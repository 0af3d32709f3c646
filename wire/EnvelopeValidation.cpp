/*
 * Decides whether a received Envelope is acceptable, with one overload of validate per payload
 * type and a few small range helpers. validateEnvelope tests the header fields first, then picks
 * the overload by payload case, while validatePayload picks it by visiting the variant, so both
 * apply the same limits to a payload. Each overload takes the viewport epoch so that the two
 * callers can treat them alike, though only the viewport state compares it. The functions keep no
 * state and alter nothing, and a refusal carries the name of the payload or part that failed.
 */
#include "wire/EnvelopeValidation.h"

#include <cmath>
#include <unordered_set>

#include "wire/UnicodeText.h"

namespace vesk::wire {
namespace {

using Result = runtime::Result<void, EnvelopeValidationError>;

// The error keeps this view and not a copy, so the name must outlive the result; string literals
// do.
Result refuse(std::string_view name) {
  return runtime::fail(EnvelopeValidationError::invalidPayload(name));
}

// An empty Result means accepted. The condition is already evaluated by the time this is called,
// so guards belong in the && chain of the caller.
Result check(bool accepted, std::string_view name) {
  return accepted ? Result() : refuse(name);
}

// Inclusive ranges; a NaN fails every comparison and so every range.
bool finiteIn(double value, double low, double high) {
  return std::isfinite(value) && value >= low && value <= high;
}
// A bound on both sides of zero: with 10,000, both -10,000 and 10,000 pass and 10,000.5 does not.
bool finiteMagnitudeAtMost(double value, double bound) {
  return std::isfinite(value) && std::fabs(value) <= bound;
}
// Counts bytes, not characters, with both ends included; a low of 1 is how callers demand a
// non-empty text.
bool lengthIn(std::string_view text, std::size_t low, std::size_t high) {
  return text.size() >= low && text.size() <= high;
}
bool within(std::uint64_t value, std::uint64_t low, std::uint64_t high) {
  return value >= low && value <= high;
}
// Enumerations are tested by their raw number, whatever the case.
bool rawIn(int raw, int low, int high) { return raw >= low && raw <= high; }

// Shared by the capabilities, viewport, applied profile and detail plane checks, so a change here
// moves all four limits.
constexpr std::uint32_t kMaximumVideoDimension = 16'384;

// Zero dimensions, a zero frame rate and an empty codec list all pass; zero capability bits do
// not. The list length is tested before the loop, so an overlong list is never walked.
Result validate(const VeskWire_Capabilities& m, std::uint64_t) {
  bool ok = m.bits() != 0 && m.max_width() <= kMaximumVideoDimension &&
            m.max_height() <= kMaximumVideoDimension && m.max_fps() <= 240 &&
            m.video_codecs_size() <= 16;
  for (int i = 0; ok && i < m.video_codecs_size(); ++i) {
    ok = lengthIn(m.video_codecs(i), 1, 32);
  }
  return check(ok, "capabilities");
}

// A key event has two exclusive forms: committed text, with every key field at zero or false, or a
// physical key with no text. Non-empty text selects the first form and decides which name a
// refusal carries.
Result validate(const VeskWire_KeyEvent& m, std::uint64_t) {
  if (!m.committed_text().empty()) {
    // 256 UTF-16 units take at most 768 bytes; the byte bound also holds malformed text, which
    // the unit count alone could under-count.
    const std::string& text = m.committed_text();
    // The cheap byte test comes first, so utf16Length never scans more than 768 bytes. For
    // example, 256 characters of three bytes each make 768 bytes and 256 units and pass; one more
    // fails.
    return check(text.size() <= 3 * 256 && utf16Length(text) <= 256 && m.hid_usage() == 0 &&
                     !m.is_down() &&
                     !m.is_repeat() && m.modifier_bits() == 0 && m.keyboard_layout() == 0 &&
                     m.hold_state() == 0,
                 "committed_text");
  }
  // Only bits 16 to 21 may be set: 0x10000 passes, 0x400000 does not. This mask applies to hold
  // states 0 and 1; state 2 has to meet the stricter keep-alive rule below.
  constexpr std::uint32_t kModifierMask = 0x3F0000;
  const bool transition = m.hold_state() != 2 && (m.modifier_bits() & ~kModifierMask) == 0;
  // A keep-alive names a key already held: a plain press with no modifiers of its own.
  const bool keepAlive =
      m.hold_state() == 2 && m.is_down() && !m.is_repeat() && m.modifier_bits() == 0;
  return check(m.keyboard_layout() <= 2 && m.hold_state() <= 2 && m.hid_usage() < 65'536 &&
                   (transition || keepAlive),
               "key_event");
}

// Both edges count as inside, so 0.0 and 1.0 are valid positions.
bool normalized(double x, double y) { return finiteIn(x, 0.0, 1.0) && finiteIn(y, 0.0, 1.0); }

// The mask may use only its lowest three bits, values 0 to 7.
Result validate(const VeskWire_PointerMotion& m, std::uint64_t) {
  return check(normalized(m.normalized_x(), m.normalized_y()) && m.button_mask() < 8,
               "pointer_motion");
}

// The button is an index from 0 to 2 here, unlike the bit mask in pointer motion. A click count of
// 0 is allowed.
Result validate(const VeskWire_PointerButton& m, std::uint64_t) {
  return check(m.button() <= 2 && normalized(m.normalized_x(), m.normalized_y()) &&
                   m.click_count() <= 3,
               "pointer_button");
}

// Gesture and sample identifiers come as a pair: both zero or both non-zero, so gesture 7 with
// sample 0 is refused. The cumulative totals have a bound a thousand times that of a single delta.
Result validate(const VeskWire_ScrollEvent& m, std::uint64_t) {
  return check(finiteMagnitudeAtMost(m.delta_x(), 10'000) &&
                   finiteMagnitudeAtMost(m.delta_y(), 10'000) &&
                   finiteMagnitudeAtMost(m.cumulative_x(), 10'000'000) &&
                   finiteMagnitudeAtMost(m.cumulative_y(), 10'000'000) &&
                   (m.gesture_id() == 0) == (m.sample_id() == 0) && m.phase() < 8,
               "scroll_event");
}

// The raw value 0 is refused, as is a request without an identifier.
Result validate(const VeskWire_InputModeIntent& m, std::uint64_t) {
  return check(m.request_id() != 0 && rawIn(m.value(), 1, 2), "input_mode_intent");
}

// The three texts are bounded in length only and may be empty.
Result validate(const VeskWire_ObservedInputMode& m, std::uint64_t) {
  return check(rawIn(m.value(), 1, 3) && m.source_id().size() <= 512 &&
                   m.language().size() <= 64 && m.input_mode_id().size() <= 512,
               "observed_input_mode");
}

// The state has to repeat the epoch of the Envelope that carries it, so one that describes another
// epoch is refused even if its sizes are fine. Width and height may be 0, but the scale must be
// above 0 and at most 8.
Result validate(const VeskWire_ViewportState& m, std::uint64_t viewportEpoch) {
  return check(m.epoch() == viewportEpoch && m.width_points() <= kMaximumVideoDimension &&
                   m.height_points() <= kMaximumVideoDimension && std::isfinite(m.scale()) &&
                   m.scale() > 0.0 && m.scale() <= 8.0,
               "viewport_state");
}

Result validate(const VeskWire_SessionControl& m, std::uint64_t) {
  return check(rawIn(m.kind(), 1, 6) && m.reason().size() <= 512, "session_control");
}

// The code is required, while component and metadata may be empty. With at most 32 entries of 64 +
// 512 bytes, accepted metadata holds no more than 18,432 bytes of keys and values.
Result validate(const VeskWire_DiagnosticEvent& m, std::uint64_t) {
  bool ok = lengthIn(m.code(), 1, 128) && m.component().size() <= 128 && m.metadata_size() <= 32;
  if (ok) {
    // Reached only once the entry count is known to be within 32; the first oversized entry ends
    // the walk.
    for (const auto& [key, value] : m.metadata()) {
      if (key.size() > 64 || value.size() > 512) {
        ok = false;
        break;
      }
    }
  }
  return check(ok, "diagnostic_event");
}

// The display size matters only when match_display is set; otherwise any width and height pass.
// With it set, a width of 319 and a request identifier of 0 give "display_sizing", not
// "video_profile_intent".
Result validate(const VeskWire_VideoProfileIntent& m, std::uint64_t) {
  // Tested first: a display size out of range names the sizing, whatever else is wrong.
  if (m.match_display() && !(within(m.display_width_points(), 320, 4096) &&
                             within(m.display_height_points(), 320, 4096))) {
    return refuse("display_sizing");
  }
  return check(m.request_id() != 0 && rawIn(m.profile(), 1, 4), "video_profile_intent");
}

// The texts are checked for length alone, so an empty or unfamiliar codec, status or colour name
// passes. Requested and applied profile are each range-checked but need not agree.
Result validate(const VeskWire_AppliedVideoProfile& m, std::uint64_t) {
  return check(m.request_id() != 0 && rawIn(m.requested_profile(), 1, 4) &&
                   rawIn(m.applied_profile(), 1, 4) &&
                   m.capture_width() <= kMaximumVideoDimension &&
                   m.capture_height() <= kMaximumVideoDimension && m.maximum_fps() <= 240 &&
                   m.maximum_bitrate_bps() <= 200'000'000 && m.codec().size() <= 32 &&
                   m.codec_profile().size() <= 64 && m.status().size() <= 64 &&
                   m.reason_code().size() <= 128 && m.color_primaries().size() <= 32 &&
                   m.transfer_function().size() <= 32 && m.ycbcr_matrix().size() <= 32 &&
                   m.video_range().size() <= 32 && m.display_sizing_status().size() <= 32,
               "applied_video_profile");
}

// The processing time may be 0 and at most five seconds; the sequence and the sender's time must
// be non-zero.
Result validate(const VeskWire_InputReceipt& m, std::uint64_t) {
  return check(m.input_sequence() != 0 && m.sender_monotonic_micros() != 0 &&
                   m.host_processing_micros() <= 5'000'000,
               "input_receipt");
}

Result validate(const VeskWire_DetailPlaneState& m, std::uint64_t) {
  // The generation is required even when the plane is inactive; every other field of an inactive
  // plane is ignored.
  if (m.generation() == 0) {
    return refuse("detail_plane_state");
  }
  if (!m.active()) {
    return {};
  }
  // Sums and the area in 64 bits, so that a peer's value cannot wrap into acceptance.
  const std::uint64_t width = m.width_pixels();
  const std::uint64_t height = m.height_pixels();
  // The declared tile count has to equal the length of the list and lie between 1 and 32, which
  // also bounds the loop below. The area is at most 16,384 * 16,384 = 268,435,456 pixels, far
  // inside 64 bits.
  bool ok = width >= 1 && width <= kMaximumVideoDimension && height >= 1 &&
            height <= kMaximumVideoDimension && m.target_tile_count() >= 1 &&
            m.target_tile_count() <= 32 &&
            static_cast<std::uint64_t>(m.target_tiles_size()) == m.target_tile_count() &&
            m.target_pixel_count() >= 1 && m.target_pixel_count() <= width * height &&
            m.target_serialized_bytes() >= 1 && m.target_serialized_bytes() <= 50'000;
  for (int i = 0; ok && i < m.target_tiles_size(); ++i) {
    const VeskWire_DetailPlaneTile& tile = m.target_tiles(i);
    // Each tile has to lie wholly inside the plane. With x = 4,294,967,295 and width 1 the 64-bit
    // sum is 4,294,967,296 and is refused; in 32 bits it would wrap to 0 and pass. Overlap between
    // tiles is not tested.
    ok = tile.width() >= 1 && tile.width() <= 128 && tile.height() >= 1 && tile.height() <= 128 &&
         std::uint64_t{tile.x()} + tile.width() <= width &&
         std::uint64_t{tile.y()} + tile.height() <= height;
  }
  return check(ok, "detail_plane_state");
}

Result validate(const VeskWire_DetailPlaneAck& m, std::uint64_t) {
  return check(m.generation() != 0, "detail_plane_ack");
}

Result validate(const VeskWire_SystemGesture& m, std::uint64_t) {
  return check(rawIn(m.kind(), 1, 5), "system_gesture");
}

// A limit in bytes of encoded text, used for both directions of the clipboard.
constexpr std::size_t kMaximumClipboardBytes = 65'536;

// A read must carry no text and a write must carry some, so a clipboard cannot be emptied by
// writing an empty text. Any other kind matches neither form and is refused.
Result validate(const VeskWire_ClipboardRequest& m, std::uint64_t) {
  const bool read = m.kind() == CLIPBOARD_REQUEST_KIND_READ_MAC && m.text().empty();
  const bool write =
      m.kind() == CLIPBOARD_REQUEST_KIND_WRITE_MAC && lengthIn(m.text(), 1, kMaximumClipboardBytes);
  return check(m.request_id() != 0 && (read || write), "clipboard_request");
}

// Success may carry an empty text, unlike a write request. Results 2 to 4 must carry none.
Result validate(const VeskWire_ClipboardResponse& m, std::uint64_t) {
  const bool success =
      m.result() == CLIPBOARD_RESULT_KIND_SUCCESS && m.text().size() <= kMaximumClipboardBytes;
  const bool noText = rawIn(m.result(), 2, 4) && m.text().empty();
  return check(m.request_id() != 0 && (success || noText), "clipboard_response");
}

// Nothing to limit, but the overload must exist for the case switch and the visitor to compile.
Result validate(const VeskWire_AudioPreference&, std::uint64_t) { return {}; }

// The image is judged by its byte count alone, not decoded. The hotspot may lie on the far edge:
// for a width of 16, an x of 16.0 passes and 16.5 fails.
Result validate(const VeskWire_CursorShape& m, std::uint64_t) {
  const double width = m.width_points();
  const double height = m.height_points();
  return check(lengthIn(m.png(), 24, 16'384) && std::isfinite(width) && std::isfinite(height) &&
                   width > 0.0 && width <= 128.0 && height > 0.0 && height <= 128.0 &&
                   finiteIn(m.hotspot_x(), 0.0, width) && finiteIn(m.hotspot_y(), 0.0, height),
               "cursor_shape");
}

Result validate(const VeskWire_SpacesState& m, std::uint64_t) {
  constexpr std::string_view kName = "spaces_state";
  // The cap of 64 spaces comes before both loops and so bounds their work.
  if (m.revision() == 0 || m.display_id().size() > 128 || m.spaces_size() > 64) {
    return refuse(kName);
  }
  for (const VeskWire_SpaceItem& space : m.spaces()) {
    if (space.id() == 0 || !lengthIn(space.title(), 1, 256) ||
        !isFreeOfControlCharacters(space.title())) {
      return refuse(kName);
    }
  }
  std::unordered_set<std::uint64_t> ids;
  ids.reserve(static_cast<std::size_t>(m.spaces_size()));
  bool listsCurrent = false;
  // Identifiers must be unique. The same pass notes whether the current space is listed; as
  // identifiers of 0 were refused above, a current identifier of 0 can never be found.
  for (const VeskWire_SpaceItem& space : m.spaces()) {
    if (!ids.insert(space.id()).second) {
      return refuse(kName);
    }
    listsCurrent = listsCurrent || space.id() == m.current_id();
  }
  if (m.available()) {
    return check(!m.display_id().empty() && m.spaces_size() > 0 && listsCurrent, kName);
  }
  // An unavailable state must be blank apart from its revision, so no leftover list or display can
  // travel with it.
  return check(m.current_id() == 0 && m.spaces_size() == 0 && m.display_id().empty(), kName);
}

Result validate(const VeskWire_SpaceSwitchRequest& m, std::uint64_t) {
  return check(m.request_id() != 0 && m.revision() != 0 && m.space_id() != 0,
               "space_switch_request");
}

// The status must match one of the six words exactly, in lower case; an empty one is refused.
Result validate(const VeskWire_SpaceSwitchResult& m, std::uint64_t) {
  const std::string& status = m.status();
  const bool known = status == "success" || status == "stale" || status == "unavailable" ||
                     status == "busy" || status == "interrupted" || status == "timeout";
  return check(m.request_id() != 0 && known, "space_switch_result");
}

Result validate(const VeskWire_SystemGestureResult& m, std::uint64_t) {
  // Show applications (5) is served another way and never has a result.
  return check(rawIn(m.kind(), 1, 4), "system_gesture_result");
}

}  // namespace

Result validateEnvelope(const VeskWire_Envelope& envelope) {
  if (envelope.protocolMajor() != 1) {
    return runtime::fail(EnvelopeValidationError::incompatibleMajor(envelope.protocolMajor()));
  }
  if (envelope.sessionUuid().size() != 16) {
    return runtime::fail(
        EnvelopeValidationError::invalidSessionIdentifierLength(envelope.sessionUuid().size()));
  }
  if (envelope.sequence() == 0) {
    return runtime::fail(EnvelopeValidationError::invalidSequence());
  }
  const std::uint64_t epoch = envelope.viewportEpoch();
  switch (envelope.payloadCase()) {
// Turns each entry of the payload list into a case that calls the overload for that message. The
// last two macro arguments are unused here. A payload added to the list needs its own validate
// above.
#define VESK_WIRE_VALIDATE_CASE(member, Name, accessor, schemaName) \
  case Envelope::k##Name:                                           \
    return validate(envelope.member(), epoch);
    VESK_WIRE_PAYLOAD_CASES(VESK_WIRE_VALIDATE_CASE)
#undef VESK_WIRE_VALIDATE_CASE
    case Envelope::PAYLOAD_NOT_SET:
      break;
  }
  // Reached when no listed payload case returned.
  return runtime::fail(EnvelopeValidationError::missingPayload());
}

// The lambda is compiled for every alternative of the variant, so each one needs an overload of
// validate.
Result validatePayload(const VeskWire_Envelope::OneOf_Payload& payload,
                       std::uint64_t viewportEpoch) {
  return std::visit([viewportEpoch](const auto& message) { return validate(message, viewportEpoch); },
                    payload);
}

}  // namespace vesk::wire
