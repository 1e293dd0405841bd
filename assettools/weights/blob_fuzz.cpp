// A description, a NUL byte, then a blob: the block locator, the layer table
// and the checker must report a value or an error for any bytes; small blobs
// are also regenerated and rechecked.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "netdesc/description.h"
#include "weights/blob.h"
#include "weights/blocks.h"
#include "weights/generator.h"
#include "weights/layer_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto* nul = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
  if (!nul) return 0;
  const auto textSize = static_cast<std::size_t>(nul - data);
  auto d = yat::netdesc::readDescription("fuzz.cfg", std::string_view(reinterpret_cast<const char*>(data), textSize));
  if (!d) return 0;
  auto map = yat::weights::locateBlocks(*d);
  if (!map) return 0;
  if (map->totalValues > (std::uint64_t{1} << 40)) __builtin_trap();
  if (!yat::weights::formatLayerTable(*d)) __builtin_trap();
  const std::span<const std::uint8_t> blob(nul + 1, size - textSize - 1);
  if (yat::weights::checkBlob("fuzz.weights", blob, *d, *map)) {
    (void)yat::weights::blobStats(blob, *map);
  }
  if (map->totalValues <= 100000) {
    const auto generated = yat::weights::generateBlob(*map, size);
    if (!yat::weights::checkBlob("generated", generated, *d, *map)) __builtin_trap();
  }
  return 0;
}
