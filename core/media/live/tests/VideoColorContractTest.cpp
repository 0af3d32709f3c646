/*
 * Fixes the JSON form of the video colour contract: four text fields that must all be present,
 * compared field by field. The standard contract is encoded, decoded again and used as the base
 * for the broken variants.
 */
#include "core/media/live/VideoColorContract.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vesk::media {
namespace {

TEST(VideoColorContractTest, StandardEncodesToTheFourExactStrings) {
  const nlohmann::json json = VideoColorContract::standard();
  EXPECT_EQ(json, nlohmann::json::parse(
                      R"({"primaries": "BT.709", "transferFunction": "sRGB", "yCbCrMatrix": "BT.709",)"
                      R"( "range": "pixel-format"})"));
  EXPECT_EQ(json.size(), 4u);
  EXPECT_EQ(json.get<VideoColorContract>(), VideoColorContract::standard());
  // Equal addresses show that each call returns a reference to the same object, not a new copy.
  EXPECT_EQ(&VideoColorContract::standard(), &VideoColorContract::standard());
}

TEST(VideoColorContractTest, EveryMissingOrNonTextKeyFailsDecoding) {
  const nlohmann::json full = VideoColorContract::standard();
  for (const char* key : {"primaries", "transferFunction", "yCbCrMatrix", "range"}) {
    SCOPED_TRACE(key);
    // Each variant starts from a fresh copy, so exactly one key is wrong when decoding throws.
    auto missing = full;
    missing.erase(key);
    EXPECT_THROW((void)missing.get<VideoColorContract>(), nlohmann::json::exception);
    auto wrongType = full;
    wrongType[key] = 709;
    EXPECT_THROW((void)wrongType.get<VideoColorContract>(), nlohmann::json::exception);
  }
}

TEST(VideoColorContractTest, EqualityComparesAllFourFields) {
  // Plain auto makes a copy, so changing the range leaves the shared standard object untouched.
  auto other = VideoColorContract::standard();
  EXPECT_EQ(other, VideoColorContract::standard());
  other.range = "full";
  EXPECT_NE(other, VideoColorContract::standard());
  EXPECT_EQ((VideoColorContract{"a", "b", "c", "d"}), (VideoColorContract{"a", "b", "c", "d"}));
}

}  // namespace
}  // namespace vesk::media
