// sim-pad: a simulated tablet for local demos against the fake cloud. It signs in as a tablet,
// makes a pairing and shows its connection code, waits for a host to claim it, and then runs one
// or more sessions: it asks for each, connects, receives video, optionally clicks and types, and
// either ends the session itself after a while or waits for the host to end it. It prints (and
// writes) a report.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/qt/QtExecutor.h"
#include "platform/webrtc/LibWebRTC.h"
#include "tools/sim-pad/CommandLine.h"
#include "tools/sim-pad/PadServiceCalls.h"
#include "tools/sim-pad/SessionRun.h"

namespace {

using namespace vesk;
using namespace vesk::simpad;

// Returns 1, the same code main gives when a session fails, so a step can end the program with
// `return fail(...)`. The text goes to stderr, which keeps it out of the report on stdout.
int fail(const char* what) {
  std::fprintf(stderr, "sim-pad: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // The application object comes first because Qt's networking and event loop depend on it. As
  // locals are destroyed in reverse order, it also outlives the executor and the network manager.
  QCoreApplication app(argc, argv);
  const Options options = parse(argc, argv);
  platform::qt::QtExecutor executor;
  QNetworkAccessManager network;
  const auto started = std::chrono::steady_clock::now();
  // Measured on the steady clock, so a change of the system time during a run cannot bend the
  // figures. The start is captured by value, which lets the lambda be handed on to the tablet.
  auto millisSinceStart = [started]() -> std::int64_t {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  };

  // Sign in as the tablet.
  const QString deviceID = options.deviceID.isEmpty()
                               ? QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()
                               : options.deviceID;
  // The empty fifth argument is the access token: there is none until this reply brings it, and
  // the calls below pass it in that place.
  const Reply signIn = call(network, options.apiBaseURL, "POST", "/v1/pad/devices", {}, {{"deviceID", deviceID}});
  const QString token = signIn.body.value("accessToken").toString();
  // Status and token are both checked, since a reply without the field reads as an empty string
  // and each later call needs the token.
  if (signIn.status != 200 || token.isEmpty()) return fail("tablet sign-in failed");

  // Make a pairing and show its code (in a file only the owner can read).
  const Reply pairing = call(network, options.apiBaseURL, "POST", "/v1/pad/pairings", token);
  const QString pairingID = pairing.body.value("pairingID").toString();
  const QString code = pairing.body.value("shortCode").toString();
  // The ID becomes part of the address polled below, so an empty one would ask about no pairing at
  // all.
  if (pairing.status != 200 || pairingID.isEmpty()) return fail("pairing failed");
  // With a code file given, the code goes only there and stdout does not show it.
  if (!options.codeFile.isEmpty()) {
    QFile file(options.codeFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
      return fail("cannot write the code file");
    }
    file.write((code + "\n").toUtf8());
  } else {
    std::printf("connection code: %s\n", code.toUtf8().constData());
  }
  // Stdout into a pipe is buffered in blocks. Without the flush, a script that waits for the code
  // could see nothing while the loop below waits for that same script to claim it.
  std::fflush(stdout);

  // Wait for a host to claim it.
  const auto pairingStarted = millisSinceStart();
  bool claimed = false;
  QDeadlineTimer claimDeadline(90'000);
  // A poll that fails counts as "not claimed yet", so a passing error costs one round and not the
  // run. The deadline is looked at only between polls: a call begun just before it expires may
  // still bring the claim.
  while (!claimed && !claimDeadline.hasExpired()) {
    const Reply state = call(network, options.apiBaseURL, "GET", "/v1/pad/pairings/" + pairingID, token);
    claimed = state.status == 200 && state.body.value("claimed").toBool();
    // The condition is never true, so this only spaces out the polls, with the event loop running
    // meanwhile.
    if (!claimed) runUntil([] { return false; }, 200);
  }
  // Tests the claim and not the deadline, because the last poll may have succeeded after the time
  // ran out.
  if (!claimed) return fail("no host claimed the pairing");
  // Counted from when the code was shown, and it includes the pause between polls: a claim made
  // just after a poll is noticed only at the next one.
  const auto pairingMillis = millisSinceStart() - pairingStarted;

  platform::webrtc::initializeWebRTCTls();
  platform::webrtc::LibWebRTCFactoryOptions factoryOptions;
  // Passed as a bare pointer. The executor is declared before the factory in main and so outlives
  // it.
  factoryOptions.executor = &executor;
  // The demo's service and host share a loopback-only namespace with this tablet.
  factoryOptions.allowLoopback = true;
  // Decides the level the tablet's answer names, and with it whether the host caps its bitrate.
  // With 0 the stock level stays (3.1, a profile-level-id ending in 1f); with 52 the id ends in
  // 34, which is 52 in hexadecimal, and the cap is lifted.
  factoryOptions.h264DecodeLevelIdc = options.h264DecodeLevelIdc;
  std::shared_ptr<SimPadAudioMeter> audioMeter;
  // One meter serves the whole run: the factory plays into it and the tablet below holds the same
  // pointer. Without the audio option both get null.
  if (options.audio) {
    audioMeter = std::make_shared<SimPadAudioMeter>();
    factoryOptions.audioPlayout = audioMeter;
  }
  auto factory = platform::webrtc::createLibWebRTCPeerConnectionFactory(factoryOptions);
  if (!factory.ok()) return fail("no WebRTC factory");

  // Every decoded frame's stamp, with when it was decoded, for the latency tool.
  QFile stamps(options.stampDecodes);
  // Opened once, before the first session, so that all sessions write to the same file and a bad
  // path fails before any of them runs. Without a path it stays closed, and the tablet gets a null
  // pointer in its place.
  if (!options.stampDecodes.isEmpty() && !stamps.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    return fail("cannot write the stamp file");
  }
  Tablet tablet{options, executor, network, factory.value(), token, millisSinceStart,
                stamps.isOpen() ? &stamps : nullptr, {}, audioMeter};

  std::vector<SessionOutcome> outcomes;
  // The length of `endedBy` is the number of sessions, and each entry says which side ends that
  // one. Sessions are numbered from 1 for people, hence `i + 1`.
  for (std::size_t i = 0; i < options.endedBy.size(); ++i) {
    outcomes.push_back(runSession(tablet, options.endedBy[i], i + 1));
    // Taken anew in each round, since the next push_back may move the outcomes and leave an older
    // reference dangling.
    const SessionOutcome& last = outcomes.back();
    if (!last.error.empty()) std::fprintf(stderr, "sim-pad: session %zu: %s\n", i + 1, last.error.c_str());
    // Nothing after a session that never connected would tell anything new.
    if (!last.connected) break;
  }
  stamps.close();

  // front() needs at least one outcome. The loop adds one before it can break, so it is enough
  // that `endedBy` is not empty.
  const SessionOutcome& first = outcomes.front();
  nlohmann::json sessions = nlohmann::json::array();
  for (const SessionOutcome& outcome : outcomes) {
    // The JSON library reads a brace list as an object when every element is a pair that begins
    // with a string, and as an array otherwise. So the double braces around a single pair below
    // make an object, while `{width, height}` makes a two-element array.
    nlohmann::json entry = {{"endedBy", rawValue(outcome.endedBy)},
                            {"connected", outcome.connected},
                            {"verifiedOffer", outcome.offerVerified},
                            {"frames", outcome.frames}};
    // Here and below, an optional result that is absent leaves its key out, so that a script can
    // tell "did not happen" from a zero.
    if (outcome.hostEndReason) entry["hostEndReason"] = *outcome.hostEndReason;
    // Which of the tablet's own rules ran in this session, with what they saw.
    nlohmann::json latency = {{"samples", outcome.inputLatency ? outcome.inputLatency->sampleCount : 0}};
    if (outcome.inputLatency) {
      latency["p50Millis"] = outcome.inputLatency->roundTripP50Milliseconds;
      latency["p95Millis"] = outcome.inputLatency->roundTripP95Milliseconds;
      latency["p99Millis"] = outcome.inputLatency->roundTripP99Milliseconds;
      latency["hostProcessingP50Millis"] = outcome.inputLatency->hostProcessingP50Milliseconds;
    }
    entry["tabletRules"] = {{"controlSequenceAllocator", true},
                            {"inputLatencyWindow", std::move(latency)},
                            {"inputLedger", {{"releasesAtEnd", outcome.releasesAtEnd}}},
                            {"videoLivenessWatchdog",
                             {{"recoveries", outcome.livenessRecoveries},
                              {"lastRecovery", outcome.lastLivenessRecovery}}}};
    // The reference binds to the optional itself, and the condition tests whether it holds a
    // result.
    if (const auto& applied = outcome.appliedVideoProfile) {
      entry["appliedVideoProfile"] = {{"status", applied->status()},
                                      {"reasonCode", applied->reason_code()},
                                      {"displaySizingStatus", applied->display_sizing_status()},
                                      {"captureWidth", applied->capture_width()},
                                      {"captureHeight", applied->capture_height()}};
    }
    if (outcome.resizedFrame) entry["resizedFrame"] = {outcome.resizedFrame->first, outcome.resizedFrame->second};
    if (outcome.spaceSwitchStatus) entry["spaceSwitchStatus"] = *outcome.spaceSwitchStatus;
    if (!outcome.inputModeResults.empty()) entry["inputModeResults"] = outcome.inputModeResults;
    if (!outcome.systemGestureResults.empty()) entry["systemGestureResults"] = outcome.systemGestureResults;
    sessions.push_back(std::move(entry));
  }
  // The top level describes the first session only; later ones appear just in "sessions". The
  // input round trips are 0.0 when nothing was timed, so read them together with "inputReceipts".
  // The frame rate is scaled, rounded and scaled back: 29.9667 becomes 2996.67, then 2997, then
  // 29.97.
  nlohmann::json report = {{"deviceID", deviceID.toStdString()},
                           {"pairingMillis", pairingMillis},
                           {"connectMillis", first.connectMillis},
                           {"answerToConnectedMillis", first.answerToConnectedMillis},
                           {"hostCandidatesBeforeAnswer", first.remoteCandidatesBeforeAnswer},
                           {"framesDecoded", first.frames},
                           // Two decimals: a rate measured over seconds has no more in it.
                           {"framesPerSecond", std::round(first.framesPerSecond * 100) / 100},
                           {"frameWidth", first.frameWidth},
                           {"frameHeight", first.frameHeight},
                           {"inputReceipts", first.inputLatency ? first.inputLatency->sampleCount : 0},
                           {"inputRoundTripP50Millis", first.inputLatency ? first.inputLatency->roundTripP50Milliseconds : 0.0},
                           {"inputRoundTripP99Millis", first.inputLatency ? first.inputLatency->roundTripP99Milliseconds : 0.0},
                           {"offerVerified", first.offerVerified},
                           {"pngWritten", first.pngWritten},
                           {"sessions", std::move(sessions)}};
  if (first.bytesReceived && *first.bytesReceived) report["bytesReceived"] = *first.bytesReceived;
  // Drops are a sum over the sockets, but the buffer is the smallest one: sockets at 400000 and
  // 2000000 bytes report 400000. The kernel reads back twice what was asked for.
  if (first.udpSockets) {
    report["udpSockets"] = first.udpSockets->sockets;
    report["udpReceiveDrops"] = first.udpSockets->receiveDrops;
    report["udpReceiveBufferBytes"] = first.udpSockets->receiveBufferBytes;
  }
  // Copies of keys that the first entry of "sessions" also has, for scripts that read only the top
  // level.
  if (first.spaceSwitchStatus) report["spaceSwitchStatus"] = *first.spaceSwitchStatus;
  if (!first.inputModeResults.empty()) report["inputModeResults"] = first.inputModeResults;
  if (!first.systemGestureResults.empty()) report["systemGestureResults"] = first.systemGestureResults;
  if (!first.keyTapSentMicros.empty()) report["keyTapSentMicros"] = first.keyTapSentMicros;
  if (first.clipboardWrite) report["clipboardWrite"] = *first.clipboardWrite;
  if (first.clipboardReadBack) report["clipboardReadBack"] = *first.clipboardReadBack;
  if (first.clipboardRead) {
    report["clipboardRead"] = {{"result", *first.clipboardRead},
                               {"millis", first.clipboardReadMillis},
                               {"receiptsMeanwhile", first.receiptsDuringClipboardRead},
                               {"longestReceiptMillisMeanwhile", first.longestReceiptMillisDuringClipboardRead}};
  }
  if (first.audioHeard) {
    // Flat, as the rest of the top level, so that scripts read each figure on its own.
    report["audioPackets"] = first.audioPackets.value_or(0);
    report["audioChunks"] = first.audioHeard->chunks;
    report["audioAudibleChunks"] = first.audioHeard->audibleChunks;
    report["audioLeftDbfs"] = first.audioHeard->leftDbfs;
    report["audioRightDbfs"] = first.audioHeard->rightDbfs;
    // A channel without a measured frequency has no key, whereas a missing packet count above is
    // written as 0.
    if (first.audioHeard->leftHz) report["audioLeftHz"] = *first.audioHeard->leftHz;
    if (first.audioHeard->rightHz) report["audioRightHz"] = *first.audioHeard->rightHz;
  }
  // Depends on the option and not on the outcome: once the detail plane was asked for, its counts
  // appear even when they are zero.
  if (options.detailPlane) {
    report["retinaProfileStatus"] = first.retinaProfileStatus;
    report["detailPlaneNegotiated"] = first.detailPlaneNegotiated;
    report["detailGenerationsAccepted"] = first.detailGenerationsAccepted;
    report["detailGenerationsRefused"] = first.detailGenerationsRefused;
    report["detailWithdrawals"] = first.detailWithdrawals;
    report["detailTilesAccepted"] = first.detailTilesAccepted;
    report["detailTilesRefused"] = first.detailTilesRefused;
    report["detailGenerationsSharp"] = first.detailGenerationsSharp;
    report["detailTilesDecoded"] = first.detailTilesDecoded;
    report["detailTilesUndecodable"] = first.detailTilesUndecodable;
    report["detailDecodedTiles"] = first.detailDecodedTiles;
    // Left out if the moment never came, as a 0 would read as "at once".
    if (first.firstDetailGenerationMillis) report["firstDetailGenerationMillis"] = *first.firstDetailGenerationMillis;
    if (first.detailTimeToSharpMillis) report["detailTimeToSharpMillis"] = *first.detailTimeToSharpMillis;
  }
  report["cursorShapes"] = first.cursorShapes;
  // Without a shape there is no size to tell.
  if (first.cursorShapes > 0) report["cursorSize"] = {first.cursorWidth, first.cursorHeight};
  // Indented for people, while the report file gets the same content on one line. If no code file
  // was given, the connection code stands on stdout before it, so stdout as a whole is then not
  // plain JSON.
  std::printf("%s\n", report.dump(2).c_str());
  if (!options.report.isEmpty()) {
    QFile file(options.report);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(QByteArray::fromStdString(report.dump()));
  }
  // The count is compared first because the loop stops early after a session that never connected:
  // with three asked for and the second failing to connect, two outcomes against three give exit
  // code 1.
  const bool allRan = outcomes.size() == options.endedBy.size() &&
                      std::all_of(outcomes.begin(), outcomes.end(), [](const SessionOutcome& o) { return o.ok(); });
  return allRan ? 0 : 1;
}
