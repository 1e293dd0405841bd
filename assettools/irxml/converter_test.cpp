/*
 * Tests the converter on one loaded fixture description and its weights, turned once in SetUp into
 * a network and blob. The helpers walk the edge list to find a layer's producer on a port and its
 * consumers, and they index layers by id, so the tests rely on ids matching positions. The tests
 * check the count of each operation kind, the input and the tail, and how padding is placed. They
 * also cover shortcut port order, 16-bit constants and their widening, blob layout and sharing,
 * repeatability, and the exact error message of each guard.
 */
#include "irxml/converter.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "irxml/half_float.h"
#include "irxml/ir_xml_writer.h"
#include "irxml/test_fixture.h"

namespace yat::irxml {
namespace {

class ConverterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture_ = testing::loadFixture("small_dense.cfg");
    pair_ = testing::convertFixture(*fixture_);
  }
  const Network& net() const { return pair_.network; }

  // Linear search by name; on a miss it records a failure and returns the first layer, so the test
  // goes on (with wrong values) instead of crashing, which needs at least one layer.
  const Layer& named(const std::string& name) const {
    for (const Layer& l : net().layers) {
      if (l.name == name) return l;
    }
    ADD_FAILURE() << "no layer named " << name;
    return net().layers.front();
  }
  // The layer feeding input port `port` of `layer`.
  const Layer& producer(const Layer& layer, std::uint32_t port) const {
    for (const Edge& e : net().edges) {
      // Takes the first edge into that port and uses its source id as an index into layers, which
      // is valid only because every id equals its position.
      if (e.toLayer == layer.id && e.toPort == port) return net().layers[static_cast<std::size_t>(e.fromLayer)];
    }
    ADD_FAILURE() << "nothing feeds port " << port << " of layer " << layer.id;
    return net().layers.front();
  }
  std::vector<const Layer*> consumers(const Layer& layer) const {
    std::vector<const Layer*> out;
    for (const Edge& e : net().edges) {
      if (e.fromLayer == layer.id) out.push_back(&net().layers[static_cast<std::size_t>(e.toLayer)]);
    }
    return out;
  }
  static std::string data(const Layer& l, const char* name) {
    const std::string* v = l.dataValue(name);
    return v ? *v : "<none>";
  }

  std::unique_ptr<testing::Fixture> fixture_;
  IrPair pair_;
};

TEST_F(ConverterTest, MapsEveryLayerToItsOperationGroup) {
  std::map<std::string, int> types;
  // Keys join type and opset version, so the same type under two versions would count separately.
  for (const Layer& l : net().layers) ++types[l.type + " " + l.version];
  const std::map<std::string, int> expected{
      {"Parameter opset1", 1},    {"Const opset1", 73},      {"Convert opset1", 21},   {"Convolution opset1", 6},
      {"GroupConvolution opset1", 4}, {"Add opset1", 15},    {"Clamp opset1", 5},      {"ReLU opset1", 5},
      {"Interpolate opset11", 3}, {"Pad opset12", 2},        {"ShapeOf opset3", 2},    {"Gather opset8", 4},
      {"Divide opset1", 8},       {"Multiply opset1", 4},    {"Subtract opset1", 8},   {"Unsqueeze opset1", 8},
      {"Concat opset1", 4},       {"Reshape opset1", 4},     {"StridedSlice opset1", 2}, {"Transpose opset1", 2},
      {"Split opset1", 2},        {"Squeeze opset1", 1},     {"Result opset1", 1}};
  EXPECT_EQ(types, expected);
  EXPECT_EQ(net().layers.size(), 185u);
  EXPECT_EQ(net().edges.size(), 204u);
  // Ids equal positions; producer, consumers and the Convert lookup further down all index layers
  // by id on the strength of this.
  for (std::size_t i = 0; i < net().layers.size(); ++i) EXPECT_EQ(net().layers[i].id, static_cast<std::int64_t>(i));
  for (std::size_t i = 1; i < net().edges.size(); ++i) {
    // takeNetwork stable-sorts the edges by source, so within one source they keep the order in
    // which add wired them.
    EXPECT_LE(net().edges[i - 1].fromLayer, net().edges[i].fromLayer) << "edges grouped by ascending source";
  }
  // Every edge runs from a lower id to a higher one, because a layer can only take inputs from
  // layers added before it.
  for (const Edge& e : net().edges) EXPECT_LT(e.fromLayer, e.toLayer);
}

