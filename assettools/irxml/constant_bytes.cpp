/*
 * Supplies the bytes each kind of constant should hold, and the memory that holds folded 16-bit
 * kernels. HalfArena hands out spans of 16-bit values from large blocks, mapped anonymously and
 * aligned to a 2 MiB boundary when the mapping succeeds. It frees the blocks only when the arena
 * itself is destroyed. ConstantSource folds a description layer's stored weights to 16-bit kernel
 * and bias values on first request, writes the kernel straight into the arena, and caches the
 * result per layer; fold64 caches the 64-bit fold the same way. constantBytes returns kernel and
 * bias bytes from that cache and builds each small constant once per role.
 */
#include "irxml/constant_bytes.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <new>
#include <utility>

#include "irxml/constant_pool.h"
#include "irxml/half_float.h"

namespace yat::irxml {

namespace {
// Mapped blocks start their values on a multiple of this size, the page size the madvise hint asks
// for.
constexpr std::size_t kLargePage = std::size_t{2} << 20;
constexpr std::size_t kBlockValues = std::size_t{4} << 20;  // 8 MiB
}  // namespace

// Each block is released the way it was obtained: munmap with the full mapped size, or operator
// delete for the fallback.
HalfArena::~HalfArena() {
  for (const Block& b : blocks_) {
    if (b.mapped) {
      ::munmap(b.memory, b.bytes);
    } else {
      ::operator delete(b.memory);
    }
  }
}

std::span<std::uint16_t> HalfArena::take(std::size_t count) {
  // A new block opens when the current one cannot hold count more values, and the old block's
  // unused tail stays unused. Earlier spans stay valid, because no block's memory is moved or
  // freed before destruction.
  if (blocks_.empty() || blocks_.back().capacity - blocks_.back().used < count) {
    // A request larger than the default block gets a block of its own size.
    const std::size_t capacity = std::max(count, kBlockValues);
    // One large page more, to start the values on a large-page boundary.
    const std::size_t bytes = 2 * capacity + kLargePage;
    void* mapping = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
      // Without a mapping, ordinary memory (which fails as a vector's would).
      void* memory = ::operator new(2 * capacity);
      blocks_.push_back({memory, 2 * capacity, false, static_cast<std::uint16_t*>(memory), capacity, 0});
    } else {
      // Rounds up to the next multiple of 2 MiB: a mapping at 0x1000 starts its values at
      // 0x200000. The extra large page in bytes guarantees that 2 * capacity bytes still fit after
      // that start.
      const auto start = (reinterpret_cast<std::uintptr_t>(mapping) + kLargePage - 1) & ~(kLargePage - 1);
#ifdef MADV_HUGEPAGE
      ::madvise(reinterpret_cast<void*>(start), 2 * capacity, MADV_HUGEPAGE);  // a hint: no matter if refused
#endif
      blocks_.push_back({mapping, bytes, true, reinterpret_cast<std::uint16_t*>(start), capacity, 0});
    }
  }
  Block& b = blocks_.back();
  // take writes nothing into the span it hands out.
  const std::span<std::uint16_t> values(b.values + b.used, count);
  b.used += count;
  return values;
}

// Names a role the way the checker's messages quote it; the final return covers a kind outside the
// listed enumerators.
std::string roleText(const ConstantRole& r) {
  switch (r.kind) {
    case ConstantRole::Kind::Kernel: return "kernel of description layer " + std::to_string(r.descriptionLayer);
    case ConstantRole::Kind::Bias: return "bias of description layer " + std::to_string(r.descriptionLayer);
    case ConstantRole::Kind::PadValue: return "pad value 0.0";
    case ConstantRole::Kind::Scales: return "scales of description layer " + std::to_string(r.descriptionLayer);
    case ConstantRole::Kind::SqueezeAxis: return "squeeze axis";
    case ConstantRole::Kind::PadGroup: return "padding-group " + std::string(padConstRoleName(r.padRole));
  }
  return "?";
}

