/*
 * Checks how the readiness state of a detail session turns into block reasons and into the five
 * transport activation flags. Each check starts from a fully ready state and spoils one or more
 * fields, so a reported reason can be traced to the field that caused it. The last part combines
 * the capabilities and features of the released host and shows that the plane stays off there.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "Vesk_Desktop_Host/capture/DetailSessionReadiness.h"
#include "core/media/detail/DetailAtlasAllocationPolicy.h"
#include "core/media/live/FeatureHotPathActivation.h"
#include "core/media/live/FusionFeatures.h"

namespace vesk::host {
namespace {

namespace DetailAtlasAllocationPolicy = media::DetailAtlasAllocationPolicy;
using media::DetailSessionBlockReason;
using media::DetailTransportActivation;
using media::FeatureHotPathActivation;
using media::FusionFeatures;
using media::FusionThermalPressure;
using media::RetinaFlowNetworkPressure;
using media::RetinaFlowState;
using wire::VeskCapabilities;

// Input activity and network pressure keep their defaults, which therefore must not block. Thermal
// pressure is set to `fair` to show that this level is still accepted. A new blocking condition
// needs its passing value here, or every case below gains an extra reason.
DetailSessionReadiness readyReadiness() {
  DetailSessionReadiness readiness;
  readiness.featureFlagEnabled = true;
  readiness.localCapabilities = VeskCapabilities::hostSupportedWithDetailPlane;
  readiness.negotiatedCapabilities = VeskCapabilities::detailPlane;
  readiness.sessionConnected = true;
  readiness.retinaFlowActive = true;
  readiness.contentState = RetinaFlowState::detailRefinement;
  readiness.thermalPressure = FusionThermalPressure::fair;
  readiness.atlasPlan = DetailAtlasAllocationPolicy::plan(1920, 1080);
  readiness.temporalFenceReady = true;
  return readiness;
}

// Verify that each block reason is added on its own condition, and several at once.
TEST(DetailSessionReadinessTest, CollectsEveryBlockReason) {
  using Reason = DetailSessionBlockReason;
  EXPECT_TRUE(readyReadiness().isReady());
  EXPECT_EQ(readyReadiness().activation(), (DetailTransportActivation{true, true, true, true, true}));

  struct Case {
    // The lambdas capture nothing, so they convert to plain function pointers.
    void (*change)(DetailSessionReadiness&);
    Reason reason;
  };
  // Twelve rows cover eleven reasons, because serious and critical thermal pressure both give
  // `thermalPressure`.
  const Case cases[] = {
      {[](DetailSessionReadiness& r) { r.featureFlagEnabled = false; }, Reason::featureDisabled},
      {[](DetailSessionReadiness& r) { r.localCapabilities = VeskCapabilities::hostSupported; },
       Reason::localCapabilityMissing},
      {[](DetailSessionReadiness& r) { r.negotiatedCapabilities = VeskCapabilities::hostSupported; },
       Reason::peerCapabilityMissing},
      {[](DetailSessionReadiness& r) { r.sessionConnected = false; }, Reason::sessionUnavailable},
      {[](DetailSessionReadiness& r) { r.retinaFlowActive = false; }, Reason::retinaFlowInactive},
      {[](DetailSessionReadiness& r) { r.contentState = RetinaFlowState::settling; }, Reason::contentInMotion},
      {[](DetailSessionReadiness& r) { r.inputActive = true; }, Reason::inputActive},
      {[](DetailSessionReadiness& r) { r.networkPressure = RetinaFlowNetworkPressure::severe; }, Reason::networkPressure},
      {[](DetailSessionReadiness& r) { r.thermalPressure = FusionThermalPressure::serious; }, Reason::thermalPressure},
      {[](DetailSessionReadiness& r) { r.thermalPressure = FusionThermalPressure::critical; }, Reason::thermalPressure},
      {[](DetailSessionReadiness& r) { r.atlasPlan.reset(); }, Reason::atlasBudgetExceeded},
      {[](DetailSessionReadiness& r) { r.temporalFenceReady = false; }, Reason::temporalFenceUnavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(rawValue(c.reason));
    DetailSessionReadiness readiness = readyReadiness();
    c.change(readiness);
    // Comparing whole sets also catches side effects: removing the local capability, for example,
    // must not report the peer's as missing, since the negotiated set is a separate field.
    EXPECT_EQ(readiness.blockReasons(), std::unordered_set<Reason>{c.reason});
    EXPECT_FALSE(readiness.isReady());
  }

  DetailSessionReadiness inputOnly = readyReadiness();
  inputOnly.inputActive = true;
  // Only the fourth flag, `healthReady`, falls. Input activity is a passing condition, so the
  // feature, capability and connection flags keep their values.
  EXPECT_EQ(inputOnly.activation(), (DetailTransportActivation{true, true, true, false, true}));

  // The host as it ships: its capabilities lack the detail-plane bit and its features are cut to
  // the released subset, so the plane never activates.
  DetailSessionReadiness shipped = readyReadiness();
  shipped.localCapabilities = VeskCapabilities::hostSupported;
  // The peer is taken to offer every bit, so the intersection is just the host's own set, and the
  // detail bit is missing because of the host alone.
  shipped.negotiatedCapabilities = VeskCapabilities::hostSupported.intersection(VeskCapabilities(~0ull));
  shipped.featureFlagEnabled = FusionFeatures::releaseSubset(FusionFeatures::all).contains(FusionFeatures::detail);
  // The other fields are still ready, so exactly the three changed ones are reported.
  EXPECT_EQ(shipped.blockReasons(), (std::unordered_set<Reason>{Reason::featureDisabled, Reason::localCapabilityMissing,
                                                                Reason::peerCapabilityMissing}));
  EXPECT_FALSE(shipped.activation().isActive());
  // The same released feature set must also keep the live path from retaining frames for a plane
  // that cannot activate.
  EXPECT_FALSE(FeatureHotPathActivation(FusionFeatures::releaseSubset(FusionFeatures::all)).retainsDetailFrames);
}

}  // namespace
}  // namespace vesk::host
