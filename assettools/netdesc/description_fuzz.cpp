// Any bytes as a description: the reader must return a value or an error,
// never crash or hang, and every shape it gives stays inside its bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "netdesc/description.h"
#include "netdesc/shape_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto d = yat::netdesc::readDescription("fuzz.cfg", text);
  if (!d) return 0;
  for (const auto& layer : d->layers) {
    if (!yat::netdesc::withinBounds(layer.output)) __builtin_trap();
  }
  return 0;
}
