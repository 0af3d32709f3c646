/*
 * Runs one soak recording from its first sample to its artifact on disk. Statistics samples are
 * converted into the recorder's input, joined with process figures and the latest input round
 * trip, and passed on while the state is active. `finish` closes the recorder, keeps the resulting
 * artifact in memory and hands it to the writer, so closing and writing can fail separately. The
 * static helpers translate raw session values into the run's own vocabulary and touch no state.
 */
#include "Vesk_Desktop_Host/qualification/RecoverySoakSessionHarness.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "Vesk_Desktop_Host/qualification/RecoverySoakJSONArtifactWriter.h"

namespace vesk::qualification {

namespace {

using Error = RecoverySoakSessionHarnessError;
using platform::webrtc::WebRTCSessionStats;

std::string lowercase(std::string text) {
  // The parameter is unsigned char because `std::tolower` is undefined for negative values other
  // than EOF, which a plain char can hold.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// A running total reported as a double, when it is a whole number that fits 64 unsigned bits.
std::optional<std::uint64_t> wholeCount(std::optional<double> value) {
  // The upper bound is 2^64 and is excluded: converting a double outside the target's range is
  // undefined. 42.0 passes, while 42.5, -1 and NaN give nothing.
  if (!value || !std::isfinite(*value) || *value < 0 || *value >= 18446744073709551616.0 ||
      std::floor(*value) != *value) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(*value);
}

}  // namespace

// Both rejection kinds dereference their optional, so code that builds such an error must fill the
// matching field; `finish` copies it from the recorder's result. The writer's error is checked
// first and may be absent.
std::string RecoverySoakSessionHarnessError::description() const {
  switch (kind) {
    case Kind::finalizationRejected:
      return "finalization rejected: " + std::string(rawValue(*rejection));
    case Kind::accumulatorRejectedFinalization:
      return "finalization rejected by the accumulator: " + std::string(rawValue(*accumulatorRejection));
    case Kind::applicationSupportUnavailable: return "no folder for application data";
    case Kind::finalizationInProgress: return "finalization in progress";
    case Kind::writeFailed: return writer ? writer->description : "write failed";
  }
  return "unknown";
}

RecoverySoakSessionHarness::RecoverySoakSessionHarness(RecoverySoakRunManifest manifest,
                                                       RecoverySoakCaptureConfiguration captureConfiguration,
                                                       RecoverySoakProcessMetricsSampler sampler)
    : recorder_(std::move(manifest), captureConfiguration), processSampler_(std::move(sampler)) {}

void RecoverySoakSessionHarness::recordEvent(const RecoverySoakEvent& event, const RecoverySoakSessionToken& token,
                                             std::uint64_t monotonicMicros) {
  if (terminalState_ != TerminalState::active) return;
  (void)recorder_.recordEvent(event, token, monotonicMicros);
}

RecoverySoakSessionRecordResult RecoverySoakSessionHarness::recordStats(const WebRTCSessionStats& sample,
                                                                        const RecoverySoakObservedRuntimeCondition& observed,
                                                                        const RecoverySoakSessionToken& token,
                                                                        std::uint64_t monotonicMicros) {
  if (terminalState_ != TerminalState::active) {
    return RecoverySoakSessionRecordResult::rejected(RecoverySoakSessionRejectionReason::alreadyFinalized);
  }
  // Runs before the recorder judges the sample, so a sample it refuses can still move the
  // sampler's CPU baseline.
  const auto figures = processSampler_.sample(monotonicMicros);
  std::optional<double> roundTrip;
  if (latestInputRoundTrip_) {
    // The binding holds a copy of the pair, so both values outlive the reset. The round trip is
    // used up here even if it turns out too old, and so cannot be attached to a later sample.
    const auto [milliseconds, measuredAt] = *latestInputRoundTrip_;
    latestInputRoundTrip_.reset();
    // The first test keeps the unsigned subtraction from wrapping when the measurement is later
    // than the sample. Measured at 5,000,000, it still counts at 15,000,000 but not at 15,000,001.
    if (measuredAt <= monotonicMicros && monotonicMicros - measuredAt <= kInputRoundTripMaximumAgeMicros) {
      roundTrip = milliseconds;
    }
  }
  const bool pad = manifest().endpoint() == RecoverySoakEndpoint::pad;
  RecoverySoakWebRTCStatsInput input;
  // A missing or fractional timestamp becomes 0 here, whereas a bad frame total below stays
  // absent.
  input.reportTimestampMicros = wholeCount(sample.sampleTimestampMicroseconds).value_or(0);
  input.observedRoute = observedRoute(sample.route, sample.selectedLocalCandidateRelayProtocol);
  input.observedRuntimeCondition = observed;
  input.framesPerSecond = sample.framesPerSecond;
  // The pad end counts the frames it decoded; any other endpoint counts the frames it encoded.
  input.cumulativeFramesPresented = wholeCount(pad ? sample.framesDecodedTotal : sample.framesEncodedTotal);
  input.cumulativeFramesDropped = sample.framesDropped;
  input.inputRoundTripMilliseconds = roundTrip;
  if (figures) {
    input.residentMemoryBytes = figures->residentMemoryBytes;
    input.processCPUPercent = figures->processCPUPercent;
  }
  return recorder_.recordStats(input, token, monotonicMicros);
}

// Needs `pendingFinalArtifact_` to be set, as it is dereferenced unchecked. On failure the
// artifact stays pending, so a later `finish` can try again, even with another directory.
RecoverySoakSessionHarness::FinishResult RecoverySoakSessionHarness::writePending(
    const std::filesystem::path& directory) {
  auto written = RecoverySoakJSONArtifactWriter::write(*pendingFinalArtifact_, directory);
  if (!written) return runtime::fail([&] {
    Error error = Error::of(Error::Kind::writeFailed);
    error.writer = written.error();
    return error;
  }());
  writtenArtifactPath_ = *written;
  return *written;
}

RecoverySoakSessionHarness::FinishResult RecoverySoakSessionHarness::finish(const RecoverySoakSessionFinishReason& reason,
                                                                            const RecoverySoakSessionToken& token,
                                                                            const std::filesystem::path& directory,
                                                                            std::uint64_t monotonicMicros) {
  // The order of these three checks matters. A written file answers first, then an unwritten
  // artifact is retried, and what remains is a call that arrives while the recorder is still
  // finishing. Neither of the first two looks at `reason` or `token`.
  if (writtenArtifactPath_) return *writtenArtifactPath_;
  if (pendingFinalArtifact_) return writePending(directory);
  if (terminalState_ != TerminalState::active) return runtime::fail(Error::of(Error::Kind::finalizationInProgress));
  terminalState_ = TerminalState::finalizing;
  RecoverySoakSessionFinishResult finished = recorder_.finish(reason, token, monotonicMicros);
  switch (finished.kind) {
    case RecoverySoakSessionFinishResult::Kind::rejected:
      // A refused finish reopens the run: events and samples are accepted again and `finish` may
      // be called once more.
      terminalState_ = TerminalState::active;
      {
        Error error = Error::of(Error::Kind::finalizationRejected);
        error.rejection = finished.rejection;
        return runtime::fail(error);
      }
    case RecoverySoakSessionFinishResult::Kind::accumulatorRejected:
      terminalState_ = TerminalState::active;
      {
        Error error = Error::of(Error::Kind::accumulatorRejectedFinalization);
        error.accumulatorRejection = finished.accumulatorRejection;
        return runtime::fail(error);
      }
    case RecoverySoakSessionFinishResult::Kind::finalized:
    // An already finalized recorder is treated like a fresh finish: its result supplies the
    // artifact to write.
    case RecoverySoakSessionFinishResult::Kind::alreadyFinalized:
      break;
  }
  // Stored before the write is attempted, because the recorder is not asked again and a failed
  // write would otherwise lose the result.
  pendingFinalArtifact_ = std::move(finished.artifact);
  terminalState_ = TerminalState::finalized;
  return writePending(directory);
}

runtime::Result<std::filesystem::path, RecoverySoakSessionHarnessError> RecoverySoakSessionHarness::artifactDirectory(
    const char* xdgDataHome, const char* home) {
  std::filesystem::path base;
  // An empty or relative value counts as unset and falls through to the next choice. With no
  // usable XDG value and a home of /home/u, the result is /home/u/.local/share/Vesk/RecoverySoak.
  if (xdgDataHome && *xdgDataHome && std::filesystem::path(xdgDataHome).is_absolute()) {
    base = xdgDataHome;
  } else if (home && *home && std::filesystem::path(home).is_absolute()) {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    return runtime::fail(Error::of(Error::Kind::applicationSupportUnavailable));
  }
  return base / "Vesk" / "RecoverySoak";
}

runtime::Result<std::filesystem::path, RecoverySoakSessionHarnessError> RecoverySoakSessionHarness::artifactDirectory() {
  return artifactDirectory(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
}

std::optional<RecoverySoakVideoProfile> RecoverySoakSessionHarness::observedVideoProfile(
    std::optional<media::VideoStreamProfile> requested, std::optional<std::uint32_t> frameWidth,
    std::optional<std::uint32_t> frameHeight) {
  // A zero dimension is treated like a missing one, so no profile is claimed before a real frame
  // size is known.
  if (!requested || !frameWidth || !frameHeight || *frameWidth == 0 || *frameHeight == 0) return std::nullopt;
  switch (*requested) {
    case media::VideoStreamProfile::balanced:
    case media::VideoStreamProfile::lowLatency: return RecoverySoakVideoProfile::stock1080p;
    case media::VideoStreamProfile::retina:
      // The longer side decides, so orientation does not matter: 1080 by 1920 is `retina1920`,
      // 2560 by 1600 is `retinaNative`. The other profiles ignore the size once it is nonzero.
      return std::max(*frameWidth, *frameHeight) <= 1920 ? RecoverySoakVideoProfile::retina1920
                                                         : RecoverySoakVideoProfile::retinaNative;
    case media::VideoStreamProfile::nativeExperimental: return RecoverySoakVideoProfile::retinaNative;
  }
  return std::nullopt;
}

std::pair<std::optional<RecoverySoakCodec>, std::optional<bool>> RecoverySoakSessionHarness::observedCodec(
    const WebRTCSessionStats& sample, bool customCodecEnabled) {
  const bool h264 = sample.codecMIMEType && lowercase(*sample.codecMIMEType) == "video/h264";
  if (!h264 || !sample.encoderImplementation || sample.encoderImplementation->empty()) {
    // Without a recognised H.264 encoder a fallback cannot be judged, so it stays unknown if the
    // custom codec was enabled. If it was not enabled, there was nothing to fall back from and the
    // answer is false.
    return {std::nullopt, customCodecEnabled ? std::nullopt : std::optional<bool>(false)};
  }
  // The name is lowercased first, so the search text must stay lowercase too. A substring match
  // also accepts names with extra text around it.
  const bool custom = lowercase(*sample.encoderImplementation).find("veskvideotoolboxh264") != std::string::npos;
  const RecoverySoakCodec codec = custom ? RecoverySoakCodec::customVideoToolboxH264 : RecoverySoakCodec::stockWebRTCH264;
  // A fallback means the custom codec was enabled but another encoder is at work.
  return {codec, customCodecEnabled && !custom};
}

// The relay protocol matters for the turn route alone and is compared without regard to case. A
// relay over anything but udp or tls, such as tcp, or one with no protocol reported, is `unknown`.
RecoverySoakObservedRoute RecoverySoakSessionHarness::observedRoute(WebRTCSessionStats::Route route,
                                                                    const std::optional<std::string>& relayProtocol) {
  if (route == WebRTCSessionStats::Route::p2p) return RecoverySoakObservedRoute::p2p;
  if (route == WebRTCSessionStats::Route::turn && relayProtocol) {
    const std::string protocol = lowercase(*relayProtocol);
    if (protocol == "udp") return RecoverySoakObservedRoute::turnUDP;
    if (protocol == "tls") return RecoverySoakObservedRoute::turnTLS;
  }
  return RecoverySoakObservedRoute::unknown;
}

}  // namespace vesk::qualification
