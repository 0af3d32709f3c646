/*
 * Shows a content value as a vertical stack of widgets and passes the owner's clicks and typing on
 * to the actions. The constructor builds the notice and the claim card once; `render` updates
 * these two first, then compares the rest with what was shown last and rebuilds the other blocks
 * when it differs. `built_` holds the blocks to discard at the next rebuild, and `expanded_`
 * carries the open state of the disclosure groups across it.
 */
#include "Vesk_Desktop_Host/ui/HostDashboardView.h"

#include <QVBoxLayout>

#include "Vesk_Desktop_Host/ui/HostDashboardCards.h"
#include "Vesk_Desktop_Host/ui/HostUpdateNoticeWidget.h"
#include "Vesk_Desktop_Host/ui/PairingClaimCardWidget.h"
#include "Vesk_Desktop_Host/ui/QtText.h"

namespace vesk::host::ui {
namespace {

// The content without the parts that are updated in place.
HostDashboardContent structure(HostDashboardContent content) {
  // The notice is dropped altogether, but the claim card is replaced by an empty one so that its
  // presence still counts. Typing a digit leaves two contents equal here, while the card appearing
  // or going away makes them differ.
  content.notice.reset();
  if (content.claimCard) content.claimCard = PairingClaimCardContent{};
  return content;
}

}  // namespace

HostDashboardView::HostDashboardView(Actions actions, QWidget* parent) : QWidget(parent), actions_(std::move(actions)) {
  setObjectName(qtText(HostDashboardContent::kAccessibilityID));
  setAccessibleName(objectName());
  setFixedWidth(HostDashboardContent::kWidth);
  stack_ = new QVBoxLayout(this);
  const int padding = HostDashboardContent::kPadding;
  stack_->setContentsMargins(padding, padding, padding, padding);
  stack_->setSpacing(HostDashboardContent::kSpacing);
  // The blocks go above a final stretch: a window taller than the content leaves room below.
  stack_->addStretch(1);
  // The callbacks given to the two lasting widgets test the action first, since calling an empty
  // `std::function` throws.
  notice_ = new HostUpdateNoticeWidget([this] { if (actions_.checkForUpdates) actions_.checkForUpdates(); },
                                       [this](const std::string& url) { if (actions_.openURL) actions_.openURL(url); },
                                       this);
  notice_->hide();
  stack_->insertWidget(0, notice_);
  PairingClaimCardWidget::Callbacks callbacks;
  callbacks.edit = [this](const std::string& text) { if (actions_.editCode) actions_.editCode(text); };
  callbacks.paste = [this](const std::vector<std::string>& s) { if (actions_.pasteCode) actions_.pasteCode(s); };
  callbacks.claim = [this] { if (actions_.claim) actions_.claim(); };
  callbacks.cancel = [this] { if (actions_.cancelClaim) actions_.cancelClaim(); };
  callbacks.openURL = [this](const std::string& url) { if (actions_.openURL) actions_.openURL(url); };
  // Stays out of the layout until a readiness row places it. As a child of the view it lives as
  // long as the view does.
  claimCard_ = new PairingClaimCardWidget(std::move(callbacks), this);
  claimCard_->hide();
}

void HostDashboardView::render(const HostDashboardContent& content) {
  // Has to come before the comparison below, which ignores the notice and the claim card's values
  // and may return early.
  notice_->setVisible(content.notice.has_value());
  if (content.notice) notice_->render(*content.notice);
  if (content.claimCard) claimCard_->render(*content.claimCard);
  if (shown_ && structure(*shown_) == structure(content)) {
    // Stored on this path too, so that the next comparison starts from the latest content.
    shown_ = content;
    return;
  }
  shown_ = content;

  // A block may be removed from inside its own button's click: let Qt delete it later, out of
  // the view already (no search of the view finds it any more).
  for (QWidget* widget : built_) {
    // Without a parent the widget is no longer deleted along with the view, so `deleteLater` is
    // what frees it.
    widget->hide();
    stack_->removeWidget(widget);
    widget->setParent(nullptr);
    widget->deleteLater();
  }
  built_.clear();
  // Taken out of the layout but not deleted. On the first render it is not in the layout yet and
  // there is nothing to remove.
  stack_->removeWidget(claimCard_);
  claimCard_->hide();

  const auto add = [this](QWidget* widget) {
    widget->setParent(this);
    // The stretch is the last item, so count - 1 is the place just above it. With the notice and
    // the stretch the count is 2 and the first block goes to index 1, the next one to index 2.
    stack_->insertWidget(stack_->count() - 1, widget);
    built_.push_back(widget);
    widget->show();
  };
  const auto disclosure = [this, &add](const std::string& place, const DoctorDetailsDisclosureContent& details) {
    // A place seen for the first time gets a false entry here and so starts closed. The toggle
    // callback runs after `render` has returned, which is why it holds its own copy of `place`.
    const bool open = expanded_[place];
    add(cards::detailsDisclosure(details, actions_.findingAction, open,
                                 [this, place](bool isOpen) { expanded_[place] = isOpen; }));
  };
  std::map<std::string, bool> stillShown;

  add(cards::header(content.header));
  if (content.keyringNotice) add(cards::keyringNotice(*content.keyringNotice));
  // The cases dereference their row's optionals without a test, so the content has to come from
  // `make` or keep the same pairing of row and values.
  switch (content.row) {
    case HostDashboardRow::iPadPreparation:
      add(cards::preparationCard(actions_.continuePreparation, actions_.openURL));
      break;
    case HostDashboardRow::permissionSetup:
      add(cards::permissionCard(*content.permissionSetup, actions_.findingAction, actions_.continuePermissions));
      if (content.primaryFinding) add(cards::primaryFinding(*content.primaryFinding, actions_.findingAction));
      break;
    case HostDashboardRow::checking:
      add(cards::checkingIndicator());
      break;
    case HostDashboardRow::readiness: {
      const HostReadinessSectionContent& section = *content.readiness;
      switch (section.card) {
        case HostReadinessSectionContent::Card::pairingClaim:
          add(cards::stepHeader(*section.header));
          // Inserted directly and not through `add`: in `built_` it would be deleted at the next
          // rebuild.
          stack_->insertWidget(stack_->count() - 1, claimCard_);
          claimCard_->show();
          break;
        case HostReadinessSectionContent::Card::ready:
          add(cards::readyCard(actions_.addMac));
          break;
        case HostReadinessSectionContent::Card::registered:
          add(cards::registeredCard());
          break;
      }
      // Warnings can follow whichever of the three cards is shown.
      if (section.warnings) {
        disclosure("warnings", *section.warnings);
        stillShown["warnings"] = expanded_["warnings"];
      }
      break;
    }
    case HostDashboardRow::connected:
      add(cards::connectedCard(*content.connected, actions_.endConnection));
      break;
    case HostDashboardRow::recovery:
      add(cards::recoveryCard());
      break;
    case HostDashboardRow::findings:
      if (content.stepHeader) add(cards::stepHeader(*content.stepHeader));
      if (content.primaryFinding) add(cards::primaryFinding(*content.primaryFinding, actions_.findingAction));
      disclosure("findings", *content.details);
      // Going from findings to checking and back leaves this place out of the map once, so the
      // group comes back closed.
      stillShown["findings"] = expanded_["findings"];
      break;
  }
  // A group that left its place starts collapsed when it comes back.
  expanded_ = std::move(stillShown);
}

}  // namespace vesk::host::ui
