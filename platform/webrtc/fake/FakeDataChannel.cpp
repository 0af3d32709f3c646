/*
 * Simulates a data channel in memory: accepted sends are stored for inspection, and scripted
 * states, messages and buffer amounts become observer callbacks. Setters that raise an event
 * update their field under the mutex, release it, and then post the callback through the executor
 * given to setObserver. A new channel is connecting, so it must be set open before a send
 * succeeds.
 */
#include "platform/webrtc/fake/FakeDataChannel.h"

namespace vesk::platform::webrtc {

FakeDataChannel::FakeDataChannel(std::string label, DataChannelInit init, std::shared_ptr<FakeCallLog> log)
    : id_(allocateDataChannelID()), label_(std::move(label)), init_(std::move(init)), log_(std::move(log)) {}

// Copies the observer and executor under the lock but posts after releasing it, so an executor
// that runs the task at once can call back into this channel without deadlock. An event raised
// before setObserver is dropped, not queued. The task captures the identity instead of `this`, so
// it may outlive the channel.
template <class F>
void FakeDataChannel::raise(F event) {
  std::weak_ptr<DataChannelObserver> observer;
  runtime::Executor* executor = nullptr;
  {
    std::lock_guard lock(mutex_);
    observer = observer_;
    executor = executor_;
  }
  if (executor == nullptr) return;
  executor->post([observer = std::move(observer), id = id_, event = std::move(event)] {
    // Locked when the task runs: an observer destroyed since posting is skipped, and a live one is
    // kept alive for the call.
    if (auto target = observer.lock()) event(*target, id);
  });
}

DataChannelState FakeDataChannel::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

std::uint64_t FakeDataChannel::bufferedAmount() const {
  std::lock_guard lock(mutex_);
  return bufferedAmount_;
}

bool FakeDataChannel::send(std::span<const std::uint8_t> data, bool binary) {
  std::lock_guard lock(mutex_);
  // A refused send leaves no trace in sent_. An accepted one does not change the buffered amount,
  // which moves only through setBufferedAmount.
  if (failSends_ || state_ != DataChannelState::open) return false;
  sent_.push_back(DataChannelMessage{std::vector<std::uint8_t>(data.begin(), data.end()), binary});
  return true;
}

void FakeDataChannel::close() {
  // Closing twice logs twice and raises onStateChange twice, as setState does not compare with the
  // old state.
  log_->record("closeDataChannel " + label_);
  setState(DataChannelState::closed);
}

void FakeDataChannel::setObserver(std::weak_ptr<DataChannelObserver> observer, runtime::Executor& deliverOn) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
  // Only the address is kept, so the executor must outlive its use here.
  executor_ = &deliverOn;
}

void FakeDataChannel::setState(DataChannelState state) {
  {
    std::lock_guard lock(mutex_);
    state_ = state;
  }
  raise([state](DataChannelObserver& observer, DataChannelID id) { observer.onStateChange(id, state); });
}

void FakeDataChannel::receive(DataChannelMessage message) {
  raise([message = std::move(message)](DataChannelObserver& observer, DataChannelID id) {
    observer.onMessage(id, message);
  });
}

void FakeDataChannel::setBufferedAmount(std::uint64_t amount) {
  {
    std::lock_guard lock(mutex_);
    bufferedAmount_ = amount;
  }
  raise([amount](DataChannelObserver& observer, DataChannelID id) { observer.onBufferedAmountChange(id, amount); });
}

void FakeDataChannel::failSends(bool fail) {
  std::lock_guard lock(mutex_);
  failSends_ = fail;
}

std::vector<DataChannelMessage> FakeDataChannel::sentMessages() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

}  // namespace vesk::platform::webrtc
