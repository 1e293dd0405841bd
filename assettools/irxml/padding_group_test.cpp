/*
 * Tests floorDivide and groupPadding against worked cases, spot-checks the constant tables, and
 * builds a group on a lone "Parameter". For that group it checks the layer and constant counts,
 * the blob size, the padded output shape and the sources wired to the "Pad".
 */
#include "irxml/padding_group.h"
#include "irxml/constant_bytes.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>

namespace yat::irxml {
namespace {

TEST(PaddingGroup, DividesTowardMinusInfinity) {
  struct Case {
    std::int64_t a, b, q;
  };
  // Covers each sign mix; 5 / -2 and -5 / 2 both give -3 where truncation would give -2.
  const Case cases[] = {{80, -2, -40}, {5, -2, -3}, {-5, 2, -3}, {7, 2, 3}, {1, 2, 0}, {-1, 2, -1}, {4, 2, 2}};
  for (const Case& c : cases) EXPECT_EQ(floorDivide(c.a, c.b), c.q) << c.a << " / " << c.b;
}

TEST(PaddingGroup, PadsGiveHalfTheExtentWithTheSmallerHalfInFront) {
  struct Case {
    std::int64_t extent, k;
    AxisPads pads;
  };
  const Case cases[] = {
      {80, 3, {0, 1}}, {128, 3, {0, 1}}, {40, 5, {1, 2}}, {10, 5, {1, 2}},  // even extents: k - 2 in all
      {5, 3, {1, 1}},  {9, 3, {1, 1}},   {5, 5, {2, 2}},  {1, 3, {1, 1}},   // odd extents: k - 1 in all
  };
  for (const Case& c : cases) {
    const AxisPads p = groupPadding(c.extent, c.k);
    EXPECT_EQ(p, c.pads) << "extent " << c.extent << ", k " << c.k;
    // The padded extent gives ceil(n / 2) outputs at stride 2.
    EXPECT_EQ((c.extent + p.leading + p.trailing - c.k) / 2 + 1, (c.extent + 1) / 2);
  }
}

TEST(PaddingGroup, ConstantValuesAndShapes) {
  EXPECT_EQ(padConstValues(PadConstRole::SliceEnd, 3), (std::vector<std::int64_t>{-9223372036854775807}));
  EXPECT_EQ(padConstValues(PadConstRole::SliceEnd, 3).front(), std::numeric_limits<std::int64_t>::min() + 1);
  EXPECT_EQ(padConstValues(PadConstRole::KernelMinusTwo, 3), (std::vector<std::int64_t>{1}));
  EXPECT_EQ(padConstValues(PadConstRole::KernelMinusTwo, 5), (std::vector<std::int64_t>{3}));
  EXPECT_EQ(padConstValues(PadConstRole::RowsShape, 3), (std::vector<std::int64_t>{-1, 2}));
  EXPECT_TRUE(padConstShape(PadConstRole::GatherAxis).empty()) << "a scalar";
  EXPECT_EQ(padConstShape(PadConstRole::UnsqueezeAxis), (std::vector<std::int64_t>{1}));
  EXPECT_EQ(padConstShape(PadConstRole::ZeroRows), (std::vector<std::int64_t>{4}));
}

struct BuiltGroup {
  Network network;
  std::vector<std::uint8_t> blob;
  TensorRef pad;
};

BuiltGroup buildGroup(std::vector<std::int64_t> dims, std::int64_t k) {
  GraphBuilder b;
  // Added first, so the "Parameter" gets id 0.
  const std::int64_t in = b.add("input", "Parameter", "opset1", {}, {}, {}, {{"FP32", std::move(dims), "input"}});
  BuiltGroup g;
  // The group's constants need no text form.
  const netdesc::Description none;
  const weights::BlockMap noBlocks;
  ConstantSource constants(none, noBlocks, "none.weights", {});
  auto pad = addPaddingGroup(b, constants, b.output(in), k, "/model.6");
  // A failure is recorded but the build goes on, leaving `pad` default.
  EXPECT_TRUE(pad.ok()) << pad.error().message;
  if (pad) g.pad = *pad;
  g.blob = b.takeBlob();
  g.network = b.takeNetwork();
  return g;
}

TEST(PaddingGroup, HoldsTheLayersAndConstantsOfOneGroup) {
  const BuiltGroup g = buildGroup({1, 96, 80, 128}, 3);
  std::map<std::string, int> types;
  int i64 = 0, f16 = 0;
  for (const Layer& l : g.network.layers) {
    ++types[l.type];
    if (l.type == "Const") (*l.dataValue("element_type") == "i64" ? i64 : f16)++;
  }
  const std::map<std::string, int> expected{
      {"Parameter", 1}, {"Const", 25},    {"ShapeOf", 1},  {"Gather", 2},       {"Divide", 4},
      {"Multiply", 2},  {"Add", 2},       {"Subtract", 4}, {"Unsqueeze", 4},    {"Concat", 2},
      {"Reshape", 2},   {"StridedSlice", 1}, {"Transpose", 1}, {"Split", 1},    {"Convert", 1},
      {"Pad", 1}};
  EXPECT_EQ(types, expected);
  // Eight constants per axis chain, twice, plus eight for the reordering and split make 24; the
  // 25th "Const" is the 16-bit pad value behind the one "Convert".
  EXPECT_EQ(i64, 24);
  EXPECT_EQ(f16, 1);
  // Ten distinct integer values, 120 bytes, then the 16-bit pad value.
  EXPECT_EQ(g.blob.size(), 122u);
  // Height 80 and width 128 each gain pads (0, 1) at k = 3.
  EXPECT_EQ(g.pad.dims, (std::vector<std::int64_t>{1, 96, 81, 129}));
}

TEST(PaddingGroup, OddExtentsPadOnBothSides) {
  // Width 7: floor(7 / -2) = -4, so the total is 8 + 1 - 7 = 2, split 1 and 1, giving 9. At k = 5
  // the totals grow by 2, and extents 10 and 16 give odd totals of 3, split 1 in front and 2
  // behind.
  EXPECT_EQ(buildGroup({1, 8, 5, 7}, 3).pad.dims, (std::vector<std::int64_t>{1, 8, 7, 9}));
  EXPECT_EQ(buildGroup({1, 8, 5, 7}, 5).pad.dims, (std::vector<std::int64_t>{1, 8, 9, 11}));
  EXPECT_EQ(buildGroup({1, 8, 10, 16}, 5).pad.dims, (std::vector<std::int64_t>{1, 8, 13, 19}));
}

TEST(PaddingGroup, PadTakesBeginAndEndFromTheSplitAndTheValueThroughAConvert) {
  const BuiltGroup g = buildGroup({1, 4, 8, 8}, 3);
  // The "Pad" is the last layer addPaddingGroup adds.
  const Layer& pad = g.network.layers.back();
  ASSERT_EQ(pad.type, "Pad");
  EXPECT_EQ(pad.version, "opset12");
  std::map<std::uint32_t, std::string> sources;
  for (const Edge& e : g.network.edges) {
    // Maps each input port id of the "Pad" to the type of the layer feeding it.
    if (e.toLayer == pad.id) sources[e.toPort] = g.network.layers[static_cast<std::size_t>(e.fromLayer)].type;
  }
  EXPECT_EQ(sources, (std::map<std::uint32_t, std::string>{{0, "Parameter"}, {1, "Split"}, {2, "Split"}, {3, "Convert"}}));
}

}  // namespace
}  // namespace yat::irxml
