#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "core/runtime/Executor.h"
#include "core/runtime/Result.h"
#include "platform/capture/CaptureSample.h"
#include "platform/capture/CaptureTypes.h"

namespace vesk::platform::capture {

// Called once with none on success or with the failure. May be called on any thread, also
// inside the call that was given it.
using CaptureCompletion = std::function<void(std::optional<CaptureError>)>;

// Receives a stream's samples on the executor given to `addStreamOutput`.
class CaptureStreamOutput {
 public:
  virtual ~CaptureStreamOutput() = default;
  virtual void streamDidOutputSample(CaptureStreamID stream, const CaptureSample& sample, CaptureOutputType type) = 0;
};

// Hears that a stream stopped on its own with an error. Any thread.
class CaptureStreamDelegate {
 public:
  virtual ~CaptureStreamDelegate() = default;
  virtual void streamDidStopWithError(CaptureStreamID stream, const CaptureError& error) = 0;
};

// One capture of one display. Control calls come from one thread at a time; callbacks of a
// stream may still arrive after it was stopped or replaced, and receivers tell them apart by
// `id()`. Destroying a stream stops it and waits until none of its own threads touches the
// outputs any more (samples already posted to an output's executor are still delivered).
class CaptureStream {
 public:
  virtual ~CaptureStream() = default;

  virtual CaptureStreamID id() const = 0;
  // Adds a receiver of one output type; `queue` must outlive the stream. The output is held
  // weakly. Fails for a stream that was started already or for a type the stream does not make.
  virtual std::optional<CaptureError> addStreamOutput(std::weak_ptr<CaptureStreamOutput> output, CaptureOutputType type,
                                                      runtime::Executor& queue) = 0;
  virtual void startCapture(CaptureCompletion completion) = 0;
  virtual void stopCapture(CaptureCompletion completion) = 0;
  virtual void updateConfiguration(const CaptureStreamConfiguration& configuration, CaptureCompletion completion) = 0;
  virtual void updateContentFilter(const CaptureContentFilter& filter, CaptureCompletion completion) = 0;
};

using ShareableContentCompletion = std::function<void(runtime::Result<ShareableContent, CaptureError>)>;

// The screen-capture facility: the displays there are and streams over them.
class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;

  // Reads the displays that can be captured. Completion as `CaptureCompletion`.
  virtual void getShareableContent(ShareableContentCompletion completion) = 0;
  // The display the system treats as its main one; none when there is no display.
  virtual std::optional<CaptureDisplayID> mainDisplayID() = 0;
  // Makes a stream that is not started yet. `delegate` is held weakly. The configuration is
  // checked when the stream starts or is updated.
  virtual std::shared_ptr<CaptureStream> makeStream(const CaptureContentFilter& filter,
                                                    const CaptureStreamConfiguration& configuration,
                                                    std::weak_ptr<CaptureStreamDelegate> delegate) = 0;
};

}  // namespace vesk::platform::capture
