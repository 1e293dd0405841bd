#include "mpeg/stuffing_plan.h"

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>

#include "package/clip/clip_figures.h"
#include "mpeg/video_layout.h"

namespace yat::mpeg {
namespace {

using namespace yat::mpeg::clip;

struct SlotBounds {
  std::size_t floor = 0;    // least stuffing the picture ahead needs
  std::size_t ceiling = 0;  // most it may take
  bool frozen = false;      // the picture ahead holds an exact extreme size
};

class Search {
 public:
  Search(std::span<const PictureExtent> pictures, std::span<const std::uint16_t> lengths, std::size_t targetSize)
      : pictures_(pictures), lengths_(lengths), target_(targetSize), starts_(pictures.size()) {}

  std::int64_t cost(const std::vector<std::size_t>& before) {
    std::uint64_t shift = 0;
    for (std::size_t k = 0; k < pictures_.size(); ++k) {
      shift += before[k];
      starts_[k] = pictures_[k].start + shift;
    }
    const VideoLayout layout = layoutVideo(lengths_, starts_, target_);
    const std::int64_t splitsOff =
        static_cast<std::int64_t>(layout.otherSplits) + std::abs(static_cast<std::int64_t>(layout.wellFormedSplits) - 1);
    return std::abs(layout.spareBytes) + 1000 * (static_cast<std::int64_t>(layout.conflicts) + splitsOff);
  }

 private:
  std::span<const PictureExtent> pictures_;
  std::span<const std::uint16_t> lengths_;
  std::size_t target_;
  std::vector<std::uint64_t> starts_;
};

}  // namespace

Expected<StuffingPlan> planStuffing(std::string_view file, std::span<const PictureExtent> pictures,
                                    std::size_t rawSize, std::span<const std::uint16_t> lengths,
                                    std::size_t targetSize, std::uint32_t seed) {
  const std::size_t count = pictures.size();
  if (count < 4) return errorInFile(file, "expected at least four pictures to lay out");
  if (pictures.back().size < kMinPPictureBytes || pictures.back().intra) {
    return errorInFile(file, "expected a last P picture of at least 288 bytes (nothing may follow it)");
  }
  // The pictures that will hold the extreme sizes exactly: the smallest and
  // largest of each type among those that can take stuffing behind them.
  std::size_t minI = count, maxI = count, minP = count, maxP = count;
  for (std::size_t k = 0; k + 1 < count; ++k) {
    const auto& pic = pictures[k];
    std::size_t& low = pic.intra ? minI : minP;
    std::size_t& high = pic.intra ? maxI : maxP;
    if (low == count || pic.size < pictures[low].size) low = k;
    if (high == count || pic.size > pictures[high].size) high = k;
  }
  if (minI == count || minP == count) return errorInFile(file, "expected I and P pictures");
  if (pictures[minI].size > kMinIPictureBytes || pictures[maxI].size > kMaxIPictureBytes ||
      pictures[minP].size > kMinPPictureBytes || pictures[maxP].size > kMaxPPictureBytes ||
      pictures.back().size > kMaxPPictureBytes) {
    return errorInFile(file, "expected coded sizes that stuffing can bring to I 9,660 to 25,269 and P 288 to 23,039 bytes "
                             "(smallest I " + std::to_string(pictures[minI].size) + ", largest I " +
                             std::to_string(pictures[maxI].size) + ", smallest P " + std::to_string(pictures[minP].size) +
                             ", largest P " + std::to_string(pictures[maxP].size) + ")");
  }
  std::vector<SlotBounds> bounds(count);
  bounds[0].frozen = true;  // nothing goes ahead of the first sequence header
  for (std::size_t k = 0; k + 1 < count; ++k) {
    const auto& pic = pictures[k];
    SlotBounds& slot = bounds[k + 1];
    const std::size_t low = pic.intra ? kMinIPictureBytes : kMinPPictureBytes;
    const std::size_t high = pic.intra ? kMaxIPictureBytes : kMaxPPictureBytes;
    slot.floor = pic.size < low ? low - pic.size : 0;
    slot.ceiling = high - pic.size;
    if (k == minI || k == minP) slot.floor = slot.ceiling = low - pic.size;
    if (k == maxI || k == maxP) slot.floor = slot.ceiling = high - pic.size;
    slot.frozen = k == minI || k == minP || k == maxI || k == maxP;
  }
  StuffingPlan plan;
  plan.before.assign(count, 0);
  std::size_t base = 0;
  for (std::size_t k = 0; k < count; ++k) {
    plan.before[k] = bounds[k].floor;
    base += bounds[k].floor;
  }
  if (rawSize + base > targetSize) {
    return errorInFile(file, "expected a video stream of at most " + std::to_string(targetSize - base) +
                                 " bytes before stuffing, found " + std::to_string(rawSize));
  }
  // Spread the free bytes evenly over the slots that may take them.
  std::vector<std::size_t> movable;
  for (std::size_t k = 0; k < count; ++k) {
    if (!bounds[k].frozen) movable.push_back(k);
  }
  std::size_t free = targetSize - rawSize - base;
  for (std::size_t round = 0; free > 0 && round < 64; ++round) {
    const std::size_t share = std::max<std::size_t>(1, free / movable.size());
    for (std::size_t k : movable) {
      const std::size_t add = std::min({share, free, bounds[k].ceiling - plan.before[k]});
      plan.before[k] += add;
      free -= add;
      if (free == 0) break;
    }
  }
  if (free > 0) return errorInFile(file, "expected room for " + std::to_string(free) + " more bytes of stuffing");

  Search search(pictures, lengths, targetSize);
  std::mt19937 random(seed);
  auto draw = [&random](std::size_t bound) { return static_cast<std::size_t>(random() % bound); };
  std::int64_t current = search.cost(plan.before);
  constexpr std::size_t kMaxIterations = 4'000'000;
  constexpr std::size_t kSteps[] = {3, 16, 128, 1024};
  std::size_t iteration = 0;
  for (; current != 0 && iteration < kMaxIterations; ++iteration) {
    const std::size_t from = movable[draw(movable.size())];
    const std::size_t to = movable[draw(movable.size())];
    if (from == to) continue;
    const std::size_t available = plan.before[from] - bounds[from].floor;
    const std::size_t room = bounds[to].ceiling - plan.before[to];
    const std::size_t limit = std::min({available, room, kSteps[draw(4)]});
    if (limit == 0) continue;
    const std::size_t amount = 1 + draw(limit);
    plan.before[from] -= amount;
    plan.before[to] += amount;
    const std::int64_t next = search.cost(plan.before);
    if (next <= current || (next - current <= 18 && draw(64) == 0)) {
      current = next;
    } else {
      plan.before[from] += amount;
      plan.before[to] -= amount;
    }
  }
  plan.iterations = iteration;
  if (current != 0) {
    return errorInFile(file, "no stuffing found that lays the video out in the clip's packets (best cost " +
                                 std::to_string(current) + ")");
  }
  plan.total = targetSize - rawSize;
  plan.forSizes = base;
  return plan;
}

std::vector<std::uint64_t> stuffedStarts(std::span<const PictureExtent> pictures, const StuffingPlan& plan) {
  std::vector<std::uint64_t> starts(pictures.size());
  std::uint64_t shift = 0;
  for (std::size_t k = 0; k < pictures.size(); ++k) {
    shift += plan.before[k];
    starts[k] = pictures[k].start + shift;
  }
  return starts;
}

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
