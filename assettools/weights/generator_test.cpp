#include "weights/generator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "weights/blob.h"
#include "weights/test_folding.h"
#include "weights/mixed_network_fixture.h"

namespace yat::weights {
namespace {

using Generated = testing::MixedNetworkTest;

TEST_F(Generated, SameSeedSameBytesAndBlobConforms) {
  const auto a = generateBlob(map_, 108);
  const auto b = generateBlob(map_, 108);
  EXPECT_EQ(a, b);
  ASSERT_EQ(a.size(), map_.blobBytes());
  EXPECT_TRUE(std::equal(kHeaderBytes.begin(), kHeaderBytes.end(), a.begin()));
  Status s = checkBlob("m.weights", a, description_, map_);
  EXPECT_TRUE(s.ok()) << s.error().message;
}

TEST_F(Generated, HoldsTheSpecialValuesOnPurpose) {
  for (std::uint64_t seed : {0ull, 1ull, 63ull, 106ull, 112ull, 0xFFFFFFFFFFFFFFFFull}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const auto blob = generateBlob(map_, seed);
    ASSERT_TRUE(checkBlob("m.weights", blob, description_, map_).ok());
    const BlobStats s = *blobStats(blob, map_);
    EXPECT_EQ(s.zeroVariances, kOtherZeroVariances);
    EXPECT_EQ(s.negativeScales, kNegativeScales);
    EXPECT_EQ(s.negativeZeros, 1u);
    EXPECT_EQ(s.exactZeros, kOtherZeroVariances + kKernelZeros + 1);
    EXPECT_EQ(s.subnormals, kSubnormals);
    EXPECT_EQ(s.instanceNormEpsilons, 2u);
  }
}

// Seeds that differ modulo the seed classes give blobs that share no value
// but the instance-normalisation epsilons.
TEST_F(Generated, DifferentSeedsDifferInEveryValueButEpsilon) {
  const std::pair<std::uint64_t, std::uint64_t> pairs[] = {{107, 108}, {103, 108}, {0, 1}, {106, 112}, {5, 1000}};
  for (const auto& [s1, s2] : pairs) {
    SCOPED_TRACE(std::to_string(s1) + " vs " + std::to_string(s2));
    const auto a = generateBlob(map_, s1);
    const auto b = generateBlob(map_, s2);
    std::uint64_t same = 0;
    for (const LayerBlocks& layer : map_.layers) {
      for (const Block& block : layer.blocks) {
        for (std::uint64_t v = block.first; v < block.end(); ++v) {
          const bool equal = *valueAt(a, v) == *valueAt(b, v) || *valueBitsAt(a, v) == *valueBitsAt(b, v);
          if (block.kind == BlockKind::Epsilon) {
            EXPECT_TRUE(equal);
          } else if (equal) {
            ++same;
          }
        }
      }
    }
    EXPECT_EQ(same, 0u);
  }
}

// Folding batch normalisation into the kernels must stay far inside the
// 16-bit float range.
TEST_F(Generated, FoldedBatchNormalisationStaysSmall) {
  for (std::uint64_t seed : {42ull, 106ull, 7ull}) {
    const auto blob = generateBlob(map_, seed);
    const double largest = testing::largestFoldedValue(description_, map_, blob);
    EXPECT_GT(largest, 0.0);
    EXPECT_LT(largest, 1000.0) << "seed " << seed;
  }
}

TEST_F(Generated, BlockScalesAreRealistic) {
  const auto blob = generateBlob(map_, 9);
  const LayerBlocks& first = map_.layers.front();
  const auto mean = [&](BlockKind kind) {
    const Block* b = first.find(kind);
    double sum = 0.0;
    for (std::uint64_t v = b->first; v < b->end(); ++v) sum += *valueAt(blob, v);
    return sum / static_cast<double>(b->count);
  };
  EXPECT_NEAR(mean(BlockKind::Scale), 1.0, 0.1);
  EXPECT_NEAR(mean(BlockKind::Shift), 0.0, 0.05);
  EXPECT_NEAR(mean(BlockKind::Mean), 0.0, 0.05);
  EXPECT_GT(mean(BlockKind::Variance), 0.3);
  // Kernel deviation near 1 / sqrt(fan-in) = 1 / sqrt(3 * 3 * 3).
  const Block* kernel = first.find(BlockKind::Kernel);
  double squares = 0.0;
  for (std::uint64_t v = kernel->first; v < kernel->end(); ++v) squares += std::pow(*valueAt(blob, v), 2);
  EXPECT_NEAR(std::sqrt(squares / static_cast<double>(kernel->count)), 1.0 / std::sqrt(27.0), 0.05);
}

}  // namespace
}  // namespace yat::weights
