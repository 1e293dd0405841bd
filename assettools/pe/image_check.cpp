/*
 * Checks a parsed PE32+ image against its own bytes: the entry point, each x64 function table
 * entry and its unwind information, the order of the resource leaves and where their data lie, and
 * whether two images share bytes and header settings. Each check walks its items in order and
 * returns at the first deviation, as an Error built by errorAtOffset, atResource or errorInFile
 * that names the file and usually a file offset. The resource checks share alignUp and
 * entriesInDataOrder, and checkResourceLayout runs the directory-order check before the placement
 * check. LoadedImage::data() supplies the bytes whether loadImage mapped the file or a caller
 * filled the in-memory vector.
 */
#include "pe/image_check.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "core/byte_cursor.h"
#include "core/file_io.h"

namespace yat::pe {
namespace {

// UNWIND_INFO: version in the low 3 bits of its first byte, flags above.
constexpr std::uint8_t kUnwindFlagExceptionHandler = 0x1;
constexpr std::uint8_t kUnwindFlagTerminationHandler = 0x2;
constexpr std::uint8_t kUnwindFlagChainInfo = 0x4;
// The UNWIND_INFO header is four bytes: version and flags, prologue size, code count, and frame
// register.
constexpr std::uint64_t kUnwindHeaderSize = 4;
// A RUNTIME_FUNCTION is three 32-bit RVAs: begin, end and unwind information.
constexpr std::uint64_t kRuntimeFunctionSize = 12;

// Gives four hex digits at least; for example, 0x407 is shown as 0x0407.
std::string languageText(std::uint16_t language) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04x", language);
  return buf;
}

// Rounds up to the next multiple and keeps multiples as they are; for example, alignUp(0x1005, 8)
// is 0x1008. The alignment must be nonzero, which is why checkResourceLayout turns 0 into 1.
std::uint64_t alignUp(std::uint64_t value, std::uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

bool isExecutable(const Section& s) { return (s.characteristics & kSectionExecute) != 0; }

// The ordering of the directory: strings before IDs, strings by text, IDs by
// value.
int compareNames(const ResourceName& a, const ResourceName& b) {
  // A result of 0 means equal, and checkDirectoryOrder relies on that to spot a type and name
  // given twice.
  if (a.isString != b.isString) return a.isString ? -1 : 1;
  if (a.isString) return a.text < b.text ? -1 : (a.text == b.text ? 0 : 1);
  return a.id < b.id ? -1 : (a.id == b.id ? 0 : 1);
}

// Compares each leaf with the one before it, by type first and then by name. A leaf equal to its
// predecessor in both is refused whatever its language, so each type and ID carries only one
// language. A list with fewer than two leaves passes.
Status checkDirectoryOrder(const PeImage& im) {
  const auto& entries = im.resources.entries;
  for (std::size_t i = 1; i < entries.size(); ++i) {
    const ResourceEntry& p = entries[i - 1];
    const ResourceEntry& e = entries[i];
    const int byType = compareNames(p.type, e.type);
    const int byName = compareNames(p.name, e.name);
    if (byType > 0) return atResource(im, e, "expected types in directory order (names by text, then IDs ascending)");
    if (byType == 0 && byName > 0) return atResource(im, e, "expected IDs in ascending order");
    if (byType == 0 && byName == 0) return atResource(im, e, "expected one language per type and ID");
  }
  return {};
}

// The zero bytes between the end of a datum (RVA `end`) and the next multiple
// of `alignment`, where the section's raw data hold them.
Status checkFill(const LoadedImage& loaded, const Section& s, const ResourceEntry& e, std::uint64_t end,
                 std::uint32_t alignment) {
  // The fill stops at the aligned end or at the end of the section's stored raw data, whichever
  // comes first. For example, with end 0x2005 and alignment 8, the bytes at 0x2005 through 0x2007
  // must be zero.
  const std::uint64_t fillEnd =
      std::min<std::uint64_t>(alignUp(end, alignment), std::uint64_t{s.virtualAddress} + s.sizeOfRawData);
  for (std::uint64_t rva = end; rva < fillEnd; ++rva) {
    // An RVA becomes a file offset through the section's raw data pointer. An offset past the end
    // of the file counts as a failed fill.
    const std::uint64_t at = s.pointerToRawData + (rva - s.virtualAddress);
    if (at >= loaded.data().size() || loaded.data()[static_cast<std::size_t>(at)] != 0) {
      return errorAtOffset(loaded.image.file, at, "zero fill after resource " + describe(e));
    }
  }
  return {};
}

// Walks the leaves in the order of their data addresses. Each datum must start at or after
// structuresEnd, lie on the alignment, start exactly at the aligned end of the datum before it,
// sit in the directory's own section, and be followed by zero fill. For example, with alignment 8
// and a previous datum at 0x3000 of size 0x13, previousEnd is 0x3013 and the next datum must start
// at 0x3018.
Status checkDataPlacement(const LoadedImage& loaded, std::uint32_t alignment) {
  const PeImage& im = loaded.image;
  const std::uint32_t dirRva = im.directory(kDirResource).rva;
  const Section* home = im.sectionAt(dirRva);
  const std::uint64_t structuresEnd = std::uint64_t{dirRva} + im.resources.structuresEnd;
  const auto ordered = entriesInDataOrder(im);
  std::uint64_t previousEnd = 0;  // RVA one past the previous datum
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    const ResourceEntry& e = ordered[i];
    if (e.dataRva < structuresEnd) {
      return atResource(im, e, "expected its data behind the directory tables, data entries and names (from RVA " +
                                   hex(structuresEnd) + "), found RVA " + hex(e.dataRva));
    }
    if (e.dataRva % alignment != 0) {
      return atResource(im, e, "expected its data on a " + std::to_string(alignment) + "-byte boundary, found RVA " +
                                   hex(e.dataRva));
    }
    if (i > 0) {
      // The overlap test comes before the exact-position test, so a datum starting inside its
      // predecessor gets the more specific message.
      if (e.dataRva < previousEnd) return atResource(im, e, "expected its data not to overlap the previous datum");
      if (e.dataRva != alignUp(previousEnd, alignment)) {
        return atResource(im, e, "expected its data right behind the previous datum and its zero fill, at RVA " +
                                     hex(alignUp(previousEnd, alignment)) + ", found " + hex(e.dataRva));
      }
    }
    // If the directory's RVA lies in no section, home is null and every leaf fails here.
    const Section* s = im.sectionAt(e.dataRva);
    if (s == nullptr || s != home) {
      return atResource(im, e, "expected its data inside the section of the resource directory");
    }
    // previousEnd excludes the fill; checkFill then verifies the bytes between it and the next
    // aligned address.
    previousEnd = std::uint64_t{e.dataRva} + e.size;
    YAT_TRY(checkFill(loaded, *s, e, previousEnd, alignment));
  }
  return {};
}

// The size of the UNWIND_INFO at `offset` whose header says `flags` and
// `codes`: the header, the unwind codes (an even count), and the handler's RVA
// or the chained entry.
std::uint64_t unwindInfoSize(std::uint8_t flags, std::uint8_t codes) {
  // The code count is rounded up to an even number of 2-byte slots. For example, 3 codes take 4
  // slots, giving 4 + 8 = 12 bytes. Chained info adds a 12-byte RUNTIME_FUNCTION and takes
  // precedence over the handler flags, which add only the 4-byte handler RVA.
  std::uint64_t size = kUnwindHeaderSize + 2u * ((codes + 1u) & ~1u);
  if ((flags & kUnwindFlagChainInfo) != 0) {
    size += kRuntimeFunctionSize;
  } else if ((flags & (kUnwindFlagExceptionHandler | kUnwindFlagTerminationHandler)) != 0) {
    size += 4;
  }
  return size;
}

// The 4-byte header is read first, since the version and the code count decide how large the whole
// record is. rvaToOffset then checks that the whole computed size maps into the image. Read
// failures are wrapped with the function table entry's offset and the file, while a bad version is
// reported at the header itself.
Status checkUnwindInfo(const LoadedImage& loaded, const RuntimeFunction& f) {
  const PeImage& im = loaded.image;
  const std::string what = "the unwind information of the function at " + hex(f.beginAddress);
  const auto atEntry = [&](Error e) {
    return addContext(im.file, addContext("function table entry at offset " + hex(f.fileOffset), std::move(e)));
  };
  auto header = rvaToOffset(im, f.unwindInfoAddress, kUnwindHeaderSize, what);
  if (!header) return atEntry(header.takeError());
  const ByteCursor c("", loaded.data());
  auto first = c.u8At(*header, "the unwind information's version and flags");
  if (!first) return atEntry(first.takeError());
  auto codes = c.u8At(*header + 2, "the unwind information's code count");
  if (!codes) return atEntry(codes.takeError());
  const std::uint8_t version = *first & 0x7;
  if (version != 1 && version != 2) {
    return errorAtOffset(im.file, *header, what + " of version 1 or 2, found " + std::to_string(version));
  }
  // The flags are the five bits above the 3-bit version.
  const std::uint64_t size = unwindInfoSize(static_cast<std::uint8_t>(*first >> 3), *codes);
  if (auto whole = rvaToOffset(im, f.unwindInfoAddress, size, what); !whole) return atEntry(whole.takeError());
  return {};
}

}  // namespace

