#pragma once

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>
#include <string>
#include <vector>

#include "platform/qt/tests/QtTestSupport.h"

namespace vesk::platform::http::testing {

// An HTTP CONNECT proxy on 127.0.0.1 for tests: it tunnels every CONNECT to 127.0.0.1 at the
// port asked for, whatever the name asked for, and records the targets. With `refuseWith407`
// it answers every CONNECT with 407; `Answer` picks another refusal.
class LocalConnectProxy {
 public:
  enum class Answer {
    tunnel,
    status407,  // asks for credentials
    status403,  // denies the connection
    close,      // closes the connection without an answer
    socks5Close,  // a SOCKS5 proxy that reads the greeting and closes the connection
    socks5NoMethod,  // a SOCKS5 proxy that accepts none of the offered ways to sign in
  };
  explicit LocalConnectProxy(bool refuseWith407 = false)
      : LocalConnectProxy(refuseWith407 ? Answer::status407 : Answer::tunnel) {}
  explicit LocalConnectProxy(Answer answer) : answer_(answer), refuse_(answer == Answer::status407) {
    qt::testing::application();
    listening_ = server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* client = server_.nextPendingConnection()) accept(client);
    });
  }
  bool listening() const { return listening_; }
  std::string url() const {
    const bool socks = answer_ == Answer::socks5Close || answer_ == Answer::socks5NoMethod;
    return (socks ? "socks5://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(server_.serverPort());
  }
  const std::vector<std::string>& targets() const { return targets_; }

 private:
  void accept(QTcpSocket* client) {
    auto head = std::make_shared<QByteArray>();
    QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
    QObject::connect(client, &QTcpSocket::readyRead, client, [this, client, head] {
      if (head->endsWith("\r\n\r\n")) return;  // tunnelling: the upstream connection reads
      head->append(client->readAll());
      if (answer_ == Answer::socks5Close || answer_ == Answer::socks5NoMethod) {
        if (answer_ == Answer::socks5NoMethod) client->write(QByteArray("\x05\xff", 2));
        client->disconnectFromHost();
        return;
      }
      if (answer_ == Answer::close) {
        client->disconnectFromHost();
        return;
      }
      const qsizetype end = head->indexOf("\r\n\r\n");
      if (end < 0) return;
      const QByteArray rest = head->mid(end + 4);
      head->truncate(end + 4);
      const QList<QByteArray> words = head->left(head->indexOf("\r\n")).split(' ');
      if (words.size() < 2 || words[0] != "CONNECT") {
        client->write("HTTP/1.1 400 Bad Request\r\ncontent-length: 0\r\n\r\n");
        client->disconnectFromHost();
        return;
      }
      targets_.push_back(words[1].toStdString());
      if (answer_ == Answer::status403) {
        client->write("HTTP/1.1 403 Forbidden\r\ncontent-length: 0\r\n\r\n");
        return;
      }
      if (refuse_) {
        client->write("HTTP/1.1 407 Proxy Authentication Required\r\nproxy-authenticate: Basic realm=\"test\"\r\n"
                      "content-length: 0\r\n\r\n");
        // The connection stays open for a CONNECT with credentials, which is refused the same way.
        head->clear();
        return;
      }
      const quint16 port = static_cast<quint16>(words[1].mid(words[1].lastIndexOf(':') + 1).toUInt());
      auto* upstream = new QTcpSocket(client);
      QObject::connect(upstream, &QTcpSocket::connected, client, [client, upstream, rest] {
        client->write("HTTP/1.1 200 Connection established\r\n\r\n");
        if (!rest.isEmpty()) upstream->write(rest);
        QObject::disconnect(client, &QTcpSocket::readyRead, nullptr, nullptr);
        QObject::connect(client, &QTcpSocket::readyRead, upstream, [client, upstream] { upstream->write(client->readAll()); });
        QObject::connect(upstream, &QTcpSocket::readyRead, client, [client, upstream] { client->write(upstream->readAll()); });
        QObject::connect(upstream, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
        QObject::connect(client, &QTcpSocket::disconnected, upstream, [upstream] { upstream->disconnectFromHost(); });
      });
      upstream->connectToHost(QHostAddress::LocalHost, port);
    });
  }

  Answer answer_;
  bool refuse_;
  bool listening_ = false;
  QTcpServer server_;
  std::vector<std::string> targets_;
};

}  // namespace vesk::platform::http::testing
