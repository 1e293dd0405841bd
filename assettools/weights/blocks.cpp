/*
 * Applies the count rule to a network description. A Locator walks the layers in order, keeps a
 * running value position and appends each parameterised layer's blocks at that position, so the
 * blocks follow one another without gaps, in layer order. Layers that store nothing get no entry,
 * and key combinations with no defined layout are refused with the offending key's line. The
 * remaining functions read the resulting BlockMap: names of block kinds and families, the split of
 * values by family, and the bound check that names the first layer carrying a blob past
 * kMaxBlobBytes.
 */
#include "weights/blocks.h"

#include <string>

namespace yat::weights {
namespace {

using netdesc::Layer;
using netdesc::LayerKind;

// Counts beyond this are no real network and would only risk overflow later.
constexpr std::uint64_t kMaxValues = std::uint64_t{1} << 40;

// Single use: run walks the description once and moves map_ out, so each call of locateBlocks
// builds a new Locator.
class Locator {
 public:
  Locator(const netdesc::Description& d) : d_(d) {}

  // The first layer that fails stops the walk; otherwise totalValues is the position after the
  // last block.
  Expected<BlockMap> run() {
    for (const Layer& layer : d_.layers) {
      YAT_TRY(visit(layer));
    }
    map_.totalValues = position_;
    return std::move(map_);
  }

 private:
  // The format leaves the blocks of these combinations undefined; every
  // tool that reads a description refuses them here, naming the key's line.
  Error unsupported(const Layer& layer, std::string_view key, std::string_view what) const {
    // Points at the key's own line when the layer spells the key out, and otherwise at the layer's
    // header line.
    const netdesc::Key* k = layer.findKey(key);
    return errorAtLine(d_.fileName, k ? k->line : layer.headerLine,
                       "a key combination with a defined weights layout; layer " + std::to_string(layer.layerIndex) +
                           " (\"[" + layer.header + "]\") has " + std::string(what));
  }

  // Multiplies the dimensions with a check at each step: a negative factor, a 64-bit overflow or a
  // running product above 2^40 fails. For example n 64, c 32, k 3 gives 64 * 32 * 3 * 3 = 18432
  // values.
  Expected<std::uint64_t> product(const Layer& layer, std::initializer_list<std::int64_t> factors) const {
    std::uint64_t p = 1;
    for (std::int64_t f : factors) {
      if (f < 0 || __builtin_mul_overflow(p, static_cast<std::uint64_t>(f), &p) || p > kMaxValues) {
        return errorAtLine(d_.fileName, layer.headerLine, "a layer of at most 2^40 stored values");
      }
    }
    return p;
  }

  Status add(LayerBlocks& lb, BlockKind kind, std::uint64_t count) {
    // position_ and count are each at most 2^40 here, so their sum cannot overflow before the
    // comparison.
    if (position_ + count > kMaxValues) {
      return errorInFile(d_.fileName, "expected a description of at most 2^40 stored values");
    }
    // The block starts at the current position, so the blocks of one layer, and of successive
    // layers, follow with no gaps.
    lb.blocks.push_back(Block{kind, position_, count, lb.layerIndex});
    position_ += count;
    return {};
  }

  Status addBatchNorm(LayerBlocks& lb, std::uint64_t channels) {
    // The stored order is shift, scale, mean, variance, each holding one value per output channel.
    for (BlockKind k : {BlockKind::Shift, BlockKind::Scale, BlockKind::Mean, BlockKind::Variance}) {
      YAT_TRY(add(lb, k, channels));
    }
    return {};
  }

