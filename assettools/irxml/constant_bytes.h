// What each constant of an XML network stands for, and its bytes as the text
// form gives them. The converter places these bytes and the checker rebuilds
// the blob from them, so both take every constant from one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/error.h"
#include "irxml/batchnorm_fold.h"
#include "irxml/padding_group.h"
#include "netdesc/description.h"
#include "weights/blocks.h"

namespace yat::irxml {

// Storage for the 16-bit kernels in a few large blocks that the system may
// back with large pages: the megabytes of a network's kernels are then first
// touched with a few page faults rather than one per 4 KiB.
class HalfArena {
 public:
  HalfArena() = default;
  HalfArena(const HalfArena&) = delete;
  HalfArena& operator=(const HalfArena&) = delete;
  ~HalfArena();

  // `count` values, uninitialised, alive as long as the arena.
  std::span<std::uint16_t> take(std::size_t count);

 private:
  struct Block {
    void* memory;
    std::size_t bytes;
    bool mapped;            // an anonymous mapping, or else from operator new
    std::uint16_t* values;  // in the memory, aligned to a large page if mapped
    std::size_t capacity, used;
  };
  std::vector<Block> blocks_;
};

struct ConstantRole {
  enum class Kind { Kernel, Bias, PadValue, Scales, SqueezeAxis, PadGroup } kind = Kind::Kernel;
  std::size_t descriptionLayer = 0;  // Kernel, Bias, Scales
  PadConstRole padRole = PadConstRole::GatherAxis;
  std::int64_t kernelSize = 0;  // PadGroup
};

// "kernel of description layer 3", "padding-group slice end", ...
std::string roleText(const ConstantRole& role);

// The constants of one text form (a description and its weights blob, the
// blob already checked against the description). Each convolution is folded
// once, however many times its constants are asked for.
class ConstantSource {
 public:
  ConstantSource(const netdesc::Description& description, const weights::BlockMap& blocks,
                 std::string_view weightsFile, std::span<const std::uint8_t> weightsBlob)
      : description_(description), blocks_(blocks), weightsFile_(weightsFile), weightsBlob_(weightsBlob) {}

  // The little-endian bytes of the constant; the view lives as long as the
  // source. A convolution without a bias gives no bytes for its bias.
  Expected<std::span<const std::uint8_t>> constantBytes(const ConstantRole& role);

  // The same kernel or bias folded in 64 bits, to judge stored values that
  // differ from the 32-bit fold.
  Expected<const FoldedLayer64*> fold64(std::size_t layerIndex);

 private:
  // The 16-bit values, stored so that their bytes in memory are their
  // little-endian bytes: the views need no second copy.
  struct Halves {
    std::span<std::uint16_t> kernel;  // in kernels_
    std::vector<std::uint16_t> bias;
  };
  Expected<const Halves*> halves(std::size_t layerIndex);

  const netdesc::Description& description_;
  const weights::BlockMap& blocks_;
  std::string weightsFile_;
  std::span<const std::uint8_t> weightsBlob_;
  std::map<std::size_t, Halves> halves_;
  HalfArena kernels_;
  std::map<std::size_t, FoldedLayer64> folds64_;
  std::map<std::tuple<int, std::size_t, int, std::int64_t>, std::vector<std::uint8_t>> small_;
};

}  // namespace yat::irxml
