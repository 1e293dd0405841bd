#include "irxml/batchnorm_fold.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <random>

#include "irxml/test_fixture.h"

namespace yat::irxml {
namespace {

// Each step through a volatile float, so nothing is kept at higher precision.
ChannelFold32 steppedFold(float gamma, float beta, float mean, float variance, float convBias, float epsilon) {
  volatile float sum = variance + epsilon;
  volatile float root = std::sqrt(static_cast<float>(sum));
  volatile float scale = gamma / root;
  volatile float centred = convBias - mean;
  volatile float scaled = centred * scale;
  volatile float bias = scaled + beta;
  return {scale, bias};
}

TEST(BatchNormFold, RoundsEveryOperationTo32Bits) {
  std::mt19937 rng(112);
  std::uniform_real_distribution<float> unit(-2.0f, 2.0f);
  int differsFromWideArithmetic = 0;
  for (int i = 0; i < 20000; ++i) {
    const float g = unit(rng), b = unit(rng), m = unit(rng), v = std::fabs(unit(rng)) * 0.01f, c = unit(rng);
    const float eps = 0.001f;
    const ChannelFold32 f = foldChannel32(g, b, m, v, c, eps);
    const ChannelFold32 s = steppedFold(g, b, m, v, c, eps);
    ASSERT_EQ(std::bit_cast<std::uint32_t>(f.scale), std::bit_cast<std::uint32_t>(s.scale));
    ASSERT_EQ(std::bit_cast<std::uint32_t>(f.bias), std::bit_cast<std::uint32_t>(s.bias));
    const ChannelFold64 w = foldChannel64(g, b, m, v, c, eps);
    if (static_cast<float>(w.bias) != f.bias) ++differsFromWideArithmetic;
  }
  // The two precisions must disagree somewhere, or this test shows nothing.
  EXPECT_GT(differsFromWideArithmetic, 0);
}

std::uint32_t bitsOf(float f) { return std::bit_cast<std::uint32_t>(f); }

// One output channel chosen so that every shortcut gives other bits:
// c = 1 + 2^-12 and c * c = 1 + 2^-11 + 2^-24 exactly. Rounded to 32 bits the
// product ties to 1 + 2^-11; adding the shift -(1 - 2^-22) then gives the
// bias 2^-11 + 2^-22 (0x3A001000), which lies halfway between two 16-bit
// values and so rounds to even, 0x1000. A fused multiply-add keeps the
// 2^-24: 0x3A001400, rounded up to 0x1001. The kernel value c * c rounds
// to 0x3F801000 and then to 16 bits 0x3C00; rounded once from the exact
// product it would be 0x3C01.
constexpr std::uint32_t kOnePlus2ToMinus12 = 0x3F800800u;
constexpr std::uint32_t kMinusOneMinus2ToMinus22 = 0xBF7FFFFCu;  // -(1 - 2^-22)

TEST(BatchNormFold, KnownBitsThatAFusedMultiplyAddWouldChange) {
  const float c = std::bit_cast<float>(kOnePlus2ToMinus12);
  const float shift = std::bit_cast<float>(kMinusOneMinus2ToMinus22);
  // variance + epsilon = 1, so the factor is the scale c itself.
  const ChannelFold32 f = foldChannel32(c, shift, 0.0f, 0.75f, c, 0.25f);
  EXPECT_EQ(bitsOf(f.scale), 0x3F800800u);
  EXPECT_EQ(bitsOf(f.bias), 0x3A001000u) << "0x3A001400 is the fused multiply-add";
}

TEST(BatchNormFold, KnownBitsThroughTheWholeLayer) {
  // One output channel of two kernel values, with its blocks at known places.
  netdesc::Layer layer;
  layer.keys = {{"batch_normalize", "1", 1}, {"epsilon", "0.25", 2}};
  weights::LayerBlocks blocks;
  blocks.n = 1;
  const weights::BlockKind kinds[] = {weights::BlockKind::Bias, weights::BlockKind::Shift, weights::BlockKind::Scale,
                                      weights::BlockKind::Mean, weights::BlockKind::Variance};
  for (std::uint64_t i = 0; i < 5; ++i) blocks.blocks.push_back({kinds[i], i, 1, 0});
  blocks.blocks.push_back({weights::BlockKind::Kernel, 5, 2, 0});
  const std::uint32_t values[] = {kOnePlus2ToMinus12, kMinusOneMinus2ToMinus22, kOnePlus2ToMinus12, 0u,
                                  bitsOf(0.75f),      kOnePlus2ToMinus12,       bitsOf(1.5f)};
  std::vector<std::uint8_t> blob(weights::kHeaderSize + sizeof values, 0);
  std::memcpy(blob.data() + weights::kHeaderSize, values, sizeof values);

  auto folded = foldLayer32("w", layer, blocks, blob);
  ASSERT_TRUE(folded.ok()) << folded.error().message;
  ASSERT_EQ(folded->kernel.size(), 2u);
  ASSERT_EQ(folded->bias.size(), 1u);
  EXPECT_EQ(bitsOf(folded->kernel[0]), 0x3F801000u);
  EXPECT_EQ(bitsOf(folded->kernel[1]), 0x3FC00C00u);  // 1.5 * c = 1.5 + 2^-12 + 2^-13
  EXPECT_EQ(bitsOf(folded->bias[0]), 0x3A001000u);

  auto halves = foldLayerToHalf("w", layer, blocks, blob);
  ASSERT_TRUE(halves.ok()) << halves.error().message;
  EXPECT_EQ(halves->kernel, (std::vector<std::uint16_t>{0x3C00, 0x3E00}));
  EXPECT_EQ(halves->bias, (std::vector<std::uint16_t>{0x1000}));

  // A block beyond the end of the blob is named with the file, the layer and the offset.
  blob.resize(blob.size() - 1);
  auto shortBlob = foldLayerToHalf("w.weights", layer, blocks, blob);
  ASSERT_FALSE(shortBlob.ok());
  EXPECT_EQ(shortBlob.error().message,
            "w.weights: layer 0: offset 0x28 (40): expected its kernel block (8 bytes, 7 left)");
}

// Two output channels with a factor of 1 (variance + epsilon = 1), so that
// the kernel values reach the rounding as they are stored.
struct TwoChannels {
  netdesc::Layer layer;
  weights::LayerBlocks blocks;
  std::vector<std::uint8_t> blob;
};
TwoChannels twoChannels(const std::vector<float>& kernel) {
  TwoChannels t;
  t.layer.keys = {{"batch_normalize", "1", 1}, {"epsilon", "0.25", 2}};
  t.blocks.n = 2;
  const weights::BlockKind kinds[] = {weights::BlockKind::Shift, weights::BlockKind::Scale, weights::BlockKind::Mean,
                                      weights::BlockKind::Variance};
  for (std::uint64_t i = 0; i < 4; ++i) t.blocks.blocks.push_back({kinds[i], 2 * i, 2, 0});
  t.blocks.blocks.push_back({weights::BlockKind::Kernel, 8, kernel.size(), 0});
  std::vector<float> values{0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.75f, 0.75f};
  values.insert(values.end(), kernel.begin(), kernel.end());
  t.blob.assign(weights::kHeaderSize + 4 * values.size(), 0);
  std::memcpy(t.blob.data() + weights::kHeaderSize, values.data(), 4 * values.size());
  return t;
}

TEST(BatchNormFold, RoundsEachChannelInFullAndNamesTheFirstOverflow) {
  // Zeros, subnormal results and normal ones, in both channels.
  const float subnormal = std::ldexp(3.0f, -24);
  const TwoChannels fine = twoChannels({subnormal, -0.0f, 1.5f, 65504.0f, 2.0f, -subnormal, 0.0f, -65519.0f});
  auto halves = foldLayerToHalf("w", fine.layer, fine.blocks, fine.blob);
  ASSERT_TRUE(halves.ok()) << halves.error().message;
  EXPECT_EQ(halves->kernel,
            (std::vector<std::uint16_t>{0x0003, 0x8000, 0x3E00, 0x7BFF, 0x4000, 0x8003, 0x0000, 0xFBFF}));

  // The first value that is no finite half is named by its place in the
  // whole kernel, here in the second channel.
  const TwoChannels huge = twoChannels({1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 65520.0f, 7.0f, 70000.0f});
  auto overflow = foldLayerToHalf("w.weights", huge.layer, huge.blocks, huge.blob);
  ASSERT_FALSE(overflow.ok());
  EXPECT_EQ(overflow.error().message, "w.weights: layer 0: kernel value 5 within the 16-bit range, found 65520.000000");
}

TEST(BatchNormFold, HalvesAgreeWithTheFoldRoundedAfterwards) {
  const auto f = testing::loadFixture("small_dense.cfg");
  int layers = 0;
  for (const netdesc::Layer& layer : f->description.layers) {
    const weights::LayerBlocks* blocks = f->blocks.findLayer(layer.layerIndex);
    if (blocks == nullptr || blocks->find(weights::BlockKind::Kernel) == nullptr) continue;
    auto folded = foldLayer32("w", layer, *blocks, f->weights);
    ASSERT_TRUE(folded.ok()) << folded.error().message;
    auto kernel = roundToHalf("w", layer.layerIndex, "kernel", folded->kernel);
    auto bias = roundToHalf("w", layer.layerIndex, "bias", folded->bias);
    auto halves = foldLayerToHalf("w", layer, *blocks, f->weights);
    ASSERT_TRUE(kernel.ok() && bias.ok() && halves.ok());
    EXPECT_EQ(halves->kernel, *kernel) << "layer " << layer.layerIndex;
    EXPECT_EQ(halves->bias, *bias) << "layer " << layer.layerIndex;
    ++layers;
  }
  EXPECT_GT(layers, 5);
}

TEST(BatchNormFold, ZeroVarianceStaysFiniteThroughEpsilon) {
  const ChannelFold32 f = foldChannel32(1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1e-5f);
  EXPECT_TRUE(std::isfinite(f.scale));
  EXPECT_NEAR(f.scale, 316.2278f, 0.001f);
}

TEST(BatchNormFold, EpsilonIsTheFloatNearestTheText) {
  netdesc::Layer layer;
  layer.keys.push_back({"epsilon", "1e-05", 1});
  EXPECT_EQ(std::bit_cast<std::uint32_t>(*parseEpsilon32("t", layer)), 0x3727C5ACu);
  layer.keys[0].value = "0.001";
  EXPECT_EQ(std::bit_cast<std::uint32_t>(*parseEpsilon32("t", layer)), 0x3A83126Fu);
  layer.keys[0].value = "-1";
  EXPECT_FALSE(parseEpsilon32("t", layer).ok());
}

float valueAt(const std::vector<std::uint8_t>& blob, std::uint64_t v) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &blob[weights::kHeaderSize + 4 * v], 4);
  return std::bit_cast<float>(bits);
}

