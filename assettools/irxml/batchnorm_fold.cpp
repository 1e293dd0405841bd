/*
 * Folds a convolution's batch normalisation into its kernel and bias, in float, in double, or
 * straight to 16-bit halves. readValues copies each normalisation block out of the weights blob
 * through a bounds-checked cursor. channelFolds turns those values into one factor and one bias
 * per output channel. foldLayer, or foldLayerToHalf, then multiplies each channel's stretch of
 * kernel by its factor. The epsilon is parsed only when the layer normalises; otherwise the stored
 * kernel and bias pass through unchanged.
 */
#include "irxml/batchnorm_fold.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <utility>
#include <string>

#include "core/byte_cursor.h"
#include "irxml/half_float.h"

namespace yat::irxml {
namespace {

// Gives messages such as "w.weights: layer 3: kernel value 1 within the 16-bit range, found
// 70000.000000", with `what` placed after the layer index.
Error layerError(std::string_view file, std::size_t layerIndex, std::string_view what) {
  return errorInFile(file, "layer " + std::to_string(layerIndex) + ": " + std::string(what));
}

// A little-endian 32-bit float from four bytes already bounds-checked.
float f32leOf(const std::uint8_t* p) {
  // Built byte by byte, so the value is little-endian whatever the host's byte order. bit_cast
  // then reinterprets the bits as a float.
  const std::uint32_t bits = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                             static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
  return std::bit_cast<float>(bits);
}

// The blocks a fold needs, read out of the blob in the precision `T`; the
// kernel stays a checked view of the blob, decoded value by value.
template <typename T>
struct LayerValues {
  // A normalisation vector stays empty when the layer has no block of that kind. The kernel is
  // only a view into the blob, so the blob must outlive these values.
  std::vector<T> shift, scale, mean, variance, bias;
  std::span<const std::uint8_t> kernel;
  // Each stored float takes four bytes. kernelAt does no bounds check, so i must be below
  // kernelCount().
  std::size_t kernelCount() const { return kernel.size() / 4; }
  T kernelAt(std::size_t i) const { return static_cast<T>(f32leOf(kernel.data() + 4 * i)); }
};

template <typename T>
Expected<LayerValues<T>> readValues(std::string_view file, const weights::LayerBlocks& blocks,
                                    std::span<const std::uint8_t> blob) {
  LayerValues<T> v;
  // The cursor has an empty file name because its errors get the layer and file added below.
  const ByteCursor blobCursor("", blob);  // the file and the layer are added to its errors here
  for (const weights::Block& b : blocks.blocks) {
    std::vector<T>* target = nullptr;
    // Each normalisation kind selects the vector it fills, and Kernel leaves target null so the
    // block is kept as a view. Any other kind ends the fold with an error. A repeated kind
    // replaces the values read before it.
    switch (b.kind) {
      case weights::BlockKind::Shift: target = &v.shift; break;
      case weights::BlockKind::Scale: target = &v.scale; break;
      case weights::BlockKind::Mean: target = &v.mean; break;
      case weights::BlockKind::Variance: target = &v.variance; break;
      case weights::BlockKind::Bias: target = &v.bias; break;
      case weights::BlockKind::Kernel: break;
      default:
        return layerError(file, blocks.layerIndex, "a convolution's blocks, found a " +
                                                       std::string(weights::blockKindName(b.kind)) + " block");
    }
    // The block is read through the cursor, bounds and all, in one piece;
    // its values are then decoded from that checked view.
    auto block = blobCursor.bytesAt(weights::kHeaderSize + 4 * b.first, 4 * b.count,
                                    "its " + std::string(weights::blockKindName(b.kind)) + " block");
    // The context is added layer first, then file, so the message reads "w.weights: layer 0:
    // offset ...".
    if (!block) {
      return addContext(file, addContext("layer " + std::to_string(blocks.layerIndex), block.takeError()));
    }
    const std::span<const std::uint8_t> bytes = *block;
    if (target == nullptr) {
      v.kernel = bytes;
      continue;
    }
    // The vector takes the block's count, so channelFolds can later compare each size with the
    // channel count.
    target->resize(b.count);
    for (std::size_t i = 0; i < target->size(); ++i) (*target)[i] = static_cast<T>(f32leOf(bytes.data() + 4 * i));
  }
  return v;
}

// Each output channel's factor and bias; empty without a normalisation.
template <typename T, typename Fold>
Expected<std::vector<decltype(std::declval<Fold>()(T(), T(), T(), T(), T(), T()))>> channelFolds(
    std::string_view file, const netdesc::Layer& layer, const weights::LayerBlocks& blocks,
    const LayerValues<T>& v, T epsilon, Fold foldChannel) {
  // The layer's n is the number of output channels. With 8 channels, a kernel of 64 values splits
  // into 8 per channel, while 60 values are refused. Zero channels is refused too, which keeps the
  // later division safe.
  const auto channels = static_cast<std::size_t>(blocks.n);
  if (channels == 0 || v.kernelCount() % channels != 0) {
    return layerError(file, blocks.layerIndex, "a kernel of whole filters per output channel");
  }
  std::vector<decltype(foldChannel(T(), T(), T(), T(), T(), T()))> folds;
  // An empty result tells the caller to copy the stored values unchanged.
  if (!layer.batchNormalize()) return folds;
  // The four normalisation vectors must each hold exactly one value per channel. The convolution
  // bias may be absent, but if present it must match as well.
  if (v.shift.size() != channels || v.scale.size() != channels || v.mean.size() != channels ||
      v.variance.size() != channels || (!v.bias.empty() && v.bias.size() != channels)) {
    return layerError(file, blocks.layerIndex, "one normalisation value per output channel");
  }
  folds.reserve(channels);
  for (std::size_t o = 0; o < channels; ++o) {
    // A missing convolution bias counts as 0, so the folded bias becomes beta minus mean times the
    // factor.
    const T convBias = v.bias.empty() ? T(0) : v.bias[o];
    folds.push_back(foldChannel(v.scale[o], v.shift[o], v.mean[o], v.variance[o], convBias, epsilon));
  }
  return folds;
}

template <typename T, typename Fold, typename Folded>
Expected<Folded> foldLayer(std::string_view file, const netdesc::Layer& layer, const weights::LayerBlocks& blocks,
                           std::span<const std::uint8_t> blob, T epsilon, Fold foldChannel) {
  // An error from reading the blocks or from the channel checks returns at once, with no partial
  // output.
  YAT_ASSIGN(v, readValues<T>(file, blocks, blob));
  YAT_ASSIGN(folds, channelFolds<T>(file, layer, blocks, v, epsilon, foldChannel));
  Folded out;
  out.kernel.resize(v.kernelCount());
  if (folds.empty()) {
    for (std::size_t i = 0; i < out.kernel.size(); ++i) out.kernel[i] = v.kernelAt(i);
    // Without normalisation the stored bias is kept as it is, and stays empty if the layer stores
    // none.
    out.bias = std::move(v.bias);
    return out;
  }
  // One rounded product per value, channel by channel.
  const std::size_t perChannel = out.kernel.size() / folds.size();
  // The kernel is ordered by output channel, so channel o owns the perChannel values starting at o
  // * perChannel. With 8 per channel, channel 3 covers values 24 to 31. Each value is one product
  // rounded in T.
  for (std::size_t o = 0; o < folds.size(); ++o) {
    for (std::size_t i = o * perChannel; i < (o + 1) * perChannel; ++i) out.kernel[i] = v.kernelAt(i) * folds[o].scale;
  }
  // The folded bias replaces the stored convolution bias, which channelFolds has already folded
  // in.
  for (const auto& f : folds) out.bias.push_back(f.bias);
  return out;
}

template <typename T>
Expected<T> parseEpsilon(std::string_view file, const netdesc::Layer& layer) {
  // The whole text must parse as a number of 0 or more. Empty text, trailing characters, a
  // negative value and NaN (for which value >= 0 is false) are all refused. For example "1e-05" is
  // accepted and "-1" is refused.
  const std::string_view text = layer.value("epsilon");
  T value{};
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || !(value >= 0)) {
    return layerError(file, layer.layerIndex, "an `epsilon` of 0 or more, found \"" + std::string(text) + "\"");
  }
  return value;
}

}  // namespace