TEST_F(ConverterTest, InputAndTail) {
  const Layer& in = net().layers.front();
  EXPECT_EQ(in.name, "input");
  EXPECT_EQ(data(in, "shape"), "1,3,16,16");
  EXPECT_EQ(in.rtInfo, (std::vector<RtAttribute>{{"old_api_map_element_type", "0", "f16"}}));
  EXPECT_EQ(consumers(in).size(), 1u);
  EXPECT_EQ(consumers(in).front()->type, "Convolution") << "the input feeds the first convolution directly";

  const Layer& result = net().layers.back();
  EXPECT_EQ(result.name, "output/sink_port_0");
  const Layer& squeeze = producer(result, 0);
  EXPECT_EQ(squeeze.name, "output");
  EXPECT_EQ(squeeze.outputs.front().names, "output");
  // The one-channel result of a 1 x 3 x 16 x 16 input loses its channel axis to the Squeeze,
  // leaving 1 x 16 x 16.
  EXPECT_EQ(squeeze.outputs.front().dims, (std::vector<std::int64_t>{1, 16, 16}));
  const Layer& clip = producer(squeeze, 0);
  EXPECT_EQ(clip.name, "/Clip");
  EXPECT_EQ(data(clip, "max"), "50000");
  EXPECT_EQ(producer(clip, 0).type, "ReLU");
  // Walks back from the Result: Squeeze, Clip, ReLU, then the bias Add.
  EXPECT_EQ(producer(producer(clip, 0), 0).type, "Add") << "last convolution, its bias, then the relu";
}

TEST_F(ConverterTest, FirstConvolutionCarriesItsUnevenPadding) {
  const Layer& conv = named("/encoder/encoder.1/encoder.1.0/Conv/WithoutBiases");
  EXPECT_EQ(data(conv, "strides"), "2, 2");
  EXPECT_EQ(data(conv, "pads_begin"), "0, 0");
  EXPECT_EQ(data(conv, "pads_end"), "1, 1");
  EXPECT_EQ(data(conv, "auto_pad"), "explicit");
  // The Parameter feeds this convolution directly, so the uneven padding lives only in pads_begin
  // and pads_end, with no Pad layer in between.
  EXPECT_EQ(producer(conv, 0).type, "Parameter");
}

TEST_F(ConverterTest, PaddingGoesIntoStrideOneLayersAndIntoAPadBeforeStrideTwoDepthwise) {
  const Layer& stride1 = named("/encoder/encoder.3/encoder.3.0/Conv/WithoutBiases");
  EXPECT_EQ(stride1.type, "GroupConvolution");
  EXPECT_EQ(data(stride1, "pads_begin"), "1, 1");
  EXPECT_EQ(data(stride1, "pads_end"), "1, 1");
  const Layer& size5 = named("/encoder/encoder.12/encoder.12.0/Conv/WithoutBiases");
  EXPECT_EQ(data(size5, "pads_begin"), "2, 2");
  for (const char* name : {"/encoder/encoder.7/encoder.7.0/Conv/WithoutBiases", "/encoder/encoder.10/encoder.10.0/Conv/WithoutBiases"}) {
    const Layer& s2 = named(name);
    EXPECT_EQ(data(s2, "strides"), "2, 2");
    EXPECT_EQ(data(s2, "pads_begin"), "0, 0");
    EXPECT_EQ(data(s2, "pads_end"), "0, 0");
    EXPECT_EQ(producer(s2, 0).type, "Pad");
  }
  // Size 5 at 4 x 4: one row and column in front, two behind.
  EXPECT_EQ(named("/encoder/encoder.9/Pad").outputs.front().dims, (std::vector<std::int64_t>{1, 16, 7, 7}));
  // The GroupConvolution kernel is 16 groups of one 1-channel 5 x 5 filter: a depthwise layer over
  // 16 channels.
  EXPECT_EQ(named("/encoder/encoder.10/encoder.10.0/Conv/WithoutBiases").inputs[1].dims, (std::vector<std::int64_t>{16, 1, 1, 5, 5}));
}

