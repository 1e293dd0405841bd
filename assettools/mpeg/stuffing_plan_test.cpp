#include "mpeg/stuffing_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "package/clip/clip_figures.h"
#include "mpeg/clip_muxer.h"
#include "mpeg/video_layout.h"

namespace yat::mpeg {
namespace {

using namespace yat::mpeg::clip;

// 27 GOPs of stand-in pictures: I pictures of 9 to 15 kB, P pictures of 150
// to 850 bytes, one large P picture; 20 bytes of headers ahead of each I.
std::vector<PictureExtent> standInPictures(std::size_t& total) {
  std::vector<PictureExtent> pictures;
  std::uint64_t offset = 0;
  for (std::size_t n = 0; n < kPictureCount; ++n) {
    PictureExtent picture;
    picture.intra = n % kGopPictures == 0;
    picture.slotOffset = offset;
    if (picture.intra) offset += 20;
    picture.start = offset;
    picture.size = picture.intra ? 9'000 + (n * 7'919) % 6'000 : 150 + (n * 613) % 700;
    if (n == 150) picture.size = 21'500;
    if (n + 1 == kPictureCount) picture.size = 600;  // nothing can follow the last picture
    offset += picture.size;
    pictures.push_back(picture);
  }
  total = offset;
  return pictures;
}

TEST(StuffingPlan, FillsThePacketsWithTheClipsFigures) {
  std::size_t raw = 0;
  const auto pictures = standInPictures(raw);
  ASSERT_LT(raw, kVideoBytes);
  const auto lengths = clipVideoPacketLengths();
  auto plan = planStuffing("v", pictures, raw, lengths, kVideoBytes, 104);
  ASSERT_TRUE(plan.ok()) << plan.error().message;
  EXPECT_EQ(plan->total, kVideoBytes - raw);

  const auto starts = stuffedStarts(pictures, *plan);
  const VideoLayout layout = layoutVideo(lengths, starts, kVideoBytes);
  EXPECT_EQ(layout.spareBytes, 0);
  EXPECT_EQ(layout.stampedPackets, kVideoPacketsWithTimeStamps);
  EXPECT_EQ(layout.conflicts, 0u);
  EXPECT_EQ(layout.wellFormedSplits, 1u);
  EXPECT_EQ(layout.otherSplits, 0u);

  std::size_t minI = SIZE_MAX, maxI = 0, minP = SIZE_MAX, maxP = 0;
  for (std::size_t n = 0; n < pictures.size(); ++n) {
    const std::size_t size = pictures[n].size + (n + 1 < pictures.size() ? plan->before[n + 1] : 0);
    std::size_t& low = pictures[n].intra ? minI : minP;
    std::size_t& high = pictures[n].intra ? maxI : maxP;
    low = std::min(low, size);
    high = std::max(high, size);
  }
  EXPECT_EQ(minI, kMinIPictureBytes);
  EXPECT_EQ(maxI, kMaxIPictureBytes);
  EXPECT_EQ(minP, kMinPPictureBytes);
  EXPECT_EQ(maxP, kMaxPPictureBytes);
  EXPECT_EQ(plan->before[0], 0u);
}

TEST(StuffingPlan, RefusesStreamsItCannotBringIntoRange) {
  std::size_t raw = 0;
  auto pictures = standInPictures(raw);
  const auto lengths = clipVideoPacketLengths();
  auto tooLarge = pictures;
  tooLarge[24].size = kMaxIPictureBytes + 1;
  auto plan = planStuffing("v", tooLarge, raw, lengths, kVideoBytes, 104);
  ASSERT_FALSE(plan.ok());
  EXPECT_NE(plan.error().message.find("largest I 25270"), std::string::npos) << plan.error().message;
  plan = planStuffing("v", pictures, kVideoBytes - 10, lengths, kVideoBytes, 104);
  ASSERT_FALSE(plan.ok());
  EXPECT_NE(plan.error().message.find("before stuffing"), std::string::npos) << plan.error().message;
}

TEST(StuffingPlan, ApplyingInsertsZerosAheadOfEachSlot) {
  const std::vector<std::uint8_t> stream = {1, 2, 3, 4, 5, 6};
  const std::vector<PictureExtent> pictures = {{0, 0, 2, true}, {2, 2, 2, false}, {4, 4, 2, false}};
  StuffingPlan plan;
  plan.before = {0, 2, 1};
  plan.total = 3;
  EXPECT_EQ(applyStuffing(stream, pictures, plan), (std::vector<std::uint8_t>{1, 2, 0, 0, 3, 4, 0, 5, 6}));
  EXPECT_EQ(stuffedStarts(pictures, plan), (std::vector<std::uint64_t>{0, 4, 7}));
}

}  // namespace
}  // namespace yat::mpeg
