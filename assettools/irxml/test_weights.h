// Test helper: a deterministic weights blob for a description, with values
// that exercise the fold (negative scales, zero and tiny variances, values
// that land in the 16-bit subnormal range).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "weights/blocks.h"

namespace yat::irxml::testing {

inline std::vector<std::uint8_t> makeWeights(const weights::BlockMap& map, std::uint32_t seed) {
  std::vector<std::uint8_t> blob(weights::kHeaderBytes.begin(), weights::kHeaderBytes.end());
  blob.resize(map.blobBytes());
  std::uint32_t state = seed * 2654435761u + 1;
  auto next = [&state]() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  for (const weights::LayerBlocks& layer : map.layers) {
    for (const weights::Block& b : layer.blocks) {
      for (std::uint64_t i = 0; i < b.count; ++i) {
        const float unit = static_cast<float>(next() % 20001) / 10000.0f - 1.0f;  // [-1, 1]
        float v = unit;
        switch (b.kind) {
          case weights::BlockKind::Variance: v = (i % 5 == 0) ? 0.0f : unit * unit * 0.5f; break;
          case weights::BlockKind::Scale: v = unit * 1.5f; break;
          case weights::BlockKind::Kernel:
            // Every seventh value tiny enough to fold into a 16-bit subnormal.
            v = (i % 7 == 3) ? unit * 3e-6f : (i % 11 == 5 ? 0.0f : unit * 0.3f);
            break;
          default: break;
        }
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
        std::memcpy(&blob[b.byteOffset() + 4 * i], &bits, 4);
      }
    }
  }
  return blob;
}

}  // namespace yat::irxml::testing
