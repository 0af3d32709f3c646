/*
 * Holds each status's raw name and user-facing text together in one switch, which the lookups in
 * both directions read, so a name is written and parsed from the same entry.
 */
#include "core/input/desktop/DisplaySizingStatus.h"

namespace vesk::input {
namespace {

// Both views point at string literals, so they stay valid after the entry is gone.
struct Entry {
  std::string_view raw;
  std::string_view text;
};

Entry entry(DisplaySizingStatus status) {
  switch (status) {
    case DisplaySizingStatus::off:
      return {"off", "このコンピュータの表示サイズを使用しています"};
    case DisplaySizingStatus::matched:
      return {"matched", "iPadに合わせた表示サイズです"};
    case DisplaySizingStatus::nearest:
      return {"nearest", "このコンピュータが対応する近い表示サイズを使用しています"};
    case DisplaySizingStatus::unavailable:
      return {"unavailable", "このコンピュータでは対応する表示サイズがありません"};
    case DisplaySizingStatus::failed:
      return {"failed", "表示サイズを変更できませんでした。オフにして、もう一度お試しください"};
    case DisplaySizingStatus::externallyChanged:
      return {"externallyChanged", "このコンピュータ側で変更された表示設定を優先しています"};
    // Leaves the switch for the final return, which also answers for a value outside the enum.
    case DisplaySizingStatus::restoreFailed:
      break;
  }
  return {"restoreFailed", "元の表示サイズに戻せませんでした。デスクトップのディスプレイ設定を確認してください"};
}

}  // namespace

std::string_view rawValue(DisplaySizingStatus status) { return entry(status).raw; }

std::optional<DisplaySizingStatus> displaySizingStatusFromRaw(std::string_view raw) {
  // The match is exact, so "Off" gives none. A new status must also join this array, or its name
  // will not parse.
  for (DisplaySizingStatus status : kAllDisplaySizingStatuses) {
    if (rawValue(status) == raw) return status;
  }
  return std::nullopt;
}

std::string_view displayText(DisplaySizingStatus status) { return entry(status).text; }

}  // namespace vesk::input