TEST(BatchNormFold, FoldsKernelAndBiasPerOutputChannel) {
  const auto f = testing::loadFixture("small_dense.cfg");
  // Layer 4: batch normalisation and a stored bias, 1 x 1 kernel, 8 x 8.
  const netdesc::Layer& layer = f->description.layers[4];
  const weights::LayerBlocks& blocks = *f->blocks.findLayer(4);
  auto folded = foldLayer32("w", layer, blocks, f->weights);
  ASSERT_TRUE(folded.ok()) << folded.error().message;
  const auto at = [&](weights::BlockKind k, std::uint64_t i) { return valueAt(f->weights, blocks.find(k)->first + i); };
  for (std::uint64_t o = 0; o < 8; ++o) {
    const ChannelFold32 ch = foldChannel32(at(weights::BlockKind::Scale, o), at(weights::BlockKind::Shift, o),
                                           at(weights::BlockKind::Mean, o), at(weights::BlockKind::Variance, o),
                                           at(weights::BlockKind::Bias, o), 1e-5f);
    EXPECT_EQ(folded->bias[o], ch.bias);
    for (std::uint64_t i = 0; i < 8; ++i) {
      EXPECT_EQ(folded->kernel[o * 8 + i], at(weights::BlockKind::Kernel, o * 8 + i) * ch.scale);
    }
  }
}

