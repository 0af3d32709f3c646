#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/capture/ScreenCapture.h"

namespace vesk::platform::capture {

// Results a scripted stream gives to its calls, each list consumed front first; an empty list
// (or a none entry) means success.
struct ScriptedStreamResults {
  std::deque<std::optional<CaptureError>> addStreamOutput = {};
  std::deque<std::optional<CaptureError>> startCapture = {};
  std::deque<std::optional<CaptureError>> stopCapture = {};
  std::deque<std::optional<CaptureError>> updateConfiguration = {};
  std::deque<std::optional<CaptureError>> updateContentFilter = {};
};

class ScriptedScreenCapture;

// A stream the test drives: it emits the samples and stop errors the test asks for, through the
// same executors and weak references as a real stream, also after it was stopped or replaced.
class ScriptedCaptureStream final : public CaptureStream {
 public:
  ScriptedCaptureStream(ScriptedScreenCapture& owner, CaptureContentFilter filter,
                        CaptureStreamConfiguration configuration, std::weak_ptr<CaptureStreamDelegate> delegate,
                        ScriptedStreamResults results);

  CaptureStreamID id() const override { return id_; }
  std::optional<CaptureError> addStreamOutput(std::weak_ptr<CaptureStreamOutput> output, CaptureOutputType type,
                                              runtime::Executor& queue) override;
  void startCapture(CaptureCompletion completion) override;
  void stopCapture(CaptureCompletion completion) override;
  void updateConfiguration(const CaptureStreamConfiguration& configuration, CaptureCompletion completion) override;
  void updateContentFilter(const CaptureContentFilter& filter, CaptureCompletion completion) override;

  // Posts `sample` to every output of `type` on its executor.
  void emit(const CaptureSample& sample, CaptureOutputType type = CaptureOutputType::screen);
  // Tells the delegate, at once, that the stream stopped with `error`.
  void emitStop(const CaptureError& error);
  // While set, `updateConfiguration` keeps its completion until `completeHeldUpdate`, as a stream
  // that restarts on its own thread answers after its first frame may have gone out.
  void holdUpdates(bool hold) { holdsUpdates_ = hold; }
  // Calls the completion an update kept, if any.
  void completeHeldUpdate();

  const CaptureContentFilter& filter() const { return filter_; }
  const CaptureStreamConfiguration& configuration() const { return configuration_; }
  bool running() const { return running_; }
  std::size_t outputCount(CaptureOutputType type) const;
  ScriptedStreamResults& results() { return results_; }

 private:
  struct Output {
    std::weak_ptr<CaptureStreamOutput> output;
    CaptureOutputType type;
    runtime::Executor* queue;
  };
  std::optional<CaptureError> next(std::deque<std::optional<CaptureError>>& results);
  void log(const std::string& call);

  ScriptedScreenCapture& owner_;
  const CaptureStreamID id_;
  CaptureContentFilter filter_;
  CaptureStreamConfiguration configuration_;
  std::weak_ptr<CaptureStreamDelegate> delegate_;
  ScriptedStreamResults results_;
  std::vector<Output> outputs_;
  bool running_ = false;
  bool holdsUpdates_ = false;
  std::optional<std::pair<CaptureCompletion, std::optional<CaptureError>>> heldUpdate_;
};

// The capture facility for tests: a display list the test changes at will, injected failures
// of the content query, scripted results for the streams it will make, and a log of every call.
// Used from one thread (the test's).
class ScriptedScreenCapture final : public ScreenCapture {
 public:
  std::vector<CaptureDisplay> displays;
  std::optional<CaptureDisplayID> mainDisplay;
  // Consumed by `getShareableContent`, one failure per call, before the display list is read.
  std::deque<CaptureError> contentFailures;
  // Consumed by `makeStream`, one script per new stream.
  std::deque<ScriptedStreamResults> streamScripts;

  void getShareableContent(ShareableContentCompletion completion) override;
  std::optional<CaptureDisplayID> mainDisplayID() override;
  std::shared_ptr<CaptureStream> makeStream(const CaptureContentFilter& filter,
                                            const CaptureStreamConfiguration& configuration,
                                            std::weak_ptr<CaptureStreamDelegate> delegate) override;

  // Every stream made so far, oldest first; the pointers keep them alive for late emissions.
  const std::vector<std::shared_ptr<ScriptedCaptureStream>>& streams() const { return streams_; }
  std::shared_ptr<ScriptedCaptureStream> lastStream() const { return streams_.empty() ? nullptr : streams_.back(); }
  // "getShareableContent", "makeStream <id> <w>x<h>@<fps> display=<id>", "start <id>", ...
  std::vector<std::string> calls() const;
  void clearCalls();
  void record(std::string call);

  // A complete frame of `width` × `height` (black) with the given time and dirty rectangles.
  static CaptureSample completeFrame(int width, int height, double presentationTimeSeconds,
                                     std::optional<std::vector<CaptureRect>> dirtyRects = std::nullopt);
  // An idle frame with the given time and no picture.
  static CaptureSample idleFrame(double presentationTimeSeconds);

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<std::shared_ptr<ScriptedCaptureStream>> streams_;
};

}  // namespace vesk::platform::capture
