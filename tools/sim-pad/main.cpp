// sim-pad: a simulated tablet for local demos against the fake cloud. It signs in as a tablet,
// makes a pairing and shows its connection code, waits for a host to claim it, and then runs one
// or more sessions: it asks for each, connects, receives video, optionally clicks and types, and
// either ends the session itself after a while or waits for the host to end it. It prints (and
// writes) a report.

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUuid>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/runtime/Uuid.h"
#include "platform/qt/QtExecutor.h"
#include "platform/webrtc/LibWebRTC.h"
#include "tools/sim-pad/I420PNG.h"
#include "tools/sim-pad/SimPad.h"
#include "tools/stamp-painter/FrameStampLog.h"
#include "tools/stamp-painter/FrameStampReader.h"

namespace {

using namespace vesk;

enum class EndedBy { pad, host };

const char* rawValue(EndedBy by) { return by == EndedBy::pad ? "pad" : "host"; }

struct Options {
  QString apiBaseURL = "http://localhost:8080";
  QString codeFile;
  int seconds = 10;
  std::optional<std::pair<double, double>> click;  // normalised 0..1
  std::string text;
  QString png;
  QString report;
  QString stampDecodes;
  QString deviceID;  // the tablet's device identifier; a new one when not given
  // Who ends each session, in order: one entry a session.
  std::vector<EndedBy> endedBy{EndedBy::pad};
};

[[noreturn]] void usage(const char* problem) {
  std::fprintf(stderr,
               "sim-pad: %s\n"
               "usage: sim-pad [--api-base-url URL] [--code-file FILE] [--seconds N] [--click X,Y] [--type TEXT]\n"
               "               [--png FILE] [--report FILE] [--device-id UUID] [--end-by pad|host[,...]]\n",
               problem);
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(("missing value for " + arg).c_str());
      return argv[++i];
    };
    if (arg == "--api-base-url") {
      o.apiBaseURL = QString::fromStdString(value());
    } else if (arg == "--code-file") {
      o.codeFile = QString::fromStdString(value());
    } else if (arg == "--seconds") {
      const std::string v = value();
      o.seconds = std::atoi(v.c_str());
      if (o.seconds < 1 || o.seconds > 3600) usage("--seconds must be 1..3600");
    } else if (arg == "--click") {
      const std::string v = value();
      double x = -1, y = -1;
      if (std::sscanf(v.c_str(), "%lf,%lf", &x, &y) != 2 || x < 0 || x > 1 || y < 0 || y > 1) {
        usage("--click needs X,Y between 0 and 1");
      }
      o.click = std::make_pair(x, y);
    } else if (arg == "--type") {
      o.text = value();
    } else if (arg == "--png") {
      o.png = QString::fromStdString(value());
    } else if (arg == "--report") {
      o.report = QString::fromStdString(value());
    } else if (arg == "--device-id") {
      o.deviceID = QString::fromStdString(value());
      if (QUuid::fromString(o.deviceID).isNull()) usage("--device-id must be a UUID");
      o.deviceID = o.deviceID.toUpper();
    } else if (arg == "--end-by") {
      o.endedBy.clear();
      for (const QString& who : QString::fromStdString(value()).split(',')) {
        if (who == "pad") {
          o.endedBy.push_back(EndedBy::pad);
        } else if (who == "host") {
          o.endedBy.push_back(EndedBy::host);
        } else {
          usage("--end-by takes pad or host, comma-separated, one a session");
        }
      }
      if (o.endedBy.size() > 20) usage("--end-by names at most 20 sessions");
    } else if (arg == "--stamp-decodes") {
      o.stampDecodes = QString::fromStdString(value());
    } else {
      usage(("unknown argument " + arg).c_str());
    }
  }
  // The demo's service runs in a loopback-only namespace; only plain http to localhost is used.
  if (!o.apiBaseURL.startsWith("http://localhost:") && !o.apiBaseURL.startsWith("http://127.0.0.1:")) {
    usage("--api-base-url must be http://localhost:<port> or http://127.0.0.1:<port>");
  }
  return o;
}

bool runUntil(const std::function<bool()>& done, int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  while (!done() && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
  }
  return done();
}

struct Reply {
  int status = 0;
  QJsonObject body;
};

Reply call(QNetworkAccessManager& network, const QString& base, const QString& method, const QString& path,
           const QString& token, const QJsonObject& body = {}) {
  QNetworkRequest request(QUrl(base + path));
  request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
  if (!token.isEmpty()) request.setRawHeader("authorization", ("Bearer " + token).toUtf8());
  request.setTransferTimeout(15000);
  QNetworkReply* reply = method == "GET" ? network.get(request)
                                         : network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
  runUntil([&] { return reply->isFinished(); }, 20000);
  Reply out;
  out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  out.body = QJsonDocument::fromJson(reply->readAll()).object();
  reply->deleteLater();
  return out;
}

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

