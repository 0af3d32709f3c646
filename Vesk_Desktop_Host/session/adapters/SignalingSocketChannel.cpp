/*
 * Forwards the session's signaling traffic to the borrowed socket and returns the socket's
 * outcomes unchanged. Descriptions and candidates share the overloaded `send`, and the argument's
 * type picks which one runs.
 */
#include "Vesk_Desktop_Host/session/adapters/SignalingSocketChannel.h"

#include <utility>

namespace vesk::host {

runtime::Task<SignalingChannel::Outcome<SignalingEvent>> SignalingSocketChannel::receive() {
  co_return co_await socket_.receive();
}

runtime::Task<SignalingChannel::Outcome<void>> SignalingSocketChannel::sendSessionDescription(
    session::SignedSessionDescription description) {
  co_return co_await socket_.send(std::move(description));
}

runtime::Task<SignalingChannel::Outcome<void>> SignalingSocketChannel::sendICECandidate(SignalingICECandidate candidate) {
  co_return co_await socket_.send(std::move(candidate));
}

}  // namespace vesk::host
