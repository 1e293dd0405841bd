/*
 * Works out how many zero bytes go ahead of each picture's headers so the stuffed video stream is
 * exactly the target size and lays out in its packets. findExtremes picks the pictures that must
 * land exactly on the size range's ends. slotBounds turns that into a floor and ceiling per slot.
 * spreadFreeBytes fills every floor and spreads the remaining bytes over the unfrozen slots.
 * searchPlacement then moves bytes between those slots until Cost reaches 0. stuffedStarts and
 * applyStuffing use the finished plan's `before` vector, whose sum is the stream's growth.
 */
#include "mpeg/stuffing_plan.h"

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>

#include "mpeg/video_layout.h"

namespace yat::mpeg {
namespace {

std::string num(std::size_t value) { return std::to_string(value); }

struct SlotBounds {
  std::size_t floor = 0;    // least stuffing the picture ahead needs
  std::size_t ceiling = 0;  // most it may take
  bool frozen = false;      // the picture ahead holds an exact extreme size
};

// The pictures that will hold the extreme sizes exactly: the smallest and
// largest of each type among those that can take stuffing behind them.
struct Extremes {
  std::size_t minIntra, maxIntra, minPredicted, maxPredicted;
  bool holds(std::size_t k) const { return k == minIntra || k == maxIntra || k == minPredicted || k == maxPredicted; }
};

// Stuffing only adds bytes, so each type's chosen extreme can reach its exact size only if its
// coded size does not already exceed it.
Expected<Extremes> findExtremes(std::string_view file, std::span<const PictureExtent> pictures,
                                const PictureSizeRange& range) {
  const std::size_t count = pictures.size();
  // The last picture has no slot behind it, so it can never be stuffed and must already fit the P
  // range on its own.
  if (pictures.back().size < range.minPredicted || pictures.back().intra) {
    return errorInFile(file, "expected a last P picture of at least " + num(range.minPredicted) +
                                 " bytes (nothing may follow it)");
  }
  // `count` is the marker for "no picture of this type seen yet"; the last picture is left out of
  // the scan because it takes no stuffing.
  Extremes at{count, count, count, count};
  for (std::size_t k = 0; k + 1 < count; ++k) {
    const auto& pic = pictures[k];
    std::size_t& low = pic.intra ? at.minIntra : at.minPredicted;
    std::size_t& high = pic.intra ? at.maxIntra : at.maxPredicted;
    // Strict comparisons keep the earliest picture when several share the extreme size.
    if (low == count || pic.size < pictures[low].size) low = k;
    if (high == count || pic.size > pictures[high].size) high = k;
  }
  // Checking the minimums is enough, because each type's minimum and maximum are first set by the
  // same picture.
  if (at.minIntra == count || at.minPredicted == count) return errorInFile(file, "expected I and P pictures");
  if (pictures[at.minIntra].size > range.minIntra || pictures[at.maxIntra].size > range.maxIntra ||
      pictures[at.minPredicted].size > range.minPredicted || pictures[at.maxPredicted].size > range.maxPredicted ||
      pictures.back().size > range.maxPredicted) {
    return errorInFile(file, "expected coded sizes that stuffing can bring to I " + num(range.minIntra) + " to " +
                                 num(range.maxIntra) + " and P " + num(range.minPredicted) + " to " +
                                 num(range.maxPredicted) + " bytes (smallest I " + num(pictures[at.minIntra].size) +
                                 ", largest I " + num(pictures[at.maxIntra].size) + ", smallest P " +
                                 num(pictures[at.minPredicted].size) + ", largest P " +
                                 num(pictures[at.maxPredicted].size) + ")");
  }
  return at;
}

// Slot k + 1 holds the stuffing behind picture k.
std::vector<SlotBounds> slotBounds(std::span<const PictureExtent> pictures, const PictureSizeRange& range,
                                   const Extremes& extremes) {
  std::vector<SlotBounds> bounds(pictures.size());
  bounds[0].frozen = true;  // nothing goes ahead of the first sequence header
  for (std::size_t k = 0; k + 1 < pictures.size(); ++k) {
    const auto& pic = pictures[k];
    SlotBounds& slot = bounds[k + 1];
    const std::size_t low = pic.intra ? range.minIntra : range.minPredicted;
    const std::size_t high = pic.intra ? range.maxIntra : range.maxPredicted;
    // Example: a P picture of 900 bytes with a P range of 1000 to 1200 gets floor 100 and ceiling
    // 300. findExtremes has already ensured that no picture exceeds its type's maximum, so the
    // ceiling cannot underflow.
    slot.floor = pic.size < low ? low - pic.size : 0;
    slot.ceiling = high - pic.size;
    // A picture that is both its type's minimum and maximum ends up pinned to the maximum, because
    // the next line runs after this one.
    if (k == extremes.minIntra || k == extremes.minPredicted) slot.floor = slot.ceiling = low - pic.size;
    if (k == extremes.maxIntra || k == extremes.maxPredicted) slot.floor = slot.ceiling = high - pic.size;
    slot.frozen = extremes.holds(k);
  }
  return bounds;
}

// Each slot's floor, then the bytes still missing to the target spread evenly
// over the slots that may take them.
Status spreadFreeBytes(std::string_view file, std::size_t rawSize, std::size_t targetSize,
                       const std::vector<SlotBounds>& bounds, std::span<const std::size_t> movable,
                       StuffingPlan& plan) {
  // Afterwards, plan.before[k] is never below bounds[k].floor or above bounds[k].ceiling. Frozen
  // slots keep exactly their floor, and slot 0 keeps 0.
  plan.before.assign(bounds.size(), 0);
  std::size_t base = 0;
  for (std::size_t k = 0; k < bounds.size(); ++k) {
    plan.before[k] = bounds[k].floor;
    base += bounds[k].floor;
  }
  if (rawSize + base > targetSize) {
    // The shortfall message clamps `base` so the subtraction cannot wrap.
    return errorInFile(file, "expected a video stream of at most " + num(targetSize - std::min(base, targetSize)) +
                                 " bytes before stuffing, found " + num(rawSize));
  }
  plan.forSizes = base;
  std::size_t free = targetSize - rawSize - base;
  // `share` is at least 1, so a remainder smaller than the slot count is still placed one byte at
  // a time. Example: 10 free bytes over 3 slots go 3, 3, 3, then 1 in the next round. Rounds stop
  // at 64.
  for (std::size_t round = 0; free > 0 && !movable.empty() && round < 64; ++round) {
    const std::size_t share = std::max<std::size_t>(1, free / movable.size());
    for (std::size_t k : movable) {
      const std::size_t add = std::min({share, free, bounds[k].ceiling - plan.before[k]});
      plan.before[k] += add;
      free -= add;
      if (free == 0) break;
    }
  }
  // Bytes remain only when the movable slots' ceilings are all reached or the round limit runs
  // out.
  if (free > 0) return errorInFile(file, "expected room for " + num(free) + " more bytes of stuffing");
  return {};
}

// How far a plan is from laying the stream out in its packets: 0 when it does.
class Cost {
 public:
  Cost(std::span<const PictureExtent> pictures, const StuffingTarget& target)
      : pictures_(pictures), target_(target), starts_(pictures.size()) {}