  Status visit(const Layer& layer) {
    LayerBlocks lb;
    lb.layerIndex = layer.layerIndex;
    lb.kind = layer.kind;
    switch (layer.kind) {
      case LayerKind::Convolutional:
      case LayerKind::DepthwiseConv: {
        const bool depthwise = layer.kind == LayerKind::DepthwiseConv;
        const bool bn = layer.batchNormalize();
        const bool bias = layer.useBias();
        // This combination is refused only for depthwise layers; a plain convolution may have
        // both.
        if (depthwise && bn && bias) return unsupported(layer, "use_bias", "`batch_normalize` 1 and `use_bias` 1");
        lb.c = d_.firstInputShape(layer).channels;
        // A depthwise layer has as many outputs as input channels, and its kernel has no filter
        // dimension.
        lb.n = depthwise ? lb.c : layer.filters();
        lb.k = layer.size();
        const auto n = static_cast<std::uint64_t>(lb.n);
        // The kernel size is computed first but stored last: a layer's order is batch
        // normalisation, then bias, then kernel.
        YAT_ASSIGN(kernel, depthwise ? product(layer, {lb.c, lb.k, lb.k}) : product(layer, {lb.n, lb.c, lb.k, lb.k}));
        if (bn) YAT_TRY(addBatchNorm(lb, n));
        if (bias) YAT_TRY(add(lb, BlockKind::Bias, n));
        YAT_TRY(add(lb, BlockKind::Kernel, kernel));
        break;
      }
      case LayerKind::Deconv: {
        // Deconv layers store only a kernel, laid out input channel first: c * n * k * k.
        if (layer.useBias()) return unsupported(layer, "use_bias", "`use_bias` 1");
        lb.c = d_.firstInputShape(layer).channels;
        lb.n = layer.filters();
        lb.k = layer.size();
        YAT_ASSIGN(kernel, product(layer, {lb.c, lb.n, lb.k, lb.k}));
        YAT_TRY(add(lb, BlockKind::Kernel, kernel));
        break;
      }
      case LayerKind::InstanceNorm: {
        // All three keys must be 1; the first one that is not is named in the error.
        for (std::string_view key : {"with_epsilon", "with_scale", "with_bias"}) {
          if (layer.integer(key) != 1) return unsupported(layer, key, std::string("`") + std::string(key) + "` 0");
        }
        lb.c = d_.firstInputShape(layer).channels;
        lb.n = lb.c;
        const auto c = static_cast<std::uint64_t>(lb.c);
        // One epsilon value, then per-channel scale and bias, c values each.
        YAT_TRY(add(lb, BlockKind::Epsilon, 1));
        YAT_TRY(add(lb, BlockKind::Scale, c));
        YAT_TRY(add(lb, BlockKind::Bias, c));
        break;
      }
      case LayerKind::Dense: {
        // A dense layer without a bias has no defined layout; with one, the n bias values come
        // before the m * n weights, where m is the value count of the input shape.
        if (!layer.useBias()) return unsupported(layer, "use_bias", "`use_bias` 0");
        lb.n = layer.units();
        lb.m = d_.firstInputShape(layer).valueCount();
        YAT_ASSIGN(weights, product(layer, {lb.m, lb.n}));
        YAT_TRY(add(lb, BlockKind::Bias, static_cast<std::uint64_t>(lb.n)));
        YAT_TRY(add(lb, BlockKind::DenseWeights, weights));
        break;
      }
      default:
        // Layers without parameters add no entry to map_.layers, which is why findLayer can return
        // null.
        return {};  // stores nothing
    }
    map_.layers.push_back(std::move(lb));
    return {};
  }

