#include "mpeg/stuffing_plan.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "mpeg/video_layout.h"

namespace yat::mpeg {
namespace {

// Pictures laid end to end (no sequence headers), stuffing going ahead of
// each picture's start code.
std::vector<PictureExtent> endToEnd(std::initializer_list<std::pair<bool, std::size_t>> sizes) {
  std::vector<PictureExtent> pictures;
  std::uint64_t offset = 0;
  for (auto [intra, size] : sizes) {
    pictures.push_back({offset, offset, size, intra});
    offset += size;
  }
  return pictures;
}

// Packets that each carry time stamps, with the given payload sizes.
std::vector<std::uint16_t> stampedPackets(std::initializer_list<std::size_t> payloads) {
  std::vector<std::uint16_t> lengths;
  for (std::size_t size : payloads) lengths.push_back(static_cast<std::uint16_t>(size + kStampedVideoHeader));
  return lengths;
}

std::size_t rawSize(const std::vector<PictureExtent>& pictures) {
  return std::accumulate(pictures.begin(), pictures.end(), std::size_t{0},
                         [](std::size_t sum, const PictureExtent& p) { return sum + p.size; });
}

// I 50, P 12, P 14, P 30, P 8, I 45, P 20: the extremes (I 45 and 50, P 8 and
// 30) are brought to the range's ends exactly, which leaves 12 bytes for the
// two slots behind the P pictures of 12 and 14 bytes. Spread evenly (6 and 6)
// they put the third picture's start code at 78, across the end of the second
// packet at 80: the search must move them.
const PictureSizeRange kRange{50, 60, 12, 30};
const std::vector<PictureExtent> kPictures =
    endToEnd({{true, 50}, {false, 12}, {false, 14}, {false, 30}, {false, 8}, {true, 45}, {false, 20}});
const std::vector<std::uint16_t> kLengths = stampedPackets({60, 20, 30, 30, 20, 50});

TEST(StuffingPlan, BringsExtremesToTheRangeAndFillsThePackets) {
  const StuffingTarget target{210, kLengths, kRange, 0, 7};
  auto plan = planStuffing("v", kPictures, rawSize(kPictures), target);
  ASSERT_TRUE(plan.ok()) << plan.error().message;
  const auto& before = plan->before;
  ASSERT_EQ(before.size(), kPictures.size());
  EXPECT_EQ(before[0], 0u);   // nothing ahead of the first picture
  EXPECT_EQ(before[1], 10u);  // the first I picture to 60, the largest
  EXPECT_EQ(before[4], 0u);   // the P picture of 30 stays the largest
  EXPECT_EQ(before[5], 4u);   // the P picture of 8 to 12, the smallest
  EXPECT_EQ(before[6], 5u);   // the I picture of 45 to 50, the smallest
  EXPECT_EQ(before[2] + before[3], 12u);
  EXPECT_TRUE(before[2] <= 4 || before[2] >= 8) << before[2];
  EXPECT_EQ(plan->total, 210u - 179u);
  EXPECT_EQ(plan->forSizes, 19u);
  EXPECT_GT(plan->iterations, 0u);
  const VideoLayout layout = layoutVideo(kLengths, stuffedStarts(kPictures, *plan), target.streamSize);
  EXPECT_EQ(layout.spareBytes, 0);
  EXPECT_EQ(layout.stampedPackets, kLengths.size());
  EXPECT_EQ(layout.otherSplits + layout.wellFormedSplits + layout.conflicts, 0u);
}

TEST(StuffingPlan, RefusesStreamsItCannotBringIntoRangeOrLayOut) {
  struct Case {
    const char* name;
    std::vector<PictureExtent> pictures;
    std::size_t targetSize;
    const char* expected;
  };
  auto tooLarge = kPictures;
  tooLarge[0].size = 61;
  auto lastIntra = kPictures;
  lastIntra.back().intra = true;
  const Case cases[] = {
      {"I picture above the range", tooLarge, 211,
       "v: expected coded sizes that stuffing can bring to I 50 to 60 and P 12 to 30 bytes (smallest I 45, largest I 61, "
       "smallest P 8, largest P 30)"},
      {"last picture intra", lastIntra, 210, "v: expected a last P picture of at least 12 bytes (nothing may follow it)"},
      {"stream too large", kPictures, 190, "v: expected a video stream of at most 171 bytes before stuffing, found 179"},
      {"too few pictures", {kPictures.begin(), kPictures.begin() + 3}, 210, "v: expected at least four pictures to lay out"},
      {"more stuffing than the slots take", kPictures, 233, "v: expected room for 1 more bytes of stuffing"},
  };
  for (const Case& c : cases) {
    const StuffingTarget target{c.targetSize, kLengths, kRange, 0, 7};
    auto plan = planStuffing("v", c.pictures, rawSize(c.pictures), target);
    ASSERT_FALSE(plan.ok()) << c.name;
    EXPECT_EQ(plan.error().message.rfind(c.expected, 0), 0u) << c.name << ": " << plan.error().message;
  }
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
