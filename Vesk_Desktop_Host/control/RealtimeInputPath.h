#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "Vesk_Desktop_Host/control/MacInputInjector.h"
#include "core/input/RemoteScrollReconciler.h"
#include "core/media/live/DisplayGeometry.h"
#include "core/media/quality/RetinaFlowActivity.h"
#include "core/runtime/Clock.h"
#include "core/runtime/SerialQueue.h"
#include "core/runtime/ThreadAnnotations.h"
#include "core/session/connection/BoundedCoalescingMailbox.h"
#include "platform/webrtc/DataChannel.h"
#include "wire/UUID.h"
#include "wire/VeskCapabilities.h"
#include "wire/VeskWire_Envelope.h"

namespace vesk::host {

// Which waiting packet a new realtime packet may replace: the last pointer position, or the last
// sample of the same scroll gesture and kind (momentum or not).
struct RealtimeInboundCoalescingKey {
  enum class Kind : std::uint8_t { scroll, pointer };
  Kind kind = Kind::pointer;
  std::uint64_t gestureID = 0;  // scroll only
  bool momentum = false;        // scroll only

  static RealtimeInboundCoalescingKey pointer() { return {}; }
  static RealtimeInboundCoalescingKey scroll(std::uint64_t gestureID, bool momentum) {
    return {Kind::scroll, gestureID, momentum};
  }
  friend bool operator==(const RealtimeInboundCoalescingKey& a, const RealtimeInboundCoalescingKey& b) {
    return a.kind == b.kind && (a.kind == Kind::pointer || (a.gestureID == b.gestureID && a.momentum == b.momentum));
  }
};

struct RealtimeInboundPacket {
  wire::VeskWire_Envelope envelope;
  runtime::Micros receivedAtMicros = 0;
  std::optional<RealtimeInboundCoalescingKey> coalescingKey;
};

// Pointer motion gives `pointer`; a scroll sample that is not a latency probe gives `scroll` for
// the phases changed (momentum false) and momentumChanged (momentum true); anything else none.
std::optional<RealtimeInboundCoalescingKey> realtimeCoalescingKey(const wire::VeskWire_Envelope& envelope);

// Takes pointer motion and scroll off the intake thread at once and injects them on its own
// serial queue, letting a newer position or scroll sample replace one still waiting. Also
// injects the terminal scroll samples of the reliable channel, answers scroll latency probes on
// the fast channel, and reports an overflowing stream once.
//
// Threads: `enqueue` from any thread (the mailbox has its own lock, held only for the mailbox
// operation). Everything else runs on `queue()`: callers submit with `queue().sync` (attach,
// reset, display, viewport epoch, handlers) or `post` (capabilities). Created with make_shared;
// queued work holds it weakly.
class RealtimeInputPath : public std::enable_shared_from_this<RealtimeInputPath> {
 public:
  using ActivityHandler = std::function<void(media::RetinaFlowActivity, runtime::Micros)>;
  static constexpr std::int64_t kMailboxCapacity = 128;
  static constexpr runtime::Micros kMaximumReceiptDelayMicros = 5'000'000;

  // `queue` and `uptime` are borrowed and outlive the path. `localCapabilities` is the host's own
  // set, stamped on the receipts it sends.
  RealtimeInputPath(runtime::SerialQueue& queue, std::shared_ptr<MacInputInjector> injector,
                    const runtime::Clock& uptime, wire::VeskCapabilities localCapabilities);
  RealtimeInputPath(const RealtimeInputPath&) = delete;
  RealtimeInputPath& operator=(const RealtimeInputPath&) = delete;

  runtime::SerialQueue& queue() { return queue_; }

  // Any thread.
  void enqueue(RealtimeInboundPacket packet);

  // On the queue.
  void attach(std::weak_ptr<platform::webrtc::DataChannel> fastChannel, wire::UUID sessionID,
              std::uint64_t viewportEpoch, media::DisplayGeometry display);
  void reset();
  void setDisplay(media::DisplayGeometry display);
  void advanceViewportEpoch(std::uint64_t epoch);
  void setCapabilities(wire::VeskCapabilities capabilities);
  void setActivityHandler(ActivityHandler handler);
  void setProtocolViolationHandler(std::function<void()> handler);
  // Calls the violation handler, at most once until the next attach or reset.
  void reportProtocolViolation();

  // Observers for tests (on the queue).
  std::uint64_t viewportEpoch() const { return viewportEpoch_; }
  wire::VeskCapabilities capabilities() const { return capabilities_; }

 private:
  void drain();
  void handlePacket(const RealtimeInboundPacket& packet);
  void sendLatencyProbeReceipt(const wire::VeskWire_Envelope& envelope, runtime::Micros receivedAtMicros,
                               runtime::Micros now);
  void clearMailbox();

  runtime::SerialQueue& queue_;
  const std::shared_ptr<MacInputInjector> injector_;
  const runtime::Clock& uptime_;
  const wire::VeskCapabilities localCapabilities_;

  // Confined to the queue.
  std::optional<wire::UUID> expectedSessionID_;
  std::uint64_t viewportEpoch_ = 0;
  media::DisplayGeometry display_;
  std::weak_ptr<platform::webrtc::DataChannel> fastChannel_;
  std::uint64_t highestPointerSequence_ = 0;
  std::uint64_t highestScrollSequence_ = 0;
  wire::VeskCapabilities capabilities_;
  std::uint64_t outboundSequence_ = 0;
  input::RemoteScrollReconciler scrollReconciler_;
  bool protocolViolationReported_ = false;
  std::function<void()> onProtocolViolation_;
  ActivityHandler onActivity_;

  std::mutex inboundMutex_;
  session::BoundedCoalescingMailbox<RealtimeInboundPacket, RealtimeInboundCoalescingKey> inboundMailbox_
      VESK_GUARDED_BY(inboundMutex_){kMailboxCapacity};
  bool inboundDrainScheduled_ VESK_GUARDED_BY(inboundMutex_) = false;
};

}  // namespace vesk::host
