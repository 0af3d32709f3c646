/*
 * Builds the dashboard's cards as Qt widgets from content values that were worked out elsewhere. A
 * card is a snapshot: texts, colours and enabled states are copied in while it is built, so
 * showing a new state takes a new card. The card builders return widgets without a parent, and the
 * caller takes ownership, usually by adding them to a layout. User input leaves only through the
 * callbacks passed in, which are copied into the click handlers and may be empty, in which case a
 * click does nothing.
 */
#include "Vesk_Desktop_Host/ui/HostDashboardCards.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "Vesk_Desktop_Host/ui/HostDashboardContent.h"
#include "Vesk_Desktop_Host/ui/HostMenuBarContent.h"
#include "Vesk_Desktop_Host/ui/HostSymbolIcon.h"
#include "Vesk_Desktop_Host/ui/HostTrayMenu.h"
#include "Vesk_Desktop_Host/ui/QtText.h"

namespace vesk::host::ui::cards {
namespace {

// `kGreen` marks a granted permission and the registered card, `kOrange` warnings and problems,
// `kBlue` the other findings, and `kSecondary` subdued text.
const QColor kSecondary(110, 110, 115);
const QColor kOrange(255, 149, 0);
const QColor kBlue(0, 122, 255);
const QColor kGreen(40, 167, 69);


// The id becomes the frame's object name, which the style rule depends on; see `styleCard`.
QFrame* card(std::string_view id, const QColor& fill, int radius = 16) {
  auto* frame = new QFrame();
  styleCard(*frame, id, fill, radius);
  return frame;
}

// Constructing the layout with `owner` installs it there. A widget holds one layout, so call this
// once per widget and add nested layouts to the result.
QVBoxLayout* column(QWidget* owner, int spacing, int padding) {
  auto* stack = new QVBoxLayout(owner);
  stack->setContentsMargins(padding, padding, padding, padding);
  stack->setSpacing(spacing);
  return stack;
}

// The icon gets no accessible name because the text beside it already says what it means.
QLabel* symbol(std::string_view name, const QColor& color, int size = 18) {
  auto* icon = plainLabel();
  icon->setPixmap(symbolPixmap(name, color, size));
  icon->setFixedSize(size, size);
  icon->setAccessibleName({});
  return icon;
}

// The sheet sets its colours for every state, so the `:disabled` rule is what makes a disabled
// button look different.
QPushButton* prominentButton(const QString& title, std::string_view id = {}) {
  auto* button = new QPushButton(title);
  if (!id.empty()) button->setObjectName(qtText(id));
  button->setStyleSheet(QStringLiteral(
      "QPushButton { background: #007aff; color: white; border: none; border-radius: 6px; padding: 6px 14px; }"
      "QPushButton:disabled { background: #b8d4f5; color: #f2f2f2; }"));
  return button;
}

// Returns null when there is no title, so callers test the result before adding it. The handler
// holds copies of the callback and the action, since both references may be gone by the time of a
// click.
QPushButton* actionButton(const std::optional<std::string>& title, const session::DoctorAction& action,
                          const FindingAction& onAction, bool prominent) {
  if (!title) return nullptr;
  QPushButton* button = prominent ? prominentButton(QString::fromStdString(*title))
                                  : new QPushButton(QString::fromStdString(*title));
  // Passing the button as the context ties the connection to its lifetime; the other click
  // handlers here do the same.
  QObject::connect(button, &QPushButton::clicked, button, [onAction, action] {
    if (onAction) onAction(action);
  });
  return button;
}

}  // namespace

// The object name has to be set first, because the style rule is built from it. Matching that name
// also keeps the fill off the frame's children: QLabel derives from QFrame, so a bare `QFrame`
// rule would paint every label and divider in the card too. Each `arg` call fills the lowest
// marker left, so their order must follow the numbering. Alpha is written as a fraction with two
// decimals: 128 of 255 becomes 0.50.
void styleCard(QFrame& frame, std::string_view id, const QColor& fill, int radius) {
  frame.setObjectName(qtText(id));
  frame.setAccessibleName(frame.objectName());
  // The id holds dots, which an id selector would read as classes: match the name instead.
  frame.setStyleSheet(QStringLiteral("QFrame[objectName=\"%1\"] { background: rgba(%2, %3, %4, %5); border-radius: %6px; }")
                          .arg(frame.objectName())
                          .arg(fill.red())
                          .arg(fill.green())
                          .arg(fill.blue())
                          .arg(fill.alphaF(), 0, 'f', 2)
                          .arg(radius));
}

// Labels wrap by default, and callers turn that off for short texts that must stay on one line.
// The secondary colour is a style sheet, so a later `setStyleSheet` on the label replaces it.
QLabel* label(const QString& content, Font font, bool secondary) {
  auto* shown = plainLabel(content);
  shown->setWordWrap(true);
  QFont f = QApplication::font();
  // The point size is -1 when the application font is given in pixels, and 11 then stands in. With
  // that base a title is 19 points, a callout 10 and a caption 9.
  const double base = f.pointSizeF() > 0 ? f.pointSizeF() : 11;
  switch (font) {
    case Font::title:
      f.setPointSizeF(base + 8);
      f.setBold(true);
      break;
    case Font::title2:
      f.setPointSizeF(base + 6);
      f.setWeight(QFont::DemiBold);
      break;
    case Font::title3:
      f.setPointSizeF(base + 4);
      f.setWeight(QFont::DemiBold);
      break;
    case Font::headline:
      f.setBold(true);
      break;
    case Font::body:
      break;
    case Font::callout:
      f.setPointSizeF(base - 1);
      break;
    case Font::caption:
      f.setPointSizeF(base - 2);
      break;
  }
  shown->setFont(f);
  if (secondary) shown->setStyleSheet(QStringLiteral("color: %1;").arg(kSecondary.name()));
  return shown;
}

// The real address never enters the markup: the anchor is a fixed "#open", and activating it hands
// `url` to the callback. The title is escaped because the label is rich text, where a `<` or `&`
// would otherwise be read as markup.
QLabel* link(const QString& title, const std::string& url, OpenURL openURL) {
  auto* shown = new QLabel(QStringLiteral("<a href=\"#open\">%1</a>").arg(title.toHtmlEscaped()));
  shown->setTextFormat(Qt::RichText);
  shown->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  // Keeps Qt from opening the anchor itself; the signal below is the only way out.
  shown->setOpenExternalLinks(false);
  QObject::connect(shown, &QLabel::linkActivated, shown, [openURL, url](const QString&) {
    if (openURL) openURL(url);
  });
  return shown;
}

// The handler keeps a raw pointer to `content`, so the content has to live as long as the button
// can be toggled. Giving both the same parent does that.
QToolButton* disclosureButton(const QString& title, QWidget* content, bool expanded,
                              std::function<void(bool)> onToggle) {
  auto* button = new QToolButton();
  button->setText(title);
  button->setCheckable(true);
  // Set before the handler is connected, so building the button does not report a toggle to
  // `onToggle`.
  button->setChecked(expanded);
  button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  button->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
  button->setAutoRaise(true);
  button->setStyleSheet(QStringLiteral("QToolButton { color: %1; border: none; }").arg(kSecondary.name()));
  content->setVisible(expanded);
  // `toggled` carries the new state, from which the arrow and the content's visibility are both
  // set, so they cannot drift apart. The caller hears of it last and can remember the state for
  // the next build.
  QObject::connect(button, &QToolButton::toggled, button, [button, content, onToggle](bool open) {
    button->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    content->setVisible(open);
    if (onToggle) onToggle(open);
  });
  return button;
}

QWidget* header(const HostHeaderContent& content) {
  auto* box = new QWidget();
  box->setObjectName(QStringLiteral("vesk.host.header"));
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  auto* icon = plainLabel();
  // The tray symbol stands in when the application has no window icon, so the header is not left
  // with a blank square.
  const QIcon appIcon = QApplication::windowIcon().isNull() ? trayIcon(HostMenuBarContent::kNormalSymbol)
                                                            : QApplication::windowIcon();
  icon->setPixmap(appIcon.pixmap(48, 48));
  icon->setFixedSize(48, 48);
  row->addWidget(icon);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(2);
  texts->addWidget(label(qtText(HostHeaderContent::kTitle), Font::title));
  QLabel* state = label(QString::fromStdString(content.stateText), Font::headline);
  state->setObjectName(QStringLiteral("vesk.host.header.state"));
  texts->addWidget(state);
  // The stretch gives the texts all the width the icon leaves.
  row->addLayout(texts, 1);
  return box;
}

QWidget* stepHeader(const HostSetupStepHeader& content) {
  auto* box = new QWidget();
  box->setObjectName(QStringLiteral("vesk.host.setup.step"));
  auto* stack = column(box, 6, 0);
  QLabel* progress = label(QString::fromStdString(content.progressLine()), Font::caption, true);
  // Starts from the font that `label` chose, so the line keeps its caption size and only the
  // weight changes.
  QFont f = progress->font();
  f.setWeight(QFont::DemiBold);
  progress->setFont(f);
  stack->addWidget(progress);
  stack->addWidget(label(QString::fromStdString(content.title), Font::title3));
  // Read as one element.
  box->setAccessibleName(QString::fromStdString(content.progressLine() + " " + content.title));
  return box;
}

// All texts here are fixed; the card has two ways out, the continue button and the download link.
QWidget* preparationCard(std::function<void()> continueSetup, OpenURL openURL) {
  using C = HostIPadPreparationContent;
  QFrame* frame = card(C::kAccessibilityID, kCardFill);
  auto* stack = column(frame, 20, 20);
  stack->addWidget(label(qtText(C::kTitle), Font::title2));
  auto* go = new QPushButton(qtText(C::kContinueTitle));
  go->setObjectName(qtText(C::kContinueID));
  QFont f = go->font();
  f.setBold(true);
  go->setFont(f);
  go->setStyleSheet(QStringLiteral(
      "QPushButton { background: #007aff; color: white; border: none; border-radius: 10px; padding: 14px; }"));
  QObject::connect(go, &QPushButton::clicked, go, [continueSetup] {
    if (continueSetup) continueSetup();
  });
  stack->addWidget(go);
  auto* divider = new QFrame();
  divider->setFrameShape(QFrame::HLine);
  divider->setStyleSheet(QStringLiteral("color: rgba(60, 60, 67, 0.29);"));
  stack->addWidget(divider);
  stack->addWidget(label(qtText(C::kRequirement), Font::callout));
  stack->addWidget(label(qtText(C::kAvailability), Font::callout, true));
  // This is the last use of `openURL`, so it can be moved into the link.
  stack->addWidget(link(qtText(C::kLinkTitle), HostProductSite::iPadDownloadURL(), std::move(openURL)));
  QLabel* caption = label(qtText(C::kCaptionPrefix) + QString::fromStdString(HostProductSite::iPadDownloadCaption()),
                          Font::caption, true);
  // Lets the user select the caption by mouse or keyboard and copy it.
  caption->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  stack->addWidget(caption);
  return frame;
}

// Draws the decisions made by `HostPermissionSetupContent::make` without judging any status
// itself. Settings buttons go through the same `FindingAction` callback as the buttons of
// findings, so one handler can serve both.
QWidget* permissionCard(const HostPermissionSetupContent& content, FindingAction onAction,
                        std::function<void()> continueSetup) {
  using C = HostPermissionSetupContent;
  QFrame* frame = card(C::kAccessibilityID, kCardFill);
  auto* stack = column(frame, 20, 20);
  stack->addWidget(stepHeader(content.header));
  for (std::size_t i = 0; i < content.rows.size(); ++i) {
    const C::Row& row = content.rows[i];
    // Dividers go between rows only: two rows get one.
    if (i > 0) {
      auto* divider = new QFrame();
      divider->setFrameShape(QFrame::HLine);
      divider->setStyleSheet(QStringLiteral("color: rgba(60, 60, 67, 0.29);"));
      stack->addWidget(divider);
    }
    // A widget of its own per row: wrapped texts in nested layouts get too little height.
    auto* rowWidget = new QWidget();
    auto* rowBox = new QVBoxLayout(rowWidget);
    rowBox->setContentsMargins(0, 0, 0, 0);
    rowBox->setSpacing(10);
    auto* line = new QHBoxLayout();
    QLabel* title = label(QString::fromStdString(row.title), Font::headline);
    // Kept on one line beside the status; the stretch pushes the status to the right edge.
    title->setWordWrap(false);
    line->addWidget(title, 1);
    auto* status = new QWidget();
    status->setObjectName(QString::fromStdString(row.statusID));
    auto* statusRow = new QHBoxLayout(status);
    statusRow->setContentsMargins(0, 0, 0, 0);
    statusRow->setSpacing(4);
    // One colour for symbol and text, so the two always agree.
    const QColor statusColor = row.statusIsGreen ? kGreen : kSecondary;
    statusRow->addWidget(symbol(row.statusSymbol, statusColor, 14));
    QLabel* statusText = label(QString::fromStdString(row.statusText), Font::callout);
    statusText->setWordWrap(false);
    statusText->setStyleSheet(QStringLiteral("color: %1;").arg(statusColor.name()));
    statusRow->addWidget(statusText);
    // The widget that carries the status id also carries the status text as its name, so assistive
    // tools can read the status from that one element.
    status->setAccessibleName(statusText->text());
    line->addWidget(status);
    rowBox->addLayout(line);
    rowBox->addWidget(label(QString::fromStdString(row.description), Font::callout, true));
    if (row.showsSettingsButton) {
      auto* open = new QPushButton(qtText(C::kSettingsButtonTitle));
      open->setEnabled(row.settingsButtonEnabled);
      open->setAccessibleName(QString::fromStdString(row.settingsAccessibleLabel));
      // Built outside the handler and copied into it, because `row` belongs to the caller's
      // `content`, which need not outlive this call.
      const session::DoctorAction action = session::DoctorAction::openSystemSettings(row.settingsPath);
      QObject::connect(open, &QPushButton::clicked, open, [onAction, action] {
        if (onAction) onAction(action);
      });
      // Without the alignment the layout would stretch the button across the card.
      rowBox->addWidget(open, 0, Qt::AlignLeft);
    }
    stack->addWidget(rowWidget);
  }
  stack->addWidget(label(qtText(C::kNote), Font::caption, true));
  QPushButton* go = prominentButton(qtText(C::kContinueTitle), C::kContinueID);
  // Set once here; when a check finishes, the button follows only if the card is built again.
  go->setEnabled(content.continueEnabled);
  QObject::connect(go, &QPushButton::clicked, go, [continueSetup] {
    if (continueSetup) continueSetup();
  });
  stack->addWidget(go, 0, Qt::AlignLeft);
  return frame;
}

// The detail label takes whatever wording the content carries, setup or problem; only the symbol's
// colour is chosen here.
QWidget* primaryFinding(const PrimaryDoctorFindingContent& content, FindingAction onAction) {
  QFrame* frame = card(PrimaryDoctorFindingContent::kAccessibilityID, kCardFill);
  auto* stack = column(frame, 14, 20);
  auto* line = new QHBoxLayout();
  line->setSpacing(8);
  line->addWidget(symbol(content.symbol, content.symbolIsOrange ? kOrange : QColor(30, 30, 30)));
  line->addWidget(label(QString::fromStdString(content.title), Font::headline), 1);
  stack->addLayout(line);
  stack->addWidget(label(QString::fromStdString(content.detail), Font::body, true));
  // A finding whose action has no title leaves the card with texts only.
  if (QPushButton* button = actionButton(content.buttonTitle, content.action, onAction, true)) {
    stack->addWidget(button, 0, Qt::AlignLeft);
  }
  return frame;
}

// The toggle and the rows become children of the same box, which keeps the rows alive for the
// toggle's handler. An empty list still gets its toggle, with nothing under it.
QWidget* detailsDisclosure(const DoctorDetailsDisclosureContent& content, FindingAction onAction, bool expanded,
                           std::function<void(bool)> onToggle) {
  auto* box = new QWidget();
  box->setObjectName(QStringLiteral("vesk.host.findings"));
  auto* stack = column(box, 0, 0);
  auto* rows = new QWidget();
  auto* list = new QVBoxLayout(rows);
  // The gap above the rows is their own margin, while the outer column has no spacing. It
  // therefore vanishes together with the rows when the group is collapsed.
  list->setContentsMargins(0, 8, 0, 0);
  list->setSpacing(10);
  for (const DoctorFindingRowContent& row : content.rows) {
    // A smaller radius than the default 16 of the full cards. The id comes from the check, so two
    // findings of one check share an object name.
    QFrame* frame = card(row.accessibilityID, kCardFill, 12);
    auto* line = new QHBoxLayout(frame);
    line->setContentsMargins(14, 14, 14, 14);
    line->setSpacing(12);
    // Aligned to the top, so the symbol stays level with the title when the detail wraps over
    // several lines.
    line->addWidget(symbol(row.symbol, row.symbolIsOrange ? kOrange : kBlue), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(3);
    texts->addWidget(label(QString::fromStdString(row.title), Font::headline));
    texts->addWidget(label(QString::fromStdString(row.detail), Font::callout, true));
    line->addLayout(texts, 1);
    if (QPushButton* button = actionButton(row.buttonTitle, row.action, onAction, false)) {
      line->addWidget(button, 0, Qt::AlignTop);
    }
    list->addWidget(frame);
  }
  // The rows are built before the toggle, which needs them, but are added after it so that they
  // open underneath.
  stack->addWidget(
      disclosureButton(qtText(DoctorDetailsDisclosureContent::kTitle), rows, expanded, std::move(onToggle)), 0,
      Qt::AlignLeft);
  stack->addWidget(rows);
  return box;
}

QWidget* checkingIndicator() {
  auto* box = new QWidget();
  box->setObjectName(QStringLiteral("vesk.host.checking"));
  auto* stack = column(box, 8, 0);
  auto* bar = new QProgressBar();
  // Equal minimum and maximum put the bar in Qt's busy mode: it shows activity without a
  // percentage.
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setFixedHeight(10);
  stack->addWidget(bar);
  stack->addWidget(label(qtText(HostDashboardContent::kCheckingText), Font::body), 0, Qt::AlignHCenter);
  return box;
}

// Apart from the step header the texts are fixed, and the one button reports through `addMac`.
QWidget* readyCard(std::function<void()> addMac) {
  using C = ReadyCardContent;
  QFrame* frame = card(C::kAccessibilityID, kCardFill);
  auto* stack = column(frame, 14, 20);
  stack->addWidget(stepHeader(C::header()));
  stack->addWidget(label(qtText(C::kFirstTime), Font::body));
  stack->addWidget(label(qtText(C::kKeepOpen), Font::callout, true));
  auto* reenter = new QPushButton(qtText(C::kReenterTitle));
  reenter->setObjectName(qtText(C::kReenterID));
  reenter->setFlat(true);
  reenter->setToolTip(qtText(C::kReenterHint));
  // The hint is given twice: the tooltip needs a hovering pointer, the description reaches
  // assistive tools.
  reenter->setAccessibleDescription(qtText(C::kReenterHint));
  reenter->setStyleSheet(QStringLiteral("QPushButton { color: palette(link); border: none; text-align: left; }"
                                       "QPushButton:disabled { color: #a0a0a5; }"));
  QObject::connect(reenter, &QPushButton::clicked, reenter, [addMac] {
    if (addMac) addMac();
  });
  stack->addWidget(reenter, 0, Qt::AlignLeft);
  return frame;
}

// Takes no content and no callback: it only states a fact, and whether it applies is decided by
// the caller.
QWidget* registeredCard() {
  using C = PairedMaintenanceCardContent;
  QFrame* frame = card(C::kAccessibilityID, kCardFill);
  auto* line = new QHBoxLayout(frame);
  line->setContentsMargins(20, 20, 20, 20);
  line->addWidget(symbol(C::kSymbol, kGreen));
  QLabel* shown = label(qtText(C::kText), Font::headline);
  shown->setStyleSheet(QStringLiteral("color: %1;").arg(kGreen.name()));
  line->addWidget(shown, 1);
  return frame;
}

// The button's title and enabled state come from `content`. A click only calls `disconnect`; the
// card does not change itself, so showing that the connection is ending takes a new card.
QWidget* connectedCard(const ConnectedCardContent& content, std::function<void()> disconnect) {
  using C = ConnectedCardContent;
  QFrame* frame = card("vesk.host.connected", kGreenFill);
  auto* stack = column(frame, 14, 20);
  stack->addWidget(label(qtText(C::kHeadline), Font::headline));
  if (content.showsConnectionCheckLine) stack->addWidget(label(qtText(C::kConnectionCheckLine), Font::callout, true));
  QPushButton* end = prominentButton(QString::fromStdString(content.buttonTitle), C::kDisconnectID);
  end->setEnabled(content.buttonEnabled);
  end->setAccessibleDescription(qtText(C::kDisconnectHint));
  end->setToolTip(qtText(C::kDisconnectHint));
  QObject::connect(end, &QPushButton::clicked, end, [disconnect] {
    if (disconnect) disconnect();
  });
  stack->addWidget(end, 0, Qt::AlignLeft);
  return frame;
}

QWidget* recoveryCard() {
  using C = HostRecoveryCardContent;
  QFrame* frame = card(C::kAccessibilityID, kOrangeFill);
  auto* line = new QHBoxLayout(frame);
  line->setContentsMargins(20, 20, 20, 20);
  line->setSpacing(12);
  auto* spinner = new QProgressBar();
  // Busy mode again, as in `checkingIndicator`, but small enough to sit beside the texts.
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setFixedSize(40, 10);
  line->addWidget(spinner);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(3);
  texts->addWidget(label(qtText(C::kHeadline), Font::headline));
  texts->addWidget(label(qtText(C::kDetail), Font::body, true));
  line->addLayout(texts, 1);
  // One element for accessibility: both texts.
  frame->setAccessibleName(qtText(C::kHeadline) + QStringLiteral(" ") + qtText(C::kDetail));
  return frame;
}

// Shows the text it is given, wrapped. It has no button, so anything the user should do must be in
// that text.
QWidget* keyringNotice(const std::string& text) {
  QFrame* frame = card("vesk.host.dashboard.keyring", kOrangeFill);
  auto* line = new QVBoxLayout(frame);
  line->setContentsMargins(20, 16, 20, 16);
  QLabel* shown = label(qtText(text), Font::body);
  shown->setWordWrap(true);
  line->addWidget(shown);
  // Replaces the id that `styleCard` stored as the accessible name, so it has to come after
  // `card`. Assistive tools then read the message instead of a dotted id.
  frame->setAccessibleName(qtText(text));
  return frame;
}

}  // namespace vesk::host::ui::cards
