/*
 * Checks the generated weights on the mixed-network fixture and on a larger two-layer network.
 * Equal seeds must give equal bytes that checkBlob accepts, and the special-value counts must
 * match the header's constants. Seeds of different classes must share no value but the epsilons,
 * folded batch normalisation must stay small, and block statistics must look realistic. The
 * streaming path is checked for its order of sink calls, for matching the threaded in-memory fill
 * byte for byte, and for stopping at the sink's first error.
 */
#include "weights/generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <utility>
#include <string>
#include <vector>

#include "weights/blob.h"
#include "weights/test_folding.h"
#include "weights/mixed_network_fixture.h"
#include "netdesc/test_text.h"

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
  // The seeds fall in classes 0, 1, 63, 42, 48 and 63; the largest 64-bit seed shares seed 63's
  // class.
  for (std::uint64_t seed : {0ull, 1ull, 63ull, 106ull, 112ull, 0xFFFFFFFFFFFFFFFFull}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const auto blob = generateBlob(map_, seed);
    ASSERT_TRUE(checkBlob("m.weights", blob, description_, map_).ok());
    const BlobStats s = *blobStats(blob, map_);
    EXPECT_EQ(s.zeroVariances, kDefaultZeroVariances);
    EXPECT_EQ(s.negativeScales, kNegativeScales);
    EXPECT_EQ(s.negativeZeros, 1u);
    // Exact zeros are the zero variances, the kernel zeros and the one negative zero, which
    // blobStats counts among them.
    EXPECT_EQ(s.exactZeros, kDefaultZeroVariances + kKernelZeros + 1);
    EXPECT_EQ(s.subnormals, kSubnormals);
    EXPECT_EQ(s.instanceNormEpsilons, 2u);
  }
}

// A caller chooses how many exact-zero variances the blob holds; nothing
// else of it changes but the values placed after the fill.
TEST_F(Generated, ZeroVariancesAsAskedFor) {
  for (const std::uint64_t wanted : {0ull, 1ull, 5ull}) {
    SCOPED_TRACE("zero variances " + std::to_string(wanted));
    // Zero places none. Five needs five variance positions of class 48, since pick clamps the
    // count to the candidates.
    const auto blob = generateBlob(map_, 112, BlobOptions{.zeroVariances = wanted});
    ASSERT_TRUE(checkBlob("m.weights", blob, description_, map_).ok());
    const BlobStats s = *blobStats(blob, map_);
    EXPECT_EQ(s.zeroVariances, wanted);
    EXPECT_EQ(s.exactZeros, wanted + kKernelZeros + 1);
    EXPECT_EQ(s.negativeScales, kNegativeScales);
    EXPECT_EQ(s.subnormals, kSubnormals);
  }
}