int fail(const char* what) {
  std::fprintf(stderr, "sim-pad: %s\n", what);
  return 1;
}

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
  int frames = 0;
  double framesPerSecond = 0;
  int frameWidth = 0;
  int frameHeight = 0;
  std::vector<double> roundTrips;
  std::optional<std::uint64_t> bytesReceived;
  bool pngWritten = false;

  bool ok() const {
    return connected && offerVerified && frames > 0 && (endedBy == EndedBy::pad || hostEndReason.has_value());
  }
};

std::optional<std::string> hostEndReason(const simpad::SimPad& pad) {
  for (const auto& reply : pad.replies()) {
    if (reply.envelope.payloadCase() == wire::Envelope::kSessionControl &&
        reply.envelope.sessionControl().kind() == wire::SESSION_CONTROL_KIND_END) {
      return reply.envelope.sessionControl().reason();
    }
  }
  return std::nullopt;
}

SessionOutcome runSession(Tablet& tablet, EndedBy endedBy, std::size_t number) {
  const Options& options = tablet.options;
  SessionOutcome outcome;
  outcome.endedBy = endedBy;

  // Ask for a session (the host may need a moment to come online after claiming, or to finish
  // tearing down the one before).
  const auto connectStarted = tablet.millisSinceStart();
  Reply session;
  QDeadlineTimer sessionDeadline(30'000);
  do {
    session = call(tablet.network, options.apiBaseURL, "POST", "/v1/pad/sessions", tablet.token, {{"purpose", "demo"}});
    if (session.status == 409) runUntil([] { return false; }, 250);
  } while (session.status == 409 && !sessionDeadline.hasExpired());
  if (session.status != 200) {
    outcome.error = "no session";
    return outcome;
  }
  const std::optional<runtime::Uuid> sessionID =
      runtime::Uuid::parse(session.body.value("sessionID").toString().toStdString());
  if (!sessionID) {
    outcome.error = "the session reply has no session identifier";
    return outcome;
  }
  // The host's published key is what its offers must verify with; without it no offer is taken.
  const QJsonObject hostKey = session.body.value("hostPublicKeyJWK").toObject();
  session::P256PublicJWK hostPublicKey;
  if (hostKey.isEmpty() ||
      !session::P256PublicJWK::fromJSON(
          nlohmann::json::parse(QJsonDocument(hostKey).toJson(QJsonDocument::Compact).toStdString(), nullptr, false),
          hostPublicKey)) {
    outcome.error = "the session reply does not carry the host's public key (hostPublicKeyJWK); refusing to connect";
    return outcome;
  }

  simpad::SimPadOptions padOptions;
  padOptions.executor = &tablet.executor;
  padOptions.factory = tablet.factory;
  padOptions.sessionID = *sessionID;
  padOptions.hostPublicKey = hostPublicKey;
  padOptions.withPixels = !options.png.isEmpty() || tablet.stamps;
  QString wsBase = options.apiBaseURL;
  wsBase.replace(0, 4, "ws");
  padOptions.signalingRequest.url =
      (wsBase + "/v1/sessions/" + QString::fromStdString(sessionID->uppercaseString()) + "/ws").toStdString();
  padOptions.signalingRequest.setHeader("authorization", "Bearer " + tablet.token.toStdString());
  padOptions.signalingRequest.timeout = std::chrono::milliseconds(20000);
  auto made = simpad::SimPad::make(std::move(padOptions));
  if (!made.ok()) {
    outcome.error = "cannot make the tablet";
    return outcome;
  }
  std::shared_ptr<simpad::SimPad> pad = made.value();
  bool announcedVideo = false;
  pad->onDecodedFrame = [&tablet, &announcedVideo, number](const platform::webrtc::ReceivedVideoFrame& frame) {
    if (!announcedVideo) {
      // For scripts that act on a session once video flows.
      announcedVideo = true;
      std::printf("session %zu: receiving video\n", number);
      std::fflush(stdout);
    }
    if (!tablet.stamps || !frame.pixels) return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const auto decodedMicros =
        static_cast<std::uint64_t>(now.tv_sec) * 1'000'000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
    const stamp::FrameStampImage image{stamp::FramePixelFormat::i420, frame.pixels->width, frame.pixels->height,
                                       frame.pixels->y.data(), frame.pixels->width};
    if (const auto reading = tablet.stampReader.read(image)) {
      tablet.stamps->write(QByteArray::fromStdString(stamp::formatFrameStampDecode({reading->counter, decodedMicros})));
    }
  };
  pad->start();

  outcome.connected = runUntil(
      [&] { return pad->connectionState() == platform::webrtc::PeerConnectionState::connected || pad->stopped(); },
      30'000);
  outcome.connected = outcome.connected && !pad->stopped();
  outcome.offerVerified = pad->offerVerified();
  if (!outcome.connected) {
    outcome.error = "not connected: " + pad->lastError();
    pad->onDecodedFrame = nullptr;
    return outcome;
  }
  outcome.connectMillis = tablet.millisSinceStart() - connectStarted;
  runUntil([&] { return pad->firstReply(wire::Envelope::kCapabilities).has_value(); }, 5000);

  // Input: a click, then the text, each an envelope whose receipt times the round trip.
  struct Sent {
    std::uint64_t sequence;
    runtime::Micros at;
  };
  std::vector<Sent> sent;
  const int framesBefore = pad->decodedFrames();
  const auto receiveStarted = tablet.millisSinceStart();
  runUntil([&] { return pad->stopped(); }, 1000);
  if (options.click) {
    for (const bool down : {true, false}) {
      wire::VeskWire_PointerButton button;
      button.set_button(0);
      button.set_is_down(down);
      button.set_normalized_x(options.click->first);
      button.set_normalized_y(options.click->second);
      button.set_click_count(1);
      if (pad->send(button)) sent.push_back({pad->lastSequence(), pad->lastSentAtMicros()});
      runUntil([&] { return pad->stopped(); }, 50);
    }
    runUntil([&] { return pad->stopped(); }, 300);
  }
  if (!options.text.empty()) {
    wire::VeskWire_KeyEvent key;
    key.set_committed_text(options.text);
    key.set_is_down(false);
    if (pad->send(key)) sent.push_back({pad->lastSequence(), pad->lastSentAtMicros()});
  }
  // The tablet's own end comes after the given time; the host's whenever it chooses (bounded so
  // that a host that never ends does not keep the tablet forever).
  const int waitMillis = endedBy == EndedBy::pad ? options.seconds * 1000 : 120'000;
  runUntil([&] { return pad->stopped(); }, waitMillis);
  const auto receiveMillis = std::max<std::int64_t>(1, tablet.millisSinceStart() - receiveStarted);
  outcome.frames = pad->decodedFrames();
  outcome.framesPerSecond =
      static_cast<double>(outcome.frames - framesBefore) * 1000.0 / static_cast<double>(receiveMillis);
  if (!pad->stopped()) {
    std::optional<std::optional<std::uint64_t>> bytes;
    pad->requestBytesReceived([&bytes](std::optional<std::uint64_t> received) { bytes = received; });
    runUntil([&] { return bytes.has_value(); }, 3000);
    if (bytes) outcome.bytesReceived = *bytes;
  }

  if (endedBy == EndedBy::pad && !pad->stopped()) {
    // End the session and wait for the host's acknowledgement.
    wire::VeskWire_SessionControl end;
    end.set_kind(wire::SESSION_CONTROL_KIND_END);
    end.set_reason("session_end");
    pad->send(end);
    runUntil([&] { return pad->stopped(); }, 3000);
  }
  pad->stop();
  if (endedBy == EndedBy::host) {
    outcome.hostEndReason = hostEndReason(*pad);
    if (!outcome.hostEndReason) outcome.error = "the host did not end the session";
  }

  for (const auto& reply : pad->replies()) {
    if (reply.envelope.payloadCase() != wire::Envelope::kInputReceipt) continue;
    for (const Sent& s : sent) {
      if (s.sequence == reply.envelope.inputReceipt().input_sequence() && reply.receivedAtMicros >= s.at) {
        outcome.roundTrips.push_back(static_cast<double>(reply.receivedAtMicros - s.at) / 1000.0);
      }
    }
  }
  if (pad->lastFrame()) {
    outcome.frameWidth = pad->lastFrame()->width;
    outcome.frameHeight = pad->lastFrame()->height;
  }
  if (!options.png.isEmpty() && pad->lastFrame() && pad->lastFrame()->pixels) {
    outcome.pngWritten = simpad::writeI420AsPNG(*pad->lastFrame()->pixels, options.png);
  }
  pad->onDecodedFrame = nullptr;
  pad.reset();
  runUntil([] { return false; }, 200);
  return outcome;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const Options options = parse(argc, argv);
  platform::qt::QtExecutor executor;
  QNetworkAccessManager network;
  const auto started = std::chrono::steady_clock::now();
  auto millisSinceStart = [started]() -> std::int64_t {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  };

  // Sign in as the tablet.
  const QString deviceID = options.deviceID.isEmpty()
                               ? QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()
                               : options.deviceID;
  const Reply signIn = call(network, options.apiBaseURL, "POST", "/v1/pad/devices", {}, {{"deviceID", deviceID}});
  const QString token = signIn.body.value("accessToken").toString();
  if (signIn.status != 200 || token.isEmpty()) return fail("tablet sign-in failed");

  // Make a pairing and show its code (in a file only the owner can read).
  const Reply pairing = call(network, options.apiBaseURL, "POST", "/v1/pad/pairings", token);
  const QString pairingID = pairing.body.value("pairingID").toString();
  const QString code = pairing.body.value("shortCode").toString();
  if (pairing.status != 200 || pairingID.isEmpty()) return fail("pairing failed");
  if (!options.codeFile.isEmpty()) {
    QFile file(options.codeFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
      return fail("cannot write the code file");
    }
    file.write((code + "\n").toUtf8());
  } else {
    std::printf("connection code: %s\n", code.toUtf8().constData());
  }
  std::fflush(stdout);

  // Wait for a host to claim it.
  const auto pairingStarted = millisSinceStart();
  bool claimed = false;
  QDeadlineTimer claimDeadline(90'000);
  while (!claimed && !claimDeadline.hasExpired()) {
    const Reply state = call(network, options.apiBaseURL, "GET", "/v1/pad/pairings/" + pairingID, token);
    claimed = state.status == 200 && state.body.value("claimed").toBool();
    if (!claimed) runUntil([] { return false; }, 200);
  }
  if (!claimed) return fail("no host claimed the pairing");
  const auto pairingMillis = millisSinceStart() - pairingStarted;

  platform::webrtc::initializeWebRTCTls();
  platform::webrtc::LibWebRTCFactoryOptions factoryOptions;
  factoryOptions.executor = &executor;
  // The demo's service and host share a loopback-only namespace with this tablet.
  factoryOptions.allowLoopback = true;
  auto factory = platform::webrtc::createLibWebRTCPeerConnectionFactory(factoryOptions);
  if (!factory.ok()) return fail("no WebRTC factory");

  // Every decoded frame's stamp, with when it was decoded, for the latency tool.
  QFile stamps(options.stampDecodes);
  if (!options.stampDecodes.isEmpty() && !stamps.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    return fail("cannot write the stamp file");
  }
  Tablet tablet{options, executor, network, factory.value(), token, millisSinceStart,
                stamps.isOpen() ? &stamps : nullptr, {}};

  std::vector<SessionOutcome> outcomes;
  for (std::size_t i = 0; i < options.endedBy.size(); ++i) {
    outcomes.push_back(runSession(tablet, options.endedBy[i], i + 1));
    const SessionOutcome& last = outcomes.back();
    if (!last.error.empty()) std::fprintf(stderr, "sim-pad: session %zu: %s\n", i + 1, last.error.c_str());
    // Nothing after a session that never connected would tell anything new.
    if (!last.connected) break;
  }
  stamps.close();

  const SessionOutcome& first = outcomes.front();
  nlohmann::json sessions = nlohmann::json::array();
  for (const SessionOutcome& outcome : outcomes) {
    nlohmann::json entry = {{"endedBy", rawValue(outcome.endedBy)},
                            {"connected", outcome.connected},
                            {"verifiedOffer", outcome.offerVerified},
                            {"frames", outcome.frames}};
    if (outcome.hostEndReason) entry["hostEndReason"] = *outcome.hostEndReason;
    sessions.push_back(std::move(entry));
  }
  nlohmann::json report = {{"deviceID", deviceID.toStdString()},
                           {"pairingMillis", pairingMillis},
                           {"connectMillis", first.connectMillis},
                           {"framesDecoded", first.frames},
                           {"framesPerSecond", first.framesPerSecond},
                           {"frameWidth", first.frameWidth},
                           {"frameHeight", first.frameHeight},
                           {"inputReceipts", first.roundTrips.size()},
                           {"inputRoundTripP50Millis", percentile(first.roundTrips, 0.5)},
                           {"inputRoundTripP99Millis", percentile(first.roundTrips, 0.99)},
                           {"offerVerified", first.offerVerified},
                           {"pngWritten", first.pngWritten},
                           {"sessions", std::move(sessions)}};
  if (first.bytesReceived && *first.bytesReceived) report["bytesReceived"] = *first.bytesReceived;
  std::printf("%s\n", report.dump(2).c_str());
  if (!options.report.isEmpty()) {
    QFile file(options.report);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(QByteArray::fromStdString(report.dump()));
  }
  const bool allRan = outcomes.size() == options.endedBy.size() &&
                      std::all_of(outcomes.begin(), outcomes.end(), [](const SessionOutcome& o) { return o.ok(); });
  return allRan ? 0 : 1;
}