// The factor is gamma / sqrt(variance + epsilon) and the bias is (convBias - mean) * factor +
// beta. The epsilon keeps a zero variance finite: gamma 1 with epsilon 1e-5 gives a factor of
// about 316.23.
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
    // The epsilon is read only for a normalising layer, so a layer without an `epsilon` key still
    // folds.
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

Expected<FoldedLayer64> foldLayer64DecimalEpsilon(std::string_view file, const netdesc::Layer& layer,
                                                  const weights::LayerBlocks& blocks,
                                                  std::span<const std::uint8_t> weightsBlob) {
  double epsilon = 0;
  if (layer.batchNormalize()) {
    // The double nearest the decimal text, where foldLayer64 uses the float nearest it.
    YAT_ASSIGN(e, parseEpsilon64(file, layer));
    epsilon = e;
  }
  return foldLayer<double, decltype(&foldChannel64), FoldedLayer64>(file, layer, blocks, weightsBlob, epsilon,
                                                                    &foldChannel64);
}

Expected<std::vector<std::uint16_t>> roundToHalf(std::string_view file, std::size_t layerIndex,
                                                 std::string_view what, std::span<const float> values) {
  std::vector<std::uint16_t> bits(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Stops at the first value that rounds to an infinity or is NaN. The message gives that
    // value's index and the value in six decimals, such as "70000.000000".
    const std::uint16_t h = floatToHalfBits(values[i]);
    if (!isHalfFinite(h)) {
      return layerError(file, layerIndex, std::string(what) + " value " + std::to_string(i) +
                                              " within the 16-bit range, found " + std::to_string(values[i]));
    }
    bits[i] = h;
  }
  return bits;
}

}  // namespace yat::irxml

