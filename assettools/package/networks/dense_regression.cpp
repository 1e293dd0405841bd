#include "package/networks/dense_regression.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <sys/mman.h>

#include "core/file_io.h"
#include "irxml/batchnorm_fold.h"
#include "irxml/half_float.h"
#include "weights/blob.h"
#include "weights/generator.h"
#include "weights/prng.h"

namespace yat::package::networks {
namespace {

using weights::Block;
using weights::BlockKind;
using weights::LayerBlocks;

bool isConvolution(netdesc::LayerKind kind) {
  return kind == netdesc::LayerKind::Convolutional || kind == netdesc::LayerKind::DepthwiseConv;
}

bool isHalfZero(std::uint16_t bits) { return (bits & 0x7FFF) == 0; }

enum class HalfClass { Zero, Subnormal, Normal };

HalfClass classOf(std::uint16_t bits) {
  if (isHalfZero(bits)) return HalfClass::Zero;
  return (bits & 0x7C00) == 0 ? HalfClass::Subnormal : HalfClass::Normal;
}

// One value after the 32-bit fold and after the 64-bit fold with each
// epsilon, every one rounded to 16 bits.
struct Halves {
  std::uint16_t narrow = 0;
  std::uint16_t decimal = 0;
  std::uint16_t nearest = 0;

  bool differs() const {
    if (narrow == decimal && narrow == nearest) return false;  // most values: no need to measure
    return irxml::halfUlpDistance(narrow, decimal) != 0 || irxml::halfUlpDistance(narrow, nearest) != 0;
  }
  bool differsByOneUlp() const {
    return irxml::halfUlpDistance(narrow, decimal) == 1 && irxml::halfUlpDistance(narrow, nearest) == 1;
  }
};

// A value the fold leaves as stored: a float is a double exactly, and
// rounding it once to 16 bits gives the same bits from either width.
Halves sameInAllFolds(float value) {
  const std::uint16_t bits = irxml::floatToHalfBits(value);
  return {bits, bits, bits};
}

// The rounding midpoint between each non-negative finite 16-bit value below
// the largest and the next one up, worked out once: the shaping asks for
// them for every tap of the network.
const std::vector<double>& midpointsAbove() {
  static const std::vector<double> table = [] {
    std::vector<double> t(0x7BFF);
    for (std::uint16_t m = 0; m < 0x7BFF; ++m) {
      t[m] = 0.5 * (static_cast<double>(irxml::halfBitsToFloat(m)) +
                    static_cast<double>(irxml::halfBitsToFloat(static_cast<std::uint16_t>(m + 1))));
    }
    return t;
  }();
  return table;
}

// Whether the 64-bit products of a tap can round to other 16-bit bits than
// its 32-bit product: only when the 32-bit product lies nearer a boundary of
// its 16-bit rounding interval than the products can lie apart, which is
// the tap times the gap between the channel factors plus the rounding of
// each product. Most taps lie far inside, and need no 64-bit rounding.
bool nearRoundingBoundary(const std::vector<double>& midpoints, float product, std::uint16_t narrow, float tap,
                          double factorGap) {
  const auto magnitude = static_cast<std::uint16_t>(narrow & 0x7FFF);
  if (magnitude >= 0x7BFF) return true;  // the largest finite value: no interval above to measure
  const double p = std::fabs(static_cast<double>(product));
  double room = midpoints[magnitude] - p;
  if (magnitude > 0) room = std::min(room, p - midpoints[magnitude - 1u]);
  const double apart = std::fabs(static_cast<double>(tap)) * factorGap * (1 + 0x1p-20) + p * 0x1p-23 + 0x1p-60;
  return room <= apart;
}

// A convolution as the fold sees it. The channel factors depend only on the
// scales and variances, which shaping leaves alone, so they are fixed.
struct Convolution {
  const LayerBlocks* blocks = nullptr;
  bool normalised = false;
  const Block* shift = nullptr;
  const Block* scale = nullptr;
  const Block* mean = nullptr;
  const Block* variance = nullptr;
  const Block* bias = nullptr;
  const Block* kernel = nullptr;
  std::uint64_t perChannel = 0;
  float epsilon32 = 0;
  double epsilonDecimal = 0;
  double epsilonNearest = 0;
  std::vector<float> factor32;
  std::vector<double> factorDecimal;
  std::vector<double> factorNearest;
  std::vector<double> factorGap;  // the larger distance of the 64-bit factors from the 32-bit one

