// A weights blob read against its description: the header, the size that the
// count rule fixes, and the value invariants (finite values, variances of 0
// or more, the fixed instance-normalisation epsilon).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "netdesc/description.h"
#include "weights/blocks.h"

namespace yat::weights {

// Reports the first fault: a header field, the size, or a value with its
// layer, block and byte offset.
Status checkBlob(std::string_view fileName, std::span<const std::uint8_t> blob, const netdesc::Description& description,
                 const BlockMap& map);

// Value number `index` (from 0) of a blob; the caller has checked the size.
float valueAt(std::span<const std::uint8_t> blob, std::uint64_t index);
std::uint32_t valueBitsAt(std::span<const std::uint8_t> blob, std::uint64_t index);
// The values of one block, copied out (the blob need not be aligned).
std::vector<float> blockValues(std::span<const std::uint8_t> blob, const Block& block);

// Counts of the notable values of a checked blob.
struct BlobStats {
  std::uint64_t values = 0;
  std::uint64_t zeroVariances = 0;   // exactly 0 (either sign) in variance blocks
  std::uint64_t negativeScales = 0;  // below 0 in batch-normalisation scale blocks
  std::uint64_t exactZeros = 0;      // +0 or -0 anywhere
  std::uint64_t negativeZeros = 0;   // -0 anywhere
  std::uint64_t subnormals = 0;
  std::uint64_t instanceNormEpsilons = 0;
};
BlobStats blobStats(std::span<const std::uint8_t> blob, const BlockMap& map);

}  // namespace yat::weights
