#include "pe/pe_directories.h"

#include <algorithm>
#include <string>

#include "core/byte_cursor.h"

namespace yat::pe {
namespace {

constexpr std::size_t kImportDescriptorSize = 20;
constexpr std::size_t kExportDirectorySize = 40;
constexpr std::size_t kTlsDirectorySize = 40;
constexpr std::uint64_t kOrdinalFlag = 0x8000000000000000ull;
// Enough for any real image; a longer list means the table has no terminator.
constexpr std::size_t kMaxImportDescriptors = 4096;
constexpr std::size_t kMaxThunks = 65536;

// Load config field offsets of the 64-bit record.
constexpr std::size_t kLcSecurityCookie = 88;
constexpr std::size_t kLcGuardCheck = 112;
constexpr std::size_t kLcGuardDispatch = 120;
constexpr std::size_t kLcGuardTable = 128;
constexpr std::size_t kLcGuardCount = 136;
constexpr std::size_t kLcGuardFlags = 144;

std::uint32_t u32At(std::span<const std::uint8_t> b, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(b[at + i]) << (8 * i);
  return v;
}

std::uint64_t u64At(std::span<const std::uint8_t> b, std::size_t at) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(b[at + i]) << (8 * i);
  return v;
}

Expected<Import> readOneImport(const PeImage& image, std::span<const std::uint8_t> bytes,
                               std::span<const std::uint8_t> descriptor) {
  const std::uint32_t lookup = u32At(descriptor, 0);
  const std::uint32_t nameRva = u32At(descriptor, 12);
  const std::uint32_t firstThunk = u32At(descriptor, 16);
  Import imp;
  YAT_ASSIGN(name, stringAtRva(image, bytes, nameRva, "an imported DLL name"));
  imp.dll = std::move(name);
  const std::uint32_t thunkRva = lookup != 0 ? lookup : firstThunk;
  if (thunkRva == 0) return imp;
  YAT_ASSIGN(thunks, bytesAtRva(image, bytes, thunkRva, 8, "the import lookup table of " + imp.dll));
  for (std::size_t i = 0;; ++i) {
    if (i >= kMaxThunks || (i + 1) * 8 > thunks.size()) {
      return errorInFile(image.file, "import lookup table of " + imp.dll + ": expected a zero terminator");
    }
    const std::uint64_t thunk = u64At(thunks, i * 8);
    if (thunk == 0) break;
    if ((thunk & kOrdinalFlag) != 0) {
      imp.functions.push_back("#" + std::to_string(thunk & 0xFFFF));
      continue;
    }
    if (thunk > 0x7FFFFFFFu) {
      return errorInFile(image.file, "import lookup table of " + imp.dll + ": expected a hint/name RVA below 2 GiB");
    }
    const auto hintRva = static_cast<std::uint32_t>(thunk);
    YAT_TRY(bytesAtRva(image, bytes, hintRva, 2, "an import hint"));
    YAT_ASSIGN(fn, stringAtRva(image, bytes, hintRva + 2, "an imported function name"));
    imp.functions.push_back(std::move(fn));
  }
  return imp;
}

}  // namespace

Expected<std::span<const std::uint8_t>> bytesAtRva(const PeImage& image, std::span<const std::uint8_t> bytes,
                                                   std::uint32_t rva, std::uint64_t min, std::string_view what) {
  YAT_ASSIGN(offset, rvaToFileOffset(image, rva, min, what));
  std::uint64_t end = bytes.size();
  if (const Section* s = image.sectionAt(rva); s != nullptr) {
    end = std::uint64_t{s->pointerToRawData} + s->sizeOfRawData;
  } else {
    end = std::min<std::uint64_t>(image.optionalHeader.sizeOfHeaders, bytes.size());
  }
  return bytes.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(end - offset));
}

Expected<std::string> stringAtRva(const PeImage& image, std::span<const std::uint8_t> bytes, std::uint32_t rva,
                                  std::string_view what, std::size_t maxLength) {
  YAT_ASSIGN(span, bytesAtRva(image, bytes, rva, 1, what));
  std::string out;
  for (std::size_t i = 0; i < span.size() && i <= maxLength; ++i) {
    if (span[i] == 0) return out;
    out.push_back(static_cast<char>(span[i]));
  }
  return errorInFile(image.file, "RVA " + hex(rva) + ": expected " + std::string(what) + " ending in a NUL within " +
                                     std::to_string(maxLength) + " bytes");
}

