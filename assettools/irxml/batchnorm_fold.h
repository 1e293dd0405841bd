// Folding a convolution's batch normalisation into its kernel and bias.
//
// The 32-bit fold is the one the stored 16-bit constants come from: every
// sum, difference, square root, product and quotient is rounded to 32 bits,
// then each result is rounded once to 16 bits. The 64-bit fold is the same
// computation in double precision; it serves to check stored values from the
// other side, where a difference of one unit in the last place is expected.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "netdesc/description.h"
#include "weights/blocks.h"

namespace yat::irxml {

struct FoldedLayer32 {
  std::vector<float> kernel;  // weights blob order: output channel, input channel, row, column
  std::vector<float> bias;    // one per output channel; empty when the layer has none
};

struct FoldedLayer64 {
  std::vector<double> kernel;
  std::vector<double> bias;
};

// One output channel's factor and bias, in the two precisions.
struct ChannelFold32 {
  float scale;
  float bias;
};
ChannelFold32 foldChannel32(float gamma, float beta, float mean, float variance, float convBias, float epsilon);

struct ChannelFold64 {
  double scale;
  double bias;
};
ChannelFold64 foldChannel64(double gamma, double beta, double mean, double variance, double convBias,
                            double epsilon);

// The float nearest to the decimal text of an `epsilon` value.
Expected<float> parseEpsilon32(std::string_view file, const netdesc::Layer& layer);
Expected<double> parseEpsilon64(std::string_view file, const netdesc::Layer& layer);

// Folds one "[convolutional]" or "[depthwise_conv]" from the values of its
// blocks in `weightsBlob` (the whole blob, header included, already checked
// to be as long as its description calls for).
Expected<FoldedLayer32> foldLayer32(std::string_view file, const netdesc::Layer& layer,
                                    const weights::LayerBlocks& blocks, std::span<const std::uint8_t> weightsBlob);
Expected<FoldedLayer64> foldLayer64(std::string_view file, const netdesc::Layer& layer,
                                    const weights::LayerBlocks& blocks, std::span<const std::uint8_t> weightsBlob);
// The same 64-bit fold with the epsilon taken as the decimal value of the
// text (the double nearest it) instead of the float nearest it.
Expected<FoldedLayer64> foldLayer64DecimalEpsilon(std::string_view file, const netdesc::Layer& layer,
                                                  const weights::LayerBlocks& blocks,
                                                  std::span<const std::uint8_t> weightsBlob);

// Rounds every value to 16 bits; a value that rounds to an infinity or is NaN
// is an error naming the layer and the value.
Expected<std::vector<std::uint16_t>> roundToHalf(std::string_view file, std::size_t layerIndex,
                                                 std::string_view what, std::span<const float> values);

// The 32-bit fold rounded to 16 bits in one pass, with no 32-bit kernel in
// between: what the constants of a convolution hold. Gives the same values
// and the same errors as foldLayer32 followed by roundToHalf.
struct FoldedHalves {
  std::vector<std::uint16_t> kernel;
  std::vector<std::uint16_t> bias;  // empty when the layer has none
};
Expected<FoldedHalves> foldLayerToHalf(std::string_view file, const netdesc::Layer& layer,
                                       const weights::LayerBlocks& blocks, std::span<const std::uint8_t> weightsBlob);
// The same with the kernel written into storage that `kernelStorage(count)`
// gives (count values, alive as long as the caller needs them); the result's
// kernel is then left empty.
Expected<FoldedHalves> foldLayerToHalf(std::string_view file, const netdesc::Layer& layer,
                                       const weights::LayerBlocks& blocks, std::span<const std::uint8_t> weightsBlob,
                                       const std::function<std::span<std::uint16_t>(std::size_t)>& kernelStorage);

}  // namespace yat::irxml
