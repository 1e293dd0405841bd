/*
 * Table-driven tests of outputShape. One suite feeds layers built by makeLayer and expects a given
 * shape, a second expects an exact error message, and a last test checks convolutionPadding.
 * Because makeLayer numbers lines in a fixed order, the line in each expected message follows from
 * the number of keys a case has.
 */
#include "netdesc/shape_rules.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace yat::netdesc {
namespace {

Layer makeLayer(LayerKind kind, std::vector<std::pair<std::string, std::string>> keys, std::size_t inputCount) {
  Layer layer;
  layer.kind = kind;
  layer.header = std::string(headerName(kind));
  layer.headerLine = 1;
  std::size_t line = 2;
  // The line counter is shared by the key loop and the input loop, so the inputs always follow the
  // last key without a gap.
  for (auto& [name, value] : keys) layer.keys.push_back(Key{name, value, line++});
  for (std::size_t i = 0; i < inputCount; ++i) layer.inputs.push_back(InputRef{"input_layer_index1", 0, line++, false, 0});
  return layer;
}

Layer conv(std::string size, std::string stride, std::string pad, std::string dilation = "1",
           std::string method = "") {
  std::vector<std::pair<std::string, std::string>> keys{
      {"filters", "8"}, {"size", size}, {"stride", stride}, {"pad", pad}, {"dilation", dilation}};
  if (!method.empty()) keys.emplace_back("pad_method", method);
  return makeLayer(LayerKind::Convolutional, keys, 1);
}

struct ShapeCase {
  const char* name;
  Layer layer;
  std::vector<Shape> inputs;
  Shape expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

class ShapeRules : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(ShapeRules, GiveOutputShape) {
  const ShapeCase& c = GetParam();
  // Each case uses the file name "d.cfg", which is therefore the prefix of every expected message.
  auto shape = outputShape("d.cfg", c.layer, c.inputs);
  ASSERT_TRUE(shape) << shape.error().message;
  // On a mismatch, prints the produced shape as text rather than as raw fields.
  EXPECT_EQ(*shape, c.expected) << shape->toString();
}

const Shape kMap30x40x16 = Shape::map(30, 40, 16);

// Notable cases: PaddedStride2OddExtentRoundsUp divides 15 and 5 by stride 2 rounding up, giving 8
// and 3. UnpaddedStride2RoundsDown gives (17 − 3) / 2 + 1 = 8 and (22 − 3) / 2 + 1 = 10.
// Dilation5OverPaddedInput has a kernel extent of 11, so 40 and 50 give 30 and 40. DeconvDoubles
// passes pad "False", which the deconv rule never reads. DenseGivesVector's 1x1x448 input has no
// effect on its 143-unit result.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShapeRules,
    ::testing::Values(
        ShapeCase{"PaddedStride1", conv("3", "1", "1"), {Shape::map(20, 30, 4)}, Shape::map(20, 30, 8)},
        ShapeCase{"PadThreeActsLikeOne", conv("7", "1", "3"), {Shape::map(32, 64, 4)}, Shape::map(32, 64, 8)},
        ShapeCase{"PaddedStride2", conv("3", "2", "1"), {Shape::map(224, 224, 4)}, Shape::map(112, 112, 8)},
        ShapeCase{"PaddedStride2Pytorch", conv("3", "2", "1", "1", "pytorch"), {Shape::map(160, 160, 3)},
                  Shape::map(80, 80, 8)},
        ShapeCase{"PaddedStride2OddExtentRoundsUp", conv("3", "2", "1"), {Shape::map(15, 5, 3)}, Shape::map(8, 3, 8)},
        ShapeCase{"UnpaddedStride2RoundsDown", conv("3", "2", "0"), {Shape::map(17, 22, 3)}, Shape::map(8, 10, 8)},
        ShapeCase{"UnpaddedStride2Small", conv("3", "2", "0"), {Shape::map(10, 12, 3)}, Shape::map(4, 5, 8)},
        ShapeCase{"Dilation5OverPaddedInput", conv("3", "1", "0", "5"), {Shape::map(40, 50, 16)},
                  Shape::map(30, 40, 8)},
        ShapeCase{"DepthwiseKeepsChannels",
                  makeLayer(LayerKind::DepthwiseConv, {{"size", "4"}, {"stride", "2"}, {"pad", "1"}, {"dilation", "1"}}, 1),
                  {Shape::map(32, 64, 6)}, Shape::map(16, 32, 6)},
        ShapeCase{"DeconvDoubles",
                  makeLayer(LayerKind::Deconv,
                            {{"filters", "72"}, {"size", "4"}, {"stride", "2"}, {"pad", "False"}, {"dilation", "1"}}, 1),
                  {Shape::map(5, 7, 144)}, Shape::map(10, 14, 72)},
        ShapeCase{"ZeroPaddingAsymmetric",
                  makeLayer(LayerKind::ZeroPadding2D,
                            {{"data_format", "0"}, {"top_pad", "0"}, {"bottom_pad", "1"}, {"left_pad", "1"},
                             {"right_pad", "2"}},
                            1),
                  {Shape::map(80, 128, 16)}, Shape::map(81, 131, 16)},
        ShapeCase{"ShortcutKeepsShape", makeLayer(LayerKind::Shortcut, {}, 2), {kMap30x40x16, kMap30x40x16},
                  kMap30x40x16},
        ShapeCase{"ConcatAlongChannels", makeLayer(LayerKind::Concat, {{"nconcat", "3"}}, 3),
                  {kMap30x40x16, kMap30x40x16, kMap30x40x16}, Shape::map(30, 40, 48)},
        ShapeCase{"ConcatAlongRows", makeLayer(LayerKind::Concat, {{"axis", "1"}, {"nconcat", "4"}}, 4),
                  {Shape::table(3600, 4), Shape::table(600, 4), Shape::table(160, 4), Shape::table(60, 4)},
                  Shape::table(4420, 4)},
        ShapeCase{"ReshapeToTable", makeLayer(LayerKind::Reshape, {{"target_shape", "2"}}, 1),
                  {Shape::map(30, 40, 6)}, Shape::table(3600, 2)},
        ShapeCase{"ReluKeepsShape", makeLayer(LayerKind::Relu, {}, 1), {kMap30x40x16}, kMap30x40x16},
        ShapeCase{"UpsampleBoth",
                  makeLayer(LayerKind::Upsample, {{"upsample_factor_h", "2"}, {"upsample_factor_w", "2"},
                                                  {"interpolation", "0"}}, 1),
                  {Shape::map(5, 8, 32)}, Shape::map(10, 16, 32)},
        ShapeCase{"RouteAlongChannels", makeLayer(LayerKind::Route, {{"axis", "3"}}, 3),
                  {Shape::map(1, 1, 64), Shape::map(1, 1, 128), Shape::map(1, 1, 256)}, Shape::map(1, 1, 448)},
        ShapeCase{"InstanceNormKeepsShape", makeLayer(LayerKind::InstanceNorm, {}, 1), {kMap30x40x16}, kMap30x40x16},
        ShapeCase{"ReduceMeanToOneByOne", makeLayer(LayerKind::ReduceMean, {{"axis", "-1"}}, 1),
                  {Shape::map(20, 20, 64)}, Shape::map(1, 1, 64)},
        ShapeCase{"DenseGivesVector", makeLayer(LayerKind::Dense, {{"units", "143"}}, 1), {Shape::map(1, 1, 448)},
                  Shape::vector(143)}),
    [](const ::testing::TestParamInfo<ShapeCase>& p) { return std::string(p.param.name); });

// Holds a layer expected to fail, with the complete message its failure must carry.
struct ShapeFault {
  const char* name;
  Layer layer;
  std::vector<Shape> inputs;
  std::string message;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ShapeFault& c, std::ostream* os) { *os << c.name; }

class ShapeFaults : public ::testing::TestWithParam<ShapeFault> {};

TEST_P(ShapeFaults, AreReportedWithLine) {
  const ShapeFault& c = GetParam();
  auto shape = outputShape("d.cfg", c.layer, c.inputs);
  // If the layer wrongly succeeds, prints the shape it produced.
  ASSERT_FALSE(shape) << shape->toString();
  EXPECT_EQ(shape.error().message, c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShapeFaults,
    ::testing::Values(
        ShapeFault{"RouteOfUnlikeExtents", makeLayer(LayerKind::Route, {{"axis", "3"}}, 3),
                   {Shape::map(2, 2, 1), Shape::map(2, 2, 1), Shape::map(2, 3, 1)},
                   "d.cfg:5: expected an input of the same height and width as the first, 2x2x1, found 2x3x1"},
        ShapeFault{"RouteOnOtherAxis", makeLayer(LayerKind::Route, {{"axis", "1"}}, 3),
                   {Shape::map(2, 2, 1), Shape::map(2, 2, 1), Shape::map(2, 2, 1)},
                   "d.cfg:2: expected `axis` from 3 to 3, found 1"},
        ShapeFault{"ConcatRowsOfUnlikeColumns", makeLayer(LayerKind::Concat, {{"axis", "1"}, {"nconcat", "2"}}, 2),
                   {Shape::table(3, 4), Shape::table(3, 2)},
                   "d.cfg:5: expected an input of 4 columns like the first, found 3x2 table"},
        ShapeFault{"ConcatRowsOfMaps", makeLayer(LayerKind::Concat, {{"axis", "1"}, {"nconcat", "2"}}, 2),
                   {Shape::map(3, 4, 1), Shape::map(3, 4, 1)},
                   "d.cfg:4: expected a table input for a join along rows, found 3x4x1"},
        ShapeFault{"ConvolutionOfTable", conv("1", "1", "0"), {Shape::table(3, 4)},
                   "d.cfg:7: expected an input that is a map (height x width x channels), found 3x4 table"},
        ShapeFault{"ReduceMeanOverOneAxis", makeLayer(LayerKind::ReduceMean, {{"axis", "2"}}, 1),
                   {Shape::map(2, 2, 1)}, "d.cfg:2: expected `axis` from -1 to -1, found 2"},
        ShapeFault{"UpsampleBeyondBounds",
                   makeLayer(LayerKind::Upsample, {{"upsample_factor_h", "999999999"}, {"upsample_factor_w", "2"},
                                                   {"interpolation", "0"}}, 1),
                   {Shape::map(5, 8, 32)},
                   "d.cfg:2: expected `upsample_factor_h` from 1 to 16777216, found 999999999"},
        ShapeFault{"OutputTooLarge",
                   makeLayer(LayerKind::Upsample, {{"upsample_factor_h", "4096"}, {"upsample_factor_w", "4096"},
                                                   {"interpolation", "0"}}, 1),
                   {Shape::map(4096, 4096, 3)},
                   "d.cfg:1: expected an output of extents 1 to 16777216 and at most 1099511627776 values, found "
                   "16777216x16777216x3"},
        ShapeFault{"BilinearOnly",
                   makeLayer(LayerKind::Upsample, {{"upsample_factor_h", "2"}, {"upsample_factor_w", "2"},
                                                   {"interpolation", "1"}}, 1),
                   {Shape::map(5, 8, 32)}, "d.cfg:4: expected `interpolation` from 0 to 0, found 1"}),
    [](const ::testing::TestParamInfo<ShapeFault>& p) { return std::string(p.param.name); });

// Each expectation pairs a layer with one input extent. The default method at stride 2 on an even
// extent of 224 expects 0 and 1, with the odd row after the map as the message states. The same
// layer with pad_method pytorch on 160 expects 1 and 1, dilation 2 with pad 1 expects 2 on each
// side, and an unpadded layer expects none.
TEST(ConvolutionPadding, FollowsStrideSizeAndMethod) {
  EXPECT_EQ(convolutionPadding(conv("3", "1", "1"), 20), (AxisPadding{1, 1}));
  EXPECT_EQ(convolutionPadding(conv("7", "1", "3"), 32), (AxisPadding{3, 3}));
  EXPECT_EQ(convolutionPadding(conv("3", "2", "1", "1", "pytorch"), 160), (AxisPadding{1, 1}));
  EXPECT_EQ(convolutionPadding(conv("4", "2", "1"), 32), (AxisPadding{1, 1}));
  EXPECT_EQ(convolutionPadding(conv("3", "2", "1"), 224), (AxisPadding{0, 1})) << "the odd row goes after the map";
  EXPECT_EQ(convolutionPadding(conv("3", "1", "1", "2"), 30), (AxisPadding{2, 2}));
  EXPECT_EQ(convolutionPadding(conv("3", "2", "0"), 17), (AxisPadding{0, 0}));
}

}  // namespace
}  // namespace yat::netdesc
