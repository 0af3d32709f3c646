#pragma once

#include <memory>

#include "Vesk_Desktop_Host/cloud/SignalingSocket.h"
#include "Vesk_Desktop_Host/session/SignalingChannel.h"

namespace vesk::host {

// The session's signaling channel over the host's signaling client.
class SignalingSocketChannel final : public SignalingChannel {
 public:
  // `socket` is borrowed and outlives the channel.
  explicit SignalingSocketChannel(SignalingSocket& socket) : socket_(socket) {}

  void connect(const platform::http::HttpRequest& request) override { socket_.connect(request); }
  void close() override { socket_.close(); }
  runtime::Task<Outcome<SignalingEvent>> receive() override;
  runtime::Task<Outcome<void>> sendSessionDescription(session::SignedSessionDescription description) override;
  runtime::Task<Outcome<void>> sendICECandidate(SignalingICECandidate candidate) override;

 private:
  SignalingSocket& socket_;
};

}  // namespace vesk::host
