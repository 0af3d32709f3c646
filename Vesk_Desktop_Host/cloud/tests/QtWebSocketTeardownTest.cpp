// Built with AddressSanitizer: a timer left running after its connection is gone shows here.
#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpServer>

#include <chrono>
#include <thread>

#include "Vesk_Desktop_Host/cloud/QtWebSocketSession.h"
#include "platform/qt/tests/QtTestSupport.h"

namespace vesk::host {
namespace {

using namespace std::chrono_literals;
using platform::qt::testing::application;
using platform::qt::testing::runEventsUntil;

// Verify that a connection let go during its opening handshake stops the handshake timer: the
// timer's handler reads the connection, which is freed by then.
TEST(QtWebSocketTeardownTest, VerifyThatATaskLetGoDuringTheHandshakeLeavesNoTimerBehind) {
  application();
  QTcpServer silent;  // accepts and never answers the upgrade
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
  for (bool withCloseCode : {false, true}) {
    SCOPED_TRACE(withCloseCode);
    QtWebSocketSession session;
    session::WebSocketRequest request;
    request.url = "ws://localhost:" + std::to_string(silent.serverPort()) + "/v1/presence";
    request.timeout = 30ms;
    std::shared_ptr<session::WebSocketTask> task = session.makeTask(request);
    task->resume();
    runEventsUntil([&] { return silent.hasPendingConnections(); }, 2000);
    std::this_thread::sleep_for(60ms);  // the handshake timer is due from here on
    if (withCloseCode) {
      task->cancel(1000);
    } else {
      task->cancel();
    }
    task.reset();
    runEventsUntil([] { return false; }, 100);
  }
}

}  // namespace
}  // namespace vesk::host
