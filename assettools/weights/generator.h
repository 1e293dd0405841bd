// Stand-in weights for a description: deterministic from a seed, of
// realistic scale per block, and holding on purpose the kinds of value the
// real assets hold (exact-zero variances, negative scales, exact zeros, one
// negative zero, subnormal numbers, the fixed instance-normalisation epsilon).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/error.h"
#include "weights/blocks.h"

namespace yat::weights {

// Every ordinary value carries seed % kSeedClasses in its lowest mantissa
// bits and every special value stands at a position of that class, so two
// blobs whose seeds differ modulo kSeedClasses differ in every value but the
// instance-normalisation epsilons.
inline constexpr std::uint64_t kSeedClasses = 64;

// Zero variances a network with batch normalisation gets unless asked for
// another count: a handful, enough to exercise the fold's epsilon.
inline constexpr std::uint64_t kDefaultZeroVariances = 3;
inline constexpr std::uint64_t kNegativeScales = 3;
inline constexpr std::uint64_t kKernelZeros = 8;
inline constexpr std::uint64_t kSubnormals = 4;

// What a caller may choose of the stand-in: a package whose real blob holds a
// known number of exact-zero variances asks for as many (placed at most one
// per variance value).
struct BlobOptions {
  std::uint64_t zeroVariances = kDefaultZeroVariances;
};

// The whole blob, header included, for the blocks of a description.
std::vector<std::uint8_t> generateBlob(const BlockMap& map, std::uint64_t seed, const BlobOptions& options = {});
// Receives the bytes of a blob at their offsets: the header and every value
// in order, in pieces, then a few single values placed over earlier ones.
using BlobSink = std::function<Status(std::uint64_t offset, std::span<const std::uint8_t> bytes)>;
// The same bytes as generateBlob, streamed through a small buffer: a large
// blob goes to a file without being held in memory. Stops at the first
// error of the sink.
Status streamBlob(const BlockMap& map, std::uint64_t seed, const BlobSink& sink, const BlobOptions& options = {});

// The same bytes again, into memory of map.blobBytes() bytes; the values are
// generated on a few threads, each from the generator's state jumped ahead
// to its first value.
void generateBlobInto(const BlockMap& map, std::uint64_t seed, std::span<std::uint8_t> blob,
                      const BlobOptions& options = {});

}  // namespace yat::weights
