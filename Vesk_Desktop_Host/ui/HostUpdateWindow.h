#pragma once

#include <QWidget>

#include <functional>

#include "Vesk_Desktop_Host/ui/HostUpdateWindowContent.h"
#include "Vesk_Desktop_Host/update/AppUpdater.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace vesk::host::ui {

// The updater's window, drawn from `HostUpdateWindowContent`: it comes to the front whenever the
// updater has something to show, asks "インストール" / "あとで" for a found build and offers
// "キャンセル" while a build downloads. Closing it while it asks is "あとで"; closing it while it
// downloads cancels the download. Every text it shows is plain text. Main thread.
class HostUpdateWindow final : public QWidget, public update::AppUpdateUserDriver {
 public:
  explicit HostUpdateWindow(HostVersionLabel current, QWidget* parent = nullptr);
  ~HostUpdateWindow() override;

  void showCheckingForUpdates() override;
  void showUpToDate() override;
  void showUpdateFound(const update::AppcastItem& item, std::function<void(update::UpdateChoice)> reply) override;
  void showDownloading(const update::AppcastItem& item, std::function<void()> cancel) override;
  void showReadyToInstall(const update::AppcastItem& item) override;
  void showUpdateError(const update::AppUpdateError& error) override;

  const HostUpdateWindowContent& content() const { return content_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // Draws `content` and brings the window to the front.
  void present(HostUpdateWindowContent content);
  void render(HostUpdateWindowContent content);
  void answer(update::UpdateChoice choice);
  void cancelDownload();

  HostVersionLabel current_;
  HostUpdateWindowContent content_;
  std::function<void(update::UpdateChoice)> reply_;
  std::function<void()> onCancel_;
  QLabel* headline_;
  QLabel* message_;
  QProgressBar* progress_;
  QPushButton* install_;
  QPushButton* later_;
  QPushButton* close_;
  QPushButton* cancel_;
};

}  // namespace vesk::host::ui
