/*
 * Reads the import, export, TLS, load config, base relocation and exception directories of a PE32+
 * image whose headers and sections are already in the PeImage, and stores what it finds in that
 * image. Each public read function returns success at once when its directory entry is absent;
 * otherwise it runs a private reader and wraps any error with the directory name and then the file
 * name. The readers find their data through cursorAtRva, which maps an RVA to a file offset with
 * rvaToOffset and ends the cursor where the raw data of the section holding that RVA ends. Every
 * RVA lookup depends on the sections and sizeOfHeaders, so these readers must run after the
 * section table is read.
 */
#include "pe/pe_directories.h"

#include <algorithm>
#include <string>

namespace yat::pe {
namespace {

// Record sizes from the PE format: 20-byte import descriptors, 40-byte export and 64-bit TLS
// directories, and 12-byte x64 function table entries.
constexpr std::size_t kImportDescriptorSize = 20;
constexpr std::size_t kExportDirectorySize = 40;
constexpr std::size_t kTlsDirectorySize = 40;
constexpr std::size_t kRuntimeFunctionSize = 12;
// Top bit of a 64-bit lookup entry: when set, the entry imports by ordinal and its low 16 bits are
// the ordinal.
constexpr std::uint64_t kOrdinalFlag = 0x8000000000000000ull;
// Enough for any real image; a longer list means the table has no terminator.
constexpr std::size_t kMaxImportDescriptors = 4096;
// Caps the lookup-table loop so that a table with no zero entry ends in an error instead of
// running to the section end entry by entry.
constexpr std::size_t kMaxThunks = 65536;

// Import descriptor fields.
constexpr std::size_t kImpLookupTable = 0;
constexpr std::size_t kImpName = 12;
constexpr std::size_t kImpFirstThunk = 16;

// Export and TLS directory fields.
constexpr std::size_t kExpName = 12;
constexpr std::size_t kExpFunctionCount = 20;
constexpr std::size_t kExpNameCount = 24;
// AddressOfCallBacks is the fourth 8-byte field of the 64-bit TLS directory.
constexpr std::size_t kTlsCallBacks = 24;

// Load config field offsets of the 64-bit record.
constexpr std::size_t kLcSecurityCookie = 88;
constexpr std::size_t kLcGuardCheck = 112;
constexpr std::size_t kLcGuardDispatch = 120;
constexpr std::size_t kLcGuardTable = 128;
constexpr std::size_t kLcGuardCount = 136;
// The only 32-bit field read here, so loadConfigOf tests 144 + 4 against the record size instead
// of 144 + 8.
constexpr std::size_t kLcGuardFlags = 144;

// The errors of a directory reader: the directory, then the file.
Status inDirectory(const PeImage& image, std::string_view directory, Status status) {
  // The directory is wrapped first and the file last, so the file name ends up as the outermost
  // context, which the tests expect at the start of every message.
  return withContext(image.file, withContext(directory, std::move(status)));
}

// Reads the descriptor at file offset `at`: the DLL name, then one name per lookup entry up to the
// zero entry. Ordinal entries become "#N"; for example 0x8000000000000010 gives "#16". Other
// entries are RVAs of a hint/name record, whose 2-byte hint is skipped and whose NUL-terminated
// name is kept.
Expected<Import> readOneImport(const PeImage& image, std::span<const std::uint8_t> bytes, const ByteCursor& table,
                               std::uint64_t at) {
  YAT_ASSIGN(lookup, table.u32leAt(at + kImpLookupTable, "an import descriptor's lookup table RVA"));
  YAT_ASSIGN(nameRva, table.u32leAt(at + kImpName, "an import descriptor's DLL name RVA"));
  YAT_ASSIGN(firstThunk, table.u32leAt(at + kImpFirstThunk, "an import descriptor's address table RVA"));
  Import imp;
  YAT_ASSIGN(name, stringAtRva(image, bytes, nameRva, "an imported DLL name"));
  imp.dll = std::move(name);
  // The lookup table is preferred; when its RVA is 0 the address table is read instead, and when
  // both are 0 the DLL is kept with no functions.
  const std::uint32_t thunkRva = lookup != 0 ? lookup : firstThunk;
  if (thunkRva == 0) return imp;
  const std::string of = " of " + imp.dll;
  // A minimum of 8 bytes means the table must hold at least one entry, even if it is only the
  // terminator.
  YAT_ASSIGN(thunks, cursorAtRva(image, bytes, thunkRva, 8, "the import lookup table" + of));
  const std::uint64_t start = thunks.offset();
  for (std::size_t i = 0;; ++i) {
    if (i >= kMaxThunks) return thunks.failAt(start, "a zero terminator of the import lookup table" + of);
    YAT_ASSIGN(thunk, thunks.u64leAt(start + i * 8, "an entry or the zero terminator of the import lookup table" + of));
    if (thunk == 0) break;
    if ((thunk & kOrdinalFlag) != 0) {
      imp.functions.push_back("#" + std::to_string(thunk & 0xFFFF));
      continue;
    }
    // Without the ordinal bit, the entry must be a 31-bit RVA; larger values are rejected at the
    // entry's own offset before the cast to 32 bits.
    if (thunk > 0x7FFFFFFFu) {
      return thunks.failAt(start + i * 8, "a hint/name RVA below 2 GiB in the import lookup table" + of);
    }
    const auto hintRva = static_cast<std::uint32_t>(thunk);
    // Only proves the 2-byte hint lies inside raw data; its value is not kept.
    YAT_TRY(cursorAtRva(image, bytes, hintRva, 2, "an import hint"));
    // hintRva is at most 0x7FFFFFFF, so adding 2 cannot wrap.
    YAT_ASSIGN(fn, stringAtRva(image, bytes, hintRva + 2, "an imported function name"));
    imp.functions.push_back(std::move(fn));
  }
  return imp;
}

// Walks 20-byte descriptors from the directory RVA until an all-zero descriptor; the table's end
// is that descriptor, not the directory's size field, and the cursor bound is the end of the
// section.
Status importsOf(PeImage& image, std::span<const std::uint8_t> bytes) {
  const DataDirectory dir = image.directory(kDirImport);
  YAT_ASSIGN(table, cursorAtRva(image, bytes, dir.rva, kImportDescriptorSize, "the import directory"));
  const std::uint64_t start = table.offset();
  for (std::size_t i = 0;; ++i) {
    const std::uint64_t at = start + i * kImportDescriptorSize;
    // Checked before reading, so the 4096th descriptor is never read and the error points at the
    // table start.
    if (i >= kMaxImportDescriptors) return table.failAt(start, "a zero descriptor ending the import directory");
    YAT_ASSIGN(descriptor, table.bytesAt(at, kImportDescriptorSize, "an import descriptor or the zero descriptor"));
    if (std::all_of(descriptor.begin(), descriptor.end(), [](std::uint8_t b) { return b == 0; })) break;
    YAT_ASSIGN(imp, readOneImport(image, bytes, table, at));
    image.imports.push_back(std::move(imp));
  }
  return {};
}

// Reads only the function and name counts and the DLL name; a name RVA of 0 leaves the name empty.
// An error while reading the name still fails the whole directory.
Status exportsOf(PeImage& image, std::span<const std::uint8_t> bytes) {
  const DataDirectory dir = image.directory(kDirExport);
  YAT_ASSIGN(d, cursorAtRva(image, bytes, dir.rva, kExportDirectorySize, "the export directory"));
  const std::uint64_t at = d.offset();
  YAT_ASSIGN(functions, d.u32leAt(at + kExpFunctionCount, "the number of exported functions"));
  YAT_ASSIGN(names, d.u32leAt(at + kExpNameCount, "the number of exported names"));
  YAT_ASSIGN(nameRva, d.u32leAt(at + kExpName, "the RVA of the exporting DLL's name"));
  image.exports.present = true;
  image.exports.numberOfFunctions = functions;
  image.exports.numberOfNames = names;
  if (nameRva != 0) {
    YAT_ASSIGN(name, stringAtRva(image, bytes, nameRva, "the export directory's DLL name"));
    image.exports.name = std::move(name);
  }
  return {};
}

// Keeps only the callback array's address, which is a 64-bit virtual address, stored as read
// without mapping it to the file.
Status tlsOf(PeImage& image, std::span<const std::uint8_t> bytes) {
  const DataDirectory dir = image.directory(kDirTls);
  YAT_ASSIGN(d, cursorAtRva(image, bytes, dir.rva, kTlsDirectorySize, "the TLS directory"));
  YAT_ASSIGN(callbacks, d.u64leAt(d.offset() + kTlsCallBacks, "the address of the TLS callbacks"));
  image.tls.present = true;
  image.tls.addressOfCallBacks = callbacks;
  return {};
}

// The first u32 is the record's Size; it must be at least 4 and fit in what is left of the
// section. Fields that end past Size stay 0. Example: Size 112 reads the security cookie (88 + 8 =
// 96 <= 112) but skips the guard check pointer (112 + 8 = 120 > 112) and every later field.
Status loadConfigOf(PeImage& image, std::span<const std::uint8_t> bytes) {
  const DataDirectory dir = image.directory(kDirLoadConfig);
  YAT_ASSIGN(record, cursorAtRva(image, bytes, dir.rva, 4, "the load config record"));
  const std::uint64_t at = record.offset();
  YAT_ASSIGN(size, record.u32leAt(at, "the load config record's size"));
  if (size < 4 || size > record.remaining()) {
    return record.failAt(at, "a record size between 4 and the " + std::to_string(record.remaining()) +
                                 " bytes left in its section, found " + std::to_string(size));
  }
  LoadConfig& lc = image.loadConfig;
  lc.present = true;
  lc.size = size;
  // Older records end before the later fields; those stay 0.
  auto u64 = [&](std::size_t field, std::string_view what, std::uint64_t& out) -> Status {
    // A field that would end past the declared size is skipped rather than read, so `out` keeps
    // its default 0.
    if (field + 8 > size) return {};
    YAT_ASSIGN(value, record.u64leAt(at + field, what));
    out = value;
    return {};
  };
  YAT_TRY(u64(kLcSecurityCookie, "the security cookie", lc.securityCookie));
  YAT_TRY(u64(kLcGuardCheck, "the guard check function pointer", lc.guardCheckFunctionPointer));
  YAT_TRY(u64(kLcGuardDispatch, "the guard dispatch function pointer", lc.guardDispatchFunctionPointer));
  YAT_TRY(u64(kLcGuardTable, "the guard function table", lc.guardFunctionTable));
  YAT_TRY(u64(kLcGuardCount, "the guard function count", lc.guardFunctionCount));
  if (kLcGuardFlags + 4 <= size) {
    YAT_ASSIGN(flags, record.u32leAt(at + kLcGuardFlags, "the guard flags"));
    lc.guardFlags = flags;
  }
  return {};
}

// Maps the whole table with rvaToOffset, then bounds the cursor exactly at the table's end, so
// atEnd stops the loop after the last block. Each block is a 4-byte page RVA, a 4-byte block size
// that counts its own 8-byte header, and 2-byte entries. Example: block size 12 holds 2 entries;
// 0xA123 (type 10) is counted, 0x0000 (type 0) is not.
Status baseRelocationsOf(PeImage& image, std::span<const std::uint8_t> bytes) {
  const DataDirectory dir = image.directory(kDirBaseReloc);
  YAT_ASSIGN(offset, rvaToOffset(image, dir.rva, dir.size, "the base relocation table"));
  ByteCursor c("", bytes.subspan(0, static_cast<std::size_t>(offset + dir.size)), static_cast<std::size_t>(offset));
  while (!c.atEnd()) {
    const std::size_t blockStart = c.offset();
    YAT_TRY(c.skip(4, "a relocation block's page address"));
    YAT_ASSIGN(blockSize, c.u32le("a relocation block's size"));
    // The `< 8` test comes first, so `blockSize - 8` cannot wrap in the third test.
    if (blockSize < 8 || blockSize % 2 != 0 || blockSize - 8 > c.remaining()) {
      return c.failAt(blockStart, "a relocation block size that is even, at least 8 and within the table, found " +
                                      std::to_string(blockSize));
    }
    for (std::uint32_t i = 0; i < (blockSize - 8) / 2; ++i) {
      YAT_ASSIGN(entry, c.u16le("a relocation entry"));
      // The type is the top 4 bits of an entry; type 0 is padding.
      if ((entry >> 12) != 0) ++image.baseRelocations.entries;
    }
    ++image.baseRelocations.blocks;
  }
  return {};
}

// The whole directory must lie in one section's raw data and be a whole number of 12-byte entries.
// Example: size 36 gives entries at start, start + 12 and start + 24, each stored with its own
// file offset.
Status exceptionsOf(PeImage& image, std::span<const std::uint8_t> bytes) {
  const DataDirectory dir = image.directory(kDirException);
  YAT_ASSIGN(table, cursorAtRva(image, bytes, dir.rva, dir.size, "the function table"));
  const std::uint64_t start = table.offset();
  if (dir.size % kRuntimeFunctionSize != 0) {
    return table.failAt(start, "a size that is a multiple of 12 (one entry per function), found " +
                                   std::to_string(dir.size));
  }
  for (std::uint64_t at = start; at < start + dir.size; at += kRuntimeFunctionSize) {
    YAT_ASSIGN(begin, table.u32leAt(at, "a function's start RVA"));
    YAT_ASSIGN(end, table.u32leAt(at + 4, "a function's end RVA"));
    YAT_ASSIGN(unwind, table.u32leAt(at + 8, "a function's unwind information RVA"));
    image.runtimeFunctions.push_back({begin, end, unwind, at});
  }
  return {};
}

}  // namespace

// The cursor ends at the raw data end of the section holding `rva`, or at the headers' end (capped
// by the file size) when no section holds it. In that second case rvaToOffset can only have
// succeeded through its headers branch. rvaToOffset has already proved that `min` bytes fit.
Expected<ByteCursor> cursorAtRva(const PeImage& image, std::span<const std::uint8_t> bytes, std::uint32_t rva,
                                 std::uint64_t min, std::string_view what) {
  YAT_ASSIGN(offset, rvaToOffset(image, rva, min, what));
  std::uint64_t end = bytes.size();
  if (const Section* s = image.sectionAt(rva); s != nullptr) {
    end = std::uint64_t{s->pointerToRawData} + s->sizeOfRawData;
  } else {
    end = std::min<std::uint64_t>(image.optionalHeader.sizeOfHeaders, bytes.size());
  }
  // A section's raw data end was checked against the file size when the section table was read;
  // this clamp also covers the headers case.
  end = std::min<std::uint64_t>(end, bytes.size());
  return ByteCursor("", bytes.first(static_cast<std::size_t>(end)), static_cast<std::size_t>(offset));
}

// Unlike cursorAtRva, the error here already names the file.
Expected<std::span<const std::uint8_t>> bytesAtRva(const PeImage& image, std::span<const std::uint8_t> bytes,
                                                   std::uint32_t rva, std::uint64_t min, std::string_view what) {
  auto cursor = withContext(image.file, cursorAtRva(image, bytes, rva, min, what));
  if (!cursor) return cursor.takeError();
  return cursor->data().subspan(cursor->offset());
}

// Copies bytes up to the NUL. The test `i <= maxLength` lets the NUL sit at index maxLength, so a
// string of exactly maxLength characters is accepted. The error names the RVA rather than a file
// offset, since the cursor is not used to build it.
Expected<std::string> stringAtRva(const PeImage& image, std::span<const std::uint8_t> bytes, std::uint32_t rva,
                                  std::string_view what, std::size_t maxLength) {
  YAT_ASSIGN(c, cursorAtRva(image, bytes, rva, 1, what));
  const auto span = c.data().subspan(c.offset());
  std::string out;
  for (std::size_t i = 0; i < span.size() && i <= maxLength; ++i) {
    if (span[i] == 0) return out;
    out.push_back(static_cast<char>(span[i]));
  }
  return Error{"RVA " + hex(rva) + ": expected " + std::string(what) + " ending in a NUL within " +
               std::to_string(maxLength) + " bytes"};
}

Status readImports(PeImage& image, std::span<const std::uint8_t> bytes) {
  // present() is true when the RVA or the size is nonzero; an all-zero entry means no directory
  // and no error. The same rule applies to each reader below.
  if (!image.directory(kDirImport).present()) return {};
  return inDirectory(image, "import directory", importsOf(image, bytes));
}

Status readExports(PeImage& image, std::span<const std::uint8_t> bytes) {
  if (!image.directory(kDirExport).present()) return {};
  return inDirectory(image, "export directory", exportsOf(image, bytes));
}

Status readTls(PeImage& image, std::span<const std::uint8_t> bytes) {
  if (!image.directory(kDirTls).present()) return {};
  return inDirectory(image, "TLS directory", tlsOf(image, bytes));
}

Status readLoadConfig(PeImage& image, std::span<const std::uint8_t> bytes) {
  if (!image.directory(kDirLoadConfig).present()) return {};
  return inDirectory(image, "load config", loadConfigOf(image, bytes));
}

Status readBaseRelocations(PeImage& image, std::span<const std::uint8_t> bytes) {
  if (!image.directory(kDirBaseReloc).present()) return {};
  return inDirectory(image, "base relocation table", baseRelocationsOf(image, bytes));
}

Status readExceptionDirectory(PeImage& image, std::span<const std::uint8_t> bytes) {
  if (!image.directory(kDirException).present()) return {};
  return inDirectory(image, "exception directory", exceptionsOf(image, bytes));
}

}  // namespace yat::pe