  const netdesc::Description& d_;
  BlockMap map_;
  std::uint64_t position_ = 0;
};

}  // namespace

std::string_view blockKindName(BlockKind kind) {
  switch (kind) {
    case BlockKind::Shift: return "shift";
    case BlockKind::Scale: return "scale";
    case BlockKind::Mean: return "mean";
    case BlockKind::Variance: return "variance";
    case BlockKind::Bias: return "bias";
    case BlockKind::Kernel: return "kernel";
    case BlockKind::Epsilon: return "epsilon";
    case BlockKind::DenseWeights: return "dense weights";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

// For instance-normalisation, dense and deconv layers the layer kind alone decides, and all their
// blocks share one family. For other layers, bias and kernel get their own families and any other
// block counts as batch normalisation.
BlockFamily familyOf(netdesc::LayerKind layerKind, BlockKind blockKind) {
  switch (layerKind) {
    case LayerKind::InstanceNorm: return BlockFamily::InstanceNorm;
    case LayerKind::Dense: return BlockFamily::Dense;
    case LayerKind::Deconv: return BlockFamily::DeconvKernel;
    default: break;
  }
  switch (blockKind) {
    case BlockKind::Bias: return BlockFamily::ConvolutionBias;
    case BlockKind::Kernel:
      return layerKind == LayerKind::DepthwiseConv ? BlockFamily::DepthwiseKernel : BlockFamily::ConvolutionKernel;
    default: return BlockFamily::BatchNorm;
  }
}

std::string_view blockFamilyName(BlockFamily family) {
  switch (family) {
    case BlockFamily::BatchNorm: return "batch normalisation";
    case BlockFamily::ConvolutionBias: return "convolution biases";
    case BlockFamily::ConvolutionKernel: return "convolution kernels";
    case BlockFamily::DepthwiseKernel: return "depthwise kernels";
    case BlockFamily::DeconvKernel: return "deconv kernels";
    case BlockFamily::InstanceNorm: return "instance normalisation";
    case BlockFamily::Dense: return "dense";
  }
  return "?";
}

std::uint64_t LayerBlocks::count() const {
  std::uint64_t total = 0;
  for (const Block& b : blocks) total += b.count;
  return total;
}

const Block* LayerBlocks::find(BlockKind blockKind) const {
  for (const Block& b : blocks) {
    if (b.kind == blockKind) return &b;
  }
  return nullptr;
}

// A linear search on layerIndex rather than a position in layers, since layers that store nothing
// leave gaps.
const LayerBlocks* BlockMap::findLayer(std::size_t layerIndex) const {
  for (const LayerBlocks& lb : layers) {
    if (lb.layerIndex == layerIndex) return &lb;
  }
  return nullptr;
}

// Sums each block's count into the slot indexed by its family's enum value, so kBlockFamilyCount
// must cover every enumerator.
std::array<std::uint64_t, kBlockFamilyCount> BlockMap::familyTotals() const {
  std::array<std::uint64_t, kBlockFamilyCount> totals{};
  for (const LayerBlocks& lb : layers) {
    for (const Block& b : lb.blocks) totals[static_cast<std::size_t>(familyOf(lb.kind, b.kind))] += b.count;
  }
  return totals;
}

Status checkBlobBound(const netdesc::Description& description, const BlockMap& map) {
  // The total settles the common case without a scan.
  if (map.blobBytes() <= kMaxBlobBytes) return {};
  // Blocks increase along the map, so the first layer whose last block ends past the bound is the
  // one that carries the blob over it; every stored layer adds at least one block, so back()
  // exists. With the bound 2^30 = 1073741824, a layer ending at value 268435451 ends at byte 20 +
  // 4 * 268435451 = 1073741824 and passes, while one more value ends at 1073741828 and fails.
  for (const LayerBlocks& lb : map.layers) {
    const std::uint64_t end = kHeaderSize + 4 * lb.blocks.back().end();
    if (end <= kMaxBlobBytes) continue;
    const Layer& layer = description.layers[lb.layerIndex];
    return errorAtLine(description.fileName, layer.headerLine,
                       "a blob of at most " + std::to_string(kMaxBlobBytes) +
                           " bytes (the largest the build carries); layer " + std::to_string(lb.layerIndex) + " (\"[" +
                           layer.header + "]\", " + std::to_string(lb.count()) + " values) ends at byte " +
                           std::to_string(end));
  }
  return {};
}

Expected<BlockMap> locateBlocks(const netdesc::Description& description) {
  return Locator(description).run();
}

}  // namespace yat::weights