TEST_F(ConverterTest, ShortcutPutsItsFirstKeyOnPortZero) {
  // Layer 5 names 4 first, then 1.
  const Layer& add = named("/encoder/encoder.5/Add");
  // Port order follows the order of the keys in the description, not the order of the layer
  // indices.
  EXPECT_EQ(producer(add, 0).name, "/encoder/encoder.4/encoder.4.0/Conv");
  EXPECT_EQ(producer(add, 1).name, "/encoder/encoder.1/encoder.1.2/Clip");
  const Layer& later = named("/regressor/regressor.3/Add");
  EXPECT_EQ(producer(later, 0).name, "/regressor/regressor.2/regressor.2.1/Relu");
  EXPECT_EQ(producer(later, 1).name, "/encoder/encoder.8/encoder.8.0/Conv");
}

TEST_F(ConverterTest, ConvolutionWithoutNormalisationOrBiasHasNoAdd) {
  const Layer& conv = named("/regressor/regressor.2/regressor.2.0/Conv");
  ASSERT_EQ(consumers(conv).size(), 1u);
  EXPECT_EQ(consumers(conv).front()->type, "ReLU");
  // Without a bias the convolution itself takes the ".../Conv" name and the tensor name;
  // names::convolution picks these in its no-bias branch.
  EXPECT_EQ(conv.outputs.front().names, "/regressor/regressor.2/regressor.2.0/Conv_output_0");
}

TEST_F(ConverterTest, UpsamplingTakesItsModeAndScales) {
  EXPECT_EQ(data(named("/regressor/regressor.0/Resize"), "coordinate_transformation_mode"), "align_corners");
  EXPECT_EQ(data(named("/regressor/regressor.5/Resize"), "coordinate_transformation_mode"), "half_pixel");
  const Layer& scales = producer(named("/regressor/regressor.5/Resize"), 1);
  EXPECT_EQ(data(scales, "element_type"), "f32");
  const auto offset = std::stoul(data(scales, "offset"));
  // The bounds check comes first so that the slice below cannot read past the blob; 16 bytes hold
  // four 32-bit scale values.
  ASSERT_LE(offset + 16, pair_.blob.size());
  EXPECT_EQ(std::vector<std::uint8_t>(pair_.blob.begin() + static_cast<long>(offset),
                                      pair_.blob.begin() + static_cast<long>(offset) + 16),
            (std::vector<std::uint8_t>{0, 0, 0x80, 0x3F, 0, 0, 0x80, 0x3F, 0, 0, 0, 0x40, 0, 0, 0, 0x40}));
}

TEST_F(ConverterTest, EverySixteenBitConstantIsWidenedByTheNextLayer) {
  int f16 = 0;
  for (const Layer& l : net().layers) {
    if (l.type != "Const" || data(l, "element_type") != "f16") continue;
    ++f16;
    // compressedConstant adds the Const and then its Convert, so the Convert always sits at the
    // next id.
    const Layer& convert = net().layers[static_cast<std::size_t>(l.id + 1)];
    EXPECT_EQ(convert.type, "Convert");
    EXPECT_EQ(l.name, convert.name + "_compressed");
    EXPECT_EQ(convert.rtInfo, (std::vector<RtAttribute>{{"decompression", "0", std::nullopt}}));
    ASSERT_EQ(consumers(l).size(), 1u);
    EXPECT_EQ(consumers(l).front()->id, l.id + 1);
    // The widened value goes straight to the layer after the Convert, at id + 2.
    EXPECT_EQ(consumers(convert).front()->id, l.id + 2);
  }
  // Matches the 21 Convert layers counted in MapsEveryLayerToItsOperationGroup: one per 16-bit
  // constant.
  EXPECT_EQ(f16, 21);
}

