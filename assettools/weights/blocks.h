// Where the values of a weights blob lie. A blob carries no layout of its own:
// each parameterised layer of its description stores a fixed sequence of
// blocks (per-channel runs, a kernel or a weight matrix, a single epsilon),
// layers follow one another in layer order, and the blob is a 20-byte header
// followed by exactly that many 32-bit floats.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "netdesc/description.h"

namespace yat::weights {

inline constexpr std::size_t kHeaderSize = 20;
inline constexpr std::uint64_t kHeaderCount = 320000;
// major 0, minor 2, revision 0, then the 64-bit count 320000.
inline constexpr std::array<std::uint8_t, kHeaderSize> kHeaderBytes{
    0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0xE2, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};
// The stored instance-normalisation epsilon: the float nearest 1e-5, whose
// little-endian bytes are AC C5 27 37.
inline constexpr std::uint32_t kInstanceNormEpsilonBits = 0x3727C5ACu;

enum class BlockKind {
  Shift,         // batch normalisation beta, per channel
  Scale,         // batch normalisation gamma, or instance normalisation scale
  Mean,          // batch normalisation mean
  Variance,      // batch normalisation variance
  Bias,          // convolution, instance normalisation or dense bias
  Kernel,        // [n][c][k][k], depthwise [c][k][k] or deconv [c][n][k][k]
  Epsilon,       // instance normalisation epsilon, one value
  DenseWeights,  // input-major: value j * units + u
};

std::string_view blockKindName(BlockKind kind);  // "shift", "scale", ..., "dense weights"

// The columns of the split of a blob's values by family.
enum class BlockFamily {
  BatchNorm,           // shift, scale, mean, variance of convolutions
  ConvolutionBias,     // bias of "[convolutional]" and "[depthwise_conv]"
  ConvolutionKernel,   // kernel of "[convolutional]"
  DepthwiseKernel,
  DeconvKernel,
  InstanceNorm,        // epsilon, scale, bias
  Dense,               // bias and weights
};
inline constexpr std::size_t kBlockFamilyCount = 7;

BlockFamily familyOf(netdesc::LayerKind layerKind, BlockKind blockKind);
std::string_view blockFamilyName(BlockFamily family);

struct Block {
  BlockKind kind = BlockKind::Kernel;
  std::uint64_t first = 0;  // value number from 0; byte offset 20 + 4 * first
  std::uint64_t count = 0;
  std::size_t layerIndex = 0;

  std::uint64_t end() const { return first + count; }
  std::uint64_t byteOffset() const { return kHeaderSize + 4 * first; }
};

// The blocks of one parameterised layer, with the letters of the count rule.
struct LayerBlocks {
  std::size_t layerIndex = 0;
  netdesc::LayerKind kind = netdesc::LayerKind::Convolutional;
  std::int64_t n = 0;  // filters (deconv, convolutional), channels (depthwise, instance norm), units (dense)
  std::int64_t c = 0;  // input channel count
  std::int64_t k = 0;  // kernel side; 0 where there is none
  std::int64_t m = 0;  // input value count of a dense layer; 0 otherwise
  std::vector<Block> blocks;  // stored order

  std::uint64_t first() const { return blocks.empty() ? 0 : blocks.front().first; }
  std::uint64_t count() const;
  const Block* find(BlockKind blockKind) const;
};

struct BlockMap {
  std::vector<LayerBlocks> layers;  // parameterised layers, layer order
  std::uint64_t totalValues = 0;    // N

  std::uint64_t blobBytes() const { return kHeaderSize + 4 * totalValues; }
  // The blocks of a layer by its layer index; null for a layer that stores nothing.
  const LayerBlocks* findLayer(std::size_t layerIndex) const;
  // Values per family, indexed by BlockFamily.
  std::array<std::uint64_t, kBlockFamilyCount> familyTotals() const;
};

// The largest blob the build may carry: the library that carries the blobs
// is one PE image, mapped whole into the loading process and limited to
// 2 GiB with all its resources, so one blob gets at most half of that.
inline constexpr std::uint64_t kMaxBlobBytes = std::uint64_t{1} << 30;

// Fails when the blob a map describes would exceed kMaxBlobBytes, naming the
// first layer whose values carry it past the bound, before anything is
// allocated or read.
Status checkBlobBound(const netdesc::Description& description, const BlockMap& map);

// Applies the count rule and locates every block. Key combinations with no
// defined layout are rejected with an error naming the layer's line.
Expected<BlockMap> locateBlocks(const netdesc::Description& description);

}  // namespace yat::weights
