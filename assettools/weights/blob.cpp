#include "weights/blob.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/byte_cursor.h"

namespace yat::weights {
namespace {

constexpr std::uint32_t kExponentMask = 0x7F800000u;
constexpr std::uint32_t kSignMask = 0x80000000u;

std::string hex32(std::uint32_t v) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08X", v);
  return buffer;
}

// The header fields one by one; errors name the offset, the caller the file.
Status checkHeader(ByteCursor& cursor) {
  struct Field {
    const char* name;
    std::uint32_t expected;
  };
  for (const Field f : {Field{"major version", 0}, Field{"minor version", 2}, Field{"revision", 0}}) {
    const std::size_t at = cursor.offset();
    YAT_ASSIGN(v, cursor.u32le(std::string("the header's ") + f.name));
    if (v != f.expected) {
      return cursor.failAt(at, std::string("the header's ") + f.name + " " + std::to_string(f.expected) + ", found " +
                                   std::to_string(v));
    }
  }
  const std::size_t at = cursor.offset();
  YAT_ASSIGN(count, cursor.u64le("the header's count"));
  if (count != kHeaderCount) {
    return cursor.failAt(at, "the header's count " + std::to_string(kHeaderCount) + ", found " + std::to_string(count));
  }
  return {};
}

// Value i of a run of little-endian binary32 values that the cursor has
// already bounded: the one pass over millions of values decodes in place.
std::uint32_t bitsIn(std::span<const std::uint8_t> run, std::uint64_t i) {
  std::uint32_t bits;
  std::memcpy(&bits, run.data() + 4 * i, sizeof bits);
  if constexpr (std::endian::native == std::endian::big) bits = __builtin_bswap32(bits);
  return bits;
}

// What a value of this block must be; empty when it is fine.
const char* valueFault(BlockKind kind, std::uint32_t bits) {
  if ((bits & kExponentMask) == kExponentMask) return "a finite value";
  if (kind == BlockKind::Variance && (bits & kSignMask) && (bits & ~kSignMask)) return "a variance of 0 or more";
  if (kind == BlockKind::Epsilon && bits != kInstanceNormEpsilonBits) return "the epsilon bytes AC C5 27 37";
  return nullptr;
}

// What one pass counts; 64-bit totals over a whole block.
struct RunCounts {
  std::uint64_t zeros = 0, negativeZeros = 0, subnormals = 0, negatives = 0, epsilons = 0;
  std::uint32_t faulty = 0;
};

// Counts the notable values among n (at most 2^16) values of a run: the
// counters stay in 32 bits and every test branch-free, so that the loop runs
// on vector registers.
void countValues(std::span<const std::uint8_t> piece, std::uint32_t n, std::uint32_t variance, std::uint32_t epsilon,
                 RunCounts& c) {
  std::uint32_t faulty = 0, zeros = 0, negativeZeros = 0, subnormals = 0, negatives = 0, epsilons = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t bits = bitsIn(piece, i);
    const std::uint32_t exponent = bits & kExponentMask;
    const std::uint32_t zero = (bits & ~kSignMask) == 0;
    const std::uint32_t negative = bits >> 31;
    const std::uint32_t isEpsilon = bits == kInstanceNormEpsilonBits;
    faulty |= exponent == kExponentMask;
    faulty |= variance & negative & (zero ^ 1u);
    faulty |= epsilon & (isEpsilon ^ 1u);
    zeros += zero;
    negativeZeros += zero & negative;
    subnormals += (zero ^ 1u) & static_cast<std::uint32_t>(exponent == 0);
    negatives += negative & (zero ^ 1u);
    epsilons += isEpsilon;
  }
  c.faulty |= faulty;
  c.zeros += zeros;
  c.negativeZeros += negativeZeros;
  c.subnormals += subnormals;
  c.negatives += negatives;
  c.epsilons += epsilons;
}

// Values per chunk of the quick pass: a fixed count the compiler unrolls
// onto vector registers whole.
constexpr std::uint32_t kChunk = 64;
constexpr std::uint64_t kPrefetchValues = 1024;

// True when a chunk of kChunk values holds a zero, a subnormal, an infinity
// or a NaN: the only values, outside the blocks that count signs or match
// the epsilon, that any counter or fault looks at.
bool chunkHasSpecial(std::span<const std::uint8_t> chunk) {
  std::uint32_t special = 0;
  for (std::uint32_t i = 0; i < kChunk; ++i) {
    // Exponent 0 or all ones: subtracting one exponent step wraps 0 past
    // the top, so both land at or above 0x7F000000.
    const std::uint32_t exponent = bitsIn(chunk, i) & kExponentMask;
    special |= static_cast<std::uint32_t>(exponent - 0x00800000u >= 0x7F000000u);
  }
  return special != 0;
}

