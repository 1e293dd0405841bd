/*
 * Checks readDescription on three CRLF fixtures: kBase with one input and four layers, kMultiInput
 * with three named inputs and commented-out parts, and kPadded with a zero padding layer and a
 * join. The success tests trace shapes, wiring and key lines. The fault suites edit one fixture
 * with replaced() and compare the entire message "file:line: expected ...", so any edit that moves
 * a fixture's lines shifts the expected line numbers of many cases. Parameterised cases carry a
 * name that serves both as the test name and for printing.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "netdesc/description.h"
#include "netdesc/test_text.h"

namespace yat::netdesc {
namespace {

using testing::crlf;

// Four layers: a padded convolution, a stride-2 depthwise layer, a sum whose
// input keys are written out of order, and a reshape into a table.
const std::string kBase = crlf(R"([net]
height = 8
width = 8
channels = 3

[convolutional]
# conv  = 1
batch_normalize = 1
epsilon = 0.001
filters = 4
size = 3
stride = 1
pad = 1         # mod
dilation = 1
use_bias = 0
activation = relu
layer_index = 0
input_layer_index1 = -1

[depthwise_conv]
# depthwise  = 1
batch_normalize = 0
epsilon = 0.001
size = 3
stride = 2
pad = 1
dilation = 1
use_bias = 1
activation = relu6
layer_index = 1
input_layer_index = 0

[shortcut]
# add  = 1
activation = linear
layer_index = 2
input_layer_index2 = 1
input_layer_index1 = 1

[reshape]
# reshape  = 1
target_shape = 4
trainable = True
layer_index = 3
input_layer_index1 = 2

)");

// Replaces only the first occurrence; an absent pattern fails through EXPECT_NE but returns the
// text unchanged, so the case then also fails on its message. Patterns must be unique in the
// fixture, e.g. "stride = 2" occurs only in the depthwise layer.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Traces: the convolution keeps 8x8 (size 3, stride 1, pad 1) with 4 filters; the stride-2
// depthwise gives ceil(8 / 2) = 4 and keeps 4 channels; the reshape splits the 64 values into 16
// rows of target_shape 4.
TEST(ReadDescription, ReadsLayersKeysWiringAndShapes) {
  auto d = readDescription("d.cfg", kBase);
  ASSERT_TRUE(d) << d.error().message;
  EXPECT_EQ(d->fileName, "d.cfg");
  EXPECT_FALSE(d->multiInput);
  ASSERT_EQ(d->inputs.size(), 1u);
  EXPECT_EQ(d->inputs[0].index, -1);
  EXPECT_EQ(d->inputs[0].shape, Shape::map(8, 8, 3));
  ASSERT_EQ(d->layers.size(), 4u);

  const Layer& conv = d->layers[0];
  EXPECT_EQ(conv.kind, LayerKind::Convolutional);
  EXPECT_EQ(conv.header, "convolutional");
  EXPECT_EQ(conv.headerLine, 6u);
  EXPECT_EQ(conv.pad(), 1) << "the trailing comment is not part of the value";
  EXPECT_EQ(conv.value("pad"), "1");
  EXPECT_EQ(conv.findKey("pad")->line, 13u);
  // The comment line is not a key, so batch_normalize comes first.
  EXPECT_EQ(conv.keys.front().name, "batch_normalize");
  EXPECT_EQ(conv.keys.back().name, "input_layer_index1");
  EXPECT_DOUBLE_EQ(conv.decimal("epsilon"), 0.001);
  EXPECT_TRUE(conv.batchNormalize());
  EXPECT_FALSE(conv.useBias());
  EXPECT_EQ(conv.activation(), "relu");
  EXPECT_EQ(conv.output, Shape::map(8, 8, 4));
  ASSERT_EQ(conv.inputs.size(), 1u);
  EXPECT_TRUE(conv.inputs[0].isNetworkInput);

  EXPECT_EQ(d->layers[1].output, Shape::map(4, 4, 4));
  EXPECT_EQ(d->layers[1].activation(), "relu6");

  const Layer& sum = d->layers[2];
  ASSERT_EQ(sum.inputs.size(), 2u);
  EXPECT_EQ(sum.inputs[0].key, "input_layer_index1") << "inputs are ordered by key name, not by text order";
  EXPECT_EQ(sum.inputs[1].key, "input_layer_index2");
  EXPECT_EQ(sum.inputs[0].line, 38u);
  EXPECT_FALSE(sum.inputs[0].isNetworkInput);
  EXPECT_EQ(sum.inputs[0].target, 1u);

  EXPECT_EQ(d->layers[3].output, Shape::table(16, 4));
  // Layers 0, 1 and 2 each feed a later layer, so outputs holds only 3.
  EXPECT_EQ(d->outputs, std::vector<std::size_t>{3});
}

// Commented-out "[tile]" and "[tanh]" sections and a commented-out input key, a route whose inputs
// are written -10, -12, -11, and a deconv whose pad is the word False.
const std::string kMultiInput = crlf(R"([net]
# batch = 2
num_input = 3
# input name 0 = input_image
input0_idx = -10
input0_shapelen = 3
input0_shape_0 = 32
input0_shape_1 = 64
input0_shape_2 = 3
# input name 1 = input_angle
input1_idx = -11
input1_shapelen = 3
input1_shape_0 = 32
input1_shape_1 = 64
input1_shape_2 = 2
# input name 2 = input_msk
input2_idx = -12
input2_shapelen = 3
input2_shape_0 = 32
input2_shape_1 = 64
input2_shape_2 = 1

# [tile]
# # tile  = 1
# layer_index = 7

[route]
# route  = 1
axis = 3
activation = linear
layer_index = 0
input_layer_index1 = -10
input_layer_index2 = -12
input_layer_index3 = -11
elempack = 8

[depthwise_conv]
# depthwise  = 1
batch_normalize = 0
size = 4
stride = 2
pad = 1
dilation = 1
use_bias = 0
activation = linear
layer_index = 1
input_layer_index1 = 0

[deconv]
# deconv  = 1
filters = 3
size = 4
stride = 2
pad = False
dilation = 1
use_bias = 0
activation = tanh
layer_index = 2
# input_layer_index1 = 233  # mod
input_layer_index2 = 1

# [tanh]
# # tanh  = 1
# layer_index = 3


)");

// Traces: the route joins channels 3 + 1 + 2 = 6 in key order; the size-4, stride-2 depthwise
// halves 32x64 to 16x32; the stride-2 deconv doubles it back to 32x64 with 3 filters.
TEST(ReadDescription, ReadsMultiInputNetAndSkipsCommentedOutParts) {
  auto d = readDescription("p.cfg", kMultiInput);
  ASSERT_TRUE(d) << d.error().message;
  EXPECT_TRUE(d->multiInput);
  ASSERT_EQ(d->inputs.size(), 3u);
  EXPECT_EQ(d->inputs[0].name, "input_image");
  EXPECT_EQ(d->inputs[1].name, "input_angle");
  EXPECT_EQ(d->inputs[2].name, "input_msk");
  EXPECT_EQ(d->inputs[2].index, -12);
  EXPECT_EQ(d->inputs[1].shape, Shape::map(32, 64, 2));

  ASSERT_EQ(d->layers.size(), 3u) << "commented-out sections are no layers";
  const Layer& route = d->layers[0];
  ASSERT_EQ(route.inputs.size(), 3u);
  EXPECT_EQ(route.inputs[0].value, -10);
  EXPECT_EQ(route.inputs[1].value, -12);
  // -12 is the third input, position 2, and -11 the second, position 1.
  EXPECT_EQ(route.inputs[1].target, 2u);
  EXPECT_EQ(route.inputs[2].target, 1u);
  EXPECT_EQ(route.output, Shape::map(32, 64, 6));
  EXPECT_EQ(d->layers[1].output, Shape::map(16, 32, 6));
  // epsilon may be absent because batch_normalize is 0.
  EXPECT_FALSE(d->layers[1].has("epsilon"));

  const Layer& deconv = d->layers[2];
  ASSERT_EQ(deconv.inputs.size(), 1u) << "the commented-out input key is a comment";
  EXPECT_EQ(deconv.inputs[0].key, "input_layer_index2");
  EXPECT_EQ(deconv.inputs[0].value, 1);
  // "False" is not an integer, so pad() falls back to 0.
  EXPECT_EQ(deconv.pad(), 0);
  EXPECT_EQ(deconv.output, Shape::map(32, 64, 3));
  EXPECT_EQ(d->outputs, std::vector<std::size_t>{2});
}

// Replacing -12 by -10 makes the route name -10 twice, leaving input -12 unnamed; it is reported
// at its idx line, 17.
TEST(ReadDescription, NetworkInputNamedByNoLayerIsAnError) {
  const std::string text = replaced(kMultiInput, "input_layer_index2 = -12", "input_layer_index2 = -10");
  auto d = readDescription("p.cfg", text);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message, "p.cfg:17: expected a network input that some layer names; input -12 is named by none");
}

TEST(ReadDescription, MultiInputNetFaults) {
  struct Case {
    std::string_view from, to, message;
  };
  const Case cases[] = {
      {"input1_idx = -11", "input1_idx = -10",
       "p.cfg:11: expected an index that no other input uses, found -10"},
      {"input1_idx = -11", "input1_idx = -1", "p.cfg:11: expected `input1_idx` from -999999999 to -10, found -1"},
      {"input0_shapelen = 3", "input0_shapelen = 4", "p.cfg:6: expected `input0_shapelen` from 3 to 3, found 4"},
      {"input2_shape_2 = 1\r\n", "", "p.cfg:1: expected the key `input2_shape_2` in \"[net]\""},
      {"num_input = 3", "num_input = 3\r\nheight = 4", "p.cfg:4: expected a key of \"[net]\", found `height`"},
      {"input0_shapelen = 3\r\ninput0_shape_0 = 32", "input0_shape_0 = 32\r\ninput0_shapelen = 3",
       "p.cfg:6: expected `input0_shapelen` here (the keys of \"[net]\" stand in the order num_input, then for each "
       "input its idx, shapelen, shape_0, shape_1 and shape_2), found `input0_shape_0`"},
      // Each extent allowed, their product too large to count.
      {"input0_shape_0 = 32\r\ninput0_shape_1 = 64\r\ninput0_shape_2 = 3",
       "input0_shape_0 = 16777216\r\ninput0_shape_1 = 16777216\r\ninput0_shape_2 = 16777216",
       "p.cfg:5: expected an input of at most 1099511627776 values, found 16777216x16777216x16777216"},
  };
  // ASSERT_FALSE ends the test at the first case that reads without error, naming it by its
  // replacement text.
  for (const Case& c : cases) {
    auto d = readDescription("p.cfg", replaced(kMultiInput, c.from, c.to));
    ASSERT_FALSE(d) << c.to;
    EXPECT_EQ(d.error().message, c.message);
  }
}

// name labels the case, from is replaced by to in the fixture, and message is the whole expected
// error.
struct FaultCase {
  const char* name;
  std::string from;
  std::string to;
  std::string message;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class ReaderFaults : public ::testing::TestWithParam<FaultCase> {};

// Each case reads the edited kBase and expects failure with exactly the given message.
TEST_P(ReaderFaults, NameLineAndExpectation) {
  const FaultCase& c = GetParam();
  auto d = readDescription("d.cfg", replaced(kBase, c.from, c.to));
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message, c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderFaults,
    ::testing::Values(
        FaultCase{"FirstLineNotNet", "[net]", "[nets]", "d.cfg:1: expected \"[net]\" on the first line"},
        FaultCase{"UnknownKind", "[shortcut]", "[shortcut2]",
                  "d.cfg:33: expected a layer kind (convolutional, depthwise_conv, deconv, shortcut, ZeroPadding2D, "
                  "concat, reshape, relu, upsample, route, instance_norm, reducemean, dense), found \"[shortcut2]\""},
        FaultCase{"KindIsCaseSensitive", "[shortcut]", "[Shortcut]",
                  "d.cfg:33: expected a layer kind (convolutional, depthwise_conv, deconv, shortcut, ZeroPadding2D, "
                  "concat, reshape, relu, upsample, route, instance_norm, reducemean, dense), found \"[Shortcut]\""},
        FaultCase{"BadHeader", "[shortcut]", "[short-cut]",
                  "d.cfg:33: expected a section header \"[name]\" (letters, digits, underscores), found "
                  "\"[short-cut]\""},
        FaultCase{"SecondNet", "[shortcut]", "[net]",
                  "d.cfg:33: expected a layer section; \"[net]\" stands only on the first line"},
        FaultCase{"MissingKey", "filters = 4\r\n", "",
                  "d.cfg:6: expected the key `filters` in \"[convolutional]\""},
        FaultCase{"DuplicateKey", "activation = relu6", "activation = relu6\r\nactivation = relu",
                  "d.cfg:30: expected `activation` only once in a section (first on line 29)"},
        FaultCase{"UnknownKey", "trainable = True", "trainable = True\r\nshape = 4",
                  "d.cfg:44: expected a key of \"[reshape]\", found `shape`"},
        FaultCase{"KeyLineWithoutSeparator", "filters = 4", "filters=4",
                  "d.cfg:10: expected a key line \"key = value\", found \"filters=4\""},
        FaultCase{"UpperCaseKey", "filters = 4", "Filters = 4",
                  "d.cfg:10: expected a key of lower-case letters, digits and underscores, found \"Filters\""},
        FaultCase{"ValueWithBlank", "activation = linear", "activation = li near",
                  "d.cfg:35: expected a value without blanks, found \"li near\""},
        FaultCase{"EmptyValueBeforeComment", "stride = 2", "stride =   # two",
                  "d.cfg:25: expected a value after \"stride = \""},
        FaultCase{"LayerIndexOutOfOrder", "layer_index = 2", "layer_index = 5",
                  "d.cfg:36: expected `layer_index` 2 (the section's position among the layers), found 5"},
        FaultCase{"ForwardReference", "input_layer_index1 = 2", "input_layer_index1 = 3",
                  "d.cfg:45: expected an earlier layer (an index below 3), found 3"},
        FaultCase{"UnknownNetworkInput", "input_layer_index1 = -1", "input_layer_index1 = -2",
                  "d.cfg:18: expected an earlier layer or a network input, found -2"},
        FaultCase{"MissingSecondInput", "input_layer_index1 = 1\r\n", "",
                  "d.cfg:33: expected 2 input keys in \"[shortcut]\", found 1"},
        FaultCase{"InputKeyOfAnotherKind", "input_layer_index1 = -1", "input_layer_index0 = -1",
                  "d.cfg:18: expected an input key of \"[convolutional]\", found `input_layer_index0`"},
        FaultCase{"NonIntegerInput", "input_layer_index1 = 2", "input_layer_index1 = two",
                  "d.cfg:45: expected an integer for `input_layer_index1`, found \"two\""},
        FaultCase{"ShortcutOfUnlikeMaps", "input_layer_index1 = 1", "input_layer_index1 = 0",
                  "d.cfg:37: expected inputs of the same height, width and channels, found 8x8x4 and 4x4x4"},
        FaultCase{"ReshapeNotDividing", "target_shape = 4", "target_shape = 7",
                  "d.cfg:42: expected a `target_shape` that divides the input's 64 values, found 7"},
        FaultCase{"KernelLargerThanUnpaddedInput", "size = 3\r\nstride = 1\r\npad = 1         # mod",
                  "size = 9\r\nstride = 1\r\npad = 0",
                  "d.cfg:6: expected an input height of at least the kernel extent 9 (pad 0), found 8"},
        FaultCase{"InputTooLargeToCount", "height = 8\r\nwidth = 8\r\nchannels = 3",
                  "height = 16777216\r\nwidth = 16777216\r\nchannels = 16777216",
                  "d.cfg:2: expected an input of at most 1099511627776 values, found 16777216x16777216x16777216"},
        FaultCase{"NormalisationWithoutEpsilon", "epsilon = 0.001\r\n", "",
                  "d.cfg:8: expected the key `epsilon` with `batch_normalize = 1` in \"[convolutional]\""},
        FaultCase{"ZeroStride", "stride = 2", "stride = 0", "d.cfg:25: expected `stride` from 1 to 16777216, found 0"},
        FaultCase{"FlagNotZeroOrOne", "use_bias = 1", "use_bias = 2", "d.cfg:28: expected 0 or 1 for `use_bias`, found \"2\""},
        FaultCase{"UnknownActivation", "activation = relu6", "activation = swish",
                  "d.cfg:29: expected one of linear, relu, relu6, sigmoid, tanh for `activation`, found \"swish\""},
        FaultCase{"TenDigitInteger", "filters = 4", "filters = 1234567890",
                  "d.cfg:10: expected an integer of at most nine digits for `filters`"},
        FaultCase{"IntegerWithSuffix", "filters = 4", "filters = 4x",
                  "d.cfg:10: expected an integer for `filters`, found \"4x\""},
        FaultCase{"NegativeEpsilon", "epsilon = 0.001", "epsilon = -1",
                  "d.cfg:9: expected a positive decimal such as 0.001 or 1e-05 for `epsilon`, found \"-1\""},
        FaultCase{"WordEpsilon", "epsilon = 0.001", "epsilon = nan",
                  "d.cfg:9: expected a positive decimal such as 0.001 or 1e-05 for `epsilon`, found \"nan\""},
        FaultCase{"TrainableNotTrue", "trainable = True", "trainable = true",
                  "d.cfg:43: expected \"True\" for `trainable`, found \"true\""},
        FaultCase{"NetKeysOutOfOrder", "height = 8\r\nwidth = 8", "width = 8\r\nheight = 8",
                  "d.cfg:2: expected `height` here (the keys of \"[net]\" stand in the order height, width, channels), "
                  "found `width`"},
        FaultCase{"LongValueQuotedAsExcerpt", "activation = relu6", "activation = " + std::string(5000, 'r'),
                  "d.cfg:29: expected one of linear, relu, relu6, sigmoid, tanh for `activation`, found \"" +
                      std::string(40, 'r') + "...\""},
        FaultCase{"LongKeyQuotedAsExcerpt", "trainable = True", "trainable = True\r\n" + std::string(5000, 'k') + " = 1",
                  "d.cfg:44: expected a key of \"[reshape]\", found `" + std::string(40, 'k') + "...`"},
        FaultCase{"LongHeaderQuotedAsExcerpt", "[shortcut]", "[" + std::string(5000, 'S') + "]",
                  "d.cfg:33: expected a layer kind (convolutional, depthwise_conv, deconv, shortcut, ZeroPadding2D, "
                  "concat, reshape, relu, upsample, route, instance_norm, reducemean, dense), found \"[" +
                      std::string(40, 'S') + "...]\""},
        FaultCase{"LongLineQuotedAsExcerpt", "filters = 4", "filters=" + std::string(5000, '4'),
                  "d.cfg:10: expected a key line \"key = value\", found \"filters=" + std::string(32, '4') + "...\""},
        FaultCase{"NoLayers", std::string(kBase.substr(kBase.find("\r\n\r\n[conv"))), "\r\n\r\n",
                  "d.cfg:5: expected a layer section after \"[net]\""}),
    [](const ::testing::TestParamInfo<FaultCase>& p) { return std::string(p.param.name); });

// A zero padding layer, the unpadded convolution it feeds, and a joining
// layer fed by both the padding's reader and the network input.
const std::string kPadded = crlf(R"([net]
height = 8
width = 8
channels = 3

[ZeroPadding2D]
data_format = 0
top_pad = 1
bottom_pad = 1
left_pad = 1
right_pad = 1
layer_index = 0
input_layer_index = -1

[depthwise_conv]
batch_normalize = 0
size = 3
stride = 1
pad = 0
dilation = 1
use_bias = 0
activation = linear
layer_index = 1
input_layer_index = 0

[concat]
layer_index = 2
nconcat = 2
input_layer_index0 = 1
input_layer_index1 = -1

)");

// With one zero row or column on each side, the size-3, stride-1 kernel keeps 8x8x3, and the
// concat adds the network input's 3 channels for 8x8x6.
TEST(ReadDescription, ZeroPaddingFeedsOneUnpaddedConvolution) {
  auto d = readDescription("z.cfg", kPadded);
  ASSERT_TRUE(d) << d.error().message;
  EXPECT_EQ(d->layers[1].output, Shape::map(8, 8, 3));
  EXPECT_EQ(d->layers[2].output, Shape::map(8, 8, 6));
}

class JoinAndPaddingFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(JoinAndPaddingFaults, NameLineAndExpectation) {
  const FaultCase& c = GetParam();
  auto d = readDescription("z.cfg", replaced(kPadded, c.from, c.to));
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message, c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JoinAndPaddingFaults,
    ::testing::Values(
        FaultCase{"PaddingFeedsAJoin", "input_layer_index0 = 1", "input_layer_index0 = 0",
                  "z.cfg:29: expected a \"[convolutional]\" or \"[depthwise_conv]\" reading the \"[ZeroPadding2D]\" of "
                  "layer 0, found \"[concat]\""},
        FaultCase{"PaddingFeedsAPaddedConvolution", "pad = 0", "pad = 1",
                  "z.cfg:19: expected `pad` 0 in a layer reading the \"[ZeroPadding2D]\" of layer 0, found 1"},
        FaultCase{"PaddingFeedsTwoLayers", "\r\n\r\n[concat]",
                  "\r\n\r\n[depthwise_conv]\r\nbatch_normalize = 0\r\nsize = 3\r\nstride = 1\r\npad = 0\r\n"
                  "dilation = 1\r\nuse_bias = 0\r\nactivation = linear\r\nlayer_index = 2\r\n"
                  "input_layer_index = 0\r\n\r\n[concat]",
                  "z.cfg:35: expected the \"[ZeroPadding2D]\" of layer 0 to feed exactly one layer, found a second reader"},
        FaultCase{"PaddingFeedsNothing", "pad = 0\r\ndilation = 1\r\nuse_bias = 0\r\nactivation = linear\r\nlayer_index = 1\r\ninput_layer_index = 0",
                  "pad = 1\r\ndilation = 1\r\nuse_bias = 0\r\nactivation = linear\r\nlayer_index = 1\r\ninput_layer_index = -1",
                  "z.cfg:6: expected a \"[ZeroPadding2D]\" that feeds one \"[convolutional]\" or \"[depthwise_conv]\"; "
                  "layer 0 feeds none"},
        // `nconcat` counts the inputs from 1 to the four keys a join may have.
        FaultCase{"NoInputsToJoin", "nconcat = 2", "nconcat = 0", "z.cfg:28: expected `nconcat` from 1 to 4, found 0"},
        FaultCase{"MoreInputsThanKeys", "nconcat = 2", "nconcat = 5", "z.cfg:28: expected `nconcat` from 1 to 4, found 5"},
        FaultCase{"NconcatAboveItsKeys", "nconcat = 2", "nconcat = 3",
                  "z.cfg:26: expected 3 input keys in \"[concat]\", found 2"},
        // The input keys of a join are counted from 0 without a gap.
        FaultCase{"GapAfterFirstInputKey", "input_layer_index1 = -1", "input_layer_index2 = -1",
                  "z.cfg:30: expected the input key `input_layer_index1`"},
        FaultCase{"JoinStartsAtSecondInputKey", "input_layer_index0 = 1\r\ninput_layer_index1 = -1",
                  "input_layer_index1 = 1\r\ninput_layer_index2 = -1",
                  "z.cfg:29: expected the input key `input_layer_index0`"}),
    [](const ::testing::TestParamInfo<FaultCase>& p) { return std::string(p.param.name); });

TEST(ReadDescription, CommentTextAfterHashIsNotPartOfValue) {
  // The value is cut at its first "#" even without blanks before it.
  auto d = readDescription("d.cfg", replaced(kBase, "filters = 4", "filters = 4#x"));
  // Without the cut at "#", "4#x" would be rejected the way IntegerWithSuffix rejects "4x".
  ASSERT_TRUE(d) << d.error().message;
  EXPECT_EQ(d->layers[0].filters(), 4);
}

// Only "[net]" imposes a key order; layer keys keep text order, so after the swap size is keys[2],
// after batch_normalize and epsilon.
TEST(ReadDescription, KeysMayStandInAnyOrder) {
  auto d = readDescription("d.cfg", replaced(kBase, "filters = 4\r\nsize = 3", "size = 3\r\nfilters = 4"));
  ASSERT_TRUE(d) << d.error().message;
  EXPECT_EQ(d->layers[0].filters(), 4);
  EXPECT_EQ(d->layers[0].keys[2].name, "size");
}

}  // namespace
}  // namespace yat::netdesc
