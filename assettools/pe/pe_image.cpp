/*
 * Parses a PE32+ file into a PeImage. It checks the DOS header and its "MZ", follows the PE header
 * offset to the signature, then reads the COFF file header, the optional header with its data
 * directories, and the section table. It then passes the image to the directory and resource
 * readers. Header parsing uses one ByteCursor named after the file, so its errors carry the file
 * name. The file also provides hex formatting, section lookup by RVA, case-insensitive import
 * lookup and the RVA-to-offset mapping. That mapping uses the sections and sizeOfHeaders, so the
 * directory readers must run after both are read.
 */
#include "pe/pe_image.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "core/byte_cursor.h"
#include "pe/pe_directories.h"
#include "pe/pe_resources.h"

namespace yat::pe {
namespace {

constexpr std::size_t kDosHeaderSize = 64;
constexpr std::size_t kPeOffsetField = 0x3C;
constexpr std::size_t kFileHeaderSize = 20;
constexpr std::size_t kOptionalHeaderFixedSize = 112;  // PE32+ up to the directories
constexpr std::size_t kSectionHeaderSize = 40;

// Reads the 20-byte COFF header in field order from just past the signature; readPeImage has
// already proved those bytes exist. The symbol table pointer and count are skipped.
Status readFileHeader(ByteCursor& c, PeImage& image) {
  YAT_ASSIGN(machine, c.u16le("the machine type"));
  YAT_ASSIGN(sections, c.u16le("the section count"));
  YAT_ASSIGN(stamp, c.u32le("the time stamp"));
  YAT_TRY(c.skip(8, "the symbol table fields"));
  YAT_ASSIGN(optionalSize, c.u16le("the optional header size"));
  YAT_ASSIGN(characteristics, c.u16le("the file characteristics"));
  image.fileHeader = {machine, sections, stamp, optionalSize, characteristics};
  return {};
}

// Accepts only a PE32+ header of at least 112 declared bytes that all lie in the file. It reads
// fields at fixed offsets from `start`, allows at most 16 directories that must fit in the
// declared size, and leaves the cursor at start + declared. Example: 16 directories need 112 + 8 *
// 16 = 240 bytes, so a 240-byte header passes.
Status readOptionalHeader(ByteCursor& c, PeImage& image) {
  const std::size_t start = c.offset();
  const std::uint16_t declared = image.fileHeader.sizeOfOptionalHeader;
  if (declared < kOptionalHeaderFixedSize) {
    return c.fail("an optional header of at least 112 bytes (PE32+), header says " + std::to_string(declared));
  }
  YAT_TRY(c.need(declared, "the optional header"));
  OptionalHeader& h = image.optionalHeader;
  YAT_ASSIGN(magic, c.u16le("the optional header magic"));
  if (magic != kMagicPe32Plus) return c.failAt(start, "PE32+ optional header magic 0x20b, found " + hex(magic));
  h.magic = magic;
  // Offsets 2 to 15 hold the linker version and the three code and data sizes, which are not kept.
  YAT_TRY(c.seek(start + 16, "the entry point"));
  YAT_ASSIGN(entry, c.u32le("the entry point"));
  h.addressOfEntryPoint = entry;
  YAT_TRY(c.seek(start + 24, "the image base"));
  YAT_ASSIGN(base, c.u64le("the image base"));
  YAT_ASSIGN(sectionAlign, c.u32le("the section alignment"));
  YAT_ASSIGN(fileAlign, c.u32le("the file alignment"));
  YAT_ASSIGN(osMajor, c.u16le("the OS major version"));
  YAT_ASSIGN(osMinor, c.u16le("the OS minor version"));
  YAT_TRY(c.skip(4, "the image version"));
  YAT_ASSIGN(subMajor, c.u16le("the subsystem major version"));
  YAT_ASSIGN(subMinor, c.u16le("the subsystem minor version"));
  YAT_TRY(c.skip(4, "the Win32 version value"));
  YAT_ASSIGN(imageSize, c.u32le("the image size"));
  YAT_ASSIGN(headersSize, c.u32le("the headers size"));
  YAT_TRY(c.skip(4, "the checksum"));
  YAT_ASSIGN(subsystem, c.u16le("the subsystem"));
  YAT_ASSIGN(dllCharacteristics, c.u16le("the DLL characteristics"));
  // Four 8-byte stack and heap sizes plus the 4-byte loader flags.
  YAT_TRY(c.skip(36, "the stack, heap and loader fields"));
  YAT_ASSIGN(rvaCount, c.u32le("the data directory count"));
  h.imageBase = base;
  h.sectionAlignment = sectionAlign;
  h.fileAlignment = fileAlign;
  h.majorOperatingSystemVersion = osMajor;
  h.minorOperatingSystemVersion = osMinor;
  h.majorSubsystemVersion = subMajor;
  h.minorSubsystemVersion = subMinor;
  h.sizeOfImage = imageSize;
  h.sizeOfHeaders = headersSize;
  h.subsystem = subsystem;
  h.dllCharacteristics = dllCharacteristics;
  h.numberOfRvaAndSizes = rvaCount;
  // Also keeps the loop below inside the 16-entry directories array.
  if (rvaCount > kDirectoryCount) {
    return c.failAt(start + 108, "at most 16 data directories, found " + std::to_string(rvaCount));
  }
  if (kOptionalHeaderFixedSize + 8u * rvaCount > declared) {
    return c.failAt(start + 108, std::to_string(rvaCount) + " data directories within the " +
                                     std::to_string(declared) + "-byte optional header");
  }
  for (std::uint32_t i = 0; i < rvaCount; ++i) {
    YAT_ASSIGN(rva, c.u32le("a data directory address"));
    YAT_ASSIGN(size, c.u32le("a data directory size"));
    image.directories[i] = {rva, size};
  }
  // Seeking to the declared end puts the section table right after any extra optional-header
  // bytes.
  return c.seek(start + declared, "the end of the optional header");
}

// Needs count * 40 bytes up front. A name stops at its first NUL within 8 bytes. A section with
// raw data must have that data inside the file; a raw size of 0 skips the check whatever the
// pointer is.
Status readSections(ByteCursor& c, PeImage& image) {
  const std::uint16_t count = image.fileHeader.numberOfSections;
  YAT_TRY(c.need(count * kSectionHeaderSize, std::to_string(count) + " section headers"));
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::size_t at = c.offset();
    YAT_ASSIGN(rawName, c.bytes(8, "a section name"));
    Section s;
    for (std::uint8_t ch : rawName) {
      if (ch == 0) break;
      s.name.push_back(static_cast<char>(ch));
    }
    YAT_ASSIGN(virtualSize, c.u32le("a section's virtual size"));
    YAT_ASSIGN(virtualAddress, c.u32le("a section's address"));
    YAT_ASSIGN(rawSize, c.u32le("a section's raw size"));
    YAT_ASSIGN(rawPointer, c.u32le("a section's raw data offset"));
    YAT_TRY(c.skip(12, "a section's relocation and line fields"));
    YAT_ASSIGN(characteristics, c.u32le("a section's characteristics"));
    s.virtualSize = virtualSize;
    s.virtualAddress = virtualAddress;
    s.sizeOfRawData = rawSize;
    s.pointerToRawData = rawPointer;
    s.characteristics = characteristics;
    // The sum is taken in 64 bits so a pointer near 4 GiB cannot wrap past the check.
    if (rawSize != 0 && std::uint64_t{rawPointer} + rawSize > c.size()) {
      return c.failAt(at, "section \"" + s.name + "\" raw data (" + hex(rawPointer) + ", " +
                              std::to_string(rawSize) + " bytes) within the " + std::to_string(c.size()) +
                              "-byte file");
    }
    image.sections.push_back(std::move(s));
  }
  return {};
}

}  // namespace

