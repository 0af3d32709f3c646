/*
 * Picks the texts of the dashboard header and of the connected card from plain state values; it
 * keeps no state, so equal inputs give equal contents.
 */
#include "Vesk_Desktop_Host/ui/HostHeaderContent.h"

namespace vesk::host::ui {

HostHeaderContent HostHeaderContent::make(HostAppPhase phase, bool isPaired, bool isPreparingIPad,
                                          bool isConfiguringMac) {
  // Tested before the phase, so a running setup step hides even the connected state.
  if (isPreparingIPad || isConfiguringMac) return {"セットアップ"};
  switch (phase) {
    case HostAppPhase::checking:
      return {"このコンピュータの設定を確認しています"};
    case HostAppPhase::actionRequired:
      return {"確認が必要です"};
    case HostAppPhase::ready:
      return {isPaired ? "iPadからの接続を待っています" : "接続コードの入力待ち"};
    case HostAppPhase::connected:
      return {"iPadから接続中"};
    case HostAppPhase::recovering:
      return {"再接続しています"};
  }
  return {};
}

ConnectedCardContent ConnectedCardContent::make(bool isConnectionCheck, bool isEndingConnection) {
  return {isConnectionCheck, isEndingConnection ? "接続を終了しています" : "接続を終了", !isEndingConnection};
}

}  // namespace vesk::host::ui
