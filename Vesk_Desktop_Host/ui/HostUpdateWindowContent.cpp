/*
 * Maps each stage of an update to the texts and button flags the window draws, without touching
 * Qt. Each factory starts from a default content, in which all flags are off, and turns on what
 * its stage needs. Version texts go through HostVersionLabel, which bounds their length. Failures
 * are sorted by error domain first and by code second, with a general message as the fallback.
 */
#include "Vesk_Desktop_Host/ui/HostUpdateWindowContent.h"

#include "Vesk_Desktop_Host/ui/HostUpdateController.h"
#include "Vesk_Desktop_Host/update/SignedAppUpdater.h"

namespace vesk::host::ui {
namespace {

using Code = update::SignedAppUpdater::ErrorCode;

// The item's version number fills the label's build, and its short version the text before it.
HostVersionLabel labelOf(const update::AppcastItem& item) { return {item.shortVersion, item.version}; }

}  // namespace

std::string HostVersionLabel::text() const {
  // The local hides the member of the same name, hence this->build.
  const std::string build = "build " + std::to_string(this->build);
  if (shortVersion.empty()) return build;
  std::string shown = shortVersion;
  // Exactly 64 bytes are shown whole. With 22 characters of 3 bytes (66 bytes), byte 64 lies
  // inside the last character, which starts at byte 63; the cut moves back to 63 and 21 characters
  // remain before the "…".
  if (shown.size() > kMaxShownVersionBytes) {
    std::size_t cut = kMaxShownVersionBytes;
    // Never inside a character: back to the start of the one at the cut.
    while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;
    shown = shown.substr(0, cut) + "…";
  }
  return shown + "（" + build + "）";
}

HostUpdateWindowContent HostUpdateWindowContent::checking() {
  HostUpdateWindowContent content;
  content.stage = Stage::checking;
  content.headline = kCheckingHeadline;
  content.showsProgress = true;
  return content;
}

HostUpdateWindowContent HostUpdateWindowContent::upToDate(const HostVersionLabel& current) {
  HostUpdateWindowContent content;
  content.stage = Stage::upToDate;
  content.headline = kUpToDateHeadline;
  content.message = "バージョン " + current.text() + "が最新のバージョンです。";
  content.showsClose = true;
  return content;
}

HostUpdateWindowContent HostUpdateWindowContent::found(const update::AppcastItem& item, const HostVersionLabel& current) {
  HostUpdateWindowContent content;
  content.stage = Stage::found;
  content.headline = kFoundHeadline;
  content.message = "バージョン " + labelOf(item).text() + "を利用できます。現在のバージョンは " + current.text() +
                    "です。インストールすると、Vesk Desktop Hostが再起動します。";
  // Close stays off, so the owner sees just the two choices; closing the window counts as "あとで".
  content.showsChoice = true;
  return content;
}

HostUpdateWindowContent HostUpdateWindowContent::downloading(const update::AppcastItem& item) {
  HostUpdateWindowContent content;
  content.stage = Stage::downloading;
  content.headline = kDownloadingHeadline;
  content.message = "バージョン " + labelOf(item).text();
  content.showsProgress = true;
  content.showsCancel = true;
  return content;
}

// The item is left unnamed because the text for this stage names no version.
HostUpdateWindowContent HostUpdateWindowContent::readyToInstall(const update::AppcastItem&) {
  HostUpdateWindowContent content;
  content.stage = Stage::readyToInstall;
  content.headline = kReadyHeadline;
  content.message = kReadyMessage;
  content.showsClose = true;
  return content;
}

HostUpdateWindowContent HostUpdateWindowContent::failed(const update::AppUpdateError& error) {
  HostUpdateWindowContent content;
  content.stage = Stage::failed;
  content.showsClose = true;
  // The default headline speaks of a failed check; codes that concern the download or the
  // installation replace it below.
  content.headline = kCheckFailedHeadline;
  // The host's own refusal already speaks to the owner.
  if (error.domain == HostUpdateController::kBusyErrorDomain) {
    content.message = error.description;
    return content;
  }
  // Codes have meaning only within their own domain, so a foreign error must leave before the cast
  // below. Its description is not shown; the owner gets the general message.
  if (error.domain != update::SignedAppUpdater::kErrorDomain) {
    content.message = kUnavailableMessage;
    return content;
  }
  switch (static_cast<Code>(error.code)) {
    case Code::feedUnavailable:
      content.message = kUnreachableMessage;
      break;
    // A feed that cannot be read shares the text of a failed verification but keeps the check
    // headline, as no build was being installed yet.
    case Code::malformedFeed:
      content.message = kUntrustedMessage;
      break;
    case Code::insecureURL:
    case Code::lengthMismatch:
    case Code::badSignature:
    case Code::notNewer:
    case Code::stagedFileChanged:
      content.headline = kInstallFailedHeadline;
      content.message = kUntrustedMessage;
      break;
    case Code::downloadFailed:
      content.headline = kInstallFailedHeadline;
      content.message = kUnreachableMessage;
      break;
    case Code::stagingFailed:
    case Code::installFailed:
      content.headline = kInstallFailedHeadline;
      content.message = kUnwritableMessage;
      break;
    case Code::noKey:
      content.message = HostUpdateController::kNoUpdateKeyStatus;
      break;
    // A bad key is reported as wrong settings, unlike a missing key, which has a text of its own.
    case Code::badKey:
    case Code::unusableSettings:
      content.message = HostUpdateController::kUnusableSettingsStatus;
      break;
    case Code::relaunchRefused:
      content.headline = kInstallFailedHeadline;
      content.message = kRelaunchRefusedMessage;
      break;
    case Code::cancelled:
      content.message = kUnavailableMessage;
      break;
  }
  // A code outside the enumeration matches no case and leaves the message empty; this keeps the
  // window from showing a headline without an explanation.
  if (content.message.empty()) content.message = kUnavailableMessage;
  return content;
}

}  // namespace vesk::host::ui