// Digits are produced from the lowest nibble and inserted at the front; the do-while makes 0 give
// "0x0". Example: 0x1a2b yields "b", "2b", "a2b", "1a2b".
std::string hex(std::uint64_t value) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), digits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return "0x" + out;
}

std::string ResourceName::display() const { return isString ? "\"" + text + "\"" : std::to_string(id); }

// Returns the first section in table order whose range, from its address over the larger of its
// virtual and raw sizes, holds `rva`. The subtraction comes after the `>=` test, so it cannot
// wrap.
const Section* PeImage::sectionAt(std::uint32_t rva) const {
  for (const Section& s : sections) {
    const std::uint64_t extent = std::max(s.virtualSize, s.sizeOfRawData);
    if (rva >= s.virtualAddress && rva - s.virtualAddress < extent) return &s;
  }
  return nullptr;
}

const Import* PeImage::findImport(std::string_view dll) const {
  const auto lower = [](char ch) { return static_cast<char>(std::tolower(static_cast<unsigned char>(ch))); };
  for (const Import& i : imports) {
    // The four-iterator std::equal also compares lengths, so a prefix of a DLL name does not
    // match.
    if (std::equal(i.dll.begin(), i.dll.end(), dll.begin(), dll.end(),
                   [&](char a, char b) { return lower(a) == lower(b); })) {
      return &i;
    }
  }
  return nullptr;
}

