/*
 * Wraps a native data channel in our DataChannel interface. Queries, sends and closes go straight
 * to the native channel, while its events come back through an internal observer that copies them
 * and posts them to an executor. Nothing is delivered until setObserver is called, which names the
 * target first and then registers the internal observer, once. Destruction unregisters it before
 * either object is released.
 */
#include "platform/webrtc/libwebrtc/LibWebRTCDataChannel.h"

#include <atomic>
#include <mutex>

#include "platform/webrtc/libwebrtc/LibWebRTCConversions.h"

namespace vesk::platform::webrtc::backend {
namespace {

// Registered with the stack's channel; copies each event and posts it to the chosen executor.
class ChannelEvents final : public lw::DataChannelObserver {
 public:
  ChannelEvents(DataChannelID id, lw::DataChannelInterface* channel) : id_(id), channel_(channel) {}

  // May be called again to switch observer or executor. Events already posted still go to the
  // earlier observer, as each closure carries the pointer it was made with. The executor is held
  // as a plain pointer and must outlive its use here.
  void setTarget(std::weak_ptr<webrtc::DataChannelObserver> observer, runtime::Executor* executor) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
    executor_ = executor;
  }
  void OnStateChange() override {
    const DataChannelState state = fromNative(channel_->state());
    post([state](webrtc::DataChannelObserver& o, DataChannelID id) { o.onStateChange(id, state); });
  }
  void OnMessage(const lw::DataBuffer& buffer) override {
    DataChannelMessage message{std::vector<std::uint8_t>(buffer.data.cdata(), buffer.data.cdata() + buffer.size()),
                               buffer.binary};
    post([message = std::move(message)](webrtc::DataChannelObserver& o, DataChannelID id) { o.onMessage(id, message); });
  }
  void OnBufferedAmountChange(uint64_t) override {
    // The callback's argument is ignored; the current total is read from the channel instead.
    const std::uint64_t amount = channel_->buffered_amount();
    post([amount](webrtc::DataChannelObserver& o, DataChannelID id) { o.onBufferedAmountChange(id, amount); });
  }

 private:
  template <class F>
  void post(F event) {
    std::weak_ptr<webrtc::DataChannelObserver> observer;
    runtime::Executor* executor = nullptr;
    {
      std::lock_guard lock(mutex_);
      observer = observer_;
      executor = executor_;
    }
    if (executor == nullptr) return;
    // Posted outside the lock, so an executor that runs the closure at once can let the observer
    // call setObserver without a deadlock.
    executor->post([observer = std::move(observer), id = id_, event = std::move(event)] {
      if (auto target = observer.lock()) event(*target, id);
    });
  }

  const DataChannelID id_;
  lw::DataChannelInterface* const channel_;  // outlives this observer: unregistered before release
  std::mutex mutex_;
  std::weak_ptr<webrtc::DataChannelObserver> observer_;
  runtime::Executor* executor_ = nullptr;
};

class LibWebRTCDataChannel final : public DataChannel {
 public:
  // The initializers run in declaration order, and events_ needs id_ and channel_ set before it.
  // On destruction core_ goes last, after the channel.
  LibWebRTCDataChannel(std::shared_ptr<FactoryCore> core, rtc::scoped_refptr<lw::DataChannelInterface> channel)
      : core_(std::move(core)),
        channel_(std::move(channel)),
        id_(allocateDataChannelID()),
        events_(std::make_unique<ChannelEvents>(id_, channel_.get())) {}
  ~LibWebRTCDataChannel() override {
    if (registered_) channel_->UnregisterObserver();
  }

  DataChannelID channelID() const override { return id_; }
  std::string label() const override { return channel_->label(); }
  std::string protocol() const override { return channel_->protocol(); }
  bool ordered() const override { return channel_->ordered(); }
  std::optional<int> maxRetransmits() const override { return opt(channel_->maxRetransmitsOpt()); }
  std::optional<int> maxPacketLifeTimeMilliseconds() const override { return opt(channel_->maxPacketLifeTime()); }
  DataChannelState state() const override { return fromNative(channel_->state()); }
  std::uint64_t bufferedAmount() const override { return channel_->buffered_amount(); }
  bool send(std::span<const std::uint8_t> data, bool binary) override {
    // The bytes are copied into the native buffer, so the caller may reuse its memory after the
    // call.
    return channel_->Send(lw::DataBuffer(rtc::CopyOnWriteBuffer(data.data(), data.size()), binary));
  }
  void close() override { channel_->Close(); }
  void setObserver(std::weak_ptr<DataChannelObserver> observer, runtime::Executor& deliverOn) override {
    events_->setTarget(std::move(observer), &deliverOn);
    // Registered only now: until then the stack keeps early messages for us.
    if (!registered_.exchange(true)) channel_->RegisterObserver(events_.get());
  }

 private:
  std::shared_ptr<FactoryCore> core_;
  rtc::scoped_refptr<lw::DataChannelInterface> channel_;
  const DataChannelID id_;
  std::unique_ptr<ChannelEvents> events_;
  std::atomic<bool> registered_{false};
};


}  // namespace

std::shared_ptr<DataChannel> makeDataChannel(std::shared_ptr<FactoryCore> core,
                                            rtc::scoped_refptr<lw::DataChannelInterface> channel) {
  return std::make_shared<LibWebRTCDataChannel>(std::move(core), std::move(channel));
}

}  // namespace vesk::platform::webrtc::backend
