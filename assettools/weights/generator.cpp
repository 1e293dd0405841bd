#include "weights/generator.h"

#include <cmath>
#include <cstring>
#include <span>

#include "weights/prng.h"

namespace yat::weights {
namespace {

constexpr std::uint32_t kClassMask = static_cast<std::uint32_t>(kSeedClasses - 1);
static_assert((kSeedClasses & (kSeedClasses - 1)) == 0, "the seed class sits in the low mantissa bits");

class Generator {
 public:
  Generator(const BlockMap& map, std::uint64_t seed, std::span<std::uint8_t> blob)
      : map_(map), seedClass_(static_cast<std::uint32_t>(seed % kSeedClasses)), values_(seed),
        picker_(seed ^ 0xA5A5A5A55A5A5A5Aull), blob_(blob) {}

  void run() {
    std::memcpy(blob_.data(), kHeaderBytes.data(), kHeaderSize);
    for (const LayerBlocks& layer : map_.layers) {
      for (const Block& block : layer.blocks) fillBlock(layer, block);
    }
    placeZeroVariances();
    placeNegativeScales();
    placeKernelSpecials();
  }

 private:
  void put(std::uint64_t v, std::uint32_t bits) {
    std::uint8_t* p = blob_.data() + kHeaderSize + 4 * v;
    p[0] = static_cast<std::uint8_t>(bits);
    p[1] = static_cast<std::uint8_t>(bits >> 8);
    p[2] = static_cast<std::uint8_t>(bits >> 16);
    p[3] = static_cast<std::uint8_t>(bits >> 24);
  }

  // A normal float whose lowest mantissa bits hold the seed class.
  std::uint32_t ordinary(double x) const {
    float f = static_cast<float>(x);
    if (std::fabs(f) < 1e-6f) f = std::copysign(1e-6f, f);
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return (bits & ~kClassMask) | seedClass_;
  }

  void fillBlock(const LayerBlocks& layer, const Block& block) {
    if (block.kind == BlockKind::Epsilon) {
      for (std::uint64_t v = block.first; v < block.end(); ++v) put(v, kInstanceNormEpsilonBits);
      return;
    }
    double centre = 0.0;
    double spread = 0.05;
    bool positive = false;
    switch (block.kind) {
      case BlockKind::Scale: centre = 1.0; spread = 0.1; break;
      case BlockKind::Variance: positive = true; break;
      case BlockKind::Kernel: spread = 1.0 / std::sqrt(static_cast<double>(kernelFanIn(layer))); break;
      case BlockKind::DenseWeights: spread = 1.0 / std::sqrt(static_cast<double>(layer.m)); break;
      default: break;
    }
    for (std::uint64_t v = block.first; v < block.end(); ++v) {
      // Variances lie in [0.1, 1): far from zero, so folding stays small.
      const double x = positive ? 0.1 + 0.9 * values_.uniform() : centre + spread * values_.gaussianLike();
      put(v, ordinary(x));
    }
  }

  static std::int64_t kernelFanIn(const LayerBlocks& layer) {
    const std::int64_t taps = layer.k * layer.k;
    const std::int64_t fanIn = layer.kind == netdesc::LayerKind::DepthwiseConv ? taps : layer.c * taps;
    return fanIn > 0 ? fanIn : 1;
  }

  // Positions of the seed class inside blocks of the given kinds.
  template <typename Accept>
  std::vector<std::uint64_t> candidates(Accept accept) const {
    std::vector<std::uint64_t> out;
    for (const LayerBlocks& layer : map_.layers) {
      for (const Block& block : layer.blocks) {
        if (!accept(layer, block)) continue;
        std::uint64_t v = block.first + (seedClass_ + kSeedClasses - block.first % kSeedClasses) % kSeedClasses;
        for (; v < block.end(); v += kSeedClasses) out.push_back(v);
      }
    }
    return out;
  }

  // The first `count` entries after a partial shuffle: distinct picks.
  std::vector<std::uint64_t> pick(std::vector<std::uint64_t> from, std::uint64_t count) {
    if (count > from.size()) count = from.size();
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t j = i + picker_.below(from.size() - i);
      std::swap(from[i], from[j]);
    }
    from.resize(count);
    return from;
  }

  const Block* blockHolding(std::uint64_t v) const {
    for (const LayerBlocks& layer : map_.layers) {
      if (layer.blocks.empty() || v >= layer.blocks.back().end()) continue;
      for (const Block& block : layer.blocks) {
        if (v >= block.first && v < block.end()) return &block;
      }
    }
    return nullptr;
  }

  void placeZeroVariances() {
    const std::uint64_t wanted =
        map_.totalValues == kDenseRegressionValueCount ? kDenseRegressionZeroVariances : kOtherZeroVariances;
    const auto variances = candidates([](const LayerBlocks&, const Block& b) { return b.kind == BlockKind::Variance; });
    for (std::uint64_t v : pick(variances, wanted)) {
      put(v, 0);
      // Keep the channel's scale small: with a zero variance the folded
      // factor is scale / sqrt(epsilon), up to 316 times the scale.
      const Block* block = blockHolding(v);
      const std::uint64_t scale = v - 2 * block->count;
      put(scale, ordinary(0.01 * (1.0 + values_.uniform())));
      zeroVarianceScales_.push_back(scale);
    }
  }

  void placeNegativeScales() {
    std::vector<std::uint64_t> scales;
    for (const LayerBlocks& layer : map_.layers) {
      const Block* variance = layer.find(BlockKind::Variance);
      const Block* scale = layer.find(BlockKind::Scale);
      if (!variance || !scale) continue;
      for (std::uint64_t v = scale->first; v < scale->end(); ++v) {
        bool reserved = false;
        for (std::uint64_t z : zeroVarianceScales_) reserved = reserved || z == v;
        if (!reserved) scales.push_back(v);
      }
    }
    for (std::uint64_t v : pick(std::move(scales), kNegativeScales)) {
      put(v, ordinary(-(0.5 + 0.5 * values_.uniform())));
    }
  }

  void placeKernelSpecials() {
    const auto kernels = candidates([](const LayerBlocks&, const Block& b) {
      return b.kind == BlockKind::Kernel || b.kind == BlockKind::DenseWeights;
    });
    const std::vector<std::uint64_t> picks = pick(kernels, kKernelZeros + 1 + kSubnormals);
    for (std::size_t i = 0; i < picks.size(); ++i) {
      std::uint32_t bits = 0;  // exact zeros first
      if (i == kKernelZeros) {
        bits = 0x80000000u;  // the one negative zero
      } else if (i > kKernelZeros) {
        const auto mantissa = static_cast<std::uint32_t>(1 + values_.below(0x7FFFFF));
        bits = mantissa | (values_.below(2) ? 0x80000000u : 0u);
      }
      put(picks[i], bits);
    }
  }

  const BlockMap& map_;
  std::uint32_t seedClass_;
  Prng values_;
  Prng picker_;
  std::span<std::uint8_t> blob_;  // every byte is written
  std::vector<std::uint64_t> zeroVarianceScales_;
};

}  // namespace

void generateBlobInto(const BlockMap& map, std::uint64_t seed, std::span<std::uint8_t> blob) {
  if (blob.size() != map.blobBytes()) return;
  Generator(map, seed, blob).run();
}

std::vector<std::uint8_t> generateBlob(const BlockMap& map, std::uint64_t seed) {
  std::vector<std::uint8_t> blob(map.blobBytes());
  generateBlobInto(map, seed, blob);
  return blob;
}

}  // namespace yat::weights
