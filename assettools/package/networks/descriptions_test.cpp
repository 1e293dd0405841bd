// Every figure the asset tables give per network description: sizes, layers,
// sections by kind, inputs and outputs, activations, the value count and its
// split by block family, and the worked block positions. The texts live in
// the variant folders of the asset library; a missing text fails its case.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "netdesc/description.h"
#include "package/networks/dense_regression.h"
#include "weights/blob.h"
#include "weights/blocks.h"
#include "weights/generator.h"
#include "weights/test_folding.h"

#ifndef YM_ASSETS_DIR
#error "YM_ASSETS_DIR names the folder with the variant asset folders"
#endif

namespace yat::weights {
namespace {

using netdesc::LayerKind;
using netdesc::Shape;

// One input as the description reports it; the cases use -1 for a single input and -10 to -12 for
// the three named inputs of the patch generator.
struct InputFigure {
  std::int64_t index;
  std::string name;
  Shape shape;
};

// `layer` indexes d->layers; shape and activation are those of that layer's output.
struct OutputFigure {
  std::size_t layer;
  Shape shape;
  std::string activation;  // "" where the layer has none
};

// A block's kind and the index, in the blob's flat value sequence, of its first value.
struct BlockAt {
  BlockKind kind;
  std::uint64_t first;
};

// Figures for one parameterised layer, checked through findLayer. For Dense, c and k are not
// compared; m is checked against 448 instead.
struct WorkedRow {
  std::size_t layer;
  LayerKind kind;
  std::int64_t n, c, k;  // 0 where the table gives none
  std::vector<BlockAt> blocks;
  std::uint64_t values;
  bool lastOfBlob;
};

// Every expected figure of one description; `families` sums to `values` in each case (mask_224:
// 51840 + 1097960 + 53568 + 98304 = 1301672).
struct Figures {
  const char* name;
  const char* path;  // under the asset folder
  std::uint64_t bytes;
  std::size_t emptyLinesAtEnd;
  std::size_t layers;
  std::map<LayerKind, std::size_t> sections;
  std::vector<InputFigure> inputs;
  std::vector<OutputFigure> outputs;
  std::size_t relu6Layers;
  std::vector<std::size_t> sigmoidLayers;
  std::vector<std::size_t> tanhLayers;
  std::uint64_t values;
  std::size_t parameterised;
  // batch norm, convolution biases, convolution kernels, depthwise, deconv, instance norm, dense
  std::array<std::uint64_t, kBlockFamilyCount> families;
  std::vector<WorkedRow> worked;
  std::uint64_t seed;  // of its stand-in weights
  std::uint64_t zeroVariances;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Figures& c, std::ostream* os) { *os << c.name; }

using K = LayerKind;
using B = BlockKind;

// Worked layer 0: four batch-norm blocks of 24 values at 0, 24, 48 and 72, then 24*4*3*3 = 864
// kernel values at 96, giving 960. Layer 100's kernel of 1*8*3*3 = 72 values ends the blob.
const Figures kMask224{
    "mask_224", "A/mask_224.cfg", 18718, 1, 101,
    {{K::Convolutional, 50}, {K::DepthwiseConv, 27}, {K::Shortcut, 19}, {K::Deconv, 5}},
    {{-1, "", Shape::map(224, 224, 4)}},
    {{100, Shape::map(224, 224, 1), "sigmoid"}},
    0, {100}, {},
    1301672, 82, {51840, 0, 1097960, 53568, 98304, 0, 0},
    {{0, K::Convolutional, 24, 4, 3,
      {{B::Shift, 0}, {B::Scale, 24}, {B::Mean, 48}, {B::Variance, 72}, {B::Kernel, 96}}, 960, false},
     {68, K::Deconv, 72, 72, 4, {{B::Kernel, 1194864}}, 82944, false},
     {100, K::Convolutional, 1, 8, 3, {{B::Kernel, 1301672 - 72}}, 72, true}},
    103, kDefaultZeroVariances};

// Only the height line differs from mask_224, so every block figure is expected unchanged; only
// the shapes and the seed change.
Figures mask160() {
  Figures f = kMask224;
  f.name = "mask_160";
  f.path = "A/mask_160.cfg";
  f.inputs = {{-1, "", Shape::map(160, 224, 4)}};
  f.outputs = {{100, Shape::map(160, 224, 1), "sigmoid"}};
  f.seed = 108;
  return f;
}

const Figures kAnchorA{
    "anchor_A", "A/anchor_detector.cfg", 16330, 1, 92,
    {{K::ZeroPadding2D, 28}, {K::Convolutional, 34}, {K::DepthwiseConv, 18}, {K::Concat, 3}, {K::Shortcut, 1},
     {K::Reshape, 8}},
    {{-1, "", Shape::map(240, 320, 3)}},
    {{90, Shape::table(4420, 4), ""}, {91, Shape::table(4420, 2), ""}},
    0, {}, {},
    281100, 52, {9616, 1340, 253008, 17136, 0, 0, 0},
    {},
    106, kDefaultZeroVariances};

// Identical figures under the second variant folder; a test below asserts the two texts are
// byte-equal.
Figures anchorB() {
  Figures f = kAnchorA;
  f.name = "anchor_B";
  f.path = "B/anchor_detector.cfg";
  return f;
}

// Layer 80: five blocks of 192 values from 3648032, then a 192*192*3*3 = 331776 value kernel at
// 3648992, total 332736. Layer 140: one bias value and 32 kernel values, ending at 4805869.
const Figures kDense{
    "dense_regression", "A/dense_regression.cfg", 24265, 1, 141,
    {{K::ZeroPadding2D, 37}, {K::Convolutional, 57}, {K::DepthwiseConv, 16}, {K::Shortcut, 19}, {K::Relu, 7},
     {K::Upsample, 5}},
    {{-1, "", Shape::map(160, 256, 3)}},
    {{140, Shape::map(160, 256, 1), "relu"}},
    32, {}, {},
    4805869, 73, {83136, 1293, 4539424, 182016, 0, 0, 0},
    {{80, K::Convolutional, 192, 192, 3,
      {{B::Shift, 3648032}, {B::Scale, 3648224}, {B::Mean, 3648416}, {B::Variance, 3648608}, {B::Bias, 3648800},
       {B::Kernel, 3648992}},
      332736, false},
     {140, K::Convolutional, 1, 32, 1, {{B::Bias, 4805836}, {B::Kernel, 4805837}}, 33, true}},
    112, package::networks::kDenseRegressionZeroVariances};

// Worked instance norm layer 3: one epsilon at 678, then 64 scales and 64 biases, total 129. The
// depthwise layer 1 holds 6*7*7 = 294 values, its kernel n*k*k, not n*c*k*k.
const Figures kPatch{
    "patch_generator", "B/patch_generator.cfg", 11402, 2, 58,
    {{K::Route, 1}, {K::DepthwiseConv, 16}, {K::Convolutional, 16}, {K::InstanceNorm, 17}, {K::Shortcut, 6},
     {K::Deconv, 2}},
    {{-10, "input_image", Shape::map(32, 64, 3)},
     {-11, "input_angle", Shape::map(32, 64, 2)},
     {-12, "input_msk", Shape::map(32, 64, 1)}},
    {{57, Shape::map(32, 64, 3), "tanh"}},
    0, {}, {57},
    1524919, 51, {0, 0, 827968, 34150, 655360, 7441, 0},
    {{1, K::DepthwiseConv, 6, 6, 7, {{B::Kernel, 0}}, 294, false},
     {3, K::InstanceNorm, 64, 64, 0, {{B::Epsilon, 678}, {B::Scale, 679}, {B::Bias, 743}}, 129, false},
     {52, K::Deconv, 128, 256, 4, {{B::Kernel, 865845}}, 524288, false}},
    108, 0};

// Dense layer 29: 143 biases at 174752, then 143*448 = 64064 weights, total 64207, ending at
// 238959.
const Figures kPooled{
    "pooled_regressor", "B/pooled_regressor.cfg", 7948, 2, 30,
    {{K::Convolutional, 13}, {K::DepthwiseConv, 12}, {K::ReduceMean, 3}, {K::Route, 1}, {K::Dense, 1}},
    {{-1, "", Shape::map(160, 160, 3)}},
    {{29, Shape::vector(143), "linear"}},
    0, {}, {},
    238959, 26, {9088, 0, 156592, 9072, 0, 0, 64207},
    {{0, K::Convolutional, 16, 3, 3,
      {{B::Shift, 0}, {B::Scale, 16}, {B::Mean, 32}, {B::Variance, 48}, {B::Kernel, 64}}, 496, false},
     {1, K::DepthwiseConv, 16, 16, 3,
      {{B::Shift, 496}, {B::Scale, 512}, {B::Mean, 528}, {B::Variance, 544}, {B::Kernel, 560}}, 208, false},
     {2, K::Convolutional, 32, 16, 1,
      {{B::Shift, 704}, {B::Scale, 736}, {B::Mean, 768}, {B::Variance, 800}, {B::Kernel, 832}}, 640, false},
     {29, K::Dense, 143, 0, 0, {{B::Bias, 174752}, {B::DenseWeights, 174895}}, 64207, true}},
    110, kDefaultZeroVariances};

std::filesystem::path assetPath(const char* relative) { return std::filesystem::path(YM_ASSETS_DIR) / relative; }

// Reads a supplied text; `missing` is set when the asset is not there.
std::string readText(const char* relative, bool& missing) {
  // `missing` separates an absent asset, which fails the case through READ_ASSET, from a read
  // error, which records a non-fatal failure and yields an empty text.
  const std::filesystem::path path = assetPath(relative);
  missing = !std::filesystem::exists(path);
  if (missing) return {};
  auto bytes = readFile(path.string());
  EXPECT_TRUE(bytes) << bytes.error().message;
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// Declares `var` and `var_missing` in the caller's scope; FAIL returns, so the macro fits only
// void test bodies, and the caller supplies the final semicolon.
#define READ_ASSET(var, relative)                                  \
  bool var##_missing = false;                                        \
  const std::string var = readText(relative, var##_missing);         \
  if (var##_missing) FAIL() << relative << ": missing from the asset folder"

class SevenDescriptions : public ::testing::TestWithParam<Figures> {};

TEST_P(SevenDescriptions, MatchTheirFigures) {
  const Figures& f = GetParam();
  READ_ASSET(text, f.path);
  EXPECT_EQ(text.size(), f.bytes);

  // The text ends with one or two empty lines after its last line.
  std::size_t empty = 0;
  while (text.size() >= 2 * (empty + 2) && text.compare(text.size() - 2 * (empty + 2), 4, "\r\n\r\n") == 0) ++empty;
  // Each loop step checks four more bytes back for "\r\n\r\n": "x\r\n\r\n" counts 1,
  // "x\r\n\r\n\r\n" counts 2.
  EXPECT_EQ(empty, f.emptyLinesAtEnd);

  auto d = netdesc::readDescription(f.path, text);
  ASSERT_TRUE(d) << d.error().message;
  EXPECT_EQ(d->layers.size(), f.layers);

  // Only kinds present get entries, so the expected map must list no kind with a count of 0.
  std::map<LayerKind, std::size_t> sections;
  for (const netdesc::Layer& layer : d->layers) ++sections[layer.kind];
  EXPECT_EQ(sections, f.sections);

  ASSERT_EQ(d->inputs.size(), f.inputs.size());
  for (std::size_t i = 0; i < f.inputs.size(); ++i) {
    EXPECT_EQ(d->inputs[i].index, f.inputs[i].index);
    EXPECT_EQ(d->inputs[i].name, f.inputs[i].name);
    EXPECT_EQ(d->inputs[i].shape, f.inputs[i].shape) << d->inputs[i].shape.toString();
  }

  ASSERT_EQ(d->outputs.size(), f.outputs.size());
  for (std::size_t i = 0; i < f.outputs.size(); ++i) {
    EXPECT_EQ(d->outputs[i], f.outputs[i].layer);
    const netdesc::Layer& out = d->layers[d->outputs[i]];
    EXPECT_EQ(out.output, f.outputs[i].shape) << out.output.toString();
    EXPECT_EQ(out.activation(), f.outputs[i].activation);
  }

  std::size_t relu6 = 0;
  std::vector<std::size_t> sigmoid;
  std::vector<std::size_t> tanh;
  for (const netdesc::Layer& layer : d->layers) {
    // The bool result adds 0 or 1.
    relu6 += layer.activation() == "relu6";
    if (layer.activation() == "sigmoid") sigmoid.push_back(layer.layerIndex);
    if (layer.activation() == "tanh") tanh.push_back(layer.layerIndex);
  }
  EXPECT_EQ(relu6, f.relu6Layers);
  EXPECT_EQ(sigmoid, f.sigmoidLayers);
  EXPECT_EQ(tanh, f.tanhLayers);

  auto map = locateBlocks(*d);
  ASSERT_TRUE(map) << map.error().message;
  EXPECT_EQ(map->totalValues, f.values);
  // A 20-byte head plus 4 bytes per value; mask_224 gives 20 + 4*1301672 = 5206708.
  EXPECT_EQ(map->blobBytes(), 20 + 4 * f.values);
  EXPECT_EQ(map->layers.size(), f.parameterised);
  EXPECT_EQ(map->familyTotals(), f.families);

  for (const WorkedRow& row : f.worked) {
    SCOPED_TRACE("layer " + std::to_string(row.layer));
    const LayerBlocks* lb = map->findLayer(row.layer);
    ASSERT_NE(lb, nullptr);
    EXPECT_EQ(lb->kind, row.kind);
    EXPECT_EQ(lb->n, row.n);
    if (row.kind == K::Dense) {
      EXPECT_EQ(lb->m, 448);
    } else {
      EXPECT_EQ(lb->c, row.c);
      EXPECT_EQ(lb->k, row.k);
    }
    ASSERT_EQ(lb->blocks.size(), row.blocks.size());
    for (std::size_t i = 0; i < row.blocks.size(); ++i) {
      EXPECT_EQ(lb->blocks[i].kind, row.blocks[i].kind);
      EXPECT_EQ(lb->blocks[i].first, row.blocks[i].first) << blockKindName(row.blocks[i].kind);
    }
    EXPECT_EQ(lb->count(), row.values);
    // A layer ends the blob exactly when its first index plus its count reaches the total.
    EXPECT_EQ(lb->first() + lb->count() == map->totalValues, row.lastOfBlob);
  }
}

// The stand-in weights of a description as the build makes them: the
// dense regression network's from the package's own generator, shaped.
std::vector<std::uint8_t> standInWeights(const Figures& f, const netdesc::Description& d, const BlockMap& map) {
  // The dense regression network is recognised by its value count and gets the package's shaped
  // generator; every other description gets the plain blob of its seed.
  if (map.totalValues != package::networks::kDenseRegressionValues) return generateBlob(map, f.seed);
  auto shaped = package::networks::generateDenseRegressionBlob(f.path, d, map, f.seed);
  EXPECT_TRUE(shaped) << shaped.error().message;
  // On failure the empty blob also fails the size check that follows.
  return shaped ? std::move(*shaped) : std::vector<std::uint8_t>{};
}

// The stand-in weights of each description conform to it and hold the
// special values on purpose.
TEST_P(SevenDescriptions, StandInWeightsConform) {
  const Figures& f = GetParam();
  READ_ASSET(text, f.path);
  auto d = netdesc::readDescription(f.path, text);
  ASSERT_TRUE(d) << d.error().message;
  auto map = locateBlocks(*d);
  ASSERT_TRUE(map) << map.error().message;
  const std::vector<std::uint8_t> blob = standInWeights(f, *d, *map);
  EXPECT_EQ(blob.size(), 20 + 4 * f.values);
  Status s = checkBlob("generated", blob, *d, *map);
  ASSERT_TRUE(s.ok()) << s.error().message;
  const BlobStats st = *blobStats(blob, *map);
  EXPECT_EQ(st.zeroVariances, f.zeroVariances);
  // Negative scales are expected only where the first family (batch norm) has values.
  EXPECT_EQ(st.negativeScales, f.families[0] > 0 ? kNegativeScales : 0);
  EXPECT_EQ(st.negativeZeros, 1u);
  EXPECT_EQ(st.subnormals, kSubnormals);
  // 17 epsilons where instance norm values exist; the patch generator has 17 InstanceNorm
  // sections, one epsilon each.
  EXPECT_EQ(st.instanceNormEpsilons, f.families[5] > 0 ? 17u : 0u);
  EXPECT_LT(testing::largestFoldedValue(*d, *map, blob), 1000.0);
}

// Each instance is named after Figures::name in test listings.
INSTANTIATE_TEST_SUITE_P(Assets, SevenDescriptions,
                         ::testing::Values(kMask224, mask160(), kAnchorA, anchorB(), kDense, kPatch, kPooled),
                         [](const ::testing::TestParamInfo<Figures>& p) { return std::string(p.param.name); });

// The "[net]" section opens the text: its header is line 1, the height line 2.
TEST(DescriptionPairs, MaskAt160DiffersOnlyInItsHeightLine) {
  READ_ASSET(a, "A/mask_224.cfg");
  READ_ASSET(b, "A/mask_160.cfg");
  ASSERT_EQ(a.size(), b.size());
  std::vector<std::size_t> differing;
  std::size_t line = 1;
  std::size_t start = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Line numbers only grow, so comparing with the last recorded entry records each differing
    // line once.
    if (a[i] != b[i] && (differing.empty() || differing.back() != line)) differing.push_back(line);
    if (a[i] == '\n') {
      if (line == 2) {
        EXPECT_EQ(a.substr(start, i + 1 - start), "height = 224\r\n");
        EXPECT_EQ(b.substr(start, i + 1 - start), "height = 160\r\n");
      }
      ++line;
      start = i + 1;
    }
  }
  EXPECT_EQ(differing, std::vector<std::size_t>{2});
}

TEST(DescriptionPairs, AnchorDetectorIsTheSameInBothVariants) {
  READ_ASSET(a, "A/anchor_detector.cfg");
  READ_ASSET(b, "B/anchor_detector.cfg");
  EXPECT_TRUE(a == b);
}

// Values at which the stand-in blobs of two seeds agree.
std::vector<std::uint64_t> sharedValues(const BlockMap& map, std::uint64_t seedA, std::uint64_t seedB) {
  const auto a = generateBlob(map, seedA);
  const auto b = generateBlob(map, seedB);
  std::vector<std::uint64_t> shared;
  for (std::uint64_t v = 0; v < map.totalValues; ++v) {
    if (*valueAt(a, v) == *valueAt(b, v) || *valueBitsAt(a, v) == *valueBitsAt(b, v)) shared.push_back(v);
  }
  return shared;
}

TEST(DescriptionPairs, TwoWeightSetsOfThePatchGeneratorShareOnlyEpsilons) {
  READ_ASSET(text, "B/patch_generator.cfg");
  auto d = netdesc::readDescription("patch", text);
  ASSERT_TRUE(d) << d.error().message;
  auto map = locateBlocks(*d);
  ASSERT_TRUE(map) << map.error().message;
  // Seeds 108 and 107 agree only at the 17 instance-norm epsilons; the first, 678, is layer 3's
  // epsilon in the worked rows.
  const std::vector<std::uint64_t> shared = sharedValues(*map, 108, 107);
  ASSERT_EQ(shared.size(), 17u);
  EXPECT_EQ(shared[0], 678u);
  EXPECT_EQ(shared[1], 10023u);
  EXPECT_EQ(shared[2], 45096u);
  const auto first = generateBlob(*map, 108);
  for (std::uint64_t v : shared) EXPECT_EQ(*valueBitsAt(first, v), kInstanceNormEpsilonBits);
}

// Both mask blobs fit both mask descriptions; their values differ throughout.
TEST(DescriptionPairs, MaskWeightSetsShareNoValue) {
  READ_ASSET(text, "A/mask_224.cfg");
  auto d = netdesc::readDescription("mask", text);
  ASSERT_TRUE(d) << d.error().message;
  auto map = locateBlocks(*d);
  ASSERT_TRUE(map) << map.error().message;
  // One block map serves both mask texts, which differ only in height; 103 and 108 are the seeds
  // of mask_224 and mask_160.
  EXPECT_TRUE(sharedValues(*map, 103, 108).empty());
}

TEST(DescriptionPairs, DenseRegressionHasFourteenLayersWithNormalisationAndBias) {
  READ_ASSET(text, "A/dense_regression.cfg");
  auto d = netdesc::readDescription("dense", text);
  ASSERT_TRUE(d) << d.error().message;
  std::size_t both = 0;
  for (const netdesc::Layer& layer : d->layers) {
    // Layer 80 of kDense is one such layer: it has batch-norm blocks, a bias and a 3x3 kernel.
    if (layer.kind == K::Convolutional && layer.batchNormalize() && layer.useBias()) {
      ++both;
      EXPECT_EQ(layer.size(), 3) << "layer " << layer.layerIndex;
    }
  }
  EXPECT_EQ(both, 14u);
}

}  // namespace
}  // namespace yat::weights