  std::uint64_t channels() const { return static_cast<std::uint64_t>(blocks->n); }
  bool hasBias() const { return normalised || bias != nullptr; }
};

// Value positions drawn at random from a set of runs: kernels, or channels.
class RunPool {
 public:
  void add(std::size_t owner, std::uint64_t first, std::uint64_t count) {
    if (count == 0) return;
    runs_.push_back({owner, first, total_});
    total_ += count;
  }
  bool empty() const { return total_ == 0; }
  // The owner of the run and the offset in it.
  std::pair<std::size_t, std::uint64_t> draw(weights::Prng& rng) const {
    const std::uint64_t r = rng.below(total_);
    auto it = std::upper_bound(runs_.begin(), runs_.end(), r,
                               [](std::uint64_t x, const Run& run) { return x < run.start; });
    --it;
    return {it->owner, it->first + (r - it->start)};
  }

 private:
  struct Run {
    std::size_t owner;
    std::uint64_t first;
    std::uint64_t start;  // of the run in the pool
  };
  std::vector<Run> runs_;
  std::uint64_t total_ = 0;
};

// The figures of the folded kernels and biases, kept up to date value by
// value: every write of the shaping takes out the old value's part and adds
// the new one's, so the end state is counted without another pass.
struct Tally {
  std::int64_t subnormals = 0;
  std::int64_t zeros = 0;
  std::int64_t kernelDifferences[2] = {0, 0};  // decimal, nearest-float epsilon
  std::int64_t biasDifferences[2] = {0, 0};
  std::int64_t apartByMore = 0;  // values where a 64-bit fold lies more than one unit away

  void add(const Tally& other) {
    subnormals += other.subnormals;
    zeros += other.zeros;
    for (int i = 0; i < 2; ++i) {
      kernelDifferences[i] += other.kernelDifferences[i];
      biasDifferences[i] += other.biasDifferences[i];
    }
    apartByMore += other.apartByMore;
  }

  void count(const Halves& h, bool kernel, std::int64_t sign) {
    const HalfClass k = classOf(h.narrow);
    subnormals += sign * (k == HalfClass::Subnormal);
    zeros += sign * (k == HalfClass::Zero);
    if (h.narrow == h.decimal && h.narrow == h.nearest) return;
    std::int64_t* differences = kernel ? kernelDifferences : biasDifferences;
    const std::uint32_t d[2] = {irxml::halfUlpDistance(h.narrow, h.decimal), irxml::halfUlpDistance(h.narrow, h.nearest)};
    for (int i = 0; i < 2; ++i) differences[i] += sign * (d[i] != 0);
    apartByMore += sign * (d[0] > 1 || d[1] > 1);
  }
};

// Kernels smaller than this are left as generated: the final 1 x 1
// convolution's 32 taps and its single bias stay clear of the pad value's
// range and of every other range.
constexpr std::uint64_t kSmallestShapedKernel = 64;
// Draws before shaping gives up; far above what the figures need.
constexpr std::uint64_t kMaxDraws = 50'000'000;
// Floats tried on each side of a value that has to leave or reach a
// rounding midpoint of the 16-bit floats.
constexpr int kMaxNudges = 64;
// Threads counting the figures of the generated kernels.
constexpr std::size_t kCountingThreads = 4;

class Shaper {
 public:
  Shaper(std::string_view file, const netdesc::Description& description, const weights::BlockMap& map,
         std::span<std::uint8_t> blob, std::uint64_t seed)
      : file_(file), description_(description), map_(map), blob_(blob), rng_(seed ^ 0x6A09E667F3BCC908ull),
        used_(map.totalValues, false) {}

  Status run() {
    YAT_TRY(prepare());
    countFigures();
    YAT_TRY(placeTinyValues());
    YAT_TRY(settleKernelDifferences());
    YAT_TRY(settleBiasDifferences());
    return verify();
  }

