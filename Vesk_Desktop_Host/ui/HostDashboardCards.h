#pragma once

#include <QColor>
#include <QString>

#include <functional>
#include <string>
#include <string_view>

#include "Vesk_Desktop_Host/ui/DoctorFindingContent.h"
#include "Vesk_Desktop_Host/ui/HostHeaderContent.h"
#include "Vesk_Desktop_Host/ui/HostReadinessContent.h"
#include "Vesk_Desktop_Host/ui/HostSetupStepHeader.h"

class QFrame;
class QLabel;
class QToolButton;
class QWidget;

namespace vesk::host::ui::cards {

// The thin widgets of the dashboard's blocks: each renders one content value and calls back.
enum class Font { title, title2, title3, headline, body, callout, caption };

inline const QColor kCardFill(120, 120, 128, 31);
inline const QColor kGreenFill(52, 199, 89, 31);
inline const QColor kOrangeFill(255, 149, 0, 31);

using FindingAction = std::function<void(const session::DoctorAction&)>;
using OpenURL = std::function<void(const std::string&)>;

// Names the frame `id` and gives it a rounded background of `fill`.
void styleCard(QFrame& frame, std::string_view id, const QColor& fill, int radius = 16);
QLabel* label(const QString& text, Font font, bool secondary = false);
// A link that hands `url` to `openURL` (never opened by the label itself).
QLabel* link(const QString& title, const std::string& url, OpenURL openURL);
// A disclosure triangle with `title` that shows and hides `content`; starts as `expanded`.
QToolButton* disclosureButton(const QString& title, QWidget* content, bool expanded,
                              std::function<void(bool)> onToggle = {});

QWidget* header(const HostHeaderContent& content);
QWidget* stepHeader(const HostSetupStepHeader& content);
QWidget* preparationCard(std::function<void()> continueSetup, OpenURL openURL);
QWidget* permissionCard(const HostPermissionSetupContent& content, FindingAction onAction,
                        std::function<void()> continueSetup);
QWidget* primaryFinding(const PrimaryDoctorFindingContent& content, FindingAction onAction);
// The "診断の詳細" group; `expanded` is kept by the caller so that re-rendering keeps it.
QWidget* detailsDisclosure(const DoctorDetailsDisclosureContent& content, FindingAction onAction, bool expanded,
                           std::function<void(bool)> onToggle);
QWidget* checkingIndicator();
QWidget* readyCard(std::function<void()> addMac);
QWidget* registeredCard();
QWidget* connectedCard(const ConnectedCardContent& content, std::function<void()> disconnect);
QWidget* recoveryCard();
// The keyring does not answer: `text` in an orange card.
QWidget* keyringNotice(const std::string& text);

}  // namespace vesk::host::ui::cards
