#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "Vesk_Desktop_Host/ui/HostUpdateNoticeContent.h"

namespace vesk::host::ui {
namespace {

using Level = session::VeskUpdateNotice::Level;
using Content = HostUpdateNoticeContent;

const std::chrono::sys_seconds kDate{std::chrono::seconds(1'760'000'000)};

std::string formatDate(std::chrono::sys_seconds) { return "2025/10/09 17:53"; }

session::VeskUpdateNotice notice(Level level, bool withDate, std::optional<std::string> url) {
  session::VeskUpdateNotice n;
  n.level = level;
  n.build = 4213;
  if (withDate) n.requiredAfter = kDate;
  n.url = std::move(url);
  return n;
}

// Verify the three levels: title, date line only for a scheduled notice with a date, the
// explanation, the button and the link.
TEST(UpdateNoticeContentTest, EveryLevel) {
  const std::string url = "https://vesk.example/download";
  struct Case {
    Level level;
    bool withDate;
    Content expected;
  } cases[] = {
      {Level::recommended, true, {"Vesk Desktop Hostの更新があります", std::nullopt, std::nullopt, true, url}},
      {Level::scheduled, true,
       {"Vesk Desktop Hostの更新があります", "2025/10/09 17:53以降の接続には、build 4213以降が必要です。",
        std::nullopt, true, url}},
      {Level::scheduled, false, {"Vesk Desktop Hostの更新があります", std::nullopt, std::nullopt, true, url}},
      {Level::required, true, {"接続するにはHostの更新が必要です", std::nullopt, std::nullopt, true, url}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.level));
    EXPECT_EQ(Content::make(notice(c.level, c.withDate, url), true, std::nullopt, formatDate), c.expected);
  }
}

// Verify that the status replaces the busy line, the busy line shows while no check can start,
// and the button follows `canUpdate`.
TEST(UpdateNoticeContentTest, ExplanationLine) {
  const auto n = notice(Level::recommended, false, std::nullopt);
  Content busy = Content::make(n, false, std::nullopt, formatDate);
  EXPECT_EQ(busy.explanation, "接続や登録の処理が終わってから更新できます。");
  EXPECT_FALSE(busy.checkEnabled);
  Content status = Content::make(n, false, std::string("接続が終了してからアップデートします。"), formatDate);
  EXPECT_EQ(status.explanation, "接続が終了してからアップデートします。");
  EXPECT_FALSE(Content::make(n, true, std::nullopt, formatDate).explanation);
  EXPECT_FALSE(busy.downloadURL) << "no address, only the check button";
}

// Verify that only an https address becomes the download link.
TEST(UpdateNoticeContentTest, OnlyHttpsLinks) {
  for (const char* url : {"http://vesk.example/d", "file:///tmp/x", "vesk://pair", "https://"}) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(Content::make(notice(Level::required, false, std::string(url)), true, std::nullopt, formatDate)
                     .downloadURL);
  }
}

}  // namespace
}  // namespace vesk::host::ui