TEST(BatchNormFold, WithoutNormalisationKeepsTheStoredValues) {
  const auto f = testing::loadFixture("small_dense.cfg");
  // Layer 19 stores a bias and a kernel; layer 15 a kernel alone.
  auto withBias = foldLayer32("w", f->description.layers[19], *f->blocks.findLayer(19), f->weights);
  ASSERT_TRUE(withBias.ok());
  const weights::LayerBlocks& b19 = *f->blocks.findLayer(19);
  EXPECT_EQ(withBias->bias.size(), 8u);
  EXPECT_EQ(withBias->bias[3], valueAt(f->weights, b19.find(weights::BlockKind::Bias)->first + 3));
  EXPECT_EQ(withBias->kernel[5], valueAt(f->weights, b19.find(weights::BlockKind::Kernel)->first + 5));
  auto bare = foldLayer32("w", f->description.layers[15], *f->blocks.findLayer(15), f->weights);
  ASSERT_TRUE(bare.ok());
  EXPECT_TRUE(bare->bias.empty());
}

TEST(BatchNormFold, KeepsSubnormalResultsAndRejectsOverflow) {
  const std::vector<float> values{std::ldexp(3.0f, -24), 0.0f, -0.0f, 1.0f};
  auto bits = roundToHalf("w", 3, "kernel", values);
  ASSERT_TRUE(bits.ok());
  EXPECT_EQ(*bits, (std::vector<std::uint16_t>{0x0003, 0x0000, 0x8000, 0x3C00}));
  const std::vector<float> huge{1.0f, 70000.0f};
  auto overflow = roundToHalf("w.weights", 3, "kernel", huge);
  ASSERT_FALSE(overflow.ok());
  EXPECT_EQ(overflow.error().message, "w.weights: layer 3: kernel value 1 within the 16-bit range, found 70000.000000");
}

}  // namespace
}  // namespace yat::irxml
