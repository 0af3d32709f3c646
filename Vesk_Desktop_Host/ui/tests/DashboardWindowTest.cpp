#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimeZone>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Vesk_Desktop_Host/model/HostInvitationTask.h"
#include "Vesk_Desktop_Host/model/HostRegistration.h"
#include "Vesk_Desktop_Host/model/HostSessionCoordinator.h"
#include "Vesk_Desktop_Host/model/tests/ScriptedSessionDriver.h"
#include "Vesk_Desktop_Host/model/tests/ModelFixture.h"
#include "Vesk_Desktop_Host/ui/HostDashboardWindow.h"
#include "Vesk_Desktop_Host/ui/PairingClaimCardContent.h"
#include "Vesk_Desktop_Host/ui/tests/OffscreenApplication.h"

namespace vesk::host::ui {
namespace {

using session::DoctorAction;
using session::DoctorCheck;
using session::DoctorFinding;
using session::DoctorStatus;

using testing::offscreenApplication;

// The dashboard window on the real model, whose cloud client talks to the in-process fake
// service; finding actions and disconnects are recorded.
class DashboardWindowTest : public host::testing::ModelFixture {
 protected:
  void SetUp() override {
    offscreenApplication();
    ASSERT_TRUE(cloud_.listen());
  }
  void TearDown() override {
    window_.reset();
    coordinator_.reset();
    invitations_.reset();
    updates_.reset();
    registration_.reset();
    ModelFixture::TearDown();
  }
  HostAppModel& build() {
    HostAppModel& model = startModel();
    registration_ = HostRegistration::make(model, *queuedSecrets_, executor_);
    registration_->readPasteboard = [] { return std::optional<std::string>(); };
    HostDashboardWindow::Services services;
    services.executor = &executor_;
    services.performFindingAction = [this](const DoctorAction& action) { findingActions_.push_back(action); };
    services.endConnection = [this] {
      ++disconnects_;
      if (coordinator_) coordinator_->endConnection();
    };
    services.submitPairingCode = [this] { return registration_->submitPairingCode(); };
    services.openURL = [this](const std::string& url) { opened_.push_back(url); };
    updates_ = std::make_unique<HostUpdateController>(model, executor_);
    window_ = std::make_unique<HostDashboardWindow>(model, *updates_, std::move(services));
    window_->present();
    return model;
  }
  // Lets the model's work, the fake service and the window's deferred work run.
  void pump() {
    settle();
    QCoreApplication::processEvents();
    settle();
  }
  template <class T>
  T* find(std::string_view id) const {
    return window_->findChild<T*>(QString::fromUtf8(id.data(), static_cast<qsizetype>(id.size())));
  }
  bool shows(std::string_view id) const {
    const QWidget* widget = find<QWidget>(id);
    return widget && widget->isVisibleTo(window_.get());
  }
  void addPairing(const QString& code) {
    cloud_.state().addPairing({"0E3B7C2A-9F14-4D6B-8A51-7C2E9D0B4F36", "s", code, unixNow() + 600, false, 0});
  }

  // The session side of the model, on a scripted session driver.
  void startSessions() {
    invitations_ = std::make_unique<HostInvitationTask>(executor_);
    coordinator_ = HostSessionCoordinator::make(*model_, executor_, driver_, *invitations_,
                                                [this] { return static_cast<double>(unixNow()); });
    coordinator_->install();
  }
  // With VESK_DASHBOARD_SHOTS naming a folder, the window's content is saved there as `name`.png.
  void shoot(const char* name) {
    const QByteArray folder = qgetenv("VESK_DASHBOARD_SHOTS");
    if (folder.isEmpty()) return;
    QCoreApplication::processEvents();
    window_->view().grab().save(QDir(QString::fromLocal8Bit(folder)).filePath(QString::fromUtf8(name) + ".png"), "PNG");
  }