// A named type shows its text, otherwise its number; for example, typeId 10 with id 24 gives "10
// 24".
std::string ResourceKey::display() const {
  return (typeName.empty() ? std::to_string(typeId) : typeName) + " " + std::to_string(id);
}

std::string describe(const ResourceEntry& e) {
  return e.type.display() + " " + e.name.display() + " (language " + languageText(e.language) + ")";
}

// Unlike display, a named type is quoted, as in "TABLE" 8 (language 0x0407).
std::string describe(const ResourceKey& k) {
  return (k.typeName.empty() ? std::to_string(k.typeId) : "\"" + k.typeName + "\"") + " " + std::to_string(k.id) +
         " (language " + languageText(k.language) + ")";
}

// The leaf's name must be a numeric ID, so a string-named leaf matches no key.
bool matches(const ResourceEntry& e, const ResourceKey& k) {
  const bool typeMatches = k.typeName.empty() ? (!e.type.isString && e.type.id == k.typeId)
                                              : (e.type.isString && e.type.text == k.typeName);
  return typeMatches && !e.name.isString && e.name.id == k.id && e.language == k.language;
}

Error atResource(const PeImage& im, const ResourceEntry& e, std::string_view expected) {
  return errorAtOffset(im.file, e.fileOffset, "resource " + describe(e) + ": " + std::string(expected));
}

