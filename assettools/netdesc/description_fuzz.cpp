// Any bytes as a description: the reader, the block locator and the layer
// table must return a value or an error, never crash or hang.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "netdesc/description.h"
#include "netdesc/layer_table.h"
#include "weights/blocks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto d = yat::netdesc::readDescription("fuzz.cfg", text);
  if (!d) return 0;
  auto map = yat::weights::locateBlocks(*d);
  auto table = yat::netdesc::formatLayerTable(*d);
  if (map && table && map->totalValues > (std::uint64_t{1} << 40)) __builtin_trap();
  return 0;
}
