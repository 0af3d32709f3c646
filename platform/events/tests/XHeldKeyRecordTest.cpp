#include <gtest/gtest.h>

#include "platform/events/XHeldKeyRecord.h"

namespace vesk::platform::events {
namespace {

TEST(XHeldKeyRecordTest, VerifyThatWhatIsWrittenIsReadBack) {
  const XHeldKeyRecord::Keys keys = {{38, true}, {50, false}, {255, true}};
  EXPECT_EQ(XHeldKeyRecord::decode(XHeldKeyRecord::encode(keys)), keys);
  EXPECT_EQ(XHeldKeyRecord::encode(keys), (std::vector<std::uint32_t>{1, 0x126, 50, 0x1ff}));
}

// Verify that a record another client wrote, or a build of another version, is taken as none.
TEST(XHeldKeyRecordTest, VerifyThatARecordThatDoesNotHoldTogetherIsNone) {
  const std::vector<std::vector<std::uint32_t>> records = {
      {},                 // empty
      {2, 38},            // another version
      {1, 7},             // no such key code
      {1, 38, 0x238},     // bits of no meaning
      {1, 38, 0x126},     // one code twice
      {0x126, 38},        // no version
  };
  for (const auto& items : records) EXPECT_TRUE(XHeldKeyRecord::decode(items).empty()) << items.size();
  std::vector<std::uint32_t> tooMany{1};
  for (int i = 0; i < 300; ++i) tooMany.push_back(8 + static_cast<std::uint32_t>(i % 248));
  EXPECT_TRUE(XHeldKeyRecord::decode(tooMany).empty());
  EXPECT_TRUE(XHeldKeyRecord::decode({1}).empty());
}

}  // namespace
}  // namespace vesk::platform::events
