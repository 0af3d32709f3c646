#pragma once

// One session of the simulated tablet: asks the service for it, connects, receives video, sends
// the input it was given, ends it (or waits for the host to), and gathers its figures.

#include <QFile>
#include <QNetworkAccessManager>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/pad/input/InputLatencyWindow.h"
#include "platform/qt/QtExecutor.h"
#include "wire/WireMessages.h"
#include "platform/webrtc/PeerConnectionFactory.h"
#include "tools/sim-pad/CommandLine.h"
#include "tools/sim-pad/SimPadAudioMeter.h"
#include "tools/sim-pad/UdpSockets.h"
#include "tools/stamp-painter/FrameStampReader.h"

namespace vesk::simpad {

// What the tablet needs across its sessions.
struct Tablet {
  const Options& options;
  platform::qt::QtExecutor& executor;
  QNetworkAccessManager& network;
  std::shared_ptr<platform::webrtc::PeerConnectionFactory> factory;
  QString token;
  std::function<std::int64_t()> millisSinceStart;
  QFile* stamps = nullptr;  // open when every decoded frame's stamp is written
  stamp::FrameStampReader stampReader;
  // The tablet's loudspeaker, when it plays the host's system audio (the factory plays into it).
  std::shared_ptr<SimPadAudioMeter> audioMeter;
};

// One session's figures; the first session's also make the report's top level.
struct SessionOutcome {
  bool connected = false;
  std::string error;
  EndedBy endedBy = EndedBy::pad;
  // The reason in the host's session-control end, when one arrived.
  std::optional<std::string> hostEndReason;
  bool offerVerified = false;
  std::int64_t connectMillis = 0;
  // From the tablet's answer to the connection coming up, and the host's candidates that
  // arrived before that answer went out.
  double answerToConnectedMillis = 0;
  int remoteCandidatesBeforeAnswer = 0;
  int frames = 0;
  double framesPerSecond = 0;
  int frameWidth = 0;
  int frameHeight = 0;
  // What the tablet's own rules saw: the latency window over input receipts, the input ledger's
  // releases at the end, and the video liveness watchdog's recoveries.
  std::optional<input::InputLatencySnapshot> inputLatency;
  std::size_t releasesAtEnd = 0;
  int livenessRecoveries = 0;
  std::string lastLivenessRecovery;
  std::optional<std::uint64_t> bytesReceived;
  // The tablet's UDP sockets at the end of the session's video: what the kernel dropped on them
  // for want of receive buffer (those packets wait for retransmission: latency that is the
  // tablet's, not the host's), and their buffer.
  std::optional<UdpSocketFigures> udpSockets;
  bool pngWritten = false;
  // The status of the Space switch that was asked for, or why none could be asked.
  std::optional<std::string> spaceSwitchStatus;
  // The host's answer to each input-mode request, in order: "<requested> <mode> <applied|not_applied>
  // <source>", or "<requested> no_answer".
  std::vector<std::string> inputModeResults;
  // The host's answer to each desktop gesture, in order: "<gesture> submitted|not_submitted", or
  // "<gesture> no_result" (or "not_sent").
  std::vector<std::string> systemGestureResults;
  // When each key tap's press was sent, in monotonic microseconds.
  std::vector<std::int64_t> keyTapSentMicros;
  // The host's answer to the display-sizing request, and the size of the first frame decoded
  // at the answered capture size (none when none came).
  std::optional<wire::VeskWire_AppliedVideoProfile> appliedVideoProfile;
  std::optional<std::pair<int, int>> resizedFrame;
  // The clipboard round trip: the result of setting the host's clipboard and the text read back.
  std::optional<std::string> clipboardWrite;
  std::optional<std::string> clipboardReadBack;
  // The read's result ("success", "empty", ... or "no_response"), how long its answer took, and
  // the input receipts that came while it ran (pointer moves streamed meanwhile), with the
  // longest round trip among them.
  std::optional<std::string> clipboardRead;
  std::int64_t clipboardReadMillis = 0;
  int receiptsDuringClipboardRead = 0;
  double longestReceiptMillisDuringClipboardRead = 0;
  // Cursor images the host sent, and the size in points of the last one.
  int cursorShapes = 0;
  double cursorWidth = 0;
  double cursorHeight = 0;
  // With audio: what the tablet heard over the last second of the session, and the audio RTP
  // packets it received.
  std::optional<SimPadAudioLevels> audioHeard;
  std::optional<std::uint64_t> audioPackets;
  // With the detail plane: the retina profile's answer ("" when none came), whether the plane was
  // negotiated, what its tablet end counted, and how long after the connection came up the first
  // generation became sharp (none when none did) and that generation's time to sharp.
  std::string retinaProfileStatus;
  bool detailPlaneNegotiated = false;
  std::uint64_t detailGenerationsAccepted = 0;
  std::uint64_t detailGenerationsRefused = 0;
  std::uint64_t detailWithdrawals = 0;
  std::uint64_t detailTilesAccepted = 0;
  std::uint64_t detailTilesRefused = 0;
  std::uint64_t detailGenerationsSharp = 0;
  // Tiles decoded and tiles that did not decode; the last decoded ones as "generation x y width
  // height crc32-of-their-BGRA-pixels" (hexadecimal), for a test to compare with the host's cut.
  std::uint64_t detailTilesDecoded = 0;
  std::uint64_t detailTilesUndecodable = 0;
  std::vector<std::string> detailDecodedTiles;
  std::optional<double> firstDetailGenerationMillis;
  std::optional<double> detailTimeToSharpMillis;

  bool ok() const {
    return connected && offerVerified && frames > 0 && (endedBy == EndedBy::pad || hostEndReason.has_value());
  }
};

SessionOutcome runSession(Tablet& tablet, EndedBy endedBy, std::size_t number);

}  // namespace vesk::simpad
