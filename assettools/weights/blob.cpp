#include "weights/blob.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/byte_cursor.h"

namespace yat::weights {
namespace {

constexpr std::uint32_t kExponentMask = 0x7F800000u;
constexpr std::uint32_t kSignMask = 0x80000000u;
constexpr std::uint32_t kEpsilonBits = 0x3727C5ACu;  // bytes AC C5 27 37

std::string hex32(std::uint32_t v) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08X", v);
  return buffer;
}

Status checkHeader(std::string_view fileName, std::span<const std::uint8_t> blob) {
  ByteCursor cursor(fileName, blob);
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
  YAT_ASSIGN(count, cursor.u64le("the header's count"));
  if (count != kHeaderCount) {
    return cursor.failAt(12, std::string("the header's count 320000, found ") + std::to_string(count));
  }
  return {};
}

}  // namespace

std::uint32_t valueBitsAt(std::span<const std::uint8_t> blob, std::uint64_t index) {
  const std::uint8_t* p = blob.data() + kHeaderSize + 4 * index;
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

float valueAt(std::span<const std::uint8_t> blob, std::uint64_t index) {
  const std::uint32_t bits = valueBitsAt(blob, index);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

std::vector<float> blockValues(std::span<const std::uint8_t> blob, const Block& block) {
  std::vector<float> values(block.count);
  for (std::uint64_t i = 0; i < block.count; ++i) values[i] = valueAt(blob, block.first + i);
  return values;
}

Status checkBlob(std::string_view fileName, std::span<const std::uint8_t> blob, const netdesc::Description& description,
                 const BlockMap& map) {
  YAT_TRY(checkHeader(fileName, blob));
  if (blob.size() != map.blobBytes()) {
    return errorInFile(fileName, std::string("expected ") + std::to_string(map.blobBytes()) + " bytes (20 + 4 x " +
                                     std::to_string(map.totalValues) + " values, as " + description.fileName +
                                     " calls for), found " + std::to_string(blob.size()));
  }
  for (const LayerBlocks& layer : map.layers) {
    const netdesc::Layer& section = description.layers[layer.layerIndex];
    for (const Block& block : layer.blocks) {
      for (std::uint64_t i = 0; i < block.count; ++i) {
        const std::uint64_t v = block.first + i;
        const std::uint32_t bits = valueBitsAt(blob, v);
        std::string expected;
        if ((bits & kExponentMask) == kExponentMask) {
          expected = "a finite value";
        } else if (block.kind == BlockKind::Variance && (bits & kSignMask) && (bits & ~kSignMask)) {
          expected = "a variance of 0 or more";
        } else if (block.kind == BlockKind::Epsilon && bits != kEpsilonBits) {
          expected = "the epsilon bytes AC C5 27 37";
        } else {
          continue;
        }
        return errorAtOffset(fileName, kHeaderSize + 4 * v,
                             expected + " in layer " + std::to_string(layer.layerIndex) + " (\"[" + section.header +
                                 "]\", line " + std::to_string(section.headerLine) + "), " +
                                 std::string(blockKindName(block.kind)) + " block, value " + std::to_string(i) +
                                 " of the block (" + std::to_string(v) + " of the blob), found bits " + hex32(bits));
      }
    }
  }
  return {};
}

BlobStats blobStats(std::span<const std::uint8_t> blob, const BlockMap& map) {
  BlobStats s;
  s.values = map.totalValues;
  for (const LayerBlocks& layer : map.layers) {
    const bool batchNormScale = layer.kind != netdesc::LayerKind::InstanceNorm;
    for (const Block& block : layer.blocks) {
      for (std::uint64_t v = block.first; v < block.end(); ++v) {
        const std::uint32_t bits = valueBitsAt(blob, v);
        const bool zero = (bits & ~kSignMask) == 0;
        const bool negative = (bits & kSignMask) != 0;
        s.exactZeros += zero;
        s.negativeZeros += zero && negative;
        s.subnormals += !zero && (bits & kExponentMask) == 0;
        if (block.kind == BlockKind::Variance) s.zeroVariances += zero;
        if (block.kind == BlockKind::Scale && batchNormScale) s.negativeScales += negative && !zero;
        if (block.kind == BlockKind::Epsilon) s.instanceNormEpsilons += bits == kEpsilonBits;
      }
    }
  }
  return s;
}

}  // namespace yat::weights