TEST_F(ConverterTest, RangesLieInOrderOfFirstUseWithoutGapOrAlignment) {
  std::uint64_t end = 0;
  std::map<std::pair<std::uint64_t, std::uint64_t>, int> seen;
  std::uint64_t firstInteger = 0, integerEnd = 0;
  for (const Layer& l : net().layers) {
    if (l.type != "Const") continue;
    const std::uint64_t offset = std::stoull(data(l, "offset"));
    const std::uint64_t size = std::stoull(data(l, "size"));
    // Only the first Const that names a range checks that the range starts where the previous new
    // range ended; later Const layers reuse a placed range and are only counted.
    if (seen[{offset, size}]++ == 0) {
      EXPECT_EQ(offset, end) << "layer " << l.id;
      end = offset + size;
      if (data(l, "element_type") == "i64" && firstInteger == 0) firstInteger = offset;
      if (data(l, "element_type") == "i64") integerEnd = end;
    }
  }
  // The new ranges end exactly at the end of the blob, so the blob has no bytes left over.
  EXPECT_EQ(end, pair_.blob.size());
  // 73 Const layers share 31 distinct ranges, so 42 of them reuse bytes placed earlier.
  EXPECT_EQ(seen.size(), 31u) << "19 kernels and biases, 10 integers, the pad value and the scales";
  // The span from the start of the first integer range to the end of the last one is 120 bytes,
  // room for fifteen 8-byte values.
  EXPECT_EQ(integerEnd - firstInteger, 120u) << "the ten integer ranges, all placed by the first group";
  // The 8-byte value right after the first integer value is a single range that 14 Const layers
  // point at.
  EXPECT_EQ(seen.at({firstInteger + 8, 8}), 14) << "the 0 serves scalars and one-value vectors alike";
}

TEST_F(ConverterTest, KeepsSubnormalSixteenBitValues) {
  // The stand-in kernels hold values tiny enough to fold below 2^-14.
  std::size_t subnormal = 0, zero = 0;
  for (const Layer& l : net().layers) {
    if (l.type != "Const" || data(l, "element_type") != "f16") continue;
    const std::size_t offset = std::stoul(data(l, "offset"));
    const std::size_t size = std::stoul(data(l, "size"));
    for (std::size_t at = offset; at < offset + size; at += 2) {
      // Reads each 16-bit value little-endian, low byte first.
      const auto bits = static_cast<std::uint16_t>(pair_.blob[at] | pair_.blob[at + 1] << 8);
      subnormal += isHalfSubnormal(bits) ? 1 : 0;
      // Masking off the sign counts both +0 and -0 as zero.
      zero += (bits & 0x7FFF) == 0 ? 1 : 0;
    }
  }
  EXPECT_GT(subnormal, 50u);
  EXPECT_GT(zero, 0u);
}

TEST_F(ConverterTest, SameInputsGiveTheSameBytes) {
  const IrPair again = testing::convertFixture(*fixture_);
  // Both the written XML and the blob must match byte for byte, so the layer order, names and
  // placement must not depend on anything but the inputs.
  EXPECT_EQ(writeIrXml(again.network), writeIrXml(net()));
  EXPECT_EQ(again.blob, pair_.blob);
}

