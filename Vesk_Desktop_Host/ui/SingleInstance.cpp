#include "Vesk_Desktop_Host/ui/SingleInstance.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVirtualObject>
#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>

#include <mutex>
#include <thread>
#include <utility>

#include "platform/system/BusConnection.h"
#include "platform/threads/ThreadName.h"

namespace vesk::host::ui {

// Answers the show request of a later start.
class SingleInstanceObject final : public QDBusVirtualObject {
 public:
  explicit SingleInstanceObject(std::function<void()> onShow) : onShow_(std::move(onShow)) {}

  QString introspect(const QString&) const override {
    return QStringLiteral("<interface name=\"%1\"><method name=\"%2\"/></interface>")
        .arg(SingleInstance::kInterface, SingleInstance::kShowMethod);
  }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != SingleInstance::kInterface || message.member() != SingleInstance::kShowMethod) {
      return false;
    }
    connection.send(message.createReply());
    if (onShow_) onShow_();
    return true;
  }

 private:
  std::function<void()> onShow_;
};

namespace {

const QString kConnectionName = QStringLiteral("vesk-single-instance");

QDBusMessage busCall(const char* method) {
  return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                        QStringLiteral("org.freedesktop.DBus"), QString::fromLatin1(method));
}

// RequestName with "do not queue" (4) and "allow replacement" (1), and for a former owner "replace
// existing" (2): 1 is the name's primary owner, 3 a name owned by another that does not let it go.
QDBusMessage requestNameMessage(bool takeOver) {
  QDBusMessage request = busCall("RequestName");
  request << QString::fromLatin1(SingleInstance::kService) << (takeOver ? 7u : 5u);
  return request;
}

const QString kNameHasNoOwner = QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner");

}  // namespace

// Shared with the thread that connects, which may outlive the object: it hands the connection
// over only while the object is there.
struct SingleInstance::Connecting {
  std::mutex mutex;
  bool gone = false;
};

SingleInstance::SingleInstance(std::optional<std::string> busAddress, std::function<void()> onShow)
    : address_(std::move(busAddress)), object_(std::make_unique<SingleInstanceObject>(std::move(onShow))) {}

SingleInstance::SingleInstance(QDBusConnection bus, std::function<void()> onShow)
    : bus_(std::move(bus)), object_(std::make_unique<SingleInstanceObject>(std::move(onShow))) {}

SingleInstance::~SingleInstance() {
  if (connecting_) {
    std::lock_guard lock(connecting_->mutex);
    connecting_->gone = true;
  }
  // Before the bus: a request still on its way is not answered to this object.
  watch_.reset();
  asking_.reset();
  requested_.reset();
  showing_.reset();
  if (registered_) bus_->unregisterObject(kPath);
  // A request still unanswered may give the name yet. Sent without waiting for the daemon; the
  // name goes with the connection anyway.
  if (owner_ || (asked_ && !settled_)) {
    QDBusMessage release = busCall("ReleaseName");
    release << QString::fromLatin1(kService);
    bus_->send(release);
  }
}

SingleInstance::Outcome SingleInstance::claim(std::function<void(Outcome)> later, std::chrono::milliseconds wait) {
  if (claiming_ || settled_) return settled_.value_or(Outcome::pending);
  begin();
  runEventsUntil([this] { return settled_.has_value(); }, wait);
  // The loser ends right after: its request to show the other dashboard leaves first.
  if (settled_ == Outcome::raisedOther) runEventsUntil([this] { return !showing_; }, kShowBudget);
  onClaimed_ = std::move(later);
  return settled_.value_or(Outcome::pending);
}

void SingleInstance::claimAgain(std::string busAddress, std::function<void(Outcome)> onClaimed) {
  if (claiming_ || owner_ || settled_ == Outcome::raisedOther) return;
  address_ = std::move(busAddress);
  onClaimed_ = std::move(onClaimed);
  settled_.reset();
  begin();
}

void SingleInstance::begin() {
  claiming_ = true;
  if (bus_ && bus_->isConnected()) {
    connected(bus_);
    return;
  }
  if (bus_ && address_) {
    // Lost: the next connect makes a new connection under the same name.
    bus_.reset();
    registered_ = false;
    asked_ = false;
    dropLost_ = true;
  }
  // The address a bus left out at start is given means no bus: nothing would ever answer there.
  if (bus_ || !address_ || *address_ == platform::system::kNoSessionBusAddress) {
    settle(Outcome::unavailable);
    return;
  }
  connect();
}

void SingleInstance::connect() {
  if (!connecting_) connecting_ = std::make_shared<Connecting>();
  // Detached: a daemon stopped between its answer and the bus library's connect holds this
  // thread, never the main thread and never the quit.
  std::thread([connecting = connecting_, address = *address_, self = this, target = object_.get(),
               dropLost = std::exchange(dropLost_, false)] {
    platform::threads::nameCurrentThread("vesk-bus-claim");
    // The lost connection is let go here, not on the main thread: Qt makes every connection of the
    // process on one thread under the lock this takes, held while a daemon is slow to answer.
    if (dropLost) QDBusConnection::disconnectFromBus(kConnectionName);
    std::optional<QDBusConnection> bus = platform::system::connectToBusWithin(address, kConnectionName, kConnectBudget);
    std::lock_guard lock(connecting->mutex);
    if (connecting->gone) return;
    // Posted to the object that answers later starts, which lives on the claiming thread and goes
    // with this one (taking what is still posted to it along).
    QMetaObject::invokeMethod(target, [self, bus = std::move(bus)]() mutable { self->connected(std::move(bus)); },
                              Qt::QueuedConnection);
  }).detach();
}