// Counts the notable values of one block's run; true when any value is
// faulty. Blocks whose every normal value is unremarkable (all but
// variances, batch normalisation scales and epsilons, which are small) are
// scanned chunk by chunk with the quick test, and only chunks holding a
// special value are counted value by value.
bool scanRun(std::span<const std::uint8_t> run, std::uint64_t count, BlockKind kind, bool batchNormScale,
             BlobStats& s) {
  const std::uint32_t variance = kind == BlockKind::Variance;
  const std::uint32_t epsilon = kind == BlockKind::Epsilon;
  const bool countsSigns = kind == BlockKind::Scale && batchNormScale;
  RunCounts c;
  std::uint64_t start = 0;
  if (!variance && !epsilon && !countsSigns) {
    for (; count - start >= kChunk; start += kChunk) {
      const std::span<const std::uint8_t> chunk = run.subspan(4 * start, 4 * std::size_t{kChunk});
      if (count - start >= kPrefetchValues + kChunk) __builtin_prefetch(chunk.data() + 4 * kPrefetchValues);
      if (chunkHasSpecial(chunk)) countValues(chunk, kChunk, variance, epsilon, c);
    }
  }
  constexpr std::uint64_t kPiece = std::uint64_t{1} << 16;
  for (; start < count; start += kPiece) {
    const auto n = static_cast<std::uint32_t>(count - start < kPiece ? count - start : kPiece);
    countValues(run.subspan(4 * start, 4 * std::size_t{n}), n, variance, epsilon, c);
  }
  s.exactZeros += c.zeros;
  s.negativeZeros += c.negativeZeros;
  s.subnormals += c.subnormals;
  if (variance) s.zeroVariances += c.zeros;
  if (countsSigns) s.negativeScales += c.negatives;
  if (epsilon) s.instanceNormEpsilons += c.epsilons;
  return c.faulty != 0;
}

std::string layerContext(const netdesc::Description& description, const LayerBlocks& layer) {
  const netdesc::Layer& section = description.layers[layer.layerIndex];
  return "layer " + std::to_string(layer.layerIndex) + " (\"[" + section.header + "]\", line " +
         std::to_string(section.headerLine) + ")";
}

// The first faulty value of a run the scan has flagged.
Error firstFault(std::span<const std::uint8_t> run, const Block& block) {
  for (std::uint64_t i = 0; i < block.count; ++i) {
    const std::uint32_t bits = bitsIn(run, i);
    if (const char* expected = valueFault(block.kind, bits)) {
      const std::uint64_t v = block.first + i;
      return addContext(std::string(blockKindName(block.kind)) + " block, value " + std::to_string(i) + " of the block (" +
                            std::to_string(v) + " of the blob)",
                        expectedAtOffset(kHeaderSize + 4 * v, std::string(expected) + ", found bits " + hex32(bits)));
    }
  }
  return expectedAtOffset(block.byteOffset(), "a faulty value in the block");  // not reached: the scan found one
}

// Every block's run through the cursor, which bounds it against the blob.
template <typename OnRun>
Status forEachRun(const ByteCursor& cursor, const BlockMap& map, OnRun onRun) {
  for (const LayerBlocks& layer : map.layers) {
    for (const Block& block : layer.blocks) {
      YAT_ASSIGN(run, cursor.bytesAt(block.byteOffset(), 4 * block.count, std::string(blockKindName(block.kind)) + " block"));
      YAT_TRY(onRun(layer, block, run));
    }
  }
  return {};
}

}  // namespace

Error blobSizeError(std::string_view fileName, std::uint64_t size, const netdesc::Description& description,
                    const BlockMap& map) {
  return errorInFile(fileName, "expected " + std::to_string(map.blobBytes()) + " bytes (20 + 4 x " +
                                   std::to_string(map.totalValues) + " values, as " + description.fileName +
                                   " calls for), found " + std::to_string(size));
}

Expected<BlobStats> checkBlobValues(std::string_view fileName, std::span<const std::uint8_t> blob,
                                    const netdesc::Description& description, const BlockMap& map) {
  ByteCursor cursor({}, blob);
  YAT_TRY(withContext(fileName, checkHeader(cursor)));
  if (blob.size() != map.blobBytes()) return blobSizeError(fileName, blob.size(), description, map);
  BlobStats s;
  s.values = map.totalValues;
  Status scanned = forEachRun(cursor, map, [&](const LayerBlocks& layer, const Block& block,
                                               std::span<const std::uint8_t> run) -> Status {
    const bool batchNormScale = layer.kind != netdesc::LayerKind::InstanceNorm;
    if (!scanRun(run, block.count, block.kind, batchNormScale, s)) return {};
    return addContext(layerContext(description, layer), firstFault(run, block));
  });
  YAT_TRY(withContext(fileName, std::move(scanned)));
  return s;
}

Status checkBlob(std::string_view fileName, std::span<const std::uint8_t> blob, const netdesc::Description& description,
                 const BlockMap& map) {
  auto checked = checkBlobValues(fileName, blob, description, map);
  if (!checked) return checked.takeError();
  return {};
}

Expected<BlobStats> blobStats(std::span<const std::uint8_t> blob, const BlockMap& map) {
  BlobStats s;
  s.values = map.totalValues;
  YAT_TRY(forEachRun(ByteCursor({}, blob), map,
                     [&](const LayerBlocks& layer, const Block& block, std::span<const std::uint8_t> run) -> Status {
                       (void)scanRun(run, block.count, block.kind, layer.kind != netdesc::LayerKind::InstanceNorm, s);
                       return {};
                     }));
  return s;
}

Expected<std::uint32_t> valueBitsAt(std::span<const std::uint8_t> blob, std::uint64_t index) {
  return ByteCursor({}, blob).u32leAt(kHeaderSize + 4 * index, "a value");
}

Expected<float> valueAt(std::span<const std::uint8_t> blob, std::uint64_t index) {
  return ByteCursor({}, blob).f32leAt(kHeaderSize + 4 * index, "a value");
}

Expected<std::vector<float>> blockValues(std::span<const std::uint8_t> blob, const Block& block) {
  const std::string what = std::string(blockKindName(block.kind)) + " block";
  YAT_ASSIGN(run, ByteCursor({}, blob).bytesAt(block.byteOffset(), 4 * block.count, what));
  ByteCursor cursor({}, run);
  std::vector<float> values;
  values.reserve(block.count);
  for (std::uint64_t i = 0; i < block.count; ++i) {
    YAT_ASSIGN(v, cursor.f32le(what));
    values.push_back(v);
  }
  return values;
}

}  // namespace yat::weights
