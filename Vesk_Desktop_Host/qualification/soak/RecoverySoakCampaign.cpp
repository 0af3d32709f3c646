#include "Vesk_Desktop_Host/qualification/soak/RecoverySoakCampaign.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QUrl>

#include <cstdio>

namespace vesk::host::soak {

using qualification::RecoverySoakEvent;

namespace {

// The table and rules that cut the media transport in this namespace: all UDP (ICE, DTLS, SRTP
// and SCTP ride on it) and every TCP segment that is not to or from the service, since ICE also
// pairs TCP candidates and moves a cut session onto them without ever reporting a disconnection.
// The signaling and the service stay up.
QByteArray cutRules(int servicePort) {
  const QByteArray port = QByteArray::number(servicePort);
  return "table inet vesk_soak_cut {\n"
         "  chain out {\n"
         "    type filter hook output priority 0;\n"
         "    meta l4proto udp drop;\n"
         "    meta l4proto tcp tcp sport != " + port + " tcp dport != " + port + " drop;\n"
         "  }\n"
         "}\n";
}

bool runNft(const QStringList& arguments, const QByteArray& input = {}) {
  QProcess nft;
  nft.start("nft", arguments);
  if (!nft.waitForStarted(5'000)) return false;
  if (!input.isEmpty()) nft.write(input);
  nft.closeWriteChannel();
  return nft.waitForFinished(5'000) && nft.exitStatus() == QProcess::NormalExit && nft.exitCode() == 0;
}

}  // namespace

RecoverySoakCampaign::RecoverySoakCampaign(RecoverySoakCampaignOptions options) : options_(std::move(options)) {
  nextForce_.setSingleShot(true);
  requestTimeout_.setSingleShot(true);
  QObject::connect(&nextForce_, &QTimer::timeout, this, [this] { force(); });
  QObject::connect(&requestTimeout_, &QTimer::timeout, this, [this] {
    std::fprintf(stderr, "vesk-recovery-soak: the host did not start recovering within %lld ms; the campaign ends\n",
                 static_cast<long long>(options_.recoveryRequestTimeout.count()));
    awaitingRequest_ = false;
    setTransportCut(false);
    finished_ = true;
    if (onFinished) onFinished();
  });
}

RecoverySoakCampaign::~RecoverySoakCampaign() { setTransportCut(false); }

std::uint64_t RecoverySoakCampaign::nowMicros() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

void RecoverySoakCampaign::attach(const std::shared_ptr<qualification::RecoverySoakSessionHook>& hook) {
  hook_ = hook;
  mediaReady_ = false;
  awaitingRequest_ = false;
  recovering_ = false;
  hook->onUsableMedia = [this](std::uint64_t micros) { usableMedia(micros); };
  hook->onRecoveryRequested = [this](std::uint64_t micros) { recoveryRequested(micros); };
}

void RecoverySoakCampaign::usableMedia(std::uint64_t micros) {
  auto hook = hook_.lock();
  if (!hook || finished_) return;
  if (recovering_) {
    recovering_ = false;
    ++restored_;
    hook->recordEvent(RecoverySoakEvent::recoveryUsableMediaRestored(), micros);
    // With the uptime clock's time, so that a run's other records (the tablet's decodes, the
    // frame trace) can be lined up with each recovery.
    std::fprintf(stderr, "vesk-recovery-soak: recovery %d of %d restored at %llu us\n", restored_, options_.recoveries,
                 static_cast<unsigned long long>(micros));
  } else if (mediaReady_) {
    return;
  }
  mediaReady_ = true;
  finishIfDone();
  if (!finished_ && !nextForce_.isActive()) nextForce_.start(options_.interval);
}

void RecoverySoakCampaign::finishIfDone() {
  const bool enoughTime = std::chrono::steady_clock::now() - started_ >= options_.minimumDuration;
  if (forced_ >= options_.recoveries && enoughTime && !finished_) {
    finished_ = true;
    if (onFinished) onFinished();
  }
}

void RecoverySoakCampaign::force() {
  auto hook = hook_.lock();
  if (!hook || finished_ || recovering_ || awaitingRequest_) return;
  if (forced_ >= options_.recoveries) {
    // Only the run's minimum duration is left: steady media until then.
    finishIfDone();
    if (!finished_) nextForce_.start(options_.interval);
    return;
  }
  RecoveryKind kind = lastKind_ == RecoveryKind::transportCut ? RecoveryKind::signalingClosed : RecoveryKind::transportCut;
  if (!options_.transportCuts) kind = RecoveryKind::signalingClosed;
  if (!options_.signalingCloses) kind = RecoveryKind::transportCut;
  lastKind_ = kind;
  ++forced_;
  // The tablet's link goes away and comes back: the cause every recovery of the run must have.
  hook->recordEvent(RecoverySoakEvent::foregroundExitObserved(), nowMicros());
  hook->recordEvent(RecoverySoakEvent::foregroundReturnObserved(), nowMicros());
  awaitingRequest_ = true;
  requestTimeout_.start(options_.recoveryRequestTimeout);
  std::fprintf(stderr, "vesk-recovery-soak: forcing recovery %d of %d (%s) at %llu us\n", forced_, options_.recoveries,
               kind == RecoveryKind::signalingClosed ? "signaling closed" : "transport cut",
               static_cast<unsigned long long>(nowMicros()));
  if (kind == RecoveryKind::signalingClosed) {
    closeSignaling();
  } else {
    setTransportCut(true);
  }
}

void RecoverySoakCampaign::recoveryRequested(std::uint64_t micros) {
  auto hook = hook_.lock();
  if (!hook || !awaitingRequest_) return;
  awaitingRequest_ = false;
  requestTimeout_.stop();
  recovering_ = true;
  hook->recordEvent(RecoverySoakEvent::recoveryStarted(), micros);
  // The host has seen the cut; from here on its recovery is what is measured.
  setTransportCut(false);
}

void RecoverySoakCampaign::closeSignaling() {
  QNetworkRequest request(QUrl(QString::fromStdString(options_.serviceURL + "/v1/test/signaling/close-host")));
  request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
  QNetworkReply* reply = network_.post(request, QByteArray("{}"));
  QObject::connect(reply, &QNetworkReply::finished, reply, [reply] {
    if (reply->error() != QNetworkReply::NoError) {
      std::fprintf(stderr, "vesk-recovery-soak: closing the signaling failed: %s\n",
                   reply->errorString().toUtf8().constData());
    }
    reply->deleteLater();
  });
}

void RecoverySoakCampaign::setTransportCut(bool cut) {
  if (cut == transportCut_) return;
  const int servicePort = QUrl(QString::fromStdString(options_.serviceURL)).port(-1);
  if (cut && servicePort <= 0) {
    std::fprintf(stderr, "vesk-recovery-soak: no service port in %s; the transport is not cut\n",
                 options_.serviceURL.c_str());
    return;
  }
  const bool done =
      cut ? runNft({"-f", "-"}, cutRules(servicePort)) : runNft({"delete", "table", "inet", "vesk_soak_cut"});
  if (!done) {
    std::fprintf(stderr, "vesk-recovery-soak: nft could not %s the transport cut\n", cut ? "set" : "lift");
    return;
  }
  transportCut_ = cut;
}

}  // namespace vesk::host::soak
