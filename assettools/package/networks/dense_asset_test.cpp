// The converter and checker on the dense regression network of variant A,
// with the weights blob supplied beside it or the stand-in weights of seed
// 112. Every figure here follows from the description's layers and shapes
// and from the names the converter gives, not from the trained values.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "irxml/checker.h"
#include "package/networks/dense_pair_fixture.h"
#include "package/networks/dense_regression.h"
#include "weights/generator.h"

namespace yat::irxml {
namespace {

// When this file exists its bytes are used as they are, and no weights are generated.
const std::string kSuppliedWeights = std::string(YM_ASSETS_DIR) + "/A/dense_regression.weights";

class DenseAsset : public ::testing::Test {
 protected:
  // Loads the pair once for the suite. A missing description returns with pair_ still null, and a
  // failed ASSERT in a static function only returns, so in both cases SetUp fails each test before
  // it touches pair_.
  static void SetUpTestSuite() {
    if (!std::filesystem::exists(kDenseDescription)) return;
    auto p = loadDensePair(
        [](const netdesc::Description&, const weights::BlockMap& blocks) -> Expected<std::vector<std::uint8_t>> {
          // The supplied weights win; otherwise the blob is generated from the located blocks with
          // seed 112 and the network's blob options.
          if (std::filesystem::exists(kSuppliedWeights)) return readFile(kSuppliedWeights);
          return weights::generateBlob(blocks, 112, package::networks::kDenseRegressionBlobOptions);
        });
    ASSERT_TRUE(p.ok()) << p.error().message;
    pair_ = std::move(*p);
  }
  static void TearDownTestSuite() { pair_.reset(); }

  void SetUp() override {
    if (!pair_) FAIL() << kDenseDescription << " is missing from the asset folder";
  }

  static const Network& net() { return pair_->pair.network; }
  // The blob of the converted pair, which the constants' offsets index, not the weights the
  // converter read.
  static const std::vector<std::uint8_t>& blob() { return pair_->pair.blob; }
  static std::string data(const Layer& l, const char* name) {
    const std::string* v = l.dataValue(name);
    return v ? *v : "<none>";
  }