namespace yat::irxml {
namespace {

// One channel's stored values, times `scale` if kScaled, rounded to 16 bits
// into `halves` (as many); false if any is no finite half. Out of line and
// without a branch per value, so that its loop has the registers to itself.
template <bool kScaled>
[[gnu::noinline]] bool roundChannel(std::span<const std::uint8_t> stored, float scale, std::span<std::uint16_t> halves) {
  // Every value is written and only a flag is collected, so the loop has no early exit. The caller
  // finds the first bad index afterwards, and only when the flag is false.
  const std::uint8_t* const in = stored.data();
  std::uint16_t* const out = halves.data();
  bool finite = true;
  for (std::size_t i = 0; i < halves.size(); ++i) {
    const float value = kScaled ? f32leOf(in + 4 * i) * scale : f32leOf(in + 4 * i);
    const std::uint16_t h = floatToHalfBits(value);
    finite &= isHalfFinite(h);
    out[i] = h;
  }
  return finite;
}

}  // namespace

Expected<FoldedHalves> foldLayerToHalf(std::string_view file, const netdesc::Layer& layer,
                                       const weights::LayerBlocks& blocks, std::span<const std::uint8_t> weightsBlob) {
  std::vector<std::uint16_t> kernel;
  // The other overload writes into this vector through the callback and leaves the result's kernel
  // empty, so the vector is moved in here.
  YAT_ASSIGN(out, foldLayerToHalf(file, layer, blocks, weightsBlob, [&kernel](std::size_t count) {
    kernel.resize(count);
    return std::span<std::uint16_t>(kernel);
  }));
  out.kernel = std::move(kernel);
  return out;
}

Expected<FoldedHalves> foldLayerToHalf(std::string_view file, const netdesc::Layer& layer,
                                       const weights::LayerBlocks& blocks, std::span<const std::uint8_t> weightsBlob,
                                       const std::function<std::span<std::uint16_t>(std::size_t)>& kernelStorage) {
  float epsilon = 0;
  if (layer.batchNormalize()) {
    YAT_ASSIGN(e, parseEpsilon32(file, layer));
    epsilon = e;
  }
  YAT_ASSIGN(v, readValues<float>(file, blocks, weightsBlob));
  YAT_ASSIGN(folds, channelFolds<float>(file, layer, blocks, v, epsilon, &foldChannel32));
  FoldedHalves out;
  const std::size_t count = v.kernelCount();
  // Called once with the number of kernel values; the span it returns must hold that many.
  const std::span<std::uint16_t> kernel = kernelStorage(count);
  // Channel by channel, so that the factor is looked up once per channel.
  const std::size_t channels = folds.empty() ? 1 : folds.size();
  const std::size_t perChannel = count / channels;
  for (std::size_t o = 0; o < channels; ++o) {
    const std::size_t first = o * perChannel;
    const std::span<const std::uint8_t> stored = v.kernel.subspan(4 * first, 4 * perChannel);
    const std::span<std::uint16_t> halves = kernel.subspan(first, perChannel);
    // Without a normalisation the stored value is taken as it is.
    const float scale = folds.empty() ? 1.0f : folds[o].scale;
    // Only a channel that produced a bad value is searched again. The index is counted over the
    // whole kernel, to match roundToHalf after foldLayer32. With two channels of 4 values, a bad
    // second value in channel 1 is reported as kernel value 5.
    if (folds.empty() ? roundChannel<false>(stored, scale, halves) : roundChannel<true>(stored, scale, halves)) continue;
    // A value that is no finite half: only then the channel is searched for the first.
    for (std::size_t i = 0; i < perChannel; ++i) {
      if (isHalfFinite(halves[i])) continue;
      return layerError(file, blocks.layerIndex,
                        "kernel value " + std::to_string(first + i) + " within the 16-bit range, found " +
                            std::to_string(folds.empty() ? v.kernelAt(first + i) : v.kernelAt(first + i) * scale));
    }
  }
  // The bias is the stored one without normalisation and the folded one with it. It goes through
  // roundToHalf, so bias errors read the same as in the two-step path.
  std::vector<float> bias = std::move(v.bias);
  if (!folds.empty()) {
    bias.clear();
    for (const ChannelFold32& f : folds) bias.push_back(f.bias);
  }
  YAT_ASSIGN(biasBits, roundToHalf(file, blocks.layerIndex, "bias", bias));
  out.bias = std::move(biasBits);
  return out;
}

}  // namespace yat::irxml
