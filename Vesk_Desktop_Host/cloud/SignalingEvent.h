/*
 * Carries a received signaling frame as a kind plus the payload that fits it. The static makers
 * set both together, and the reading methods pick the payload out by its type, so a reader looks
 * at the kind first and then calls the method that belongs to it.
 */
#pragma once

#include <variant>

#include "Vesk_Desktop_Host/cloud/SignalingICECandidate.h"
#include "Vesk_Desktop_Host/cloud/SignalingReady.h"
#include "core/session/signaling/SignalingIntegrity.h"

namespace vesk::host {

// One received signaling frame, typed.
struct SignalingEvent {
  enum class Kind { ready, description, ice, iceRestart, renegotiate, sessionEnd };
  // Needs its own equality because the event's defaulted comparison compares the variants, and so
  // their alternatives.
  struct None {
    friend bool operator==(const None&, const None&) = default;
  };

  Kind kind = Kind::sessionEnd;
  // SignalingReady for `ready`, the description for `description` ("offer" or "answer"), the
  // candidate for `ice`; nothing for the others.
  std::variant<None, SignalingReady, session::SignedSessionDescription, SignalingICECandidate> payload;

  static SignalingEvent ready(SignalingReady value) { return {Kind::ready, std::move(value)}; }
  static SignalingEvent description(session::SignedSessionDescription value) {
    return {Kind::description, std::move(value)};
  }
  static SignalingEvent ice(SignalingICECandidate value) { return {Kind::ice, std::move(value)}; }
  static SignalingEvent iceRestart() { return {Kind::iceRestart, None{}}; }
  static SignalingEvent renegotiate() { return {Kind::renegotiate, None{}}; }
  static SignalingEvent sessionEnd() { return {Kind::sessionEnd, None{}}; }

  // std::get throws std::bad_variant_access when the payload holds another type, as for
  // readyValue() on an iceRestart event, which holds None. The returned reference points into this
  // event and must not outlive it.
  const SignalingReady& readyValue() const { return std::get<SignalingReady>(payload); }
  const session::SignedSessionDescription& descriptionValue() const {
    return std::get<session::SignedSessionDescription>(payload);
  }
  const SignalingICECandidate& iceValue() const { return std::get<SignalingICECandidate>(payload); }

  friend bool operator==(const SignalingEvent&, const SignalingEvent&) = default;
};

}  // namespace vesk::host
