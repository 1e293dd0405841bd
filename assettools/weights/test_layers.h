// Test helpers: sections of the parameterised kinds with the keys the
// descriptions write, for building small networks in tests.
#pragma once

#include <string>
#include <string_view>

#include "netdesc/test_text.h"

namespace yat::weights::testing {

using netdesc::testing::section;

inline std::string conv(std::string_view index, std::string_view input, std::string_view bn, std::string_view bias,
                 std::string_view filters, std::string_view size) {
  return section("convolutional", {{"batch_normalize", bn}, {"epsilon", "0.001"}, {"filters", filters},
                                   {"size", size}, {"stride", "1"}, {"pad", "1"}, {"dilation", "1"},
                                   {"use_bias", bias}, {"activation", "relu"}, {"layer_index", index},
                                   {"input_layer_index1", input}});
}

// Unlike conv, this writes no filters key, its input goes under input_layer_index without a
// suffix, and epsilon is 1e-05.
inline std::string depthwise(std::string_view index, std::string_view input, std::string_view bn, std::string_view bias,
                      std::string_view size) {
  return section("depthwise_conv", {{"batch_normalize", bn}, {"epsilon", "1e-05"}, {"size", size}, {"stride", "1"},
                                    {"pad", "1"}, {"dilation", "1"}, {"use_bias", bias}, {"activation", "relu"},
                                    {"layer_index", index}, {"input_layer_index", input}});
}

// Epsilon and scale are always switched on. Only the bias flag can be chosen, and it defaults to
// "1".
inline std::string instanceNorm(std::string_view index, std::string_view input, std::string_view withBias = "1") {
  return section("instance_norm", {{"with_epsilon", "1"}, {"with_scale", "1"}, {"with_bias", withBias},
                                   {"activation", "relu"}, {"layer_index", index}, {"input_layer_index1", input}});
}

// Size 4 and stride 2 are fixed. Pad is written as the word False rather than a 0/1 flag, and bias
// defaults to off.
inline std::string deconv(std::string_view index, std::string_view input, std::string_view filters,
                   std::string_view bias = "0") {
  return section("deconv", {{"filters", filters}, {"size", "4"}, {"stride", "2"}, {"pad", "False"}, {"dilation", "1"},
                            {"use_bias", bias}, {"activation", "relu"}, {"layer_index", index},
                            {"input_layer_index1", input}});
}

// Linear activation, with bias on unless "0" is passed. The input key has no numeric suffix.
inline std::string dense(std::string_view index, std::string_view input, std::string_view units,
                  std::string_view bias = "1") {
  return section("dense", {{"use_bias", bias}, {"activation", "linear"}, {"units", units}, {"layer_index", index},
                           {"input_layer_index", input}});
}

// A small network with every block family and enough channels that every
// seed class finds positions for its special values.
inline std::string mixedNetwork() {
  // Appends layers 0 to 6 to the small net's text, each fed by the one before it, and ends with a
  // newline. Convolution 0 has batch normalisation without bias and convolution 2 has both, so
  // folding is exercised with and without a bias block. The second instance norm also uses the
  // default bias.
  return std::string(netdesc::testing::kSmallNet) + conv("0", "-1", "1", "0", "128", "3") +
         depthwise("1", "0", "1", "0", "3") + conv("2", "1", "1", "1", "64", "1") + instanceNorm("3", "2") +
         instanceNorm("4", "3") + deconv("5", "4", "8") + dense("6", "5", "10") + "\n";
}

}  // namespace yat::weights::testing