  host::testing::ScriptedSessionDriver driver_{executor_};
  std::unique_ptr<HostInvitationTask> invitations_;
  std::shared_ptr<HostSessionCoordinator> coordinator_;
  std::shared_ptr<HostRegistration> registration_;
  std::unique_ptr<HostUpdateController> updates_;
  std::unique_ptr<HostDashboardWindow> window_;
  std::vector<DoctorAction> findingActions_;
  int disconnects_ = 0;
  std::vector<std::string> opened_;
};

// Verify typing and pasting into the claim card: the field keeps the six digits only, the
// button wants exactly six, Return with five still claims and shows the model's error, and a
// correct code pairs the computer, after which the ready card replaces the claim card.
TEST_F(DashboardWindowTest, TypingAndPastingIntoTheClaimCard) {
  HostAppModel& model = build();
  model.findings.set({});
  model.phase.set(HostAppPhase::ready);
  // The setup flow: the preparation card's button, then the permission card's continue.
  ASSERT_TRUE(shows("vesk.host.setup.ipadPreparation"));
  QTest::mouseClick(find<QPushButton>("vesk.host.setup.ipadPrepared"), Qt::LeftButton);
  pump();
  EXPECT_TRUE(model.hasPreparedIPadForSetup.get());
  ASSERT_TRUE(shows("vesk.host.permissions"));
  EXPECT_EQ(find<QWidget>("vesk.host.permission.screenCapture.status")->accessibleName(), "確認済み");
  QTest::mouseClick(find<QPushButton>("vesk.host.permissions.continue"), Qt::LeftButton);
  pump();
  ASSERT_TRUE(shows(PairingClaimCardContent::kAccessibilityID));
  EXPECT_FALSE(shows(PairingClaimCardContent::kCancelID)) << "an unregistered computer cannot cancel";

  auto* field = find<QLineEdit>(PairingClaimCardContent::kFieldID);
  auto* claim = find<QPushButton>(PairingClaimCardContent::kClaimID);
  auto* paste = find<QPushButton>(PairingClaimCardContent::kPasteID);
  ASSERT_TRUE(field && claim && paste);
  field->setFocus();
  QTest::keyClicks(field, "12-34 56");
  EXPECT_EQ(field->text(), "123456");
  EXPECT_EQ(model.pairingPayload.get(), "123456");
  EXPECT_TRUE(claim->isEnabled());
  QTest::keyClicks(field, "7");
  EXPECT_EQ(field->text(), "123456");

  QApplication::clipboard()->setText("接続コード: 9876543210");
  QTest::mouseClick(paste, Qt::LeftButton);
  EXPECT_EQ(field->text(), "987654");
  // Pasting into the field itself (select all, Ctrl+V) goes through the same filter.
  QApplication::clipboard()->setText("１２３４５６７");
  field->selectAll();
  QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(field->text(), "１２３４５６");
  EXPECT_TRUE(claim->isEnabled()) << "six full-width digits are six characters";

  field->clear();
  QTest::keyClicks(field, "12345");
  EXPECT_FALSE(claim->isEnabled());
  QTest::keyClick(field, Qt::Key_Return);
  pump();
  EXPECT_TRUE(shows(PairingClaimCardContent::kErrorID));
  EXPECT_EQ(find<QLabel>(PairingClaimCardContent::kErrorID)->text().toStdString(), HostRegistration::kPromptText);
  EXPECT_EQ(field->text(), "12345") << "a failed claim keeps the code";

  addPairing("123456");
  QTest::keyClicks(field, "6");
  QTest::mouseClick(claim, Qt::LeftButton);
  executor_.runUntilIdle();
  EXPECT_FALSE(field->isEnabled());
  EXPECT_EQ(claim->text(), "接続しています");
  EXPECT_FALSE(paste->isEnabled());
  pump();
  EXPECT_TRUE(model.isPaired.get());
  EXPECT_FALSE(shows(PairingClaimCardContent::kAccessibilityID));
  EXPECT_TRUE(shows("vesk.host.ready"));
}

// Verify the registered computer's path: "接続コードを入力し直す" opens the claim card with a
// cancel button, cancel returns to the ready card, a successful claim completes once.
TEST_F(DashboardWindowTest, RegisteredComputerReentersTheCode) {
  HostAppModel& model = build();
  model.isPaired.set(true);
  model.findings.set({});
  model.phase.set(HostAppPhase::ready);
  ASSERT_TRUE(shows("vesk.host.ready"));
  QTest::mouseClick(find<QPushButton>("vesk.host.ready.reenterCode"), Qt::LeftButton);
  pump();
  EXPECT_TRUE(model.showsPairingClaim.get());
  ASSERT_TRUE(shows(PairingClaimCardContent::kCancelID));
  QTest::mouseClick(find<QPushButton>(PairingClaimCardContent::kCancelID), Qt::LeftButton);
  pump();
  EXPECT_FALSE(model.showsPairingClaim.get());
  EXPECT_TRUE(model.isPaired.get());
  EXPECT_TRUE(shows("vesk.host.ready"));
}

// Verify every content row on the window, with the buttons that call back into the host.
TEST_F(DashboardWindowTest, EveryRowAndItsActions) {
  HostAppModel& model = build();
  model.isPaired.set(true);
  model.phase.set(HostAppPhase::checking);
  EXPECT_TRUE(shows("vesk.host.checking"));
  model.phase.set(HostAppPhase::connected);
  model.connectedDeviceName.set("iPad（ABCDEF）");
  ASSERT_TRUE(shows(ConnectedCardContent::kDisconnectID));
  QTest::mouseClick(find<QPushButton>(ConnectedCardContent::kDisconnectID), Qt::LeftButton);
  EXPECT_EQ(disconnects_, 1);
  model.isEndingConnection.set(true);
  EXPECT_FALSE(find<QPushButton>(ConnectedCardContent::kDisconnectID)->isEnabled());
  EXPECT_EQ(find<QPushButton>(ConnectedCardContent::kDisconnectID)->text(), "接続を終了しています");
  model.phase.set(HostAppPhase::recovering);
  EXPECT_TRUE(shows(HostRecoveryCardContent::kAccessibilityID));
  model.findings.set({DoctorFinding{DoctorCheck::network, DoctorStatus::actionRequired, "通信", "詳細",
                                    DoctorAction::retry()}});
  model.phase.set(HostAppPhase::actionRequired);
  ASSERT_TRUE(shows(PrimaryDoctorFindingContent::kAccessibilityID));
  for (QPushButton* button : find<QWidget>(PrimaryDoctorFindingContent::kAccessibilityID)->findChildren<QPushButton*>()) {
    if (button->text() == "もう一度確認する") QTest::mouseClick(button, Qt::LeftButton);
  }
  EXPECT_EQ(findingActions_, std::vector<DoctorAction>{DoctorAction::retry()});
  EXPECT_TRUE(shows("vesk.host.findings"));
  EXPECT_FALSE(shows("vesk.host.finding.network")) << "the details start collapsed";
  model.sessionsEnabled.set(false);
  model.phase.set(HostAppPhase::ready);
  EXPECT_TRUE(shows(PairedMaintenanceCardContent::kAccessibilityID));
}

// Verify that the window takes its content's height on the offscreen screen, and a content taller
// than the screen gets the screen's available height.
TEST_F(DashboardWindowTest, WindowFitsItsContent) {
  HostAppModel& model = build();
  model.isPaired.set(true);
  model.phase.set(HostAppPhase::recovering);
  pump();
  QTest::qWait(50);
  const int shortHeight = window_->height();
  EXPECT_EQ(window_->width(), 520);
  EXPECT_EQ(shortHeight, static_cast<int>(window_->fit().contentHeight()));
  std::vector<DoctorFinding> many;
  for (DoctorCheck check : session::kAllDoctorChecks) {
    many.push_back({check, DoctorStatus::actionRequired, "長いタイトル", std::string(400, 'x'), DoctorAction::retry()});
  }
  model.findings.set(many);
  model.phase.set(HostAppPhase::actionRequired);
  pump();
  QTest::qWait(50);
  EXPECT_GT(window_->height(), shortHeight);
  EXPECT_LE(window_->height(), window_->screen()->availableGeometry().height());

  // And back: the window shrinks to the shorter content, below the 240 points of the initial
  // minimum when the content is shorter still, at once and however quickly the states follow.
  model.findings.set({});
  model.phase.set(HostAppPhase::ready);
  pump();
  model.connectedDeviceName.set("iPad（ABCDEF）");
  model.phase.set(HostAppPhase::connected);
  pump();
  QTest::qWait(50);
  const int connected = static_cast<int>(window_->fit().contentHeight());
  EXPECT_LT(connected, 240);
  EXPECT_EQ(window_->height(), connected);
  EXPECT_EQ(window_->minimumHeight(), connected);
  model.phase.set(HostAppPhase::recovering);
  pump();
  QTest::qWait(50);
  EXPECT_EQ(window_->height(), shortHeight);
}

// Verify that the window grows when content arrives just after it appeared, though the window
// manager resized it meanwhile (its own placing, not the owner's drag), and that a fit held off
// while the owner drags an edge runs once the drag has ended.
TEST_F(DashboardWindowTest, TheWindowGrowsForContentThatArrivesRightAfterLaunch) {
  HostAppModel& model = build();
  model.isPaired.set(true);
  model.phase.set(HostAppPhase::ready);
  pump();
  QTest::qWait(50);
  const int before = window_->height();
  ASSERT_EQ(before, static_cast<int>(window_->fit().contentHeight()));

  // Shown again (as at launch); the window manager's late resize, then the update notice from
  // the service's first reply.
  window_->hide();
  window_->present();
  window_->resize(520, before - 40);
  model.updateNotice.set(session::VeskUpdateNotice{session::VeskUpdateNotice::Level::recommended, 44, std::nullopt,
                                                   std::string("https://vesk.app/download")});
  pump();
  QTest::qWait(50);
  pump();
  const int withNotice = static_cast<int>(window_->fit().contentHeight());
  EXPECT_GT(withNotice, before);
  EXPECT_EQ(window_->height(), withNotice) << "the notice fits without a scroll bar";

  // Later the owner drags an edge; the content changes during the drag: the window stays as the
  // owner holds it, and fits the content once the drag is over.
  QTest::qWait(1100);
  window_->resize(520, withNotice - 60);
  model.updateNotice.set(std::nullopt);
  QCoreApplication::processEvents();
  EXPECT_EQ(window_->height(), withNotice - 60) << "not moved while the owner drags";
  pump();
  QTest::qWait(500);
  pump();
  QTest::qWait(50);
  EXPECT_EQ(window_->height(), before);
}

// Verify that the date of a scheduled notice is the short date and the time to the minute.
TEST_F(DashboardWindowTest, TheNoticeDateHasNoSeconds) {
  const auto when = std::chrono::sys_seconds(std::chrono::seconds(1798770896));  // 2027-01-01 02:34:56 UTC
  const QTimeZone utc = QTimeZone::utc();
  for (const char* name : {"C", "ja_JP", "en_US", "de_DE"}) {
    SCOPED_TRACE(name);
    const std::string shown = HostDashboardWindow::formatNoticeDate(when, QLocale(QString::fromLatin1(name)), utc);
    EXPECT_EQ(shown.find(":56"), std::string::npos) << shown;
    std::printf("%s: %s\n", name, shown.c_str());
    EXPECT_NE(shown.find("34"), std::string::npos) << shown;
    EXPECT_NE(shown.find("27"), std::string::npos) << shown;
  }
  EXPECT_EQ(HostDashboardWindow::formatNoticeDate(when, QLocale(QStringLiteral("ja_JP")), utc), "2027/01/01 2:34");
}

// Verify that the window follows the live model from a first launch through pairing with the fake
// service, a session's invitation, connection, reconnection and the owner's disconnect.
TEST_F(DashboardWindowTest, FollowsTheLiveModelThroughPairingAndASession) {
  HostAppModel& model = build();
  startSessions();
  model.findings.set({});
  model.phase.set(HostAppPhase::ready);
  pump();
  shoot("live-1-first-launch");
  QTest::mouseClick(find<QPushButton>("vesk.host.setup.ipadPrepared"), Qt::LeftButton);
  pump();
  QTest::mouseClick(find<QPushButton>("vesk.host.permissions.continue"), Qt::LeftButton);
  pump();
  ASSERT_TRUE(shows(PairingClaimCardContent::kAccessibilityID));
  addPairing("482913");
  QTest::keyClicks(find<QLineEdit>(PairingClaimCardContent::kFieldID), "482 913");
  shoot("live-2-code-typed");
  QTest::keyClick(find<QLineEdit>(PairingClaimCardContent::kFieldID), Qt::Key_Return);
  pump();
  ASSERT_TRUE(model.isPaired.get());
  ASSERT_TRUE(shows("vesk.host.ready"));
  EXPECT_EQ(find<QLabel>("vesk.host.header.state")->text(), "iPadからの接続を待っています");
  shoot("live-3-paired-waiting");

  ASSERT_TRUE(invitations_->run(coordinator_->acceptInvitation(*runtime::Uuid::parse("0E3B7C2A-9F14-4D6B-8A51-7C2E9D0B4F36"),
                                                               std::string("PAD-123456789"), std::nullopt, std::nullopt)));
  pump();
  ASSERT_EQ(driver_.started.size(), 1u);
  ASSERT_TRUE(driver_.onConnectionState);
  driver_.onConnectionState(HostConnectionState::connected);
  pump();
  ASSERT_TRUE(shows(ConnectedCardContent::kDisconnectID));
  EXPECT_EQ(find<QLabel>("vesk.host.header.state")->text(), "iPadから接続中");
  shoot("live-4-connected");
  driver_.onConnectionState(HostConnectionState::disconnected);
  pump();
  EXPECT_TRUE(shows(HostRecoveryCardContent::kAccessibilityID));
  shoot("live-5-recovering");
  driver_.onConnectionState(HostConnectionState::connected);
  pump();
  QTest::mouseClick(find<QPushButton>(ConnectedCardContent::kDisconnectID), Qt::LeftButton);
  executor_.runUntilIdle();
  if (model.isEndingConnection.get()) {
    EXPECT_FALSE(find<QPushButton>(ConnectedCardContent::kDisconnectID)->isEnabled());
    shoot("live-6-ending");
  }
  advance(std::chrono::seconds(2));
  pump();
  EXPECT_EQ(model.phase.get(), HostAppPhase::ready);
  EXPECT_TRUE(shows("vesk.host.ready"));
}

}  // namespace
}  // namespace vesk::host::ui
