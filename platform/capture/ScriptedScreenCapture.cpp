/*
 * Stands in for real screen capture by answering calls from queued results. The facility hands the
 * front script to each new stream, and the stream takes one result from it per call, logs the call
 * in the facility's shared list and runs the completion before returning, unless an update is
 * held. Samples travel separately: the test calls `emit`, which posts them to the registered
 * outputs' executors. Streams keep a plain reference to the facility, so it must outlive any
 * stream still being called.
 */
#include "platform/capture/ScriptedScreenCapture.h"

#include <utility>

namespace vesk::platform::capture {

ScriptedCaptureStream::ScriptedCaptureStream(ScriptedScreenCapture& owner, CaptureContentFilter filter,
                                             CaptureStreamConfiguration configuration,
                                             std::weak_ptr<CaptureStreamDelegate> delegate,
                                             ScriptedStreamResults results)
    : owner_(owner),
      id_(allocateCaptureStreamID()),
      filter_(filter),
      configuration_(configuration),
      delegate_(std::move(delegate)),
      results_(std::move(results)) {}

// A none entry is used up like an error, so it can place a failure later: with {none, error} the
// first call succeeds, the second fails, and the third finds the list empty and succeeds.
std::optional<CaptureError> ScriptedCaptureStream::next(std::deque<std::optional<CaptureError>>& results) {
  if (results.empty()) return std::nullopt;
  std::optional<CaptureError> result = results.front();
  results.pop_front();
  return result;
}

void ScriptedCaptureStream::log(const std::string& call) { owner_.record(call + " " + std::to_string(id_)); }

std::optional<CaptureError> ScriptedCaptureStream::addStreamOutput(std::weak_ptr<CaptureStreamOutput> output,
                                                                   CaptureOutputType type, runtime::Executor& queue) {
  // Logged before the result is taken, so refused calls show up in the log too.
  log(type == CaptureOutputType::screen ? "addStreamOutput screen" : "addStreamOutput audio");
  if (auto failure = next(results_.addStreamOutput)) return failure;
  // Only the executor's address is kept, so it must live as long as samples are emitted. Adding
  // the same output twice delivers each sample twice.
  outputs_.push_back(Output{std::move(output), type, &queue});
  return std::nullopt;
}

void ScriptedCaptureStream::startCapture(CaptureCompletion completion) {
  log("startCapture");
  std::optional<CaptureError> failure = next(results_.startCapture);
  // A scripted failure wins over validation. Either one leaves `running_` as it was.
  if (!failure) failure = configuration_.validate();
  if (!failure) running_ = true;
  completion(failure);
}

void ScriptedCaptureStream::stopCapture(CaptureCompletion completion) {
  log("stopCapture");
  // Cleared before the scripted result is read, so a stop that reports failure still ends with
  // `running()` false.
  running_ = false;
  completion(next(results_.stopCapture));
}

void ScriptedCaptureStream::updateConfiguration(const CaptureStreamConfiguration& configuration,
                                                CaptureCompletion completion) {
  log("updateConfiguration " + std::to_string(configuration.width) + "x" + std::to_string(configuration.height) +
      "@" + std::to_string(configuration.framesPerSecond));
  std::optional<CaptureError> failure = next(results_.updateConfiguration);
  if (!failure) failure = configuration.validate();
  if (!failure) configuration_ = configuration;
  // Only the answer is held: `configuration()` already shows the accepted settings. There is one
  // slot, so a second held update replaces the first completion, and `holdUpdates(false)` doesn't
  // release it.
  if (holdsUpdates_) {
    heldUpdate_.emplace(std::move(completion), failure);
    return;
  }
  completion(failure);
}

void ScriptedCaptureStream::completeHeldUpdate() {
  if (!heldUpdate_) return;
  // Moved out and the slot emptied first, so that a completion which starts another held update
  // doesn't have it wiped here.
  auto [completion, failure] = std::move(*heldUpdate_);
  heldUpdate_.reset();
  completion(failure);
}

void ScriptedCaptureStream::updateContentFilter(const CaptureContentFilter& filter, CaptureCompletion completion) {
  log("updateContentFilter display=" + std::to_string(filter.display.displayID));
  std::optional<CaptureError> failure = next(results_.updateContentFilter);
  if (!failure) filter_ = filter;
  completion(failure);
}

void ScriptedCaptureStream::emit(const CaptureSample& sample, CaptureOutputType type) {
  for (const Output& output : outputs_) {
    if (output.type != type) continue;
    // The task captures the id and a weak pointer instead of `this`, so it can run after the
    // stream is gone. An output destroyed before its turn is skipped.
    output.queue->post([weak = output.output, id = id_, sample, type] {
      if (auto receiver = weak.lock()) receiver->streamDidOutputSample(id, sample, type);
    });
  }
}

void ScriptedCaptureStream::emitStop(const CaptureError& error) {
  // Runs on the caller's thread and leaves `running_` untouched.
  if (auto delegate = delegate_.lock()) delegate->streamDidStopWithError(id_, error);
}

std::size_t ScriptedCaptureStream::outputCount(CaptureOutputType type) const {
  std::size_t n = 0;
  // Counts registrations, including outputs that have since been destroyed.
  for (const Output& output : outputs_) n += output.type == type ? 1 : 0;
  return n;
}

void ScriptedScreenCapture::getShareableContent(ShareableContentCompletion completion) {
  record("getShareableContent");
  // With two failures queued, the third query gets the displays as they are at that moment.
  if (!contentFailures.empty()) {
    CaptureError failure = contentFailures.front();
    contentFailures.pop_front();
    completion(runtime::fail(std::move(failure)));
    return;
  }
  completion(ShareableContent{displays});
}

std::optional<CaptureDisplayID> ScriptedScreenCapture::mainDisplayID() {
  // An explicit choice wins even if `displays` doesn't contain it. This query isn't logged.
  if (mainDisplay) return mainDisplay;
  if (displays.empty()) return std::nullopt;
  return displays.front().displayID;
}

std::shared_ptr<CaptureStream> ScriptedScreenCapture::makeStream(const CaptureContentFilter& filter,
                                                                 const CaptureStreamConfiguration& configuration,
                                                                 std::weak_ptr<CaptureStreamDelegate> delegate) {
  ScriptedStreamResults results;
  if (!streamScripts.empty()) {
    results = std::move(streamScripts.front());
    streamScripts.pop_front();
  }
  auto stream = std::make_shared<ScriptedCaptureStream>(*this, filter, configuration, std::move(delegate),
                                                        std::move(results));
  // The configuration is logged unchecked; an invalid one is first refused by `startCapture`.
  record("makeStream " + std::to_string(stream->id()) + " " + std::to_string(configuration.width) + "x" +
         std::to_string(configuration.height) + "@" + std::to_string(configuration.framesPerSecond) +
         " display=" + std::to_string(filter.display.displayID));
  streams_.push_back(stream);
  return stream;
}

std::vector<std::string> ScriptedScreenCapture::calls() const {
  // The lock covers the log alone, and callers get a copy that later calls don't change.
  std::lock_guard lock(mutex_);
  return calls_;
}

void ScriptedScreenCapture::clearCalls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

void ScriptedScreenCapture::record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

CaptureSample ScriptedScreenCapture::completeFrame(int width, int height, double presentationTimeSeconds,
                                                   std::optional<std::vector<CaptureRect>> dirtyRects) {
  CaptureSample sample;
  CaptureFrameInfo info;
  info.status = static_cast<std::int64_t>(CaptureFrameStatus::complete);
  // An empty list is passed on as given, while none leaves the field at its default.
  if (dirtyRects) info.dirtyRects = std::move(*dirtyRects);
  sample.frameInfo = std::move(info);
  sample.imageBuffer = std::make_shared<CapturePixelBuffer>(width, height);
  sample.presentationTimeSeconds = presentationTimeSeconds;
  return sample;
}

CaptureSample ScriptedScreenCapture::idleFrame(double presentationTimeSeconds) {
  CaptureSample sample;
  CaptureFrameInfo info;
  info.status = static_cast<std::int64_t>(CaptureFrameStatus::idle);
  sample.frameInfo = std::move(info);
  sample.presentationTimeSeconds = presentationTimeSeconds;
  return sample;
}

}  // namespace vesk::platform::capture