 private:
  // Value `v` of the blob, whose size prepare() has held to the map's.
  float value(std::uint64_t v) const {
    const std::uint8_t* p = blob_.data() + weights::kHeaderSize + 4 * v;
    return std::bit_cast<float>(static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
  }

  // Every write goes through these two, which keep the tally.
  void putKernel(const Convolution& c, std::uint64_t v, float w) {
    const std::uint64_t ch = channelOf(c, v);
    tally_.count(kernelHalves(c, ch, value(v)), true, -1);
    put(v, w);
    tally_.count(kernelHalves(c, ch, w), true, 1);
    used_[v] = true;
  }
  void putShift(const Convolution& c, std::uint64_t ch, float beta) {
    tally_.count(storedBiasHalves(c, ch), false, -1);
    put(c.shift->first + ch, beta);
    tally_.count(storedBiasHalves(c, ch), false, 1);
    used_[c.shift->first + ch] = true;
  }

  void put(std::uint64_t v, float x) {
    const auto bits = std::bit_cast<std::uint32_t>(x);
    std::uint8_t* p = blob_.data() + weights::kHeaderSize + 4 * v;
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(bits >> (8 * i));
  }

  Error fault(std::string_view what) const { return errorInFile(file_, "shaping the stand-in weights: " + std::string(what)); }

  Status prepare() {
    if (map_.totalValues != kDenseRegressionValues || blob_.size() != map_.blobBytes()) {
      return fault("expected a checked blob of the dense regression network's " +
                   std::to_string(kDenseRegressionValues) + " values, found " + std::to_string(map_.totalValues));
    }
    for (const LayerBlocks& lb : map_.layers) {
      if (!isConvolution(lb.kind)) continue;
      const netdesc::Layer& layer = description_.layers[lb.layerIndex];
      Convolution c;
      c.blocks = &lb;
      c.normalised = layer.batchNormalize();
      c.shift = lb.find(BlockKind::Shift);
      c.scale = lb.find(BlockKind::Scale);
      c.mean = lb.find(BlockKind::Mean);
      c.variance = lb.find(BlockKind::Variance);
      c.bias = lb.find(BlockKind::Bias);
      c.kernel = lb.find(BlockKind::Kernel);
      if (!c.kernel || lb.n <= 0 || c.kernel->count % c.channels() != 0 ||
          (c.normalised && (!c.shift || !c.scale || !c.mean || !c.variance))) {
        return fault("layer " + std::to_string(lb.layerIndex) + ": the blocks of a convolution");
      }
      c.perChannel = c.kernel->count / c.channels();
      if (c.normalised) {
        YAT_ASSIGN(e32, irxml::parseEpsilon32(file_, layer));
        YAT_ASSIGN(e64, irxml::parseEpsilon64(file_, layer));
        c.epsilon32 = e32;
        c.epsilonDecimal = e64;
        c.epsilonNearest = e32;
        for (std::uint64_t ch = 0; ch < c.channels(); ++ch) {
          const float gamma = value(c.scale->first + ch);
          const float variance = value(c.variance->first + ch);
          c.factor32.push_back(irxml::foldChannel32(gamma, 0, 0, variance, 0, c.epsilon32).scale);
          c.factorDecimal.push_back(irxml::foldChannel64(gamma, 0, 0, variance, 0, c.epsilonDecimal).scale);
          c.factorNearest.push_back(irxml::foldChannel64(gamma, 0, 0, variance, 0, c.epsilonNearest).scale);
          const double narrow = c.factor32.back();
          c.factorGap.push_back(
              std::max(std::fabs(c.factorDecimal.back() - narrow), std::fabs(c.factorNearest.back() - narrow)));
        }
      }
      const std::size_t index = convolutions_.size();
      convolutions_.push_back(std::move(c));
      const Convolution& added = convolutions_.back();
      if (added.kernel->count >= kSmallestShapedKernel) {
        anyKernel_.add(index, added.kernel->first, added.kernel->count);
        if (added.normalised) {
          foldedKernel_.add(index, added.kernel->first, added.kernel->count);
          foldedBias_.add(index, 0, added.channels());
        }
      }
    }
    return {};
  }

  std::uint64_t channelOf(const Convolution& c, std::uint64_t v) const { return (v - c.kernel->first) / c.perChannel; }

  Halves kernelHalves(const Convolution& c, std::uint64_t ch, float w) const {
    if (!c.normalised) return sameInAllFolds(w);
    const float product = w * c.factor32[ch];
    const std::uint16_t narrow = irxml::floatToHalfBits(product);
    if (!nearRoundingBoundary(midpoints_, product, narrow, w, c.factorGap[ch])) return {narrow, narrow, narrow};
    return {narrow, irxml::doubleToHalfBits(static_cast<double>(w) * c.factorDecimal[ch]),
            irxml::doubleToHalfBits(static_cast<double>(w) * c.factorNearest[ch])};
  }

  // The folded bias of a channel with the shift `beta` in place of the stored one.
  Halves biasHalves(const Convolution& c, std::uint64_t ch, float beta) const {
    if (!c.normalised) return sameInAllFolds(value(c.bias->first + ch));
    const float gamma = value(c.scale->first + ch);
    const float mean = value(c.mean->first + ch);
    const float variance = value(c.variance->first + ch);
    const float convBias = c.bias ? value(c.bias->first + ch) : 0.0f;
    return {irxml::floatToHalfBits(irxml::foldChannel32(gamma, beta, mean, variance, convBias, c.epsilon32).bias),
            irxml::doubleToHalfBits(irxml::foldChannel64(gamma, beta, mean, variance, convBias, c.epsilonDecimal).bias),
            irxml::doubleToHalfBits(irxml::foldChannel64(gamma, beta, mean, variance, convBias, c.epsilonNearest).bias)};
  }

  Halves storedBiasHalves(const Convolution& c, std::uint64_t ch) const {
    return biasHalves(c, ch, c.normalised ? value(c.shift->first + ch) : 0.0f);
  }

  // Exact zeros and subnormals of the 16-bit values: tiny kernel taps, as
  // training leaves them, drawn over every kernel of the network.
  Status placeTinyValues() {
    const auto subnormals = static_cast<std::uint64_t>(tally_.subnormals);
    const auto zeros = static_cast<std::uint64_t>(tally_.zeros);
    const std::uint64_t zerosWanted = kStoredZeros - kStoredPadValues;
    if (subnormals > kStoredSubnormals || zeros > zerosWanted) {
      return fault("at most " + std::to_string(kStoredSubnormals) + " subnormal and " + std::to_string(zerosWanted) +
                   " zero 16-bit kernel and bias values before shaping, found " + std::to_string(subnormals) +
                   " and " + std::to_string(zeros));
    }
    std::uint64_t subnormalsLeft = kStoredSubnormals - subnormals;
    std::uint64_t zerosLeft = zerosWanted - zeros;
    for (std::uint64_t draws = 0; subnormalsLeft + zerosLeft > 0; ++draws) {
      if (draws == kMaxDraws || anyKernel_.empty()) return fault("no room left for the subnormal and zero values");
      const auto [index, v] = anyKernel_.draw(rng_);
      if (used_[v]) continue;
      const Convolution& c = convolutions_[index];
      const std::uint64_t ch = channelOf(c, v);
      const float w = value(v);
      const Halves now = kernelHalves(c, ch, w);
      if (classOf(now.narrow) != HalfClass::Normal || now.differs()) continue;
      const bool zero = rng_.below(subnormalsLeft + zerosLeft) < zerosLeft;
      // Zeros keep well below half the least subnormal, 2^-25; subnormals
      // take a 16-bit value exactly, far from any rounding midpoint.
      const double magnitude = zero ? std::ldexp(0.05 + 0.85 * rng_.uniform(), -25)
                                    : static_cast<double>(irxml::halfBitsToFloat(
                                          static_cast<std::uint16_t>(1 + rng_.below(0x3FF))));
      const double factor = c.normalised ? static_cast<double>(c.factor32[ch]) : 1.0;
      const double folded = std::copysign(magnitude, static_cast<double>(w) * factor);
      const auto tap = static_cast<float>(folded / factor);
      const Halves after = kernelHalves(c, ch, tap);
      if (!std::isnormal(tap) || classOf(after.narrow) != (zero ? HalfClass::Zero : HalfClass::Subnormal) ||
          after.differs()) {
        continue;
      }
      putKernel(c, v, tap);
      --(zero ? zerosLeft : subnormalsLeft);
    }
    return {};
  }

  // The float nearest `start` on either side, one step further each round,
  // that `accept` takes; false when none within kMaxNudges steps does.
  template <typename Accept>
  static bool nudge(float start, bool includeStart, Accept accept, float& found) {
    if (includeStart && accept(start)) {
      found = start;
      return true;
    }
    float up = start;
    float down = start;
    for (int i = 0; i < kMaxNudges; ++i) {
      up = std::nextafter(up, std::numeric_limits<float>::infinity());
      down = std::nextafter(down, -std::numeric_limits<float>::infinity());
      for (const float candidate : {up, down}) {
        if (accept(candidate)) {
          found = candidate;
          return true;
        }
      }
    }
    return false;
  }

  // The two rounding midpoints next to a normal 16-bit value, with its sign.
  static std::vector<double> midpointsAround(std::uint16_t bits) {
    std::vector<double> out;
    const auto magnitude = static_cast<std::uint16_t>(bits & 0x7FFF);
    const double sign = (bits & 0x8000) ? -1.0 : 1.0;
    const double here = irxml::halfBitsToFloat(magnitude);
    for (const int side : {1, -1}) {
      const int neighbour = magnitude + side;
      if (neighbour < 0x0400 || neighbour >= 0x7C00) continue;  // stay among the normal values
      out.push_back(sign * 0.5 * (here + irxml::halfBitsToFloat(static_cast<std::uint16_t>(neighbour))));
    }
    return out;
  }

  // Of the values where the folds part, keeps up to `wanted` that part by
  // one unit in the last place under both epsilons, counted in `kept`, and
  // moves the others off their midpoints.
  template <typename Halve, typename Put>
  Status keepDifferences(std::vector<std::pair<std::size_t, std::uint64_t>> found, std::uint64_t wanted,
                         std::string_view what, Halve halve, Put write, std::uint64_t& kept) {
    std::vector<std::pair<std::size_t, std::uint64_t>> good;
    std::vector<std::pair<std::size_t, std::uint64_t>> settle;
    for (const auto& f : found) (halve(f.first, f.second, std::nullopt).differsByOneUlp() ? good : settle).push_back(f);
    for (std::size_t i = 0; i < good.size(); ++i) std::swap(good[i], good[i + rng_.below(good.size() - i)]);
    kept = std::min<std::uint64_t>(good.size(), wanted);
    settle.insert(settle.end(), good.begin() + static_cast<std::ptrdiff_t>(kept), good.end());
    for (const auto& [index, at] : settle) {
      const HalfClass before = classOf(halve(index, at, std::nullopt).narrow);
      float moved = 0;
      const bool ok = nudge(write(index, at, std::nullopt), false,
                            [&](float x) {
                              const Halves h = halve(index, at, x);
                              return classOf(h.narrow) == before && !h.differs();
                            },
                            moved);
      if (!ok) return fault("a " + std::string(what) + " value that the two folds round apart could not be moved");
      write(index, at, moved);
    }
    return {};
  }

  // The values the tiny ones were placed on did not part the folds before
  // or after, so the kernel values that part them are still those found by
  // countFigures().
  Status settleKernelDifferences() {
    auto halve = [&](std::size_t i, std::uint64_t v, std::optional<float> w) {
      const Convolution& c = convolutions_[i];
      return kernelHalves(c, channelOf(c, v), w ? *w : value(v));
    };
    auto write = [&](std::size_t i, std::uint64_t v, std::optional<float> w) {
      if (w) putKernel(convolutions_[i], v, *w);
      return value(v);
    };
    std::uint64_t kept = 0;
    YAT_TRY(keepDifferences(std::move(kernelsApart_), kKernelFoldDifferences, "kernel", halve, write, kept));
    for (std::uint64_t draws = 0; kept < kKernelFoldDifferences; ++draws) {
      if (draws == kMaxDraws || foldedKernel_.empty()) return fault("no kernel value found to part the two folds");
      const auto [index, v] = foldedKernel_.draw(rng_);
      if (used_[v]) continue;
      const Convolution& c = convolutions_[index];
      const std::uint64_t ch = channelOf(c, v);
      const Halves now = kernelHalves(c, ch, value(v));
      if (classOf(now.narrow) != HalfClass::Normal || now.differs()) continue;
      for (const double midpoint : midpointsAround(now.narrow)) {
        float tap = 0;
        const auto start = static_cast<float>(midpoint / static_cast<double>(c.factor32[ch]));
        if (nudge(start, true,
                  [&](float x) {
                    const Halves h = kernelHalves(c, ch, x);
                    return classOf(h.narrow) == HalfClass::Normal && h.differsByOneUlp();
                  },
                  tap)) {
          putKernel(c, v, tap);
          ++kept;
          break;
        }
      }
    }
    return {};
  }

  // Biases are moved through their channel's shift, which takes part in
  // nothing else.
  Status settleBiasDifferences() {
    std::vector<std::pair<std::size_t, std::uint64_t>> found;
    for (std::size_t i = 0; i < convolutions_.size(); ++i) {
      const Convolution& c = convolutions_[i];
      if (!c.normalised) continue;
      for (std::uint64_t ch = 0; ch < c.channels(); ++ch) {
        if (storedBiasHalves(c, ch).differs()) found.emplace_back(i, ch);
      }
    }
    auto halve = [&](std::size_t i, std::uint64_t ch, std::optional<float> beta) {
      const Convolution& c = convolutions_[i];
      return biasHalves(c, ch, beta ? *beta : value(c.shift->first + ch));
    };
    auto write = [&](std::size_t i, std::uint64_t ch, std::optional<float> beta) {
      if (beta) putShift(convolutions_[i], ch, *beta);
      return value(convolutions_[i].shift->first + ch);
    };
    std::uint64_t kept = 0;
    YAT_TRY(keepDifferences(std::move(found), kBiasFoldDifferences, "bias", halve, write, kept));
    for (std::uint64_t draws = 0; kept < kBiasFoldDifferences; ++draws) {
      if (draws == kMaxDraws || foldedBias_.empty()) return fault("no bias value found to part the two folds");
      const auto [index, ch] = foldedBias_.draw(rng_);
      const Convolution& c = convolutions_[index];
      const std::uint64_t v = c.shift->first + ch;
      if (used_[v]) continue;
      const Halves now = biasHalves(c, ch, value(v));
      if (classOf(now.narrow) != HalfClass::Normal || now.differs()) continue;
      // The fold adds the shift last: the rest of it is the fold with a zero shift.
      const float rest = irxml::foldChannel32(value(c.scale->first + ch), 0.0f, value(c.mean->first + ch),
                                              value(c.variance->first + ch),
                                              c.bias ? value(c.bias->first + ch) : 0.0f, c.epsilon32)
                             .bias;
      for (const double midpoint : midpointsAround(now.narrow)) {
        float beta = 0;
        if (nudge(static_cast<float>(midpoint - static_cast<double>(rest)), true,
                  [&](float x) {
                    const Halves h = biasHalves(c, ch, x);
                    return std::isnormal(x) && classOf(h.narrow) == HalfClass::Normal && h.differsByOneUlp();
                  },
                  beta)) {
          putShift(c, ch, beta);
          ++kept;
          break;
        }
      }
    }
    return {};
  }

  // One pass over every kernel and bias, as the shaping sees the fold: the
  // figures before shaping, and the kernel values where the folds part. The
  // kernels are counted in pieces on a few threads: each piece keeps its own
  // tally and list, joined in order, so the result is that of one pass.
  void countFigures() {
    struct Piece {
      std::size_t convolution;
      std::uint64_t firstChannel;
      std::uint64_t endChannel;
      Tally tally;
      std::vector<std::pair<std::size_t, std::uint64_t>> apart;
    };
    constexpr std::uint64_t kPieceTaps = std::uint64_t{1} << 15;
    std::vector<Piece> pieces;
    for (std::size_t i = 0; i < convolutions_.size(); ++i) {
      const Convolution& c = convolutions_[i];
      const std::uint64_t channelsPerPiece = std::max<std::uint64_t>(1, kPieceTaps / std::max<std::uint64_t>(1, c.perChannel));
      for (std::uint64_t ch = 0; ch < c.channels(); ch += channelsPerPiece) {
        pieces.push_back({i, ch, std::min(c.channels(), ch + channelsPerPiece), {}, {}});
      }
    }
    auto countPieces = [this, &pieces](std::size_t from, std::size_t to) {
      for (std::size_t p = from; p < to; ++p) countKernels(pieces[p].convolution, pieces[p].firstChannel,
                                                           pieces[p].endChannel, pieces[p].tally, pieces[p].apart);
    };
    // Each thread takes the pieces that start in its share of the taps.
    const std::size_t threads = std::min<std::size_t>(kCountingThreads, pieces.size());
    std::vector<std::size_t> bounds(threads + 1, pieces.size());
    {
      std::uint64_t taps = 0;
      for (const Piece& piece : pieces) taps += (piece.endChannel - piece.firstChannel) * convolutions_[piece.convolution].perChannel;
      std::uint64_t before = 0;
      std::size_t t = 0;
      for (std::size_t p = 0; p < pieces.size(); ++p) {
        while (t < threads && before >= taps * t / threads) bounds[t++] = p;
        before += (pieces[p].endChannel - pieces[p].firstChannel) * convolutions_[pieces[p].convolution].perChannel;
      }
    }
    std::vector<std::thread> helpers;
    for (std::size_t t = 1; t < threads; ++t) {
      try {
        helpers.emplace_back(countPieces, bounds[t], bounds[t + 1]);
      } catch (const std::system_error&) {
        countPieces(bounds[t], bounds[t + 1]);  // no thread to be had: counted here instead
      }
    }
    if (threads > 0) countPieces(bounds[0], bounds[1]);
    for (std::thread& helper : helpers) helper.join();
    for (Piece& piece : pieces) {
      tally_.add(piece.tally);
      kernelsApart_.insert(kernelsApart_.end(), piece.apart.begin(), piece.apart.end());
    }
    for (const Convolution& c : convolutions_) {
      if (!c.hasBias()) continue;
      for (std::uint64_t ch = 0; ch < c.channels(); ++ch) tally_.count(storedBiasHalves(c, ch), false, 1);
    }
  }

  void countKernels(std::size_t i, std::uint64_t firstChannel, std::uint64_t endChannel, Tally& tally,
                    std::vector<std::pair<std::size_t, std::uint64_t>>& apart) const {
    const Convolution& c = convolutions_[i];
    std::uint64_t v = c.kernel->first + firstChannel * c.perChannel;
    for (std::uint64_t ch = firstChannel; ch < endChannel; ++ch) {
      for (const std::uint64_t end = v + c.perChannel; v < end; ++v) {
        const Halves h = kernelHalves(c, ch, value(v));
        tally.count(h, true, 1);
        if (c.normalised && h.differs()) apart.emplace_back(i, v);
      }
    }
  }

  // The figures after shaping, as the tally kept them through every write.
  // The tests and the build's `ymdense figures` count them again with the
  // converter's own fold on the converted pair.
  Status verify() const {
    const auto subnormals = static_cast<std::uint64_t>(tally_.subnormals);
    const auto zeros = static_cast<std::uint64_t>(tally_.zeros);
    const std::uint64_t kernelDifferences[2] = {static_cast<std::uint64_t>(tally_.kernelDifferences[0]),
                                                static_cast<std::uint64_t>(tally_.kernelDifferences[1])};
    const std::uint64_t biasDifferences[2] = {static_cast<std::uint64_t>(tally_.biasDifferences[0]),
                                              static_cast<std::uint64_t>(tally_.biasDifferences[1])};
    auto expect = [&](const std::string& figure, std::uint64_t found, std::uint64_t wanted) -> Status {
      if (found == wanted) return {};
      return fault("expected " + std::to_string(wanted) + " " + figure + ", found " + std::to_string(found));
    };
    YAT_TRY(expect("subnormal 16-bit values", subnormals, kStoredSubnormals));
    YAT_TRY(expect("zero 16-bit values", zeros + kStoredPadValues, kStoredZeros));
    for (int i = 0; i < 2; ++i) {
      const std::string where = i == 0 ? " (64-bit fold with the decimal epsilon)" : " (64-bit fold with the nearest-float epsilon)";
      YAT_TRY(expect("kernel values where the folds part" + where, kernelDifferences[i], kKernelFoldDifferences));
      YAT_TRY(expect("bias values where the folds part" + where, biasDifferences[i], kBiasFoldDifferences));
    }
    return expect("values where the folds part by more than one unit in the last place",
                  static_cast<std::uint64_t>(tally_.apartByMore), 0);
  }

  std::string_view file_;
  const netdesc::Description& description_;
  const weights::BlockMap& map_;
  std::span<std::uint8_t> blob_;
  weights::Prng rng_;
  std::vector<Convolution> convolutions_;
  RunPool anyKernel_;     // every kernel big enough to shape
  RunPool foldedKernel_;  // those of the convolutions with batch normalisation
  RunPool foldedBias_;    // their channels
  std::vector<bool> used_;  // value numbers written by the shaping, or kept as a difference
  Tally tally_;
  const std::vector<double>& midpoints_ = midpointsAbove();
  std::vector<std::pair<std::size_t, std::uint64_t>> kernelsApart_;  // (convolution, value number)
};

Expected<std::uint64_t> numberAttribute(std::string_view file, const irxml::Layer& layer, const char* name) {
  const std::string* text = layer.dataValue(name);
  std::uint64_t out = 0;
  if (!text || std::from_chars(text->data(), text->data() + text->size(), out).ptr != text->data() + text->size() ||
      text->empty()) {
    return errorInFile(file, "layer " + std::to_string(layer.id) + ": a `" + name + "` number");
  }
  return out;
}

}  // namespace

Expected<FoldFigures> foldFigures(std::string_view weightsFile, const netdesc::Description& description,
                                  const weights::BlockMap& map, std::span<const std::uint8_t> weightsBlob,
                                  Epsilon64 epsilon) {
  FoldFigures f;
  auto tally = [&f](const std::vector<std::uint16_t>& stored, const std::vector<double>& wide,
                    std::uint64_t& differences) {
    for (std::size_t i = 0; i < stored.size(); ++i) {
      f.subnormals += irxml::isHalfSubnormal(stored[i]);
      f.zeros += isHalfZero(stored[i]);
      const std::uint32_t d = irxml::halfUlpDistance(stored[i], irxml::doubleToHalfBits(wide[i]));
      differences += d != 0;
      f.largestDifference = std::max(f.largestDifference, d);
    }
  };
  for (const LayerBlocks& lb : map.layers) {
    if (!isConvolution(lb.kind)) continue;
    const netdesc::Layer& layer = description.layers[lb.layerIndex];
    YAT_ASSIGN(narrow, irxml::foldLayer32(weightsFile, layer, lb, weightsBlob));
    auto wideFold = epsilon == Epsilon64::Decimal ? irxml::foldLayer64DecimalEpsilon(weightsFile, layer, lb, weightsBlob)
                                                  : irxml::foldLayer64(weightsFile, layer, lb, weightsBlob);
    if (!wideFold) return wideFold.takeError();
    YAT_ASSIGN(kernel, irxml::roundToHalf(weightsFile, lb.layerIndex, "kernel", narrow.kernel));
    YAT_ASSIGN(bias, irxml::roundToHalf(weightsFile, lb.layerIndex, "bias", narrow.bias));
    if (wideFold->kernel.size() != kernel.size() || wideFold->bias.size() != bias.size()) {
      return errorInFile(weightsFile, "layer " + std::to_string(lb.layerIndex) + ": the two folds of equal length");
    }
    f.kernelValues += kernel.size();
    f.biasValues += bias.size();
    tally(kernel, wideFold->kernel, f.kernelDifferences);
    tally(bias, wideFold->bias, f.biasDifferences);
  }
  return f;
}

Expected<StoredHalfFigures> storedHalfFigures(std::string_view blobFile, const irxml::Network& network,
                                              std::span<const std::uint8_t> blob) {
  std::set<std::pair<std::uint64_t, std::uint64_t>> ranges;
  for (const irxml::Layer& layer : network.layers) {
    const std::string* type = layer.dataValue("element_type");
    if (layer.type != "Const" || !type || *type != "f16") continue;
    YAT_ASSIGN(offset, numberAttribute(blobFile, layer, "offset"));
    YAT_ASSIGN(size, numberAttribute(blobFile, layer, "size"));
    if (size % 2 != 0 || offset > blob.size() || size > blob.size() - offset) {
      return errorInFile(blobFile, "layer " + std::to_string(layer.id) + ": a 16-bit range within the " +
                                       std::to_string(blob.size()) + " bytes of the blob, found " +
                                       std::to_string(size) + " bytes at " + std::to_string(offset));
    }
    ranges.emplace(offset, size);
  }
  StoredHalfFigures f;
  f.ranges = ranges.size();
  for (const auto& [offset, size] : ranges) {
    for (std::uint64_t at = offset; at < offset + size; at += 2) {
      const auto bits = static_cast<std::uint16_t>(blob[at] | blob[at + 1] << 8);
      ++f.values;
      f.subnormals += irxml::isHalfSubnormal(bits);
      f.zeros += isHalfZero(bits);
    }
  }
  return f;
}

Status shapeDenseRegressionBlob(std::string_view weightsFile, const netdesc::Description& description,
                                const weights::BlockMap& map, std::span<std::uint8_t> blob, std::uint64_t seed) {
  return Shaper(weightsFile, description, map, blob, seed).run();
}

namespace {

// A zeroed buffer for a whole blob, asked for in huge pages: the shaping
// reads and writes all of it, and faulting in 19 MB page by small page costs
// more than generating it.
class BlobBuffer {
 public:
  static constexpr std::size_t kHugePage = std::size_t{1} << 21;