// The file is mapped first and the image is parsed from the mapped bytes. Once mapped is open,
// data() returns those bytes.
Expected<LoadedImage> loadImage(const std::string& path) {
  LoadedImage loaded;
  YAT_ASSIGN(mapped, MappedFile::open(path));
  loaded.mapped = std::move(mapped);
  YAT_ASSIGN(image, readPeImage(path, loaded.data()));
  loaded.image = std::move(image);
  return loaded;
}

// A linear search that returns the first match. The pointer refers into image.resources.entries.
const ResourceEntry* findResource(const PeImage& image, const ResourceKey& key) {
  for (const ResourceEntry& e : image.resources.entries) {
    if (matches(e, key)) return &e;
  }
  return nullptr;
}

std::span<const std::uint8_t> resourceBytes(const LoadedImage& loaded, const ResourceEntry& entry) {
  return loaded.data().subspan(static_cast<std::size_t>(entry.fileOffset), entry.size);
}

// stable_sort keeps directory order among leaves that share a data address.
std::vector<ResourceEntry> entriesInDataOrder(const PeImage& image) {
  std::vector<ResourceEntry> sorted = image.resources.entries;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const ResourceEntry& a, const ResourceEntry& b) { return a.dataRva < b.dataRva; });
  return sorted;
}

