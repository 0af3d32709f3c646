#pragma once

#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Vesk_Desktop_Host/ui/HostDashboardContent.h"

class QVBoxLayout;

namespace vesk::host::ui {

class HostUpdateNoticeWidget;
class PairingClaimCardWidget;

// The dashboard's root view, 520 wide: renders `HostDashboardContent` and hands the owner's
// actions to `Actions`. Re-rendering the same content changes nothing; the claim card and the
// notice are kept and updated in place (the code field keeps its focus while the owner types),
// other blocks are rebuilt when their content changes. Main thread.
class HostDashboardView final : public QWidget {
 public:
  struct Actions {
    std::function<void(const session::DoctorAction&)> findingAction;
    std::function<void()> continuePreparation;
    std::function<void()> continuePermissions;
    std::function<void()> endConnection;
    // The ready card's "接続コードを入力し直す".
    std::function<void()> addMac;
    std::function<void()> checkForUpdates;
    std::function<void(const std::string&)> openURL;
    // The claim card.
    std::function<void(const std::string&)> editCode;
    std::function<void(const std::vector<std::string>&)> pasteCode;
    std::function<void()> claim;
    std::function<void()> cancelClaim;
  };

  explicit HostDashboardView(Actions actions, QWidget* parent = nullptr);

  void render(const HostDashboardContent& content);

  PairingClaimCardWidget* claimCard() const { return claimCard_; }

 private:
  Actions actions_;
  QVBoxLayout* stack_;
  HostUpdateNoticeWidget* notice_;
  PairingClaimCardWidget* claimCard_;
  // The blocks built for the last content, removed on the next rebuild.
  std::vector<QWidget*> built_;
  std::optional<HostDashboardContent> shown_;
  // Which disclosure groups are open, by place: they stay open while they stay in place.
  std::map<std::string, bool> expanded_;
};

}  // namespace vesk::host::ui