// A missing block entry, or an index past the description, yields an error naming the weights
// file. Nothing is cached in that case.
Expected<const ConstantSource::Halves*> ConstantSource::halves(std::size_t layerIndex) {
  if (auto it = halves_.find(layerIndex); it != halves_.end()) return &it->second;
  const weights::LayerBlocks* blocks = blocks_.findLayer(layerIndex);
  if (blocks == nullptr || layerIndex >= description_.layers.size()) {
    return errorInFile(weightsFile_, "layer " + std::to_string(layerIndex) + ": expected stored values for a convolution");
  }
  std::span<std::uint16_t> kernel;
  YAT_ASSIGN(fold, foldLayerToHalf(weightsFile_, description_.layers[layerIndex], *blocks, weightsBlob_,
                                   [&](std::size_t count) { return kernel = kernels_.take(count); }));
  std::vector<std::uint16_t> bias = std::move(fold.bias);
  if constexpr (std::endian::native == std::endian::big) {
    // Swaps bytes on big-endian hosts so memory reads little-endian, as in the blob: 0x3C00
    // becomes 0x003C, stored as 00 3C.
    for (std::uint16_t& v : kernel) v = static_cast<std::uint16_t>(v << 8 | v >> 8);
    for (std::uint16_t& v : bias) v = static_cast<std::uint16_t>(v << 8 | v >> 8);
  }
  Halves h{kernel, std::move(bias)};
  return &halves_.emplace(layerIndex, std::move(h)).first->second;
}

Expected<const FoldedLayer64*> ConstantSource::fold64(std::size_t layerIndex) {
  // Same per-layer caching as halves, applied to the 64-bit fold.
  if (auto it = folds64_.find(layerIndex); it != folds64_.end()) return &it->second;
  const weights::LayerBlocks* blocks = blocks_.findLayer(layerIndex);
  if (blocks == nullptr || layerIndex >= description_.layers.size()) {
    return errorInFile(weightsFile_, "layer " + std::to_string(layerIndex) + ": expected stored values for a convolution");
  }
  YAT_ASSIGN(fold, foldLayer64(weightsFile_, description_.layers[layerIndex], *blocks, weightsBlob_));
  return &folds64_.emplace(layerIndex, std::move(fold)).first->second;
}

Expected<std::span<const std::uint8_t>> ConstantSource::constantBytes(const ConstantRole& role) {
  using Kind = ConstantRole::Kind;
  // Kernel and bias bytes are views into the cached halves, read as 2 bytes per value, not copies.
  if (role.kind == Kind::Kernel || role.kind == Kind::Bias) {
    YAT_ASSIGN(h, halves(role.descriptionLayer));
    const std::span<const std::uint16_t> values =
        role.kind == Kind::Kernel ? std::span<const std::uint16_t>(h->kernel) : std::span<const std::uint16_t>(h->bias);
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(values.data()), 2 * values.size());
  }
  // The other constants are keyed by kind, layer, padding role and kernel size, so roles that
  // agree on all four share one stored byte vector.
  const auto key = std::make_tuple(static_cast<int>(role.kind), role.descriptionLayer, static_cast<int>(role.padRole),
                                   role.kernelSize);
  if (auto it = small_.find(key); it != small_.end()) return std::span<const std::uint8_t>(it->second);
  std::vector<std::uint8_t> bytes;
  switch (role.kind) {
    case Kind::PadValue: {
      const std::uint16_t zero = floatToHalfBits(0.0f);
      bytes = bytesOfF16(std::span<const std::uint16_t>(&zero, 1));
      break;
    }
    case Kind::Scales: {
      if (role.descriptionLayer >= description_.layers.size()) {
        return errorInFile(description_.fileName, "expected an upsampling layer " + std::to_string(role.descriptionLayer));
      }
      const netdesc::Layer& l = description_.layers[role.descriptionLayer];
      // Batch and channel stay at 1, and height and width come from the layer's upsampling factors
      // as 32-bit floats: factors 2 and 2 give {1, 1, 2, 2}.
      const std::vector<float> scales{1.0f, 1.0f, static_cast<float>(l.integer("upsample_factor_h")),
                                      static_cast<float>(l.integer("upsample_factor_w"))};
      bytes = bytesOfF32(scales);
      break;
    }
    case Kind::SqueezeAxis: {
      const std::int64_t one = 1;
      bytes = bytesOfI64(std::span<const std::int64_t>(&one, 1));
      break;
    }
    case Kind::PadGroup: bytes = bytesOfI64(padConstValues(role.padRole, role.kernelSize)); break;
    // Already handled before the switch; listed so that the switch names every kind.
    case Kind::Kernel:
    case Kind::Bias: break;
  }
  // The returned span points at the vector stored in small_, not at the local one.
  return std::span<const std::uint8_t>(small_.emplace(key, std::move(bytes)).first->second);
}

}  // namespace yat::irxml
