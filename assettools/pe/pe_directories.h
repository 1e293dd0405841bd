// Readers of the data directories other than resources. Each fills its part
// of a PeImage whose headers and sections are already read, and names the
// directory and the file in its errors.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/byte_cursor.h"
#include "core/error.h"
#include "pe/pe_image.h"

namespace yat::pe {

// A cursor over the file that ends where the raw data of the section holding
// `rva` ends (or where the headers end), placed at the file offset of `rva`,
// with at least `min` bytes left. Its errors carry no file name: the reader
// adds the directory and then the file.
Expected<ByteCursor> cursorAtRva(const PeImage& image, std::span<const std::uint8_t> bytes, std::uint32_t rva,
                                 std::uint64_t min, std::string_view what);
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
Status readExceptionDirectory(PeImage& image, std::span<const std::uint8_t> bytes);

}  // namespace yat::pe