// An entry point of 0 is refused outright. The error points at the AddressOfEntryPoint field, 16
// bytes into the optional header.
Status checkEntryPoint(const PeImage& im) {
  const std::uint32_t entry = im.optionalHeader.addressOfEntryPoint;
  const Section* s = im.sectionAt(entry);
  if (entry == 0 || s == nullptr || !isExecutable(*s)) {
    return errorAtOffset(im.file, im.optionalHeaderField(16), "an entry point inside an executable section");
  }
  return {};
}

// previousEnd starts at 0, so the first entry may begin anywhere. Entries that merely touch pass,
// while overlapping or descending ones fail. The end may reach the larger of the virtual and raw
// sizes, summed in 64 bits so the addition cannot wrap.
Status checkFunctionTable(const LoadedImage& loaded) {
  const PeImage& im = loaded.image;
  std::uint32_t previousEnd = 0;
  for (const RuntimeFunction& f : im.runtimeFunctions) {
    const std::string fn = "function table entry [" + hex(f.beginAddress) + ", " + hex(f.endAddress) + "): ";
    if (f.beginAddress >= f.endAddress) {
      return errorAtOffset(im.file, f.fileOffset, fn + "expected its start before its end");
    }
    const Section* s = im.sectionAt(f.beginAddress);
    if (s == nullptr || !isExecutable(*s) ||
        std::uint64_t{f.endAddress} > std::uint64_t{s->virtualAddress} + std::max(s->virtualSize, s->sizeOfRawData)) {
      return errorAtOffset(im.file, f.fileOffset, fn + "expected the function inside one executable section");
    }
    if (f.beginAddress < previousEnd) {
      return errorAtOffset(im.file, f.fileOffset, fn + "expected entries in ascending order without overlap");
    }
    previousEnd = f.endAddress;
    YAT_TRY(checkUnwindInfo(loaded, f));
  }
  return {};
}

// An empty table is reported at the exception directory field. Coverage is half open, so an entry
// point equal to endAddress is not covered.
Status checkEntryPointUnwinds(const PeImage& im) {
  const std::uint32_t entry = im.optionalHeader.addressOfEntryPoint;
  if (im.runtimeFunctions.empty()) {
    return errorAtOffset(im.file, im.directoryField(kDirException),
                         "an exception directory (function table) covering the entry point " + hex(entry));
  }
  const bool covered = std::any_of(im.runtimeFunctions.begin(), im.runtimeFunctions.end(), [&](const RuntimeFunction& f) {
    return f.beginAddress <= entry && entry < f.endAddress;
  });
  if (!covered) {
    return errorAtOffset(im.file, im.directoryField(kDirException),
                         "a function table entry covering the entry point " + hex(entry));
  }
  return {};
}

// An alignment of 0 is treated as 1, which also keeps alignUp and the modulo in checkDataPlacement
// from dividing by zero.
Status checkResourceLayout(const LoadedImage& loaded, std::uint32_t dataAlignment) {
  YAT_TRY(checkDirectoryOrder(loaded.image));
  return checkDataPlacement(loaded, dataAlignment == 0 ? 1 : dataAlignment);
}

// A missing key is reported against the image that lacks it, checking a first. A mismatch is
// reported at the first differing offset in b. If b's datum is a prefix of a's, the offset points
// one past b's data; for example, 10 bytes against 6 equal ones gives fileOffset + 6.
Status checkSameResource(const LoadedImage& a, const ResourceKey& keyA, const LoadedImage& b,
                         const ResourceKey& keyB) {
  const ResourceEntry* inA = findResource(a.image, keyA);
  const ResourceEntry* inB = findResource(b.image, keyB);
  if (inA == nullptr) return errorInFile(a.image.file, "expected resource " + describe(keyA));
  if (inB == nullptr) return errorInFile(b.image.file, "expected resource " + describe(keyB));
  const auto bytesA = resourceBytes(a, *inA);
  const auto bytesB = resourceBytes(b, *inB);
  const auto diff = std::mismatch(bytesA.begin(), bytesA.end(), bytesB.begin(), bytesB.end());
  if (diff.first != bytesA.end() || diff.second != bytesB.end()) {
    const auto at = static_cast<std::uint64_t>(diff.second - bytesB.begin());
    return errorAtOffset(b.image.file, inB->fileOffset + at,
                         "resource " + describe(*inB) + " byte for byte equal to " + describe(*inA) + " of " +
                             a.image.file + " (" + std::to_string(bytesA.size()) + " bytes)");
  }
  return {};
}

