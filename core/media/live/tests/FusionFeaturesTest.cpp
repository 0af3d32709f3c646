/*
 * Pins down the feature mask: the bit of each named feature, the set operations, the release
 * subset, the mapping from service flags and the JSON form. Expected values are often literal
 * numbers, so moving a feature to another bit fails here even if the code stays consistent with
 * itself. That matters because the JSON form is the raw number.
 */
#include "core/media/live/FusionFeatures.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vesk::media {
namespace {

// `fromServiceFlags` accepts this locally defined type, so it is generic over the flags type and
// finds its flags by member name. All of them default to false, which lets a case switch on just
// the flag it is about.
struct ServiceFlags {
  bool fastLaneEnabled = false;
  bool retinaFlowEnabled = false;
  bool retinaFlowApplyEnabled = false;
  bool customH264Enabled = false;
  bool hevcEnabled = false;
  bool detailEnabled = false;
};

TEST(FusionFeaturesTest, NamedSetsHaveTheirRawValues) {
  EXPECT_EQ(FusionFeatures::fastLane.rawValue(), 1);
  EXPECT_EQ(FusionFeatures::retinaFlow.rawValue(), 2);
  EXPECT_EQ(FusionFeatures::customH264.rawValue(), 4);
  EXPECT_EQ(FusionFeatures::hevc.rawValue(), 8);
  EXPECT_EQ(FusionFeatures::detail.rawValue(), 16);
  EXPECT_EQ(FusionFeatures::all.rawValue(), 31);
  EXPECT_EQ((FusionFeatures{FusionFeatures::fastLane, FusionFeatures::hevc}).rawValue(), 9);
  EXPECT_EQ(RetinaFusionV1Baseline::releasedFeatures, FusionFeatures::fastLane);
  EXPECT_TRUE(RetinaFusionV1Baseline::defaultFeatures.isEmpty());
}

TEST(FusionFeaturesTest, RetinaFusionV1HoldsFastLaneAndRetinaFlowOnly) {
  const auto v1 = FusionFeatures::retinaFusionV1;
  EXPECT_TRUE(v1.contains(FusionFeatures::fastLane));
  EXPECT_TRUE(v1.contains(FusionFeatures::retinaFlow));
  // Removing both expected features must leave nothing, which rules out any further bit.
  EXPECT_TRUE(v1.subtracting(FusionFeatures::fastLane | FusionFeatures::retinaFlow).isEmpty());
  // `contains` asks for all the bits of its argument: fastLane is present but detail is not, so
  // the pair is not contained.
  EXPECT_FALSE(v1.contains(FusionFeatures::fastLane | FusionFeatures::detail));
}

TEST(FusionFeaturesTest, ReleaseSubsetKeepsOnlyTheFastLane) {
  EXPECT_EQ(FusionFeatures::releaseSubset(FusionFeatures::all), FusionFeatures::fastLane);
  EXPECT_TRUE(FusionFeatures::releaseSubset(FusionFeatures::retinaFlow | FusionFeatures::detail).isEmpty());
  // 0xFFFF also sets bits above the five named features, and the release subset drops those too.
  EXPECT_EQ(FusionFeatures::releaseSubset(FusionFeatures(0xFFFF)), FusionFeatures::fastLane);
}

TEST(FusionFeaturesTest, SetOperationsAreBitwise) {
  const FusionFeatures a{FusionFeatures::fastLane, FusionFeatures::retinaFlow, FusionFeatures::detail};  // 19
  const FusionFeatures b{FusionFeatures::retinaFlow, FusionFeatures::hevc};                             // 10
  // In binary the masks are 10011 and 01010. Their union is 11011 (27), the shared bit is 00010
  // (2), the bits held by just one are 11001 (25), and the first without the second is 10001 (17).
  EXPECT_EQ(a.unionWith(b).rawValue(), 27);
  EXPECT_EQ(a.intersection(b).rawValue(), 2);
  EXPECT_EQ(a.symmetricDifference(b).rawValue(), 25);
  EXPECT_EQ(a.subtracting(b).rawValue(), 17);
  EXPECT_TRUE(FusionFeatures::detail.isSubset(a));
  EXPECT_FALSE(b.isSubset(a));
  EXPECT_TRUE(a.isSuperset(FusionFeatures::fastLane));
  EXPECT_TRUE(FusionFeatures::hevc.isDisjoint(a));

  // The mutators work in place: the raw value goes 8, then 24, then 16 once hevc is removed.
  FusionFeatures set;
  set.insert(FusionFeatures::hevc);
  set.insert(FusionFeatures::detail);
  set.remove(FusionFeatures::hevc);
  EXPECT_EQ(set, FusionFeatures::detail);
  EXPECT_TRUE(FusionFeatures().isEmpty());
}

TEST(FusionFeaturesTest, ServiceFlagsMapToFeaturesAndTheApplySwitchIsNoFeature) {
  EXPECT_TRUE(FusionFeatures::fromServiceFlags(ServiceFlags{}).isEmpty());
  EXPECT_TRUE(FusionFeatures::fromServiceFlags(ServiceFlags{.retinaFlowApplyEnabled = true}).isEmpty());
  const ServiceFlags everything{true, true, true, true, true, true};
  EXPECT_EQ(FusionFeatures::fromServiceFlags(everything), FusionFeatures::all);
  EXPECT_EQ(FusionFeatures::fromServiceFlags(ServiceFlags{.hevcEnabled = true}), FusionFeatures::hevc);
}

TEST(FusionFeaturesTest, JsonIsTheRawNumber) {
  EXPECT_EQ(nlohmann::json(FusionFeatures::all).dump(), "31");
  EXPECT_EQ(nlohmann::json(FusionFeatures::fastLane | FusionFeatures::hevc).dump(), "9");
  EXPECT_EQ(nlohmann::json::parse("18").get<FusionFeatures>(), FusionFeatures::retinaFlow | FusionFeatures::detail);
  // Bits without a name survive decoding; the value is not cut down to 31.
  EXPECT_EQ(nlohmann::json::parse("65535").get<FusionFeatures>().rawValue(), 0xFFFF);
}

TEST(FusionFeaturesTest, JsonRejectsWhatIsNoMask) {
  // 65536 is one past the largest sixteen-bit mask and would narrow to 0 if it were not refused.
  // The library's own conversion to a sixteen-bit integer takes 1.5 and true, so these need a
  // check of the JSON type.
  for (const char* text : {"65536", "-1", "1.5", "\"3\"", "[1]", "null", "true"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW((void)nlohmann::json::parse(text).get<FusionFeatures>(), nlohmann::json::exception);
  }
}

}  // namespace
}  // namespace vesk::media
