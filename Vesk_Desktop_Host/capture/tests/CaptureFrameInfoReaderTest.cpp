/*
 * Checks how dirty rectangles and a frame status are read from a capture sample whose attachments
 * can hold a value of several types. The cases separate three outcomes for rectangles: a usable
 * list, a one-entry marker list standing for unusable geometry, and no value when the attachment
 * is not a list.
 */
#include "Vesk_Desktop_Host/capture/CaptureFrameInfoReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vesk::host {
namespace {

using media::RetinaFlowPixelRect;
using platform::capture::CaptureAttachment;
using platform::capture::CaptureFrameInfo;
using platform::capture::CaptureRect;
using platform::capture::CaptureSample;
using Rects = std::vector<RetinaFlowPixelRect>;

// Status stays fixed at 0 so that a case differs in its rectangles alone.
CaptureSample withDirtyRects(CaptureAttachment attachment) {
  CaptureSample sample;
  CaptureFrameInfo info;
  info.status = std::int64_t{0};
  info.dirtyRects = std::move(attachment);
  sample.frameInfo = info;
  return sample;
}

TEST(CaptureFrameInfoReaderTest, DirtyRectangleTable) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Expected in place of the whole list as soon as one rectangle is unusable; usable neighbours
  // are dropped with it.
  const Rects sentinel{{-1, 0, 1, 1}};
  struct Case {
    const char* name;
    std::vector<CaptureRect> rects;
    Rects expected;
  };
  // Edges are snapped, not sizes: x 0.5 with width 10.2 ends at 10.7, so it covers 0 to 11. Height
  // -2.5 from y 10 spans 7.5 to 10, which gives y 7 and height 3. In the last case both edges,
  // -9e18 and 9e18, fit in 64 bits and the width alone does not.
  const Case cases[] = {
      {"whole pixels", {{10, 20, 30, 40}, {0, 0, 1, 1}}, {{10, 20, 30, 40}, {0, 0, 1, 1}}},
      {"fractions snap outwards", {{0.5, 0.5, 10.2, 3.0}}, {{0, 0, 11, 4}}},
      {"negative extent is standardised", {{10, 10, -4, -2.5}}, {{6, 7, 4, 3}}},
      {"negative origin", {{-3.5, -1, 2, 2}}, {{-4, -1, 3, 2}}},
      {"zero width poisons the list", {{1, 1, 5, 5}, {2, 2, 0, 4}, {3, 3, 1, 1}}, sentinel},
      {"zero height", {{2, 2, 4, 0}}, sentinel},
      {"infinite", {{0, 0, inf, 4}}, sentinel},
      {"not a number", {{nan, 0, 4, 4}}, sentinel},
      {"beyond 64 bits", {{1e19, 0, 4, 4}}, sentinel},
      {"width beyond 64 bits", {{-9e18, 0, 1.8e19, 4}}, sentinel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = CaptureFrameInfoReader::dirtyRects(withDirtyRects(c.rects));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, c.expected);
  }
}

TEST(CaptureFrameInfoReaderTest, EmptyListIsNotAbsentAndMalformedEntriesAreAbsent) {
  const auto empty = CaptureFrameInfoReader::dirtyRects(withDirtyRects(std::vector<CaptureRect>{}));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  // An attachment of the wrong type gives no value, unlike bad numbers inside a real list, which
  // give the marker.
  EXPECT_FALSE(CaptureFrameInfoReader::dirtyRects(withDirtyRects(std::monostate{})).has_value());
  EXPECT_FALSE(CaptureFrameInfoReader::dirtyRects(withDirtyRects(std::string("rects"))).has_value());
  EXPECT_FALSE(CaptureFrameInfoReader::dirtyRects(withDirtyRects(std::int64_t{3})).has_value());
  EXPECT_FALSE(CaptureFrameInfoReader::dirtyRects(CaptureSample{}).has_value());  // no attachments at all
}

TEST(CaptureFrameInfoReaderTest, StatusIsAnIntegerOrANumberObject) {
  CaptureSample sample;
  EXPECT_FALSE(CaptureFrameInfoReader::frameStatus(sample));  // no dictionary
  sample.frameInfo = CaptureFrameInfo{};
  EXPECT_FALSE(CaptureFrameInfoReader::frameStatus(sample));  // no entry
  sample.frameInfo->status = std::int64_t{1};
  EXPECT_EQ(CaptureFrameInfoReader::frameStatus(sample), 1);
  // A double is accepted too, here 0.0 read as 0, while NaN below gives no status.
  sample.frameInfo->status = 0.0;
  EXPECT_EQ(CaptureFrameInfoReader::frameStatus(sample), 0);
  sample.frameInfo->status = std::string("complete");
  EXPECT_FALSE(CaptureFrameInfoReader::frameStatus(sample));
  sample.frameInfo->status = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(CaptureFrameInfoReader::frameStatus(sample));
}

}  // namespace
}  // namespace vesk::host
