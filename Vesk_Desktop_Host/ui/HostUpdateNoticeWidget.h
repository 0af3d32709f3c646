#pragma once

#include <QFrame>

#include <functional>
#include <string>

#include "Vesk_Desktop_Host/ui/HostUpdateNoticeContent.h"

class QLabel;
class QPushButton;

namespace vesk::host::ui {

// The update notice banner: renders `HostUpdateNoticeContent`. The check button calls
// `onCheck`; the download link calls `onOpenURL` with the (https) address.
class HostUpdateNoticeWidget final : public QFrame {
 public:
  HostUpdateNoticeWidget(std::function<void()> onCheck, std::function<void(const std::string&)> onOpenURL,
                         QWidget* parent = nullptr);

  void render(const HostUpdateNoticeContent& content);

 private:
  std::function<void()> onCheck_;
  std::function<void(const std::string&)> onOpenURL_;
  QLabel* title_;
  QLabel* dateLine_;
  QLabel* explanation_;
  QPushButton* check_;
  QLabel* download_;
  std::string downloadURL_;
};

}  // namespace vesk::host::ui
