/*
 * Checks how locateBlocks lays a parsed description's values out in the weights blob, and how it
 * refuses layouts it cannot make. Each test appends sections from the shared test layers, then
 * compares each block's kind, first value and count in stored order, along with family totals,
 * byte sizes and offsets. It also pins the exact error texts, including file name and line, for
 * undefined key combinations, oversized layers and a blob past the build's bound.
 */
#include "weights/blocks.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "netdesc/test_text.h"
#include "weights/test_layers.h"

namespace yat::weights {
namespace {

using netdesc::testing::crlf;
using netdesc::testing::kSmallNet;
using netdesc::testing::section;
using namespace weights::testing;

// Parses the small network with the given sections appended, using CRLF line ends, then returns
// either the parser's error or locateBlocks' result.
Expected<BlockMap> locate(const std::string& layers) {
  auto d = netdesc::readDescription("n.cfg", crlf(std::string(kSmallNet) + layers + "\n"));
  if (!d) return d.takeError();
  return locateBlocks(*d);
}

// Every stored combination once, over an 8 x 8 x 3 input.
const std::string kEveryCombination =
    conv("0", "-1", "1", "0", "4", "3") +   // 4n + n*c*k*k = 16 + 108
    conv("1", "0", "1", "1", "2", "1") +    // 5n + n*c = 10 + 8
    conv("2", "1", "0", "1", "3", "1") +    // n + n*c = 3 + 6
    depthwise("3", "2", "1", "0", "3") +    // 4c + c*9 = 12 + 27
    section("relu", {{"layer_index", "4"}, {"input_layer_index1", "3"}}) +
    depthwise("5", "4", "0", "1", "3") +    // c + c*9 = 3 + 27
    depthwise("6", "5", "0", "0", "5") +    // c*25 = 75
    instanceNorm("7", "6") +                // 1 + 2c = 7
    deconv("8", "7", "2") +                 // c*n*16 = 96
    conv("9", "8", "0", "0", "1", "3") +    // n*c*9 = 18, output 16 x 16 x 1
    dense("10", "9", "5");                  // units + m*units = 5 + 1280

// One block flattened with its layer index, so a whole map compares against a plain table.
struct Expect {
  std::size_t layer;
  BlockKind kind;
  std::uint64_t first;
  std::uint64_t count;
};

TEST(LocateBlocks, EveryCombinationInStoredOrder) {
  auto map = locate(kEveryCombination);
  ASSERT_TRUE(map) << map.error().message;
  using K = BlockKind;
  // Offsets run on without gaps: each first is the previous first plus its count, so layer 1's
  // Shift starts at 16 + 108 = 124. Normalised layers store Shift, Scale, Mean and Variance before
  // any Bias, with the Kernel last. Layer 4, the relu, has no entry.
  const std::vector<Expect> expected{
      {0, K::Shift, 0, 4},      {0, K::Scale, 4, 4},     {0, K::Mean, 8, 4},      {0, K::Variance, 12, 4},
      {0, K::Kernel, 16, 108},  {1, K::Shift, 124, 2},   {1, K::Scale, 126, 2},   {1, K::Mean, 128, 2},
      {1, K::Variance, 130, 2}, {1, K::Bias, 132, 2},    {1, K::Kernel, 134, 8},  {2, K::Bias, 142, 3},
      {2, K::Kernel, 145, 6},   {3, K::Shift, 151, 3},   {3, K::Scale, 154, 3},   {3, K::Mean, 157, 3},
      {3, K::Variance, 160, 3}, {3, K::Kernel, 163, 27}, {5, K::Bias, 190, 3},    {5, K::Kernel, 193, 27},
      {6, K::Kernel, 220, 75},  {7, K::Epsilon, 295, 1}, {7, K::Scale, 296, 3},   {7, K::Bias, 299, 3},
      {8, K::Kernel, 302, 96},  {9, K::Kernel, 398, 18}, {10, K::Bias, 416, 5},   {10, K::DenseWeights, 421, 1280},
  };
  std::vector<Expect> actual;
  for (const LayerBlocks& lb : map->layers) {
    for (const Block& b : lb.blocks) {
      EXPECT_EQ(b.layerIndex, lb.layerIndex);
      actual.push_back({lb.layerIndex, b.kind, b.first, b.count});
    }
  }
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("block " + std::to_string(i));
    EXPECT_EQ(actual[i].layer, expected[i].layer);
    EXPECT_EQ(actual[i].kind, expected[i].kind) << blockKindName(actual[i].kind);
    EXPECT_EQ(actual[i].first, expected[i].first);
    EXPECT_EQ(actual[i].count, expected[i].count);
  }
  // 1701 is the sum of the per-layer counts, from 124 through 1285. The blob is a 20-byte header
  // and then 4 bytes a value, so 20 + 6804 = 6824 bytes.
  EXPECT_EQ(map->totalValues, 1701u);
  EXPECT_EQ(map->blobBytes(), 20u + 4u * 1701u);
  EXPECT_EQ(map->findLayer(4), nullptr) << "a layer that stores nothing leaves no trace";
  ASSERT_NE(map->findLayer(10), nullptr);
  // The dense layer reads layer 9's 16 x 16 x 1 output, so m = 256 and its weights number 256 * 5
  // = 1280.
  EXPECT_EQ(map->findLayer(10)->m, 256);
  EXPECT_EQ(map->findLayer(8)->c, 3);
  EXPECT_EQ(map->findLayer(8)->n, 2);
  // Layer 1's Bias starts at value 132, so its byte offset lies past the header at 20 + 528 = 548.
  EXPECT_EQ(map->findLayer(1)->find(BlockKind::Bias)->byteOffset(), 20u + 4u * 132u);
}

// The families split all 1701 values with none left over: 36 + 8 + 140 + 129 + 96 + 7 + 1285.
// Layer 5's depthwise bias counts under ConvolutionBias.
TEST(LocateBlocks, FamilyTotalsSplitEveryValue) {
  auto map = locate(kEveryCombination);
  ASSERT_TRUE(map) << map.error().message;
  const auto totals = map->familyTotals();
  EXPECT_EQ(totals[static_cast<std::size_t>(BlockFamily::BatchNorm)], 16u + 8u + 12u);
  EXPECT_EQ(totals[static_cast<std::size_t>(BlockFamily::ConvolutionBias)], 2u + 3u + 3u);
  EXPECT_EQ(totals[static_cast<std::size_t>(BlockFamily::ConvolutionKernel)], 108u + 8u + 6u + 18u);
  EXPECT_EQ(totals[static_cast<std::size_t>(BlockFamily::DepthwiseKernel)], 27u + 27u + 75u);
  EXPECT_EQ(totals[static_cast<std::size_t>(BlockFamily::DeconvKernel)], 96u);
  EXPECT_EQ(totals[static_cast<std::size_t>(BlockFamily::InstanceNorm)], 7u);
  EXPECT_EQ(totals[static_cast<std::size_t>(BlockFamily::Dense)], 1285u);
}

// One refused layout: a name for the test listing, the sections to append, and the exact message
// expected.
struct Unsupported {
  const char* name;
  std::string layers;
  std::string message;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Unsupported& c, std::ostream* os) { *os << c.name; }

class UndefinedLayouts : public ::testing::TestWithParam<Unsupported> {};

TEST_P(UndefinedLayouts, AreRejected) {
  auto map = locate(GetParam().layers);
  ASSERT_FALSE(map);
  EXPECT_EQ(map.error().message, GetParam().message);
}

// Each names the line of the key that leaves the layout undefined.
INSTANTIATE_TEST_SUITE_P(
    Cases, UndefinedLayouts,
    ::testing::Values(
        Unsupported{"DepthwiseWithNormalisationAndBias", depthwise("0", "-1", "1", "1", "3"),
                    "n.cfg:13: expected a key combination with a defined weights layout; layer 0 "
                    "(\"[depthwise_conv]\") has `batch_normalize` 1 and `use_bias` 1"},
        Unsupported{"DeconvWithBias", deconv("0", "-1", "2", "1"),
                    "n.cfg:12: expected a key combination with a defined weights layout; layer 0 (\"[deconv]\") has "
                    "`use_bias` 1"},
        Unsupported{"DenseWithoutBias", dense("0", "-1", "4", "0"),
                    "n.cfg:7: expected a key combination with a defined weights layout; layer 0 (\"[dense]\") has "
                    "`use_bias` 0"},
        Unsupported{"InstanceNormWithoutBias", instanceNorm("0", "-1", "0"),
                    "n.cfg:9: expected a key combination with a defined weights layout; layer 0 "
                    "(\"[instance_norm]\") has `with_bias` 0"}),
    [](const ::testing::TestParamInfo<Unsupported>& p) { return std::string(p.param.name); });

TEST(LocateBlocks, HugeLayerIsRejectedNotWrapped) {
  // 16384 x 16384 x 3 input values times 999999 units overflows no counter.
  const std::string text = "[net]\nheight = 16384\nwidth = 16384\nchannels = 3\n" + dense("0", "-1", "999999") + "\n";
  auto d = netdesc::readDescription("n.cfg", crlf(text));
  ASSERT_TRUE(d) << d.error().message;
  auto map = locateBlocks(*d);
  ASSERT_FALSE(map);
  // The input is 16384 * 16384 * 3 = 805306368 values, and times 999999 units that is about
  // 8.05e14. That fits in 64 bits but lies past 2^40, about 1.1e12. The text has no small-network
  // prefix, so line numbers count from its own [net] header.
  EXPECT_EQ(map.error().message, "n.cfg:6: expected a layer of at most 2^40 stored values");
}

// A layer of 2^32 values is within 2^40, so locateBlocks accepts it. Only checkBlobBound, which
// takes the description for its line numbers, weighs the blob against the byte limit.
TEST(BlobBound, NamesTheLayerThatCarriesTheBlobPastIt) {
  // 65536 x 65536 kernel values at layer 1 make a blob of 16 GiB; layer 0 fits.
  const std::string text = "[net]\nheight = 1\nwidth = 1\nchannels = 4\n" + conv("0", "-1", "0", "0", "65536", "1") +
                           conv("1", "0", "0", "0", "65536", "1") + "\n";
  auto d = netdesc::readDescription("g.cfg", crlf(text));
  ASSERT_TRUE(d) << d.error().message;
  auto map = locateBlocks(*d);
  ASSERT_TRUE(map) << map.error().message;
  // Layer 0 holds 65536 * 4 = 262144 values and ends at byte 1048596. Layer 1 reads 65536
  // channels, giving 65536 * 65536 = 4294967296 values. That puts the blob's end at 20 + 4 *
  // 4295229440 = 17180917780, past 2^30.
  Status s = checkBlobBound(*d, *map);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message,
            "g.cfg:19: expected a blob of at most 1073741824 bytes (the largest the build carries); layer 1 "
            "(\"[convolutional]\", 4294967296 values) ends at byte 17180917780");

  // Without its second layer the blob fits.
  auto first = netdesc::readDescription("g.cfg", crlf(text.substr(0, text.find("\n[convolutional]", 60)) + "\n\n"));
  // Searching from offset 60 passes the first section's header, so the cut falls before the second
  // [convolutional].
  ASSERT_TRUE(first) << first.error().message;
  auto firstMap = locateBlocks(*first);
  ASSERT_TRUE(firstMap);
  EXPECT_TRUE(checkBlobBound(*first, *firstMap).ok());
}

}  // namespace
}  // namespace yat::weights
