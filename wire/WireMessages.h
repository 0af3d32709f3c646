#pragma once

// The messages and enumerations of the control protocol, under the names the rest of the host
// uses. The types themselves are generated from vesk_wire.proto; field access goes through the
// generated accessors (`event.hid_usage()`, `event.set_hid_usage(25)`).
//
// Every message is a plain value: fields at their default are never written, unrecognised fields
// are kept in arrival order and written back after the schema fields, and enumerations are open
// (an unnamed number survives decoding and is written back unchanged). Equality, hashing and the
// debug text that the protocol needs are in MessageSemantics.h; the Envelope is its own
// copy-on-write value type in VeskWire_Envelope.h.

#include "wire/vesk_wire.pb.h"  // IWYU pragma: export

namespace vesk::wire {

using VeskWire_Capabilities = Capabilities;
using VeskWire_KeyEvent = KeyEvent;
using VeskWire_SystemGesture = SystemGesture;
using VeskWire_ClipboardRequest = ClipboardRequest;
using VeskWire_ClipboardResponse = ClipboardResponse;
using VeskWire_PointerMotion = PointerMotion;
using VeskWire_PointerButton = PointerButton;
using VeskWire_ScrollEvent = ScrollEvent;
using VeskWire_InputReceipt = InputReceipt;
using VeskWire_InputModeIntent = InputModeIntent;
using VeskWire_ObservedInputMode = ObservedInputMode;
using VeskWire_ViewportState = ViewportState;
using VeskWire_SessionControl = SessionControl;
using VeskWire_DiagnosticEvent = DiagnosticEvent;
using VeskWire_VideoProfileIntent = VideoProfileIntent;
using VeskWire_AppliedVideoProfile = AppliedVideoProfile;
using VeskWire_DetailPlaneState = DetailPlaneState;
using VeskWire_DetailPlaneTile = DetailPlaneTile;
using VeskWire_DetailPlaneAck = DetailPlaneAck;
using VeskWire_AudioPreference = AudioPreference;
using VeskWire_CursorShape = CursorShape;
using VeskWire_SpaceItem = SpaceItem;
using VeskWire_SpacesState = SpacesState;
using VeskWire_SpaceSwitchRequest = SpaceSwitchRequest;
using VeskWire_SpaceSwitchResult = SpaceSwitchResult;
using VeskWire_SystemGestureResult = SystemGestureResult;

using VeskWire_InputMode = InputMode;
using VeskWire_InputModeIntentValue = InputModeIntentValue;
using VeskWire_SessionControlKind = SessionControlKind;
using VeskWire_VideoProfile = VideoProfile;
using VeskWire_SystemGestureKind = SystemGestureKind;
using VeskWire_ClipboardRequestKind = ClipboardRequestKind;
using VeskWire_ClipboardResultKind = ClipboardResultKind;
using VeskWire_ClientKind = ClientKind;

// The 24 payload alternatives of the Envelope, in field-number order:
// X(member, Name, generated_accessor, "schema_name"); the message type is VeskWire_<Name> and
// the generated payload case Envelope::k<Name>.
#define VESK_WIRE_PAYLOAD_CASES(X)                                                       \
  X(capabilities, Capabilities, capabilities, "capabilities")                            \
  X(keyEvent, KeyEvent, key_event, "key_event")                                          \
  X(pointerMotion, PointerMotion, pointer_motion, "pointer_motion")                      \
  X(pointerButton, PointerButton, pointer_button, "pointer_button")                      \
  X(scrollEvent, ScrollEvent, scroll_event, "scroll_event")                              \
  X(inputModeIntent, InputModeIntent, input_mode_intent, "input_mode_intent")            \
  X(observedInputMode, ObservedInputMode, observed_input_mode, "observed_input_mode")    \
  X(viewportState, ViewportState, viewport_state, "viewport_state")                      \
  X(sessionControl, SessionControl, session_control, "session_control")                  \
  X(diagnosticEvent, DiagnosticEvent, diagnostic_event, "diagnostic_event")              \
  X(videoProfileIntent, VideoProfileIntent, video_profile_intent, "video_profile_intent") \
  X(appliedVideoProfile, AppliedVideoProfile, applied_video_profile,                     \
    "applied_video_profile")                                                             \
  X(inputReceipt, InputReceipt, input_receipt, "input_receipt")                          \
  X(detailPlaneState, DetailPlaneState, detail_plane_state, "detail_plane_state")        \
  X(detailPlaneAck, DetailPlaneAck, detail_plane_ack, "detail_plane_ack")                \
  X(systemGesture, SystemGesture, system_gesture, "system_gesture")                      \
  X(clipboardRequest, ClipboardRequest, clipboard_request, "clipboard_request")          \
  X(clipboardResponse, ClipboardResponse, clipboard_response, "clipboard_response")      \
  X(audioPreference, AudioPreference, audio_preference, "audio_preference")              \
  X(cursorShape, CursorShape, cursor_shape, "cursor_shape")                              \
  X(spacesState, SpacesState, spaces_state, "spaces_state")                              \
  X(spaceSwitchRequest, SpaceSwitchRequest, space_switch_request, "space_switch_request") \
  X(spaceSwitchResult, SpaceSwitchResult, space_switch_result, "space_switch_result")    \
  X(systemGestureResult, SystemGestureResult, system_gesture_result, "system_gesture_result")

}  // namespace vesk::wire
