/*
 * Puts an asynchronous front on a capture facility, so that the caller's thread does not wait for
 * the display server. A control call or a read of the displays becomes a job on the queue, and
 * beside it a timer that completes with `cancelled` once the budget has passed. Both share one
 * completion, and whichever comes first uses it up. Jobs own what they work on through shared
 * pointers, so they may outlive the object that posted them. Making a stream and adding an output
 * go straight through on the caller's thread.
 */
#include "platform/capture/QueuedScreenCapture.h"

#include <atomic>
#include <utility>

namespace vesk::platform::capture {
namespace {

// A completion that counts once: the facility's answer or the budget, whichever comes first.
template <class Value>
class Once {
 public:
  explicit Once(std::function<void(Value)> completion) : completion_(std::move(completion)) {}
  void operator()(Value value) {
    // Taken under the lock but called after it, so a completion that runs long or starts another
    // call does not hold up the other contender. The loser finds an empty function and its value
    // is dropped.
    std::function<void(Value)> completion;
    {
      std::lock_guard lock(mutex_);
      completion = std::move(completion_);
      // A moved-from `std::function` is not guaranteed to be empty, so it is cleared explicitly.
      completion_ = nullptr;
    }
    if (completion) completion(std::move(value));
  }

 private:
  std::mutex mutex_;
  std::function<void(Value)> completion_;
};

// Posts `call` to `queue` with a completion that counts once; `timedOut` is given to it when
// `budget` passes on `timers` first.
template <class Value>
void runBudgeted(runtime::Executor& queue, runtime::Executor& timers, std::chrono::milliseconds budget,
                 std::function<void(std::function<void(Value)>)> call, std::function<void(Value)> completion,
                 Value timedOut) {
  auto once = std::make_shared<Once<Value>>(std::move(completion));
  // The clock starts before the job is queued, so waiting behind earlier jobs counts too: with
  // 3000 ms and a queue busy for 2900, the call has 100 ms left to answer. The timer is not
  // withdrawn after an answer; it then finds the completion gone.
  timers.postAfter(std::chrono::duration_cast<std::chrono::microseconds>(budget),
                   [once, timedOut]() mutable { (*once)(std::move(timedOut)); });
  // A call whose budget has run out is still made when its turn comes, so a start reported as
  // `cancelled` may yet take effect.
  queue.post([call = std::move(call), once] { call([once](Value value) { (*once)(std::move(value)); }); });
}

}  // namespace

// The stream as the caller holds it: the real one lives on the queue.
class QueuedScreenCapture::Stream final : public CaptureStream {
 public:
  Stream(std::shared_ptr<CaptureStream> stream, runtime::Executor& queue, runtime::Executor& timers,
         std::chrono::milliseconds budget)
      : stream_(std::move(stream)), id_(stream_->id()), queue_(queue), timers_(timers), budget_(budget) {}
  ~Stream() override {
    // Stopping a stream on its way out waits for its thread and the server: done on the queue.
    queue_.post([stream = std::move(stream_)] {});
  }

  CaptureStreamID id() const override { return id_; }
  // Keeps a list only; nothing reaches the window system before the start.
  std::optional<CaptureError> addStreamOutput(std::weak_ptr<CaptureStreamOutput> output, CaptureOutputType type,
                                              runtime::Executor& queue) override {
    // `queue` here is the receiver's executor for samples, not `queue_`.
    return stream_->addStreamOutput(std::move(output), type, queue);
  }
  void startCapture(CaptureCompletion completion) override {
    run([](CaptureStream& stream, CaptureCompletion done) { stream.startCapture(std::move(done)); },
        std::move(completion));
  }
  void stopCapture(CaptureCompletion completion) override {
    run([](CaptureStream& stream, CaptureCompletion done) { stream.stopCapture(std::move(done)); },
        std::move(completion));
  }
  void updateConfiguration(const CaptureStreamConfiguration& configuration, CaptureCompletion completion) override {
    // The configuration is captured by value, since the caller's reference may be gone when the
    // job runs.
    run([configuration](CaptureStream& stream,
                        CaptureCompletion done) { stream.updateConfiguration(configuration, std::move(done)); },
        std::move(completion));
  }
  void updateContentFilter(const CaptureContentFilter& filter, CaptureCompletion completion) override {
    run([filter](CaptureStream& stream, CaptureCompletion done) { stream.updateContentFilter(filter, std::move(done)); },
        std::move(completion));
  }

 private:
  void run(std::function<void(CaptureStream&, CaptureCompletion)> call, CaptureCompletion completion) {
    // The job holds the stream itself rather than `this`, so the wrapper may be destroyed while
    // calls are waiting.
    std::shared_ptr<CaptureStream> stream = stream_;
    runBudgeted<std::optional<CaptureError>>(
        queue_, timers_, budget_,
        [stream, call = std::move(call)](std::function<void(std::optional<CaptureError>)> done) {
          call(*stream, std::move(done));
        },
        std::move(completion), CaptureError::make(CaptureErrorCode::cancelled));
  }

  // Must stay declared before `id_`, which is initialised by asking this member.
  std::shared_ptr<CaptureStream> stream_;
  const CaptureStreamID id_;
  runtime::Executor& queue_;
  runtime::Executor& timers_;
  const std::chrono::milliseconds budget_;
};

QueuedScreenCapture::QueuedScreenCapture(std::shared_ptr<ScreenCapture> facility, runtime::Executor& queue,
                                         runtime::Executor& timers, std::chrono::milliseconds budget)
    : facility_(std::move(facility)), queue_(queue), timers_(timers), budget_(budget) {}

QueuedScreenCapture::~QueuedScreenCapture() {
  // The facility's connection is closed where its calls ran.
  queue_.post([facility = std::move(facility_)] {});
}

void QueuedScreenCapture::getShareableContent(ShareableContentCompletion completion) {
  using Outcome = runtime::Result<ShareableContent, CaptureError>;
  std::shared_ptr<ScreenCapture> facility = facility_;
  std::shared_ptr<Main> main = main_;
  runBudgeted<Outcome>(
      queue_, timers_, budget_,
      [facility, main](std::function<void(Outcome)> done) {
        facility->getShareableContent([main, done = std::move(done)](Outcome content) {
          if (content) {
            // A late answer still updates the main display, and a failed read keeps the previous
            // one. The lock ends before `done`, so a completion may call `mainDisplayID` and
            // already sees the new list's answer.
            std::lock_guard lock(main->mutex);
            main->displayID = content.value().displays.empty()
                                  ? std::nullopt
                                  : std::optional<CaptureDisplayID>(content.value().displays.front().displayID);
          }
          done(std::move(content));
        });
      },
      std::move(completion), Outcome(runtime::fail(CaptureError::make(CaptureErrorCode::cancelled))));
}

std::optional<CaptureDisplayID> QueuedScreenCapture::mainDisplayID() {
  std::lock_guard lock(main_->mutex);
  return main_->displayID;
}

std::shared_ptr<CaptureStream> QueuedScreenCapture::makeStream(const CaptureContentFilter& filter,
                                                               const CaptureStreamConfiguration& configuration,
                                                               std::weak_ptr<CaptureStreamDelegate> delegate) {
  // Making a stream only records its settings; its connection opens when it starts.
  std::shared_ptr<CaptureStream> stream = facility_->makeStream(filter, configuration, std::move(delegate));
  // The wrapper's constructor asks the stream for its id, so null has to be passed on here.
  if (!stream) return nullptr;
  return std::make_shared<Stream>(std::move(stream), queue_, timers_, budget_);
}

}  // namespace vesk::platform::capture