  // `before` needs one entry per picture. Each picture's start moves by all the stuffing up to and
  // including its own slot. `starts_` is reused between calls to avoid reallocating.
  std::int64_t operator()(const std::vector<std::size_t>& before) {
    std::uint64_t shift = 0;
    for (std::size_t k = 0; k < pictures_.size(); ++k) {
      shift += before[k];
      starts_[k] = pictures_[k].start + shift;
    }
    const VideoLayout layout = layoutVideo(target_.packetLengths, starts_, target_.streamSize);
    const std::int64_t splitsOff =
        static_cast<std::int64_t>(layout.otherSplits) +
        std::abs(static_cast<std::int64_t>(layout.wellFormedSplits) - static_cast<std::int64_t>(target_.splitStartCodes));
    // The weight of 1000 makes a single conflict or split-count mismatch cost more than most
    // spare-byte totals, so packet structure is fixed before exact fill.
    return std::abs(layout.spareBytes) + 1000 * (static_cast<std::int64_t>(layout.conflicts) + splitsOff);
  }

 private:
  std::span<const PictureExtent> pictures_;
  const StuffingTarget& target_;
  std::vector<std::uint64_t> starts_;
};

// A random local search that moves stuffing between slots, seeded so that
// the same inputs give the same plan; returns the cost it ends at.
std::int64_t searchPlacement(Cost& cost, const std::vector<SlotBounds>& bounds, std::span<const std::size_t> movable,
                             std::uint32_t seed, StuffingPlan& plan) {
  std::mt19937 random(seed);
  // Modulo draws are slightly biased, but they stay deterministic for a given seed.
  auto draw = [&random](std::size_t bound) { return static_cast<std::size_t>(random() % bound); };
  std::int64_t current = cost(plan.before);
  constexpr std::size_t kMaxIterations = 4'000'000;
  constexpr std::size_t kSteps[] = {3, 16, 128, 1024};
  std::size_t iteration = 0;
  for (; current != 0 && !movable.empty() && iteration < kMaxIterations; ++iteration) {
    const std::size_t from = movable[draw(movable.size())];
    const std::size_t to = movable[draw(movable.size())];
    if (from == to) continue;
    // Never negative: every accepted move keeps each slot between its floor and its ceiling.
    const std::size_t available = plan.before[from] - bounds[from].floor;
    const std::size_t room = bounds[to].ceiling - plan.before[to];
    // The largest step is picked at random from the four sizes, mixing fine and coarse moves.
    const std::size_t limit = std::min({available, room, kSteps[draw(4)]});
    if (limit == 0) continue;
    const std::size_t amount = 1 + draw(limit);
    plan.before[from] -= amount;
    plan.before[to] += amount;
    const std::int64_t next = cost(plan.before);
    // Moves that do not raise the cost are kept. A move that raises it by at most 18 is kept 1
    // time in 64, to climb out of local minima. Any other move is undone. Moves shift bytes
    // between slots, so the total stuffing never changes.
    if (next <= current || (next - current <= 18 && draw(64) == 0)) {
      current = next;
    } else {
      plan.before[from] += amount;
      plan.before[to] -= amount;
    }
  }
  plan.iterations = iteration;
  return current;
}

}  // namespace

Expected<StuffingPlan> planStuffing(std::string_view file, std::span<const PictureExtent> pictures,
                                    std::size_t rawSize, const StuffingTarget& target) {
  if (pictures.size() < 4) return errorInFile(file, "expected at least four pictures to lay out");
  YAT_ASSIGN(extremes, findExtremes(file, pictures, target.sizes));
  const std::vector<SlotBounds> bounds = slotBounds(pictures, target.sizes, extremes);
  std::vector<std::size_t> movable;
  for (std::size_t k = 0; k < bounds.size(); ++k) {
    if (!bounds[k].frozen) movable.push_back(k);
  }
  StuffingPlan plan;
  YAT_TRY(spreadFreeBytes(file, rawSize, target.streamSize, bounds, movable, plan));
  Cost cost(pictures, target);
  const std::int64_t left = searchPlacement(cost, bounds, movable, target.seed, plan);
  if (left != 0) {
    return errorInFile(file, "no stuffing found that lays the video out in its packets (best cost " +
                                 std::to_string(left) + ")");
  }
  // This equals the sum of plan.before, since spreadFreeBytes placed every free byte and the
  // search only moves bytes.
  plan.total = target.streamSize - rawSize;
  return plan;
}

// The same accumulation as Cost, so these starts match the layout the search scored.
std::vector<std::uint64_t> stuffedStarts(std::span<const PictureExtent> pictures, const StuffingPlan& plan) {
  std::vector<std::uint64_t> starts(pictures.size());
  std::uint64_t shift = 0;
  for (std::size_t k = 0; k < pictures.size(); ++k) {
    shift += plan.before[k];
    starts[k] = pictures[k].start + shift;
  }
  return starts;
}

// Copies the stream up to each picture's slotOffset and inserts that slot's zeros there. This
// requires the slot offsets to be nondecreasing and within the stream. Slot 0 is always empty.
std::vector<std::uint8_t> applyStuffing(std::span<const std::uint8_t> stream,
                                        std::span<const PictureExtent> pictures, const StuffingPlan& plan) {
  std::vector<std::uint8_t> out;
  out.reserve(stream.size() + plan.total);
  std::uint64_t copied = 0;
  for (std::size_t k = 0; k < pictures.size(); ++k) {
    const std::uint64_t at = pictures[k].slotOffset;
    out.insert(out.end(), stream.begin() + static_cast<std::ptrdiff_t>(copied),
               stream.begin() + static_cast<std::ptrdiff_t>(at));
    out.insert(out.end(), plan.before[k], std::uint8_t{0});
    copied = at;
  }
  out.insert(out.end(), stream.begin() + static_cast<std::ptrdiff_t>(copied), stream.end());
  return out;
}

}  // namespace yat::mpeg