TEST(Converter, RejectsWhatTheXmlFormCannotCarry) {
  const auto f = testing::loadFixture("small_dense.cfg");
  std::vector<std::uint8_t> shortWeights = f->weights;
  shortWeights.pop_back();
  auto r = convertToIr(f->description, f->blocks, "w.weights", shortWeights);
  ASSERT_FALSE(r.ok());
  // With one byte dropped, the size check fires first; 20 + 4 x 4129 = 16536 bytes expected.
  EXPECT_EQ(r.error().message.rfind("w.weights: expected 16536 bytes (20 + 4 x 4129 values", 0), 0u)
      << r.error().message;
  std::vector<std::uint8_t> notANumber = f->weights;
  // Offsets 22 and 23 lie in the first 4-byte value after the 20-byte header; with little-endian
  // floats, 0xC0 then 0x7F there give an all-ones exponent with a mantissa bit set, a NaN whatever
  // the low bytes hold.
  notANumber[20 + 3] = 0x7F;
  notANumber[20 + 2] = 0xC0;
  r = convertToIr(f->description, f->blocks, "w.weights", notANumber);
  ASSERT_FALSE(r.ok()) << "a NaN in the weights must not reach the constants";

  netdesc::Description sigmoid = f->description;
  // Only layer 21's activation is changed; its blocks and weights still fit, so the activation
  // guard is what rejects it.
  for (netdesc::Key& k : sigmoid.layers[21].keys) {
    if (k.name == "activation") k.value = "sigmoid";
  }
  r = convertToIr(sigmoid, f->blocks, "w.weights", f->weights);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("layer 21: expected an activation that the XML form carries"), std::string::npos)
      << r.error().message;

  netdesc::Description wrongPad = f->description;
  for (netdesc::Key& k : wrongPad.layers[6].keys) {
    // A nonzero top_pad on layer 6 breaks the padding that a following stride-2 depthwise
    // convolution requires.
    if (k.name == "top_pad") k.value = "1";
  }
  r = convertToIr(wrongPad, f->blocks, "w.weights", f->weights);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("layer 6: expected the padding that a stride-2 depthwise convolution"),
            std::string::npos)
      << r.error().message;
}

// Every guard of the converter, one row each: the description edited in
// memory (its blocks and weights still fit), the message exact.
TEST(Converter, GuardsNameTheLayerAndTheRule) {
  const auto f = testing::loadFixture("small_dense.cfg");
  // One guard per row: a label for failure output, an edit made to a copy of the description, and
  // the expected message.
  struct Row {
    const char* name;
    std::function<void(netdesc::Description&)> edit;
    std::string message;  // after "<description>: "
  };
  auto setKey = [](netdesc::Layer& l, const char* name, const char* value) {
    for (netdesc::Key& k : l.keys) {
      if (k.name == name) k.value = value;
    }
  };
  // The zero-padding rows edit layer 15 or 16 yet expect a message naming layer 14, the zero
  // padding itself, which is where the guard reports.
  const Row rows[] = {
      {"two inputs", [](netdesc::Description& d) { d.multiInput = true; },
       "expected a description with a single input"},
      {"two outputs", [](netdesc::Description& d) { d.outputs.push_back(d.outputs.front()); },
       "expected a description with a single output layer"},
      {"a convolution reading two layers",
       [](netdesc::Description& d) { d.layers[4].inputs.push_back(d.layers[4].inputs[0]); },
       "layer 4: expected 1 input(s)"},
      {"a layer kind the XML form has no operations for",
       [](netdesc::Description& d) { d.layers[13].kind = netdesc::LayerKind::Concat; },
       "layer 13: expected a layer kind that the XML form carries, found \"[upsample]\""},
      {"a zero padding read by two layers", [](netdesc::Description& d) { d.layers[16].inputs[1].target = 14; },
       "layer 14: expected a zero padding that feeds exactly one convolution"},
      {"a zero padding in front of a convolution with its own pad",
       [&setKey](netdesc::Description& d) { setKey(d.layers[15], "pad", "1"); },
       "layer 14: expected a zero padding in front of a convolution whose `pad` is 0"},
      {"a shortcut of two shapes", [](netdesc::Description& d) { d.layers[5].inputs[1].isNetworkInput = true; },
       "layer 5: expected two inputs of one shape"},
      {"an output of more than one channel", [](netdesc::Description& d) { d.outputs = {20}; },
       "layer 20: expected a network output of one channel"},
  };
  for (const Row& row : rows) {
    // Each row edits a fresh copy, so one row's edit never leaks into the next.
    netdesc::Description d = f->description;
    row.edit(d);
    auto r = convertToIr(d, f->blocks, "w.weights", f->weights);
    ASSERT_FALSE(r.ok()) << row.name;
    // The whole message is compared, prefixed by the description's file name and ": ".
    EXPECT_EQ(r.error().message, d.fileName + ": " + row.message) << row.name;
  }
}

}  // namespace
}  // namespace yat::irxml
