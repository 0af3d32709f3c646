// vesk-fake-cloud: the fake cloud service as a program, for the end-to-end demo and manual runs.
//
//   vesk-fake-cloud --port 8080 [--pairing <pairing-uuid>:<secret>:<six-digit code>]...
//                   [--delay "<METHOD> <path pattern>=<milliseconds>"]...
//                   [--retina-fusion <flag>[,<flag>]...]
//
// Listens on 127.0.0.1 only. Each --pairing adds a pairing waiting to be claimed for one hour.
// Each --delay makes one route slow: every request of it is answered that many milliseconds late
// (at most 120 s), as a service under load would (for example --delay "GET /v1/config=8000").
// --retina-fusion puts a "retinaFusion" block into the configuration document with each named flag
// true (for example "fastLaneEnabled,retinaFlowEnabled,detailEnabled"), as a service that turns
// media features on would. Serves the REST routes, the presence and signaling WebSockets and the tablet's routes.

#include <QCoreApplication>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QStringList>

#include <chrono>
#include <cstdio>

#include "tools/fake-cloud/FakeCloudServer.h"
#include "tools/fake-cloud/FakePadService.h"
#include "tools/fake-cloud/FakePresenceService.h"
#include "tools/fake-cloud/FakeSignalingService.h"

namespace {

// On standard error with status 2, or for --help on standard output with status 0.
int usage(std::FILE* out = stderr) {
  std::fprintf(out, "usage: vesk-fake-cloud --port N [--pairing UUID:SECRET:CODE]... [--delay \"ROUTE=MS\"]...\n"
               "                       [--retina-fusion FLAG[,FLAG]...]\n");
  return out == stdout ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList arguments = app.arguments();
  std::optional<quint16> port;
  QList<vesk::fakecloud::FakeCloudState::Pairing> pairings;
  QList<QPair<QString, std::chrono::milliseconds>> delays;
  QJsonObject retinaFusion;
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    if (argument == "--help" || argument == "-h") return usage(stdout);
    if (i + 1 >= arguments.size()) return usage();
    const QString value = arguments[++i];
    if (argument == "--port") {
      bool ok = false;
      const uint number = value.toUInt(&ok);
      if (!ok || number > 65535) return usage();
      port = static_cast<quint16>(number);
    } else if (argument == "--pairing") {
      const QStringList parts = value.split(':');
      if (parts.size() != 3) return usage();
      pairings.append({parts[0], parts[1], parts[2], 0, false, 0});
    } else if (argument == "--delay") {
      const qsizetype equals = value.lastIndexOf('=');
      if (equals <= 0) return usage();
      bool ok = false;
      const uint milliseconds = value.mid(equals + 1).toUInt(&ok);
      if (!ok || milliseconds > 120'000) return usage();
      delays.append({value.left(equals), std::chrono::milliseconds(milliseconds)});
    } else if (argument == "--retina-fusion") {
      for (const QString& flag : value.split(',', Qt::SkipEmptyParts)) retinaFusion.insert(flag, true);
    } else {
      return usage();
    }
  }
  if (!port) return usage();

  vesk::fakecloud::FakeCloudServer server;
  vesk::fakecloud::FakeSignalingService signaling(server);
  vesk::fakecloud::FakePresenceService presence(server);
  vesk::fakecloud::FakePadService pad(server, presence, signaling);
  for (const auto& [route, delay] : delays) server.script().delayEvery(route, delay);
  if (!retinaFusion.isEmpty()) {
    QJsonObject configuration = server.state().configuration();
    configuration.insert("retinaFusion", retinaFusion);
    server.state().setConfiguration(configuration);
  }
  for (auto pairing : pairings) {
    pairing.expiresAt = server.state().now() + 3600;
    server.state().addPairing(pairing);
  }
  if (!server.listen(*port)) {
    std::fprintf(stderr, "vesk-fake-cloud: cannot listen on 127.0.0.1:%u\n", static_cast<unsigned>(*port));
    return 1;
  }
  std::printf("vesk-fake-cloud listening on %s\n", qPrintable(server.baseURL()));
  std::fflush(stdout);
  return app.exec();
}
