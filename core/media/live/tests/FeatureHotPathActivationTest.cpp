/*
 * Checks that a feature mask reduces to two switches, sampling and retaining, and that the
 * activation counts as active when either is on.
 */
#include "core/media/live/FeatureHotPathActivation.h"

#include <gtest/gtest.h>

namespace vesk::media {
namespace {

TEST(FeatureHotPathActivationTest, ReducesFeaturesToTheTwoPerFrameSwitches) {
  // The raw mask 18 in the table is 2 + 16, retinaFlow with detail, so both switches come on.
  struct Case {
    FusionFeatures features;
    bool samples, retains;
  } cases[] = {
      {FusionFeatures(), false, false},
      {FusionFeatures::fastLane, false, false},
      {FusionFeatures::customH264 | FusionFeatures::hevc, false, false},
      {FusionFeatures::retinaFlow, true, false},
      {FusionFeatures::detail, false, true},
      {FusionFeatures(18), true, true},
      {FusionFeatures::all, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.features.rawValue());
    const FeatureHotPathActivation activation(c.features);
    EXPECT_EQ(activation, FeatureHotPathActivation(c.samples, c.retains));
    EXPECT_EQ(activation.anyActive(), c.samples || c.retains);
  }
}

}  // namespace
}  // namespace vesk::media
