/*
 * Checks that installing the video field trials sets the expected pacing and playout delay
 * strings, and that installing again changes nothing.
 */
#include "Vesk_Desktop_Host/capture/VideoFieldTrials.h"

#include <gtest/gtest.h>

#include "platform/webrtc/LibWebRTC.h"

namespace vesk::host {
namespace {

TEST(VideoFieldTrialsTest, InstalledOnceWithThePacingAndPlayoutDelayTrials) {
  // Holds only while nothing else in this process has installed trials before this test.
  EXPECT_EQ(platform::webrtc::installedFieldTrials(), "");
  installVideoFieldTrials();
  const std::string installed = platform::webrtc::installedFieldTrials();
  EXPECT_NE(installed.find("WebRTC-Video-Pacing/max_delay:16ms/"), std::string::npos) << installed;
  EXPECT_NE(installed.find("WebRTC-ForceSendPlayoutDelay/min_ms:0,max_ms:100/"), std::string::npos) << installed;
  installVideoFieldTrials();
  EXPECT_EQ(platform::webrtc::installedFieldTrials(), installed);
}

}  // namespace
}  // namespace vesk::host
