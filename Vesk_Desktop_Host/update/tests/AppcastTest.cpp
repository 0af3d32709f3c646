#include "Vesk_Desktop_Host/update/Appcast.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::host::update {
namespace {

std::string feedOf(const std::string& items) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\"><channel><title>Vesk</title>" + items +
         "</channel></rss>\n";
}

std::string itemOf(const std::string& version, const std::string& enclosure) {
  return "<item><title>Build</title>" + version + enclosure + "</item>";
}

const std::string kEnclosure =
    R"(<enclosure url="https://vesk.app/b/7" length="1234" edSignature="c2ln" type="application/octet-stream"/>)";

TEST(AppcastTest, ReadsEveryItemAndPicksTheNewestAboveThisBuild) {
  const std::string xml = feedOf(
      itemOf("<version>7</version><shortVersionString> 1.7 </shortVersionString>", kEnclosure) +
      itemOf("<version>12</version>",
             R"(<enclosure url="https://vesk.app/b/12" length="99" edSignature="AAAA"></enclosure>)") +
      itemOf("<version>9</version>", kEnclosure));
  auto appcast = Appcast::parse(xml);
  ASSERT_TRUE(appcast.ok()) << appcast.error().description;
  ASSERT_EQ(appcast->items().size(), 3u);
  EXPECT_EQ(appcast->items()[0], (AppcastItem{7, "1.7", "https://vesk.app/b/7", 1234, "c2ln"}));

  EXPECT_EQ(appcast->newestAbove(1)->version, 12);
  EXPECT_EQ(appcast->newestAbove(11)->url, "https://vesk.app/b/12");
  EXPECT_FALSE(appcast->newestAbove(12));
  EXPECT_TRUE(Appcast::parse(feedOf(""))->items().empty());
}

TEST(AppcastTest, RejectsMalformedFeedsWithAReason) {
  struct Case {
    const char* name;
    std::string xml;
    const char* reason;
  };
  const Case cases[] = {
      {"empty", "", "not XML"},
      {"not XML", "{\"version\": 7}", "not XML"},
      {"HTML page", "<html><body>503</body></html>", "not an RSS document"},
      {"no channel", "<rss version=\"2.0\"></rss>", "no channel"},
      {"cut short", feedOf(itemOf("<version>7</version>", kEnclosure)).substr(0, 120), "not well-formed"},
      {"trailing garbage", feedOf("") + "<rss/>", "not well-formed"},
      {"no version", feedOf(itemOf("", kEnclosure)), "no version"},
      {"version not a number", feedOf(itemOf("<version>7a</version>", kEnclosure)), "not a build number"},
      {"version zero", feedOf(itemOf("<version>0</version>", kEnclosure)), "not a build number"},
      {"negative version", feedOf(itemOf("<version>-3</version>", kEnclosure)), "not a build number"},
      {"version too big", feedOf(itemOf("<version>99999999999999999999</version>", kEnclosure)), "not a build number"},
      {"two versions", feedOf(itemOf("<version>7</version><version>8</version>", kEnclosure)), "two versions"},
      {"no enclosure", feedOf(itemOf("<version>7</version>", "")), "no enclosure"},
      {"two enclosures", feedOf(itemOf("<version>7</version>", kEnclosure + kEnclosure)), "two enclosures"},
      {"no signature",
       feedOf(itemOf("<version>7</version>", R"(<enclosure url="https://vesk.app/b" length="1"/>)")),
       "lacks its url, length or edSignature"},
      {"no length",
       feedOf(itemOf("<version>7</version>", R"(<enclosure url="https://vesk.app/b" edSignature="AAAA"/>)")),
       "lacks its url, length or edSignature"},
      {"empty url",
       feedOf(itemOf("<version>7</version>", R"(<enclosure url=" " length="1" edSignature="AAAA"/>)")),
       "url is empty"},
      {"negative length",
       feedOf(itemOf("<version>7</version>", R"(<enclosure url="https://vesk.app/b" length="-1" edSignature="A"/>)")),
       "not a size"},
      {"zero length",
       feedOf(itemOf("<version>7</version>", R"(<enclosure url="https://vesk.app/b" length="0" edSignature="A"/>)")),
       "not a size"},
      {"one bad item among good ones",
       feedOf(itemOf("<version>7</version>", kEnclosure) + itemOf("<version>x</version>", kEnclosure)),
       "not a build number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto appcast = Appcast::parse(c.xml);
    ASSERT_FALSE(appcast.ok());
    EXPECT_NE(appcast.error().description.find(c.reason), std::string::npos) << appcast.error().description;
  }
}

// Verify that the short version, which the update window shows to people, is held to what a
// version looks like: markup (escaped or not), control and direction-changing characters and
// overlong texts refuse the feed with a reason; ordinary versions pass as they are.
// Verify that a feed nesting elements deeper than any feed needs is refused with its reason, also
// when the chain sits in an element the reader otherwise skips; the deepest a feed may nest still
// reads. A 1 MiB chain of unknown elements costs the reader about 7 µs a level, so it is refused
// before it is read.
TEST(AppcastTest, AFeedNestedDeeperThanAnyFeedNeedsIsRefused) {
  const auto nested = [](int levels) {
    std::string chain;
    chain.reserve(static_cast<std::size_t>(levels) * 7);
    for (int i = 0; i < levels; ++i) chain += "<x>";
    for (int i = 0; i < levels; ++i) chain += "</x>";
    return chain;
  };
  // rss, channel and item are three levels already.
  const int room = Appcast::kMaximumDepth - 3;
  auto fits = Appcast::parse(feedOf(itemOf("<version>7</version>" + nested(room), kEnclosure)));
  EXPECT_TRUE(fits.ok()) << fits.error().description;
  const std::size_t chain = (Appcast::kMaximumBytes - 1000) / 7;
  for (const std::string& xml : {feedOf(itemOf("<version>7</version>" + nested(room + 1), kEnclosure)),
                                 feedOf(itemOf("<version>7</version>" + nested(static_cast<int>(chain)), kEnclosure))}) {
    SCOPED_TRACE(xml.size());
    auto refused = Appcast::parse(xml);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().description.find("levels deep"), std::string::npos) << refused.error().description;
  }
  auto huge = Appcast::parse(feedOf(itemOf("<version>7</version>", kEnclosure) + std::string(Appcast::kMaximumBytes, ' ')));
  ASSERT_FALSE(huge.ok());
  EXPECT_NE(huge.error().description.find("larger than"), std::string::npos) << huge.error().description;
}

TEST(AppcastTest, AShortVersionThatIsNoVersionRefusesTheFeed) {
  const auto withShort = [](const std::string& shortVersion) {
    return feedOf(itemOf("<version>7</version><shortVersionString>" + shortVersion + "</shortVersionString>", kEnclosure));
  };
  std::string nested;
  for (int i = 0; i < 15; ++i) nested += "&lt;table&gt;&lt;tr&gt;&lt;td&gt;";
  const std::string refused[] = {
      "&lt;font color=red size=7&gt;緊急のセキュリティ修正&lt;/font&gt;",
      nested + "x",
      "1.5.0&#x202E;3.2.1",  // a right-to-left override
      "1.5.0&#10;今すぐインストールしないとデータが失われます",
      "1.5.0&amp;nbsp;",
      "１．５",  // full-width digits
      std::string(33, '1'),
  };
  for (const std::string& shortVersion : refused) {
    SCOPED_TRACE(shortVersion);
    auto appcast = Appcast::parse(withShort(shortVersion));
    ASSERT_FALSE(appcast.ok());
    EXPECT_NE(appcast.error().description.find("short version is not a version"), std::string::npos)
        << appcast.error().description;
  }
  // Markup that is not escaped is no text at all: the feed is not what it should be.
  EXPECT_FALSE(Appcast::parse(withShort("<b>1.5</b>")).ok());

  for (const std::string& accepted : std::vector<std::string>{"1.5.0", "2.0.0-beta.2", "1.5.0 (43)", "1.5.0+build_7", std::string(32, '9')}) {
    SCOPED_TRACE(accepted);
    auto appcast = Appcast::parse(withShort(accepted));
    ASSERT_TRUE(appcast.ok()) << appcast.error().description;
    EXPECT_EQ(appcast->items().at(0).shortVersion, accepted);
  }
}

}  // namespace
}  // namespace vesk::host::update
