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

// Counts of the notable values of a blob.
struct BlobStats {
  std::uint64_t values = 0;
  std::uint64_t zeroVariances = 0;   // exactly 0 (either sign) in variance blocks
  std::uint64_t negativeScales = 0;  // below 0 in batch-normalisation scale blocks
  std::uint64_t exactZeros = 0;      // +0 or -0 anywhere
  std::uint64_t negativeZeros = 0;   // -0 anywhere
  std::uint64_t subnormals = 0;
  std::uint64_t instanceNormEpsilons = 0;
};

// Checks a blob and counts its notable values in one pass. The first fault
// is reported with its context from the outside in: the file, then the
// layer and block, then the byte offset and what was expected there.
Expected<BlobStats> checkBlobValues(std::string_view fileName, std::span<const std::uint8_t> blob,
                                    const netdesc::Description& description, const BlockMap& map);
Status checkBlob(std::string_view fileName, std::span<const std::uint8_t> blob, const netdesc::Description& description,
                 const BlockMap& map);

// The size message of a blob that does not fit its description; the tools
// compare a file's size with it before reading the file.
Error blobSizeError(std::string_view fileName, std::uint64_t size, const netdesc::Description& description,
                    const BlockMap& map);

// Value number `index` (from 0) of a blob, read through the bounds-checked cursor.
Expected<float> valueAt(std::span<const std::uint8_t> blob, std::uint64_t index);
Expected<std::uint32_t> valueBitsAt(std::span<const std::uint8_t> blob, std::uint64_t index);
// The values of one block, copied out (the blob need not be aligned).
Expected<std::vector<float>> blockValues(std::span<const std::uint8_t> blob, const Block& block);

// The counts of a blob of the right size; faults in values are counted, not reported.
Expected<BlobStats> blobStats(std::span<const std::uint8_t> blob, const BlockMap& map);

}  // namespace yat::weights
