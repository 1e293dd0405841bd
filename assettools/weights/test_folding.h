// Test helper: the largest magnitude that folding batch normalisation into
// the kernels and biases of a blob produces. Consumers that fold and store
// 16-bit floats need it far inside that range.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>

#include "netdesc/description.h"
#include "weights/blob.h"
#include "weights/blocks.h"

namespace yat::weights::testing {

// Folding replaces each kernel value by factor*kernel and each bias by shift + factor*(bias -
// mean), with factor = scale / sqrt(variance + epsilon). The largest absolute value over all
// layers is returned, or 0 when none has a variance block. Example: scale 2, variance 3 and
// epsilon 1 give factor 1; with shift 0.5, bias 0 and mean 1 the folded bias is -0.5, which counts
// as 0.5.
inline double largestFoldedValue(const netdesc::Description& description, const BlockMap& map,
                                 std::span<const std::uint8_t> blob) {
  double largest = 0.0;
  for (const LayerBlocks& layer : map.layers) {
    const Block* variance = layer.find(BlockKind::Variance);
    // Only layers with a variance block are folded, and for them the scale, shift, mean and kernel
    // blocks are dereferenced without checks.
    if (!variance) continue;
    const Block* shift = layer.find(BlockKind::Shift);
    const Block* scale = layer.find(BlockKind::Scale);
    const Block* mean = layer.find(BlockKind::Mean);
    const Block* bias = layer.find(BlockKind::Bias);
    const Block* kernel = layer.find(BlockKind::Kernel);
    const double epsilon = description.layers[layer.layerIndex].decimal("epsilon");
    // Kernel values lie channel by channel, so each channel owns kernel count / channel count
    // consecutive values; for example, 72 kernel values over 8 channels gives 9 per channel.
    const std::uint64_t perChannel = kernel->count / variance->count;
    for (std::uint64_t ch = 0; ch < variance->count; ++ch) {
      const double factor = *valueAt(blob, scale->first + ch) /
                            std::sqrt(static_cast<double>(*valueAt(blob, variance->first + ch)) + epsilon);
      // A layer without a bias block folds as if its bias were 0.
      const double b = bias ? *valueAt(blob, bias->first + ch) : 0.0;
      const double foldedBias = *valueAt(blob, shift->first + ch) + factor * (b - *valueAt(blob, mean->first + ch));
      largest = std::max(largest, std::fabs(foldedBias));
      for (std::uint64_t t = 0; t < perChannel; ++t) {
        largest = std::max(largest, std::fabs(factor * *valueAt(blob, kernel->first + ch * perChannel + t)));
      }
    }
  }
  return largest;
}

}  // namespace yat::weights::testing
