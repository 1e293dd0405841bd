#include "irxml/batchnorm_fold.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <string>

#include "irxml/half_float.h"

namespace yat::irxml {
namespace {

Error layerError(std::string_view file, std::size_t layerIndex, std::string_view what) {
  return errorInFile(file, "layer " + std::to_string(layerIndex) + ": " + std::string(what));
}

float valueAt(std::span<const std::uint8_t> blob, std::uint64_t valueNumber) {
  const std::uint64_t at = weights::kHeaderSize + 4 * valueNumber;
  const std::uint32_t bits = static_cast<std::uint32_t>(blob[at]) | static_cast<std::uint32_t>(blob[at + 1]) << 8 |
                             static_cast<std::uint32_t>(blob[at + 2]) << 16 |
                             static_cast<std::uint32_t>(blob[at + 3]) << 24;
  return std::bit_cast<float>(bits);
}

// The blocks a fold needs, read out of the blob in the precision `T`.
template <typename T>
struct LayerValues {
  std::vector<T> shift, scale, mean, variance, bias, kernel;
};

template <typename T>
Expected<LayerValues<T>> readValues(std::string_view file, const weights::LayerBlocks& blocks,
                                    std::span<const std::uint8_t> blob) {
  LayerValues<T> v;
  for (const weights::Block& b : blocks.blocks) {
    if (weights::kHeaderSize + 4 * b.end() > blob.size()) {
      return layerError(file, blocks.layerIndex, "its " + std::string(weights::blockKindName(b.kind)) +
                                                     " block lies beyond the end of the weights blob");
    }
    std::vector<T>* target = nullptr;
    switch (b.kind) {
      case weights::BlockKind::Shift: target = &v.shift; break;
      case weights::BlockKind::Scale: target = &v.scale; break;
      case weights::BlockKind::Mean: target = &v.mean; break;
      case weights::BlockKind::Variance: target = &v.variance; break;
      case weights::BlockKind::Bias: target = &v.bias; break;
      case weights::BlockKind::Kernel: target = &v.kernel; break;
      default:
        return layerError(file, blocks.layerIndex, "a convolution's blocks, found a " +
                                                       std::string(weights::blockKindName(b.kind)) + " block");
    }
    target->reserve(b.count);
    for (std::uint64_t i = 0; i < b.count; ++i) target->push_back(static_cast<T>(valueAt(blob, b.first + i)));
  }
  return v;
}

template <typename T, typename Fold, typename Folded>
Expected<Folded> foldLayer(std::string_view file, const netdesc::Layer& layer, const weights::LayerBlocks& blocks,
                           std::span<const std::uint8_t> blob, T epsilon, Fold foldChannel) {
  YAT_ASSIGN(v, readValues<T>(file, blocks, blob));
  const auto channels = static_cast<std::size_t>(blocks.n);
  if (channels == 0 || v.kernel.size() % channels != 0) {
    return layerError(file, blocks.layerIndex, "a kernel of whole filters per output channel");
  }
  const std::size_t perChannel = v.kernel.size() / channels;
  Folded out;
  if (!layer.batchNormalize()) {
    out.kernel = std::move(v.kernel);
    out.bias = std::move(v.bias);
    return out;
  }
  if (v.shift.size() != channels || v.scale.size() != channels || v.mean.size() != channels ||
      v.variance.size() != channels || (!v.bias.empty() && v.bias.size() != channels)) {
    return layerError(file, blocks.layerIndex, "one normalisation value per output channel");
  }
  out.kernel.resize(v.kernel.size());
  out.bias.resize(channels);
  for (std::size_t o = 0; o < channels; ++o) {
    const T convBias = v.bias.empty() ? T(0) : v.bias[o];
    const auto f = foldChannel(v.scale[o], v.shift[o], v.mean[o], v.variance[o], convBias, epsilon);
    for (std::size_t i = o * perChannel; i < (o + 1) * perChannel; ++i) out.kernel[i] = v.kernel[i] * f.scale;
    out.bias[o] = f.bias;
  }
  return out;
}

template <typename T>
Expected<T> parseEpsilon(std::string_view file, const netdesc::Layer& layer) {
  const std::string_view text = layer.value("epsilon");
  T value{};
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || !(value >= 0)) {
    return layerError(file, layer.layerIndex, "an `epsilon` of 0 or more, found \"" + std::string(text) + "\"");
  }
  return value;
}

}  // namespace

ChannelFold32 foldChannel32(float gamma, float beta, float mean, float variance, float convBias, float epsilon) {
  // One operation per statement, so each result is rounded to 32 bits.
  const float sum = variance + epsilon;
  const float root = std::sqrt(sum);
  const float scale = gamma / root;
  const float centred = convBias - mean;
  const float scaled = centred * scale;
  return {scale, scaled + beta};
}

ChannelFold64 foldChannel64(double gamma, double beta, double mean, double variance, double convBias,
                            double epsilon) {
  const double scale = gamma / std::sqrt(variance + epsilon);
  return {scale, (convBias - mean) * scale + beta};
}

Expected<float> parseEpsilon32(std::string_view file, const netdesc::Layer& layer) {
  return parseEpsilon<float>(file, layer);
}

Expected<double> parseEpsilon64(std::string_view file, const netdesc::Layer& layer) {
  return parseEpsilon<double>(file, layer);
}

Expected<FoldedLayer32> foldLayer32(std::string_view file, const netdesc::Layer& layer,
                                    const weights::LayerBlocks& blocks, std::span<const std::uint8_t> weightsBlob) {
  float epsilon = 0;
  if (layer.batchNormalize()) {
    YAT_ASSIGN(e, parseEpsilon32(file, layer));
    epsilon = e;
  }
  return foldLayer<float, decltype(&foldChannel32), FoldedLayer32>(file, layer, blocks, weightsBlob, epsilon,
                                                                   &foldChannel32);
}

Expected<FoldedLayer64> foldLayer64(std::string_view file, const netdesc::Layer& layer,
                                    const weights::LayerBlocks& blocks, std::span<const std::uint8_t> weightsBlob) {
  double epsilon = 0;
  if (layer.batchNormalize()) {
    // The 64-bit fold takes the same epsilon, the float nearest the text.
    YAT_ASSIGN(e, parseEpsilon32(file, layer));
    epsilon = e;
  }
  return foldLayer<double, decltype(&foldChannel64), FoldedLayer64>(file, layer, blocks, weightsBlob, epsilon,
                                                                    &foldChannel64);
}

Expected<std::vector<std::uint16_t>> roundToHalf(std::string_view file, std::size_t layerIndex,
                                                 std::string_view what, std::span<const float> values) {
  std::vector<std::uint16_t> bits;
  bits.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::uint16_t h = floatToHalfBits(values[i]);
    if (!isHalfFinite(h)) {
      return layerError(file, layerIndex, std::string(what) + " value " + std::to_string(i) +
                                              " within the 16-bit range, found " + std::to_string(values[i]));
    }
    bits.push_back(h);
  }
  return bits;
}

}  // namespace yat::irxml