Expected<std::uint64_t> rvaToFileOffset(const PeImage& image, std::uint32_t rva, std::uint64_t size,
                                        std::string_view what) {
  return withContext(image.file, rvaToOffset(image, rva, size, what));
}

// An RVA maps to itself when the range lies within sizeOfHeaders and the file, and before the
// first section header's address. Otherwise the whole range must sit in one section's raw data.
// Example: a section at 0x2000 with raw data at 0x400 of 0x200 bytes maps rva 0x2010, size 16 to
// 0x410, but rejects size 0x200 because 0x10 + 0x200 > 0x200.
Expected<std::uint64_t> rvaToOffset(const PeImage& image, std::uint32_t rva, std::uint64_t size,
                                    std::string_view what) {
  const bool inHeaders = std::uint64_t{rva} + size <= image.optionalHeader.sizeOfHeaders &&
                         std::uint64_t{rva} + size <= image.fileSize &&
                         (image.sections.empty() || rva < image.sections.front().virtualAddress);
  if (inHeaders) return std::uint64_t{rva};
  const Section* s = image.sectionAt(rva);
  if (s == nullptr) {
    return Error{"RVA " + hex(rva) + ": expected " + std::string(what) + " inside a section"};
  }
  const std::uint64_t inSection = rva - s->virtualAddress;
  // Computed in 64 bits, so a huge `size` fails here instead of wrapping.
  if (inSection + size > s->sizeOfRawData) {
    return Error{"RVA " + hex(rva) + ": expected " + std::string(what) + " (" + std::to_string(size) +
                 " bytes) within the raw data of section \"" + s->name + "\""};
  }
  return s->pointerToRawData + inSection;
}

Expected<PeImage> readPeImage(std::string_view file, std::span<const std::uint8_t> bytes) {
  PeImage image;
  image.file = std::string(file);
  image.fileSize = bytes.size();
  ByteCursor c(file, bytes);
  YAT_TRY(c.need(kDosHeaderSize, "a DOS header"));
  // need(64) above makes bytes[0] and bytes[1] readable.
  if (bytes[0] != 'M' || bytes[1] != 'Z') return c.fail("the DOS signature \"MZ\"");
  YAT_TRY(c.seek(kPeOffsetField, "the PE header offset"));
  YAT_ASSIGN(peOffset, c.u32le("the PE header offset"));
  image.peHeaderOffset = peOffset;
  // Seeking fails when the PE header offset lies past the file end, which the tests expect to show
  // as a PE signature error.
  YAT_TRY(c.seek(peOffset, "the PE signature"));
  YAT_ASSIGN(signature, c.bytes(4, "the PE signature"));
  if (signature[0] != 'P' || signature[1] != 'E' || signature[2] != 0 || signature[3] != 0) {
    return c.failAt(peOffset, "the PE signature \"PE\\0\\0\"");
  }
  YAT_TRY(c.need(kFileHeaderSize, "a COFF file header"));
  YAT_TRY(readFileHeader(c, image));
  YAT_TRY(readOptionalHeader(c, image));
  YAT_TRY(readSections(c, image));

  // Each directory reader maps RVAs through the sections read just above. Any reader's error ends
  // the whole read.
  YAT_TRY(readImports(image, bytes));
  YAT_TRY(readExports(image, bytes));
  YAT_TRY(readTls(image, bytes));
  YAT_TRY(readLoadConfig(image, bytes));
  YAT_TRY(readBaseRelocations(image, bytes));
  YAT_TRY(readExceptionDirectory(image, bytes));
  YAT_TRY(readResourceDirectory(image, bytes));
  return image;
}

}  // namespace yat::pe
