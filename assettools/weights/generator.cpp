#include "weights/generator.h"

#include <cmath>
#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

#include "weights/prng.h"

namespace yat::weights {
namespace {

constexpr std::uint32_t kClassMask = static_cast<std::uint32_t>(kSeedClasses - 1);
static_assert((kSeedClasses & (kSeedClasses - 1)) == 0, "the seed class sits in the low mantissa bits");

// The generator's step is linear over GF(2) on its 256 state bits, so its
// state after any number of steps is the start state times a power of the
// step's matrix, built from the squares T^(2^k) as far as needed.
class Jumper {
 public:
  using State = Prng::State;
  using Matrix = std::vector<State>;  // 256 columns: the images of the unit states

  Prng::State jump(State state, std::uint64_t steps) {
    for (std::size_t k = 0; steps != 0; ++k, steps >>= 1) {
      if (k == powers_.size()) powers_.push_back(powers_.empty() ? step() : square(powers_.back()));
      if (steps & 1) state = apply(powers_[k], state);
    }
    return state;
  }

 private:
  static State apply(const Matrix& m, const State& s) {
    State r{};
    for (std::size_t i = 0; i < 256; ++i) {
      if ((s[i / 64] >> (i % 64)) & 1) {
        for (std::size_t w = 0; w < 4; ++w) r[w] ^= m[i][w];
      }
    }
    return r;
  }
  static Matrix step() {
    Matrix m(256);
    for (std::size_t i = 0; i < 256; ++i) {
      State unit{};
      unit[i / 64] = std::uint64_t{1} << (i % 64);
      Prng p = Prng::fromState(unit);
      (void)p.next();
      m[i] = p.state();
    }
    return m;
  }
  // Column i of the square is the matrix times its own column i, worked
  // out a byte of the column at a time from tables of the matrix's images
  // of all 256 values of each byte.
  Matrix square(const Matrix& m) {
    tables_.resize(32 * 256);
    for (std::size_t b = 0; b < 32; ++b) {
      State* row = &tables_[b * 256];
      row[0] = State{};
      for (std::size_t v = 1; v < 256; ++v) {
        const State& rest = row[v & (v - 1)];
        const State& bit = m[b * 8 + static_cast<std::size_t>(std::countr_zero(v))];
        for (std::size_t w = 0; w < 4; ++w) row[v][w] = rest[w] ^ bit[w];
      }
    }
    Matrix r(256);
    for (std::size_t i = 0; i < 256; ++i) {
      State x{};
      for (std::size_t b = 0; b < 32; ++b) {
        const State& image = tables_[b * 256 + ((m[i][b / 8] >> (8 * (b % 8))) & 0xFF)];
        for (std::size_t w = 0; w < 4; ++w) x[w] ^= image[w];
      }
      r[i] = x;
    }
    return r;
  }

  std::vector<State> tables_;
  std::vector<Matrix> powers_;
};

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

  // How a block's values are drawn.
  struct Shape {
    double centre = 0.0;
    double spread = 0.05;
    bool positive = false;
    bool epsilon = false;
    std::uint64_t draws() const { return epsilon ? 0 : positive ? 1 : 4; }  // generator steps per value
  };
  static Shape shapeOf(const LayerBlocks& layer, const Block& block) {
    Shape s;
    switch (block.kind) {
      case BlockKind::Scale: s.centre = 1.0; s.spread = 0.1; break;
      case BlockKind::Variance: s.positive = true; break;
      case BlockKind::Kernel: s.spread = 1.0 / std::sqrt(static_cast<double>(kernelFanIn(layer))); break;
      case BlockKind::DenseWeights: s.spread = 1.0 / std::sqrt(static_cast<double>(layer.m)); break;
      default: break;
    }
    s.epsilon = block.kind == BlockKind::Epsilon;
    return s;
  }
  // `n` values of a block into `out`, drawn from `values` (a local: byte
  // stores could otherwise alias its state and force a reload per value).
  static void fillValues(const Shape& shape, std::uint64_t n, Prng& values, std::uint32_t seedClass,
                         std::uint8_t* out) {
    for (std::uint64_t i = 0; i < n; ++i, out += 4) {
      // Variances lie in [0.1, 1): far from zero, so folding stays small.
      std::uint32_t bits = kInstanceNormEpsilonBits;
      if (!shape.epsilon) {
        const double x = shape.positive ? 0.1 + 0.9 * values.uniform() : shape.centre + shape.spread * values.gaussianLike();
        bits = ordinary(x, seedClass);
      }
      out[0] = static_cast<std::uint8_t>(bits);
      out[1] = static_cast<std::uint8_t>(bits >> 8);
      out[2] = static_cast<std::uint8_t>(bits >> 16);
      out[3] = static_cast<std::uint8_t>(bits >> 24);
    }
  }