  static std::unique_ptr<DensePair> pair_;
};

std::unique_ptr<DensePair> DenseAsset::pair_;

TEST_F(DenseAsset, LayersEdgesAndInventory) {
  // The expected counts below add up to 720, so every layer must fall under one listed type and
  // version.
  ASSERT_EQ(net().layers.size(), 720u);
  EXPECT_EQ(net().edges.size(), 774u);
  EXPECT_EQ(net().name, "torch_jit");
  EXPECT_EQ(net().version, "11");
  std::map<std::pair<std::string, std::string>, int> inventory;
  for (const Layer& l : net().layers) ++inventory[{l.type, l.version}];
  const std::map<std::pair<std::string, std::string>, int> expected{
      {{"Parameter", "opset1"}, 1},      {{"Const", "opset1"}, 248},     {{"Convert", "opset1"}, 146},
      {{"Convolution", "opset1"}, 57},   {{"GroupConvolution", "opset1"}, 16}, {{"Add", "opset1"}, 96},
      {{"Clamp", "opset1"}, 33},         {{"ReLU", "opset1"}, 16},       {{"Interpolate", "opset11"}, 5},
      {{"Pad", "opset12"}, 4},           {{"ShapeOf", "opset3"}, 4},     {{"Gather", "opset8"}, 8},
      {{"Divide", "opset1"}, 16},        {{"Multiply", "opset1"}, 8},    {{"Subtract", "opset1"}, 16},
      {{"Unsqueeze", "opset1"}, 16},     {{"Concat", "opset1"}, 8},      {{"Reshape", "opset1"}, 8},
      {{"StridedSlice", "opset1"}, 4},   {{"Transpose", "opset1"}, 4},   {{"Split", "opset1"}, 4},
      {{"Squeeze", "opset1"}, 1},        {{"Result", "opset1"}, 1}};
  EXPECT_EQ(inventory, expected);
}

TEST_F(DenseAsset, ConvolutionAttributes) {
  std::map<std::string, int> strides;
  int clampSix = 0, alignCorners = 0, halfPixel = 0;
  for (const Layer& l : net().layers) {
    if (l.type == "Convolution" || l.type == "GroupConvolution") {
      // Keyed by type and stride text, e.g. "Convolution 1, 1"; the expected counts add to the 57
      // and 16 of the inventory.
      ++strides[l.type + " " + data(l, "strides")];
      EXPECT_EQ(data(l, "dilations"), "1, 1");
      EXPECT_EQ(data(l, "auto_pad"), "explicit");
    }
    // 32 of the 33 Clamp layers are expected to bound to 0 and 6.
    if (l.type == "Clamp" && data(l, "min") == "0" && data(l, "max") == "6") ++clampSix;
    // Any mode other than align_corners counts as half pixel; the expected 4 and 1 add to the 5
    // Interpolate layers.
    if (l.type == "Interpolate") {
      (data(l, "coordinate_transformation_mode") == "align_corners" ? alignCorners : halfPixel)++;
      EXPECT_EQ(data(l, "mode"), "linear_onnx");
    }
  }
  EXPECT_EQ(strides, (std::map<std::string, int>{{"Convolution 1, 1", 56},
                                                 {"Convolution 2, 2", 1},
                                                 {"GroupConvolution 1, 1", 12},
                                                 {"GroupConvolution 2, 2", 4}}));
  EXPECT_EQ(clampSix, 32);
  EXPECT_EQ(alignCorners, 4);
  EXPECT_EQ(halfPixel, 1);
}

TEST_F(DenseAsset, PaddingGroupsGiveTheTextFormsPaddedMaps) {
  std::vector<std::vector<std::int64_t>> padded;
  for (const Layer& l : net().layers) {
    // Output dims of each Pad in layer order; front() relies on every Pad having an output.
    if (l.type == "Pad") padded.push_back(l.outputs.front().dims);
  }
  EXPECT_EQ(padded, (std::vector<std::vector<std::int64_t>>{
                        {1, 96, 81, 129}, {1, 144, 43, 67}, {1, 240, 21, 33}, {1, 672, 13, 19}}));
}

TEST_F(DenseAsset, ConstantsAndRanges) {
  std::map<std::string, int> types;
  std::map<std::pair<std::uint64_t, std::uint64_t>, int> uses;
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> typeOf;
  int precise = 0;
  for (const Layer& l : net().layers) {
    if (l.type != "Const") continue;
    // Per constant: 146 + 97 + 5 = 248, the Const total of the inventory.
    ++types[data(l, "element_type")];
    const std::pair<std::uint64_t, std::uint64_t> range{std::stoull(data(l, "offset")), std::stoull(data(l, "size"))};
    ++uses[range];
    typeOf[range] = data(l, "element_type");
    if (!l.rtInfo.empty()) ++precise;
  }
  EXPECT_EQ(types, (std::map<std::string, int>{{"f16", 146}, {"i64", 97}, {"f32", 5}}));
  EXPECT_EQ(precise, 101);
  EXPECT_EQ(uses.size(), 154u);
  std::map<std::string, std::uint64_t> bytesByType;
  std::map<std::string, int> rangesByType;
  // Per distinct range, so a shared range adds its bytes once: 143 + 10 + 1 = 154 ranges, the size
  // of uses. If constants of different types shared a range, typeOf would keep the last type seen.
  for (const auto& [range, type] : typeOf) {
    bytesByType[type] += range.second;
    ++rangesByType[type];
  }
  EXPECT_EQ(rangesByType, (std::map<std::string, int>{{"f16", 143}, {"i64", 10}, {"f32", 1}}));
  EXPECT_EQ(bytesByType, (std::map<std::string, std::uint64_t>{{"f16", 9484924}, {"i64", 120}, {"f32", 16}}));

  EXPECT_EQ(sharedRanges(uses), kStatedSharedRanges);
  // The map orders ranges by offset, so this is the highest one: 9485058 + 2 = 9485060, the blob
  // size checked next, so nothing follows this range.
  EXPECT_EQ(uses.rbegin()->first, (std::pair<std::uint64_t, std::uint64_t>{9485058, 2})) << "the final bias";
  EXPECT_EQ(blob().size(), 9485060u);

  // Reads eight bytes as a little-endian integer: the loop starts at the highest byte and shifts
  // each lower one in below it, so bytes 03 00 00 00 00 00 00 00 give 3.
  auto i64At = [&](std::uint64_t offset) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | blob()[offset + static_cast<std::uint64_t>(i)];
    return static_cast<std::int64_t>(v);
  };
  const std::vector<std::int64_t> values{3, 0, -2, 1, 2, 0, 0, 0, 0, -1, 2, -1, -9223372036854775807, 1, 0};
  // Fifteen 8-byte values from 6752 up to 6872 cover the 120 i64 bytes counted above, in offset
  // order.
  for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(i64At(6752 + 8 * i), values[i]) << "value " << i;
  // The two-byte range at 6872, right after the integers and shared by four constants, holds two
  // zero bytes.
  EXPECT_EQ(blob()[6872], 0);
  EXPECT_EQ(blob()[6873], 0);
  // The 16 bytes of the last shared range, which five constants name.
  EXPECT_EQ(std::vector<std::uint8_t>(blob().begin() + 8312154, blob().begin() + 8312170),
            (std::vector<std::uint8_t>{0, 0, 0x80, 0x3F, 0, 0, 0x80, 0x3F, 0, 0, 0, 0x40, 0, 0, 0, 0x40}));
}

TEST_F(DenseAsset, FirstRangesBelongToTheFirstFourConvolutions) {
  std::set<std::string> before;
  std::int64_t firstShapeOf = -1, firstPad = -1;
  for (const Layer& l : net().layers) {
    // Ids of the first ShapeOf and first Pad; -1 until one is met.
    if (l.type == "ShapeOf" && firstShapeOf < 0) firstShapeOf = l.id;
    if (l.type == "Pad" && firstPad < 0) firstPad = l.id;
    // Only convolutions met before the first ShapeOf are collected; exactly four are expected.
    if (firstShapeOf < 0 && (l.type == "Convolution" || l.type == "GroupConvolution")) before.insert(l.name);
    if (l.type == "Const" && data(l, "element_type") == "i64" && l.id < firstPad) {
      EXPECT_GT(l.id, firstShapeOf);
      EXPECT_GE(std::stoull(data(l, "offset")), 6752u);
      EXPECT_LT(std::stoull(data(l, "offset")), 6872u);
    }
  }
  EXPECT_EQ(before.size(), 4u);
  for (const Layer& l : net().layers) {
    // Every constant stored below offset 6752 must have a smaller id than the first ShapeOf.
    if (l.type == "Const" && std::stoull(data(l, "offset")) < 6752) {
      EXPECT_LT(l.id, firstShapeOf);
    }
  }
}

TEST_F(DenseAsset, XmlTextLayout) {
  const std::string& xml = pair_->xml;
  // Size and line counts hold the written text byte for byte.
  EXPECT_EQ(xml.size(), 395717u);
  // Equal CR and LF counts, with no CRLF followed by a bare LF, hold the text to CRLF line ends.
  EXPECT_EQ(std::count(xml.begin(), xml.end(), '\n'), 13202);
  EXPECT_EQ(std::count(xml.begin(), xml.end(), '\r'), 13202);
  EXPECT_EQ(xml.find("\r\n\n"), std::string::npos);
  // rfind from position 0 can only match at the start, so this checks what the text begins with.
  EXPECT_EQ(xml.rfind("<?xml version=\"1.0\"?>\r\n<net name=\"torch_jit\" version=\"11\">\r\n", 0), 0u);
  EXPECT_TRUE(xml.ends_with("\r\n</net>\r\n"));
  // Rejects NUL, and with a signed char every byte of 0x80 or above as well.
  EXPECT_TRUE(std::all_of(xml.begin(), xml.end(), [](char c) { return c > 0; })) << "ASCII only";
  EXPECT_EQ(xml.find("<!--"), std::string::npos);
  // The first "<net" must be the named net element, so no other tag spelled that way comes
  // earlier.
  EXPECT_EQ(xml.find("<net"), xml.find("<net name"));
}

TEST_F(DenseAsset, InputAndOutput) {
  const Layer& input = net().layers.front();
  EXPECT_EQ(input.name, "input");
  // Compared as text: commas with no spaces, unlike the "1, 1" of strides.
  EXPECT_EQ(data(input, "shape"), "1,3,160,256");
  EXPECT_EQ(net().layers[719].name, "output/sink_port_0");
  EXPECT_EQ(net().layers[718].name, "output");
  // Layer 718 is the Squeeze, so its output has three dims.
  EXPECT_EQ(net().layers[718].outputs.front().dims, (std::vector<std::int64_t>{1, 160, 256}));
  std::vector<std::string> tail;
  // Types of the last seven layers, 713 to 719; 716 is the Clamp named /Clip.
  for (std::size_t i = 713; i < 720; ++i) tail.push_back(net().layers[i].type);
  EXPECT_EQ(tail, (std::vector<std::string>{"Convert", "Add", "ReLU", "Clamp", "Const", "Squeeze", "Result"}));
  EXPECT_EQ(net().layers[716].name, "/Clip");
}

TEST_F(DenseAsset, CheckerPassesThePairAndCatchesAFlippedBit) {
  // The checker compares the pair against the description, its blocks and the weights under their
  // file name.
  const TextForm text{&pair_->description, &pair_->blocks, {"dense_regression.weights", pair_->weights}};
  // Views the XML string's bytes without copying them.
  const std::span<const std::uint8_t> xml(reinterpret_cast<const std::uint8_t*>(pair_->xml.data()), pair_->xml.size());
  const Status ok = checkIrPair({"dense_regression.xml", xml}, {"dense_regression.bin", blob()}, text);
  EXPECT_TRUE(ok) << ok.error().message;
  std::vector<std::uint8_t> flipped = blob();
  // Flips the lowest bit of the first byte of the final two-byte range; the checker must fail and
  // name that range by offset and size.
  flipped[9485058] ^= 0x01;
  const Status bad = checkIrPair({"dense_regression.xml", xml}, {"dense_regression.bin", flipped}, text);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("range at offset 9485058 (2 bytes)"), std::string::npos) << bad.error().message;
}

}  // namespace
}  // namespace yat::irxml
