// Readers of the data directories other than resources. Each fills its part
// of a PeImage whose headers and sections are already read.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "pe/pe_image.h"

namespace yat::pe {

// The bytes from `rva` to the end of its section's raw data (at least `min`).
Expected<std::span<const std::uint8_t>> bytesAtRva(const PeImage& image, std::span<const std::uint8_t> bytes,
                                                   std::uint32_t rva, std::uint64_t min, std::string_view what);
// A NUL-terminated ASCII string at `rva`, at most `maxLength` characters.
Expected<std::string> stringAtRva(const PeImage& image, std::span<const std::uint8_t> bytes, std::uint32_t rva,
                                  std::string_view what, std::size_t maxLength = 1024);

Status readImports(PeImage& image, std::span<const std::uint8_t> bytes);
Status readExports(PeImage& image, std::span<const std::uint8_t> bytes);
Status readTls(PeImage& image, std::span<const std::uint8_t> bytes);
Status readLoadConfig(PeImage& image, std::span<const std::uint8_t> bytes);
Status readBaseRelocations(PeImage& image, std::span<const std::uint8_t> bytes);

}  // namespace yat::pe