  Status fillBlock(const LayerBlocks& layer, const Block& block) {
    const Shape shape = shapeOf(layer, block);
    Prng values = values_;
    for (std::uint64_t left = block.count; left > 0;) {
      if (filled_ == scratch_.size()) YAT_TRY(flush());
      const std::uint64_t room = (scratch_.size() - filled_) / 4;
      const std::uint64_t n = left < room ? left : room;
      fillValues(shape, n, values, seedClass_, scratch_.data() + filled_);
      filled_ += static_cast<std::size_t>(4 * n);
      left -= n;
    }
    values_ = values;
    return {};
  }

  // A run of one block's values, from `offset` in the block, at `index` in fill order.
  struct Stretch {
    Shape shape;
    std::uint64_t index;
    std::uint64_t count;
  };

  // Every value in fill order into `values` (4 bytes each), on a few
  // threads, each starting from the state the one generator would have
  // reached at its first value; the state after the last value goes on.
  void fillAll(std::uint8_t* values) {
    std::vector<Stretch> stretches;
    std::vector<std::uint64_t> stepsBefore;  // generator steps before each stretch
    std::uint64_t index = 0;
    std::uint64_t steps = 0;
    for (const LayerBlocks& layer : map_.layers) {
      for (const Block& block : layer.blocks) {
        const Shape shape = shapeOf(layer, block);
        stretches.push_back({shape, index, block.count});
        stepsBefore.push_back(steps);
        index += block.count;
        steps += block.count * shape.draws();
      }
    }
    const std::uint64_t total = index;
    Jumper jumper;
    const Prng::State start = values_.state();
    // The threads' shares of the values, cut inside blocks where they fall.
    struct Share {
      std::vector<Stretch> stretches;
      Prng::State start;
    };
    std::vector<Share> shares;
    std::vector<std::uint64_t> shareSteps;  // generator steps before each share
    for (std::size_t t = 0; t < kFillThreads; ++t) {
      const std::uint64_t from = total * t / kFillThreads;
      const std::uint64_t to = total * (t + 1) / kFillThreads;
      if (from == to) continue;
      Share share;
      for (std::size_t i = 0; i < stretches.size(); ++i) {
        const Stretch& st = stretches[i];
        const std::uint64_t a = std::max(from, st.index);
        const std::uint64_t b = std::min(to, st.index + st.count);
        if (a >= b) continue;
        if (share.stretches.empty()) shareSteps.push_back(stepsBefore[i] + (a - st.index) * st.shape.draws());
        share.stretches.push_back({st.shape, a, b - a});
      }
      shares.push_back(std::move(share));
    }
    const std::uint32_t seedClass = seedClass_;
    auto fillShare = [values, seedClass](const Share& share) {
      Prng rng = Prng::fromState(share.start);
      for (const Stretch& st : share.stretches) fillValues(st.shape, st.count, rng, seedClass, values + 4 * st.index);
    };
    // Each share starts as soon as its state is worked out; the first one
    // needs no jump and runs while the others' are.
    std::vector<std::thread> fillers;
    for (std::size_t t = 0; t < shares.size(); ++t) {
      shares[t].start = jumper.jump(start, shareSteps[t]);
      try {
        fillers.emplace_back(fillShare, std::cref(shares[t]));
      } catch (const std::system_error&) {
        fillShare(shares[t]);  // no thread to be had: the same bytes, later
      }
    }
    for (std::thread& filler : fillers) filler.join();
    values_ = Prng::fromState(jumper.jump(start, steps));
  }

 public:
  // The whole blob into memory of its size.
  void runInto(std::span<std::uint8_t> blob) {
    std::memcpy(blob.data(), kHeaderBytes.data(), kHeaderSize);
    fillAll(blob.data() + kHeaderSize);
    placeZeroVariances();
    placeNegativeScales();
    placeKernelSpecials();
    for (const auto& [v, bits] : placed_) {
      std::uint8_t* p = blob.data() + kHeaderSize + 4 * v;
      for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
  }

 private:
  static constexpr std::size_t kFillThreads = 4;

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

void generateBlobInto(const BlockMap& map, std::uint64_t seed, std::span<std::uint8_t> blob,
                      const BlobOptions& options) {
  const BlobSink none = [](std::uint64_t, std::span<const std::uint8_t>) -> Status { return {}; };
  Generator(map, seed, none, options).runInto(blob);
}

std::vector<std::uint8_t> generateBlob(const BlockMap& map, std::uint64_t seed, const BlobOptions& options) {
  std::vector<std::uint8_t> blob(map.blobBytes());
  generateBlobInto(map, seed, blob, options);
  return blob;
}

}  // namespace yat::weights
