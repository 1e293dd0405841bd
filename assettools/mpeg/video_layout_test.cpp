#include "mpeg/video_layout.h"

#include <gtest/gtest.h>

#include <vector>

namespace yat::mpeg {
namespace {

TEST(VideoLayout, StampsExactlyThePacketsWherePicturesStart) {
  const std::vector<std::uint16_t> lengths = {100, 100, 100};
  // Picture 0 starts in packet 0 (stamped, payload 0..89), picture 1 at 150 in
  // packet 1 (stamped, payload 90..179); packet 2 holds no start (payload 99).
  const std::vector<std::uint64_t> starts = {0, 150};
  const VideoLayout layout = layoutVideo(lengths, starts, 90 + 90 + 99);
  ASSERT_EQ(layout.packets.size(), 3u);
  EXPECT_EQ(*layout.packets[0].firstPicture, 0u);
  EXPECT_EQ(layout.packets[0].payloadSize, 90u);
  EXPECT_EQ(*layout.packets[1].firstPicture, 1u);
  EXPECT_EQ(layout.packets[1].payloadSize, 90u);
  EXPECT_FALSE(layout.packets[2].firstPicture.has_value());
  EXPECT_EQ(layout.packets[2].payloadSize, 99u);
  EXPECT_EQ(layout.stampedPackets, 2u);
  EXPECT_EQ(layout.spareBytes, 0);
  EXPECT_EQ(layout.conflicts, 0u);
}

TEST(VideoLayout, FlagsStartsThatFitNoHeaderChoice) {
  // Packet 1 runs from 90: with stamps its payload ends at 180, without at
  // 189, so a picture starting at 185 fits neither choice.
  const std::vector<std::uint16_t> lengths = {100, 100, 100};
  const std::vector<std::uint64_t> starts = {0, 185};
  const VideoLayout layout = layoutVideo(lengths, starts, 300);
  EXPECT_EQ(layout.conflicts, 1u);
  EXPECT_LT(layout.spareBytes, 0);
}

TEST(VideoLayout, TellsWellFormedSplitsFromOthers) {
  const std::vector<std::uint16_t> lengths = {100, 100};
  // Payload of packet 0 is 0..89: pictures at 0 and 30, a third at 89 (first
  // byte only), the next at 120 in packet 1.
  const VideoLayout good = layoutVideo(lengths, std::vector<std::uint64_t>{0, 30, 89, 120}, 180);
  EXPECT_EQ(good.wellFormedSplits, 1u);
  EXPECT_EQ(good.otherSplits, 0u);
  // Two bytes in packet 0.
  const VideoLayout twoBytes = layoutVideo(lengths, std::vector<std::uint64_t>{0, 30, 88, 120}, 180);
  EXPECT_EQ(twoBytes.wellFormedSplits, 0u);
  EXPECT_EQ(twoBytes.otherSplits, 1u);
  // Only one picture before the split one.
  const VideoLayout onePicture = layoutVideo(lengths, std::vector<std::uint64_t>{0, 89, 120}, 180);
  EXPECT_EQ(onePicture.otherSplits, 1u);
  // Three pictures before it: the packet's stamps would not be those of the
  // picture two before the split one.
  const VideoLayout threePictures = layoutVideo(lengths, std::vector<std::uint64_t>{0, 30, 60, 89, 120}, 180);
  EXPECT_EQ(threePictures.wellFormedSplits, 0u);
  EXPECT_EQ(threePictures.otherSplits, 1u);
}

}  // namespace
}  // namespace yat::mpeg
