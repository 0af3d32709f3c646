#pragma once

#include <string>
#include <string_view>

#include "Vesk_Desktop_Host/model/HostAppPhase.h"

namespace vesk::host::ui {

// The dashboard's header: the application's icon and name over a one-line state.
struct HostHeaderContent {
  static constexpr std::string_view kTitle = "Vesk Desktop Host";

  std::string stateText;

  // The first matching row: setup (either step, any phase), then by phase.
  static HostHeaderContent make(HostAppPhase phase, bool isPaired, bool isPreparingIPad, bool isConfiguringMac);

  friend bool operator==(const HostHeaderContent&, const HostHeaderContent&) = default;
};

// The card shown while a tablet is connected, with the button that ends the connection.
struct ConnectedCardContent {
  static constexpr std::string_view kHeadline = "iPadから接続中";
  static constexpr std::string_view kConnectionCheckLine = "操作の確認はiPadで進めてください。";
  static constexpr std::string_view kDisconnectHint = "iPadとの接続を安全に終了します";
  static constexpr std::string_view kDisconnectID = "vesk.host.connected.disconnect";

  bool showsConnectionCheckLine = false;
  std::string buttonTitle;
  bool buttonEnabled = true;

  static ConnectedCardContent make(bool isConnectionCheck, bool isEndingConnection);

  friend bool operator==(const ConnectedCardContent&, const ConnectedCardContent&) = default;
};

// The card shown while the connection is being re-established; read as one element.
struct HostRecoveryCardContent {
  static constexpr std::string_view kHeadline = "iPadに再接続しています";
  static constexpr std::string_view kDetail = "接続が戻るまでお待ちください。";
  static constexpr std::string_view kAccessibilityID = "vesk.host.recovery";
};

}  // namespace vesk::host::ui