// Seeds that differ modulo the seed classes give blobs that share no value
// but the instance-normalisation epsilons.
TEST_F(Generated, DifferentSeedsDifferInEveryValueButEpsilon) {
  // Every pair differs modulo 64, in classes 43 and 44, 39 and 44, 0 and 1, 42 and 48, and 5 and
  // 40.
  const std::pair<std::uint64_t, std::uint64_t> pairs[] = {{107, 108}, {103, 108}, {0, 1}, {106, 112}, {5, 1000}};
  for (const auto& [s1, s2] : pairs) {
    SCOPED_TRACE(std::to_string(s1) + " vs " + std::to_string(s2));
    const auto a = generateBlob(map_, s1);
    const auto b = generateBlob(map_, s2);
    std::uint64_t same = 0;
    for (const LayerBlocks& layer : map_.layers) {
      for (const Block& block : layer.blocks) {
        for (std::uint64_t v = block.first; v < block.end(); ++v) {
          // Numeric equality also catches a zero against a negative zero, whose bits differ.
          const bool equal = *valueAt(a, v) == *valueAt(b, v) || *valueBitsAt(a, v) == *valueBitsAt(b, v);
          // Epsilons hold kInstanceNormEpsilonBits in both blobs, so they must match; any other
          // match is counted.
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
    // A zero variance makes the folded factor scale / sqrt(epsilon). The generator keeps that
    // channel's scale within 0.01 to 0.02, and 1000 stays far under the 16-bit float maximum of
    // 65504.
    const double largest = testing::largestFoldedValue(description_, map_, blob);
    EXPECT_GT(largest, 0.0);
    EXPECT_LT(largest, 1000.0) << "seed " << seed;
  }
}

TEST_F(Generated, BlockScalesAreRealistic) {
  const auto blob = generateBlob(map_, 9);
  // Variances are drawn from [0.1, 1) with a mean of 0.55, and placed zeros may pull that down,
  // hence only a lower bound of 0.3.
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

// A network whose blob spans several of the generator's buffers.
Expected<std::pair<netdesc::Description, BlockMap>> largeNetwork() {
  // Over the 8 x 8 x 3 input, layer 0 stores 4 * 128 + 128 * 3 = 896 values and layer 1 stores 512
  // + 128 * 128 * 9 = 147968. That makes 20 + 4 * 148864 = 595476 bytes, more than two 262144-byte
  // buffers.
  const std::string text = std::string(netdesc::testing::kSmallNet) + testing::conv("0", "-1", "1", "0", "128", "1") +
                           testing::conv("1", "0", "1", "0", "128", "3") + "\n";
  YAT_ASSIGN(d, netdesc::readDescription("l.cfg", netdesc::testing::crlf(text)));
  YAT_ASSIGN(map, locateBlocks(d));
  return std::pair{std::move(d), std::move(map)};
}

TEST(StreamBlob, PiecesInOrderThenThePlacedValues) {
  auto network = largeNetwork();
  ASSERT_TRUE(network) << network.error().message;
  const auto& [description, map] = *network;
  std::vector<std::pair<std::uint64_t, std::size_t>> writes;
  // Prefilled with 0xEE so any byte that no sink call reaches shows in the final comparison.
  std::vector<std::uint8_t> blob(map.blobBytes(), 0xEE);
  const BlobSink sink = [&](std::uint64_t offset, std::span<const std::uint8_t> bytes) -> Status {
    writes.emplace_back(offset, bytes.size());
    std::copy(bytes.begin(), bytes.end(), blob.begin() + static_cast<std::ptrdiff_t>(offset));
    return {};
  };
  ASSERT_TRUE(streamBlob(map, 3, sink).ok());

  // The pieces tile the blob from its start, then single values follow.
  std::uint64_t next = 0;
  std::size_t pieces = 0;
  // Counts the leading writes that each start where the previous one ended. Here that gives three
  // pieces: 262144, 262144 and 71188 bytes.
  for (; pieces < writes.size() && writes[pieces].first == next; ++pieces) next += writes[pieces].second;
  EXPECT_EQ(next, map.blobBytes());
  EXPECT_GT(pieces, 2u) << "a blob of " << map.blobBytes() << " bytes in more than one buffer";
  ASSERT_GT(writes.size(), pieces);
  // Each later write is one 4-byte value at kHeaderSize + 4 * v, over a value of the fill.
  for (std::size_t i = pieces; i < writes.size(); ++i) {
    EXPECT_EQ(writes[i].second, 4u);
    EXPECT_EQ((writes[i].first - kHeaderSize) % 4, 0u);
  }
  EXPECT_EQ(blob, generateBlob(map, 3));
  EXPECT_TRUE(checkBlob("l.weights", blob, description, map).ok());
}

// The in-memory blob is filled on several threads, each jumping the
// generator ahead to its share; the bytes are those of the one stream.
TEST(StreamBlob, ThreadedFillMatchesTheStreamForEverySeed) {
  auto network = largeNetwork();
  ASSERT_TRUE(network) << network.error().message;
  const auto& map = network->second;
  // generateBlob fills on threads from jumped generator states, while streamBlob draws one
  // sequence. Equality across these seeds therefore checks the jumps, and seven zero variances
  // also exercise the placing.
  for (const std::uint64_t seed : {0ull, 1ull, 63ull, 64ull, 112ull, 0xFFFFFFFFFFFFFFFFull}) {
    std::vector<std::uint8_t> streamed(map.blobBytes());
    const BlobSink sink = [&](std::uint64_t offset, std::span<const std::uint8_t> bytes) -> Status {
      std::copy(bytes.begin(), bytes.end(), streamed.begin() + static_cast<std::ptrdiff_t>(offset));
      return {};
    };
    ASSERT_TRUE(streamBlob(map, seed, sink, BlobOptions{7}).ok());
    EXPECT_EQ(generateBlob(map, seed, BlobOptions{7}), streamed) << "seed " << seed;
  }
}

TEST(StreamBlob, StopsAtTheSinksFirstError) {
  auto network = largeNetwork();
  ASSERT_TRUE(network) << network.error().message;
  int calls = 0;
  // Fails the second call, which flushes the second full buffer. Calls staying at 2 shows that
  // nothing further is written after the error.
  const BlobSink failing = [&](std::uint64_t, std::span<const std::uint8_t>) -> Status {
    return ++calls == 2 ? Status(Error{"disk full"}) : Status();
  };
  Status s = streamBlob(network->second, 3, failing);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message, "disk full");
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace yat::weights