void SingleInstance::connected(std::optional<QDBusConnection> bus) {
  if (!bus || !bus->isConnected()) {
    // The daemon did not answer within the budget: it may be stopped for a while, and a start
    // that gave up on it would run beside another for good.
    connectLater();
    return;
  }
  bus_ = std::move(bus);
  if (!registered_) registered_ = bus_->registerVirtualObject(kPath, object_.get());
  if (!registered_) {
    settle(Outcome::unavailable);
    return;
  }
  requestName();
}

void SingleInstance::connectLater() {
  QTimer::singleShot(kRetryInterval, object_.get(), [this] { connect(); });
}

void SingleInstance::requestName() {
  asked_ = true;
  requested_ = std::make_unique<QDBusPendingCallWatcher>(
      bus_->asyncCall(requestNameMessage(formerOwner_), static_cast<int>(kRequestBudget.count())));
  QObject::connect(requested_.get(), &QDBusPendingCallWatcher::finished, object_.get(), [this] { nameAnswered(); });
}

void SingleInstance::nameAnswered() {
  const QDBusReply<uint> requested = *requested_;
  // Not deleted inside its own signal.
  requested_.release()->deleteLater();
  if (requested.isValid() && (requested.value() == 1 || requested.value() == 4)) {
    owner_ = true;
    formerOwner_ = true;
    watch();
    settle(Outcome::primary);
    return;
  }
  if (requested.isValid() && requested.value() == 3) {
    raiseOwner();
    return;
  }
  if (!requested.isValid()) {
    const QDBusError::ErrorType error = requested.error().type();
    if (error == QDBusError::NoReply || error == QDBusError::Timeout) {
      // Unanswered in time: the daemon may have given the name all the same, so the object stays
      // and the request is made again; it comes back as this connection's own (4) if so.
      requestName();
      return;
    }
    if (error == QDBusError::Disconnected && address_) {
      claiming_ = false;
      begin();
      return;
    }
  }
  bus_->unregisterObject(kPath);
  registered_ = false;
  settle(Outcome::unavailable);
}

void SingleInstance::raiseOwner() {
  owner_ = false;
  if (watch_) watch_->stop();
  bus_->unregisterObject(kPath);
  registered_ = false;
  // The owner answers at once; this process ends whatever it says.
  const QDBusMessage show = QDBusMessage::createMethodCall(kService, kPath, kInterface, kShowMethod);
  showing_ = std::make_unique<QDBusPendingCallWatcher>(bus_->asyncCall(show, static_cast<int>(kShowBudget.count())));
  QObject::connect(showing_.get(), &QDBusPendingCallWatcher::finished, object_.get(), [this] { showAnswered(); });
  settle(Outcome::raisedOther);
}

void SingleInstance::watch() {
  if (!watch_) {
    watch_ = std::make_unique<QTimer>();
    watch_->setInterval(kWatchInterval);
    QObject::connect(watch_.get(), &QTimer::timeout, object_.get(), [this] { askOwner(); });
  }
  watch_->start();
}

void SingleInstance::askOwner() {
  // One question at a time: a daemon stopped for a while is asked again once it has answered or
  // the question's budget has passed.
  if (asking_ || claiming_ || !owner_) return;
  if (!bus_->isConnected()) {
    busLost();
    return;
  }
  QDBusMessage question = busCall("GetNameOwner");
  question << QString::fromLatin1(kService);
  asking_ = std::make_unique<QDBusPendingCallWatcher>(
      bus_->asyncCall(question, static_cast<int>(kRequestBudget.count())));
  QObject::connect(asking_.get(), &QDBusPendingCallWatcher::finished, object_.get(), [this] { ownerAnswered(); });
}

void SingleInstance::ownerAnswered() {
  const QDBusReply<QString> owner = *asking_;
  // Not deleted inside its own signal.
  asking_.release()->deleteLater();
  if (!owner_) return;
  if (owner.isValid()) {
    // Another start took the name over: it stays, and this one ends.
    if (owner.value() != bus_->baseService()) raiseOwner();
    return;
  }
  if (owner.error().type() == QDBusError::Disconnected || !bus_->isConnected()) {
    busLost();
    return;
  }
  if (owner.error().name() == kNameHasNoOwner) {
    // Nobody holds it (the daemon let it go): taken again on the same connection.
    owner_ = false;
    watch_->stop();
    claiming_ = true;
    requestName();
  }
  // Otherwise unanswered in time: a daemon stopped for a while is asked again on the next watch.
}

void SingleInstance::busLost() {
  owner_ = false;
  watch_->stop();
  if (!address_) {
    settle(Outcome::unavailable);
    return;
  }
  // The name went with the daemon: claimed again on a new connection under the same name, once
  // the bus (a daemon started again at its address) answers.
  settled_.reset();
  if (onClaimed_) onClaimed_(Outcome::pending);
  claiming_ = true;
  bus_.reset();
  registered_ = false;
  asked_ = false;
  dropLost_ = true;
  connect();
}

void SingleInstance::showAnswered() {
  showing_.release()->deleteLater();
  if (changed_) changed_();
}

void SingleInstance::settle(Outcome outcome) {
  claiming_ = false;
  settled_ = outcome;
  if (onClaimed_) onClaimed_(outcome);
  if (changed_) changed_();
}

void SingleInstance::runEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds budget) {
  if (done() || budget <= std::chrono::milliseconds::zero()) return;
  QEventLoop loop;
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
  changed_ = [&loop] { loop.quit(); };
  limit.start(budget);
  while (!done() && limit.isActive()) loop.exec();
  changed_ = nullptr;
}

}  // namespace vesk::host::ui
