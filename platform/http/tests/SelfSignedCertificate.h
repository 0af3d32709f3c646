#pragma once

#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QTemporaryDir>

namespace vesk::platform::http::testing {

// A certificate made for this run only; the private key lives in a temporary directory.
// Names: localhost, vesk-service.test (a name that resolves nowhere, reached through a test's
// proxy) and 127.0.0.1.
struct SelfSignedCertificate {
  QTemporaryDir directory;
  QSslCertificate certificate;
  QSslKey key;

  bool make() {
    QProcess openssl;
    openssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                              "-keyout", directory.filePath("key.pem"), "-out", directory.filePath("cert.pem"),
                              "-days", "1", "-subj", "/CN=localhost", "-addext",
                              "subjectAltName=DNS:localhost,DNS:vesk-service.test,IP:127.0.0.1"});
    if (!openssl.waitForFinished(20000) || openssl.exitCode() != 0) return false;
    QFile certFile(directory.filePath("cert.pem"));
    QFile keyFile(directory.filePath("key.pem"));
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) return false;
    certificate = QSslCertificate(&certFile, QSsl::Pem);
    key = QSslKey(&keyFile, QSsl::Ec, QSsl::Pem);
    return !certificate.isNull() && !key.isNull();
  }
};

}  // namespace vesk::platform::http::testing