// Each entry reads one header value widened to 64 bits, and the first differing field is reported
// with both values in hex. Versions are packed as major * 0x10000 + minor, so 6.1 becomes 0x60001.
Status checkSameSettings(const PeImage& a, const PeImage& b) {
  using Field = std::uint64_t (*)(const PeImage&);
  static constexpr std::pair<const char*, Field> fields[] = {
      {"machine", [](const PeImage& i) -> std::uint64_t { return i.fileHeader.machine; }},
      {"number of sections", [](const PeImage& i) -> std::uint64_t { return i.fileHeader.numberOfSections; }},
      {"file characteristics", [](const PeImage& i) -> std::uint64_t { return i.fileHeader.characteristics; }},
      {"entry point", [](const PeImage& i) -> std::uint64_t { return i.optionalHeader.addressOfEntryPoint; }},
      {"image base", [](const PeImage& i) -> std::uint64_t { return i.optionalHeader.imageBase; }},
      {"section alignment", [](const PeImage& i) -> std::uint64_t { return i.optionalHeader.sectionAlignment; }},
      {"file alignment", [](const PeImage& i) -> std::uint64_t { return i.optionalHeader.fileAlignment; }},
      {"operating-system version",
       [](const PeImage& i) -> std::uint64_t {
         return i.optionalHeader.majorOperatingSystemVersion * 0x10000u + i.optionalHeader.minorOperatingSystemVersion;
       }},
      {"subsystem version",
       [](const PeImage& i) -> std::uint64_t {
         return i.optionalHeader.majorSubsystemVersion * 0x10000u + i.optionalHeader.minorSubsystemVersion;
       }},
      {"size of headers", [](const PeImage& i) -> std::uint64_t { return i.optionalHeader.sizeOfHeaders; }},
      {"subsystem", [](const PeImage& i) -> std::uint64_t { return i.optionalHeader.subsystem; }},
      {"DLL characteristics", [](const PeImage& i) -> std::uint64_t { return i.optionalHeader.dllCharacteristics; }},
      {"load config size", [](const PeImage& i) -> std::uint64_t { return i.loadConfig.size; }},
      {"guard flags", [](const PeImage& i) -> std::uint64_t { return i.loadConfig.guardFlags; }},
      {"guard function count", [](const PeImage& i) -> std::uint64_t { return i.loadConfig.guardFunctionCount; }},
  };
  for (const auto& [name, field] : fields) {
    if (field(a) != field(b)) {
      return errorInFile(b.file, std::string("expected the ") + name + " of " + a.file + " (" + hex(field(a)) +
                                     "), found " + hex(field(b)));
    }
  }
  return {};
}

// The counts of executable sections must agree first. Then each executable section of a must find
// the first section of b with the same name, of equal raw size and with equal bytes.
Status checkSameCode(const LoadedImage& a, const LoadedImage& b) {
  const auto& sa = a.image.sections;
  const auto& sb = b.image.sections;
  if (std::count_if(sa.begin(), sa.end(), isExecutable) != std::count_if(sb.begin(), sb.end(), isExecutable)) {
    return errorInFile(b.image.file, "expected as many code sections as " + a.image.file);
  }
  for (const Section& s : sa) {
    if (!isExecutable(s)) continue;
    const auto match = std::find_if(sb.begin(), sb.end(), [&](const Section& t) { return t.name == s.name; });
    const auto bytesA = a.data().subspan(s.pointerToRawData, s.sizeOfRawData);
    const bool same = match != sb.end() && match->sizeOfRawData == s.sizeOfRawData &&
                      std::equal(bytesA.begin(), bytesA.end(), b.data().begin() + match->pointerToRawData);
    if (!same) {
      return errorInFile(b.image.file, "expected code section \"" + s.name + "\" equal to " + a.image.file + "'s");
    }
  }
  return {};
}

}  // namespace yat::pe
