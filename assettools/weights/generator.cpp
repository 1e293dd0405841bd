#include "weights/generator.h"

#include <cmath>
#include <cstring>
#include <span>
#include <utility>

#include "weights/prng.h"

namespace yat::weights {
namespace {

constexpr std::uint32_t kClassMask = static_cast<std::uint32_t>(kSeedClasses - 1);
static_assert((kSeedClasses & (kSeedClasses - 1)) == 0, "the seed class sits in the low mantissa bits");

// Values are generated in layer order into a small scratch buffer that is
// handed to the sink whenever it fills, so a blob of any size costs the same
// memory; the few values placed afterwards go to the sink one by one.
class Generator {
 public:
  Generator(const BlockMap& map, std::uint64_t seed, const BlobSink& sink, const BlobOptions& options)
      : map_(map), options_(options), seedClass_(static_cast<std::uint32_t>(seed % kSeedClasses)), values_(seed),
        picker_(seed ^ 0xA5A5A5A55A5A5A5Aull), sink_(sink), scratch_(kScratchBytes) {}

  Status run() {
    std::memcpy(scratch_.data(), kHeaderBytes.data(), kHeaderSize);
    filled_ = kHeaderSize;
    for (const LayerBlocks& layer : map_.layers) {
      for (const Block& block : layer.blocks) YAT_TRY(fillBlock(layer, block));
    }
    YAT_TRY(flush());
    placeZeroVariances();
    placeNegativeScales();
    placeKernelSpecials();
    for (const auto& [v, bits] : placed_) {
      const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
                                     static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
      YAT_TRY(sink_(kHeaderSize + 4 * v, bytes));
    }
    return {};
  }

 private:
  static constexpr std::size_t kScratchBytes = std::size_t{1} << 18;
  static_assert(kScratchBytes % 4 == 0 && kScratchBytes > kHeaderSize);

  Status flush() {
    if (filled_ == 0) return {};
    YAT_TRY(sink_(flushed_, std::span<const std::uint8_t>(scratch_.data(), filled_)));
    flushed_ += filled_;
    filled_ = 0;
    return {};
  }

  // A value placed after the fill, over the one generated there.
  void put(std::uint64_t v, std::uint32_t bits) { placed_.emplace_back(v, bits); }

  // A normal float whose lowest mantissa bits hold the seed class.
  static std::uint32_t ordinary(double x, std::uint32_t seedClass) {
    float f = static_cast<float>(x);
    if (std::fabs(f) < 1e-6f) f = std::copysign(1e-6f, f);
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return (bits & ~kClassMask) | seedClass;
  }
  std::uint32_t ordinary(double x) const { return ordinary(x, seedClass_); }

  Status fillBlock(const LayerBlocks& layer, const Block& block) {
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
    const bool epsilon = block.kind == BlockKind::Epsilon;
    // The generator's state in a local: byte stores into the scratch buffer
    // could otherwise alias it and force a reload per value.
    Prng values = values_;
    const std::uint32_t seedClass = seedClass_;
    for (std::uint64_t left = block.count; left > 0;) {
      if (filled_ == scratch_.size()) YAT_TRY(flush());
      const std::uint64_t room = (scratch_.size() - filled_) / 4;
      const std::uint64_t n = left < room ? left : room;
      std::uint8_t* out = scratch_.data() + filled_;
      for (std::uint64_t i = 0; i < n; ++i, out += 4) {
        // Variances lie in [0.1, 1): far from zero, so folding stays small.
        std::uint32_t bits = kInstanceNormEpsilonBits;
        if (!epsilon) {
          const double x = positive ? 0.1 + 0.9 * values.uniform() : centre + spread * values.gaussianLike();
          bits = ordinary(x, seedClass);
        }
        out[0] = static_cast<std::uint8_t>(bits);
        out[1] = static_cast<std::uint8_t>(bits >> 8);
        out[2] = static_cast<std::uint8_t>(bits >> 16);
        out[3] = static_cast<std::uint8_t>(bits >> 24);
      }
      filled_ += static_cast<std::size_t>(4 * n);
      left -= n;
    }
    values_ = values;
    return {};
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
    const auto variances = candidates([](const LayerBlocks&, const Block& b) { return b.kind == BlockKind::Variance; });
    for (std::uint64_t v : pick(variances, options_.zeroVariances)) {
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
  BlobOptions options_;
  std::uint32_t seedClass_;
  Prng values_;
  Prng picker_;
  const BlobSink& sink_;
  std::vector<std::uint8_t> scratch_;
  std::size_t filled_ = 0;        // bytes of scratch_ not yet handed on
  std::uint64_t flushed_ = 0;     // blob offset of scratch_[0]
  std::vector<std::pair<std::uint64_t, std::uint32_t>> placed_;  // in placing order
  std::vector<std::uint64_t> zeroVarianceScales_;
};

}  // namespace

Status streamBlob(const BlockMap& map, std::uint64_t seed, const BlobSink& sink, const BlobOptions& options) {
  return Generator(map, seed, sink, options).run();
}

std::vector<std::uint8_t> generateBlob(const BlockMap& map, std::uint64_t seed, const BlobOptions& options) {
  std::vector<std::uint8_t> blob(map.blobBytes());
  const BlobSink copy = [&blob](std::uint64_t offset, std::span<const std::uint8_t> bytes) -> Status {
    std::memcpy(blob.data() + offset, bytes.data(), bytes.size());
    return {};
  };
  (void)streamBlob(map, seed, copy, options);  // copying into memory cannot fail
  return blob;
}

}  // namespace yat::weights
