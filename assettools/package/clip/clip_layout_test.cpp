#include "package/clip/clip_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "mpeg/stuffing_plan.h"
#include "mpeg/video_layout.h"
#include "package/clip/clip_figures.h"

namespace yat::package::clip {
namespace {

using namespace yat::mpeg;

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
  // The raw byte count: all picture sizes plus 27 × 20 header bytes.
  total = offset;
  return pictures;
}

// Builds the stuffing target from the same layout the muxer uses, so the test checks muxLayout()'s
// values rather than copies of them.
StuffingTarget clipTarget(const MuxLayout& layout) {
  return {layout.videoBytes, layout.videoPacketLengths, layout.pictureSizes, layout.splitStartCodes,
          layout.stuffingSeed};
}

TEST(ClipLayout, StuffingFillsThePacketsWithTheClipsFigures) {
  std::size_t raw = 0;
  const auto pictures = standInPictures(raw);
  // The plan must supply kVideoBytes - raw bytes, so raw must lie below kVideoBytes.
  ASSERT_LT(raw, kVideoBytes);
  const MuxLayout layout = muxLayout();
  auto plan = planStuffing("v", pictures, raw, clipTarget(layout));
  ASSERT_TRUE(plan.ok()) << plan.error().message;
  EXPECT_EQ(plan->total, kVideoBytes - raw);

  const auto starts = stuffedStarts(pictures, *plan);
  // Laid into the 254 packet lengths, the stuffed video must fill them exactly, give 108 packets
  // time stamps and split exactly one picture start code in the accepted way.
  const VideoLayout video = layoutVideo(layout.videoPacketLengths, starts, kVideoBytes);
  EXPECT_EQ(video.spareBytes, 0);
  EXPECT_EQ(video.stampedPackets, kVideoPacketsWithTimeStamps);
  EXPECT_EQ(video.conflicts, 0u);
  EXPECT_EQ(video.wellFormedSplits, 1u);
  EXPECT_EQ(video.otherSplits, 0u);

  std::size_t minI = SIZE_MAX, maxI = 0, minP = SIZE_MAX, maxP = 0;
  for (std::size_t n = 0; n < pictures.size(); ++n) {
    // Stuffing planned before picture n + 1 counts toward picture n; the last picture has no
    // follower and keeps its own size.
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
  // No stuffing may precede the first picture.
  EXPECT_EQ(plan->before[0], 0u);
}

TEST(ClipLayout, StuffingRefusesStreamsItCannotBringIntoRange) {
  std::size_t raw = 0;
  auto pictures = standInPictures(raw);
  const MuxLayout layout = muxLayout();
  auto tooLarge = pictures;
  tooLarge[24].size = kMaxIPictureBytes + 1;
  auto plan = planStuffing("v", tooLarge, raw, clipTarget(layout));
  ASSERT_FALSE(plan.ok());
  EXPECT_NE(plan.error().message.find("largest I 25270"), std::string::npos) << plan.error().message;
  // Claiming a raw size of kVideoBytes - 10 for the same pictures must also be refused, with the
  // error naming the size before stuffing.
  plan = planStuffing("v", pictures, kVideoBytes - 10, clipTarget(layout));
  ASSERT_FALSE(plan.ok());
  EXPECT_NE(plan.error().message.find("before stuffing"), std::string::npos) << plan.error().message;
}

TEST(ClipLayout, PacksAndPacketsAddUpToTheUnits) {
  const MuxLayout layout = muxLayout();
  ASSERT_EQ(layout.firstPack.size(), kFirstPackUnits);
  const std::size_t firstPackAudio =
      static_cast<std::size_t>(std::count(layout.firstPack.begin(), layout.firstPack.end(), true));
  EXPECT_EQ(firstPackAudio, 2u);
  EXPECT_TRUE(layout.firstPack[kFirstPackAudioUnit - 1]);
  EXPECT_TRUE(layout.firstPack.back());
  ASSERT_EQ(layout.audioPacketLengths.size(), kAudioPackets);
  // Audio packets carry a 5-byte PTS each.
  const std::size_t audio = std::accumulate(layout.audioPacketLengths.begin(), layout.audioPacketLengths.end(), std::size_t{0});
  // 168,223 - 5 × 83 = 167,808.
  EXPECT_EQ(audio - 5 * kAudioPackets, kAudioBytes);
  // Every unit holds one pack or none and packets of its size exactly.
  const std::size_t units = kFirstPackUnits +
                            std::accumulate(layout.videoPackUnits.begin(), layout.videoPackUnits.end(), std::size_t{0}) +
                            (kAudioPackets - firstPackAudio);
  // 36 + 220 + 81 = 337.
  EXPECT_EQ(units, kUnitCount);
  const std::size_t video = std::accumulate(layout.videoPacketLengths.begin(), layout.videoPacketLengths.end(), std::size_t{0});
  // Each of the 337 packets has a 6-byte header and each of the 174 packs a 12-byte one; adding
  // the system header and the two padding packets gives 516,920 + 168,223 + 2,022 + 2,088 + 18 +
  // 12 + 608 + 285 = 690,176.
  const std::size_t packetBytes = video + audio + 6 * (kVideoPackets + kAudioPackets) + 12 * kPackCount +
                                  kSystemHeader.size() + 2 * 6 + layout.videoPaddingLength + layout.audioPaddingLength;
  EXPECT_EQ(packetBytes, kFileSize);
}

}  // namespace
}  // namespace yat::package::clip