  explicit BlobBuffer(std::size_t size) : size_(size), mapped_(size + kHugePage) {
    void* p = ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    base_ = static_cast<std::uint8_t*>(p);
    const auto address = reinterpret_cast<std::uintptr_t>(base_);
    data_ = base_ + ((kHugePage - address % kHugePage) % kHugePage);
    (void)::madvise(data_, size_ - size_ % kHugePage, MADV_HUGEPAGE);  // only a hint
  }
  BlobBuffer(const BlobBuffer&) = delete;
  BlobBuffer& operator=(const BlobBuffer&) = delete;
  ~BlobBuffer() {
    if (base_) ::munmap(base_, mapped_);
  }

  bool ok() const { return data_ != nullptr; }
  std::span<std::uint8_t> bytes() const { return {data_, size_}; }

 private:
  std::size_t size_;
  std::size_t mapped_;
  std::uint8_t* base_ = nullptr;
  std::uint8_t* data_ = nullptr;
};

Status generateInto(std::string_view weightsFile, const netdesc::Description& description,
                    const weights::BlockMap& map, std::uint64_t seed, std::span<std::uint8_t> blob) {
  if (blob.size() != map.blobBytes()) {
    return errorInFile(weightsFile, "a buffer of the blob's " + std::to_string(map.blobBytes()) + " bytes");
  }
  weights::generateBlobInto(map, seed, blob, kDenseRegressionBlobOptions);
  YAT_TRY(weights::checkBlob(weightsFile, blob, description, map));
  return shapeDenseRegressionBlob(weightsFile, description, map, blob, seed);
}

}  // namespace

Expected<std::vector<std::uint8_t>> generateDenseRegressionBlob(std::string_view weightsFile,
                                                                const netdesc::Description& description,
                                                                const weights::BlockMap& map, std::uint64_t seed) {
  std::vector<std::uint8_t> blob(map.blobBytes());
  YAT_TRY(generateInto(weightsFile, description, map, seed, blob));
  return blob;
}

Status writeDenseRegressionBlob(const std::string& path, const netdesc::Description& description,
                                const weights::BlockMap& map, std::uint64_t seed) {
  BlobBuffer buffer(map.blobBytes());
  if (!buffer.ok()) return errorInFile(path, "no memory for the " + std::to_string(map.blobBytes()) + " bytes of the blob");
  YAT_TRY(generateInto(path, description, map, seed, buffer.bytes()));
  return writeFileAtomic(path, buffer.bytes());
}

}  // namespace yat::package::networks
