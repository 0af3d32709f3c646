/*
 * Builds the update banner's plain values from a service notice, whether a check can run now, and
 * the updater's status text. It keeps no state.
 */
#include "Vesk_Desktop_Host/ui/HostUpdateNoticeContent.h"

#include "Vesk_Desktop_Host/model/HostAppActions.h"

namespace vesk::host::ui {

HostUpdateNoticeContent HostUpdateNoticeContent::make(const session::VeskUpdateNotice& notice, bool canUpdate,
                                                      const std::optional<std::string>& status,
                                                      const DateFormatter& formatDate) {
  using Level = session::VeskUpdateNotice::Level;
  HostUpdateNoticeContent content;
  content.title = notice.level == Level::required ? "接続するにはHostの更新が必要です"
                                                  : "Vesk Desktop Hostの更新があります";
  // A scheduled notice without a date gets no date line, and a null formatter yields an empty date
  // instead of throwing.
  if (notice.level == Level::scheduled && notice.requiredAfter) {
    content.dateLine = (formatDate ? formatDate(*notice.requiredAfter) : std::string()) + "以降の接続には、build " +
                       std::to_string(notice.build) + "以降が必要です。";
  }
  // The status outranks the busy hint. With no status and a check possible, the explanation stays
  // absent.
  if (status) {
    content.explanation = *status;
  } else if (!canUpdate) {
    content.explanation = "接続や登録の処理が終わってから更新できます。";
  }
  content.checkEnabled = canUpdate;
  if (notice.url && HostAppActions::isOpenableServiceURL(*notice.url)) content.downloadURL = notice.url;
  return content;
}

}  // namespace vesk::host::ui