Status readImports(PeImage& image, std::span<const std::uint8_t> bytes) {
  const DataDirectory dir = image.directory(kDirImport);
  if (!dir.present()) return {};
  YAT_ASSIGN(table, bytesAtRva(image, bytes, dir.rva, kImportDescriptorSize, "the import directory"));
  for (std::size_t i = 0;; ++i) {
    if (i >= kMaxImportDescriptors || (i + 1) * kImportDescriptorSize > table.size()) {
      return errorInFile(image.file, "import directory: expected a zero descriptor ending the table");
    }
    auto descriptor = table.subspan(i * kImportDescriptorSize, kImportDescriptorSize);
    bool zero = true;
    for (std::uint8_t b : descriptor) zero = zero && b == 0;
    if (zero) break;
    YAT_ASSIGN(imp, readOneImport(image, bytes, descriptor));
    image.imports.push_back(std::move(imp));
  }
  return {};
}

Status readExports(PeImage& image, std::span<const std::uint8_t> bytes) {
  const DataDirectory dir = image.directory(kDirExport);
  if (!dir.present()) return {};
  YAT_ASSIGN(d, bytesAtRva(image, bytes, dir.rva, kExportDirectorySize, "the export directory"));
  image.exports.present = true;
  image.exports.numberOfFunctions = u32At(d, 20);
  image.exports.numberOfNames = u32At(d, 24);
  const std::uint32_t nameRva = u32At(d, 12);
  if (nameRva != 0) {
    YAT_ASSIGN(name, stringAtRva(image, bytes, nameRva, "the export directory's DLL name"));
    image.exports.name = std::move(name);
  }
  return {};
}

Status readTls(PeImage& image, std::span<const std::uint8_t> bytes) {
  const DataDirectory dir = image.directory(kDirTls);
  if (!dir.present()) return {};
  YAT_ASSIGN(d, bytesAtRva(image, bytes, dir.rva, kTlsDirectorySize, "the TLS directory"));
  image.tls.present = true;
  image.tls.addressOfCallBacks = u64At(d, 24);
  return {};
}

Status readLoadConfig(PeImage& image, std::span<const std::uint8_t> bytes) {
  const DataDirectory dir = image.directory(kDirLoadConfig);
  if (!dir.present()) return {};
  YAT_ASSIGN(head, bytesAtRva(image, bytes, dir.rva, 4, "the load config record"));
  const std::uint32_t size = u32At(head, 0);
  if (size < 4 || size > head.size()) {
    return errorInFile(image.file, "load config: expected a record size between 4 and the " +
                                       std::to_string(head.size()) + " bytes left in its section, found " +
                                       std::to_string(size));
  }
  LoadConfig& lc = image.loadConfig;
  lc.present = true;
  lc.size = size;
  auto has = [&](std::size_t offset, std::size_t width) { return offset + width <= size; };
  if (has(kLcSecurityCookie, 8)) lc.securityCookie = u64At(head, kLcSecurityCookie);
  if (has(kLcGuardCheck, 8)) lc.guardCheckFunctionPointer = u64At(head, kLcGuardCheck);
  if (has(kLcGuardDispatch, 8)) lc.guardDispatchFunctionPointer = u64At(head, kLcGuardDispatch);
  if (has(kLcGuardTable, 8)) lc.guardFunctionTable = u64At(head, kLcGuardTable);
  if (has(kLcGuardCount, 8)) lc.guardFunctionCount = u64At(head, kLcGuardCount);
  if (has(kLcGuardFlags, 4)) lc.guardFlags = u32At(head, kLcGuardFlags);
  return {};
}

Status readBaseRelocations(PeImage& image, std::span<const std::uint8_t> bytes) {
  const DataDirectory dir = image.directory(kDirBaseReloc);
  if (!dir.present()) return {};
  YAT_ASSIGN(offset, rvaToFileOffset(image, dir.rva, dir.size, "the base relocation table"));
  ByteCursor c(image.file, bytes.subspan(0, static_cast<std::size_t>(offset + dir.size)),
               static_cast<std::size_t>(offset));
  while (!c.atEnd()) {
    const std::size_t blockStart = c.offset();
    YAT_TRY(c.skip(4, "a relocation block's page address"));
    YAT_ASSIGN(blockSize, c.u32le("a relocation block's size"));
    if (blockSize < 8 || blockSize % 2 != 0 || blockSize - 8 > c.remaining()) {
      return c.failAt(blockStart, "a relocation block size that is even, at least 8 and within the table, found " +
                                      std::to_string(blockSize));
    }
    for (std::uint32_t i = 0; i < (blockSize - 8) / 2; ++i) {
      YAT_ASSIGN(entry, c.u16le("a relocation entry"));
      if ((entry >> 12) != 0) ++image.baseRelocations.entries;
    }
    ++image.baseRelocations.blocks;
  }
  return {};
}

}  // namespace yat::pe
