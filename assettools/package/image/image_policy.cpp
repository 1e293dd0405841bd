#include "pe/image_check.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "core/file_io.h"

namespace yat::pe {
namespace {

// Offsets of header fields, for messages that point at them.
std::uint64_t fileHeaderField(const PeImage& im, std::uint64_t at) { return im.peHeaderOffset + 4u + at; }
std::uint64_t optionalField(const PeImage& im, std::uint64_t at) { return im.peHeaderOffset + 24u + at; }
std::uint64_t directoryField(const PeImage& im, DirectoryIndex index) { return optionalField(im, 112 + 8 * index); }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

std::string languageText(std::uint16_t language) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04x", language);
  return buf;
}

std::string describe(const ResourceEntry& e) {
  return e.type.display() + " " + e.name.display() + " (language " + languageText(e.language) + ")";
}

std::string describe(const ResourceKey& k) {
  return (k.typeName.empty() ? std::to_string(k.typeId) : "\"" + k.typeName + "\"") + " " + std::to_string(k.id) +
         " (language " + languageText(k.language) + ")";
}

bool matches(const ResourceEntry& e, const ResourceKey& k) {
  const bool typeMatches = k.typeName.empty() ? (!e.type.isString && e.type.id == k.typeId)
                                              : (e.type.isString && e.type.text == k.typeName);
  return typeMatches && !e.name.isString && e.name.id == k.id && e.language == k.language;
}

std::uint64_t alignUp(std::uint64_t value, std::uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

Error atResource(const PeImage& im, const ResourceEntry& e, std::string_view expected) {
  return errorAtOffset(im.file, e.fileOffset, "resource " + describe(e) + ": " + std::string(expected));
}

// The ordering of the directory: strings before IDs, strings by text, IDs by
// value.
int compareNames(const ResourceName& a, const ResourceName& b) {
  if (a.isString != b.isString) return a.isString ? -1 : 1;
  if (a.isString) return a.text < b.text ? -1 : (a.text == b.text ? 0 : 1);
  return a.id < b.id ? -1 : (a.id == b.id ? 0 : 1);
}

bool isResourceFunction(std::string_view name) {
  static constexpr std::array<std::string_view, 7> prefixes = {
      "findresource", "loadresource", "lockresource", "sizeofresource", "enumresource", "freeresource",
      "disablethreadlibrarycalls"};
  const std::string l = lower(name);
  return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return l.starts_with(p); });
}

Status checkHeaders(const PeImage& im) {
  const FileHeader& fh = im.fileHeader;
  const OptionalHeader& oh = im.optionalHeader;
  if (fh.machine != kMachineAmd64) {
    return errorAtOffset(im.file, fileHeaderField(im, 0), "machine x86-64 (0x8664), found " + hex(fh.machine));
  }
  struct Flag {
    std::uint16_t bit;
    const char* name;
  };
  for (Flag f : {Flag{kFileExecutable, "executable image"}, Flag{kFileDll, "DLL"},
                 Flag{kFileLargeAddressAware, "large-address aware"}}) {
    if ((fh.characteristics & f.bit) == 0) {
      return errorAtOffset(im.file, fileHeaderField(im, 18),
                           std::string("the file characteristic \"") + f.name + "\" (" + hex(f.bit) + ")");
    }
  }
  if ((fh.characteristics & 0x0001) != 0) {
    return errorAtOffset(im.file, fileHeaderField(im, 18), "relocations kept (relocations-stripped flag set)");
  }
  for (Flag f : {Flag{kDllDynamicBase, "dynamic base"}, Flag{kDllHighEntropyVa, "high-entropy VA"},
                 Flag{kDllNxCompat, "NX compatible"}, Flag{kDllGuardCf, "control-flow guard"}}) {
    if ((oh.dllCharacteristics & f.bit) == 0) {
      return errorAtOffset(im.file, optionalField(im, 70),
                           std::string("the DLL characteristic \"") + f.name + "\" (" + hex(f.bit) + ")");
    }
  }
  if (oh.subsystem != kSubsystemWindowsGui) {
    return errorAtOffset(im.file, optionalField(im, 68), "subsystem Windows GUI (2), found " + std::to_string(oh.subsystem));
  }
  if (oh.majorSubsystemVersion != 6 || oh.minorSubsystemVersion != 0) {
    return errorAtOffset(im.file, optionalField(im, 48),
                         "subsystem version 6.0, found " + std::to_string(oh.majorSubsystemVersion) + "." +
                             std::to_string(oh.minorSubsystemVersion));
  }
  if (oh.majorOperatingSystemVersion != 6 || oh.minorOperatingSystemVersion != 0) {
    return errorAtOffset(im.file, optionalField(im, 40),
                         "operating-system version 6.0, found " + std::to_string(oh.majorOperatingSystemVersion) + "." +
                             std::to_string(oh.minorOperatingSystemVersion));
  }
  const Section* entry = im.sectionAt(oh.addressOfEntryPoint);
  if (oh.addressOfEntryPoint == 0 || entry == nullptr || (entry->characteristics & kSectionExecute) == 0) {
    return errorAtOffset(im.file, optionalField(im, 16), "an entry point inside an executable section");
  }
  return {};
}

Status checkDirectories(const PeImage& im) {
  if (!im.directory(kDirBaseReloc).present() || im.baseRelocations.blocks == 0) {
    return errorAtOffset(im.file, directoryField(im, kDirBaseReloc), "a base relocation table (relocatable image)");
  }
  if (im.directory(kDirExport).present()) {
    return errorAtOffset(im.file, directoryField(im, kDirExport), "no export directory");
  }
  if (im.directory(kDirTls).present()) {
    return errorAtOffset(im.file, directoryField(im, kDirTls), "no thread-local storage directory");
  }
  for (const Import& imp : im.imports) {
    if (lower(imp.dll) != "kernel32.dll") {
      return errorAtOffset(im.file, directoryField(im, kDirImport), "imports from KERNEL32 alone, found " + imp.dll);
    }
    for (const std::string& fn : imp.functions) {
      if (isResourceFunction(fn)) {
        return errorAtOffset(im.file, directoryField(im, kDirImport),
                             "no resource function or thread-notification switch among the imports, found " + fn);
      }
    }
  }
  const LoadConfig& lc = im.loadConfig;
  const std::uint64_t lcAt = directoryField(im, kDirLoadConfig);
  if (!lc.present) return errorAtOffset(im.file, lcAt, "a load config directory (control-flow guard)");
  if (lc.size < 148) {
    return errorAtOffset(im.file, lcAt, "a load config record that reaches the guard flags (148 bytes), found " +
                                            std::to_string(lc.size));
  }
  if ((lc.guardFlags & kGuardCfInstrumented) == 0 || (lc.guardFlags & kGuardCfFunctionTablePresent) == 0) {
    return errorAtOffset(im.file, lcAt, "guard flags with CF_INSTRUMENTED and CF_FUNCTION_TABLE_PRESENT, found " +
                                            hex(lc.guardFlags));
  }
  if (lc.guardCheckFunctionPointer == 0 || lc.guardFunctionTable == 0 || lc.guardFunctionCount == 0) {
    return errorAtOffset(im.file, lcAt, "a guard check function pointer and a non-empty guard function table");
  }
  return {};
}

Status checkResourceSection(const PeImage& im) {
  const DataDirectory dir = im.directory(kDirResource);
  if (!dir.present()) return errorAtOffset(im.file, directoryField(im, kDirResource), "a resource directory");
  const Section* s = im.sectionAt(dir.rva);
  if (s == nullptr || s->name != ".rsrc") {
    return errorAtOffset(im.file, directoryField(im, kDirResource), "the resource directory in section \".rsrc\"");
  }
  const std::uint32_t wanted = kSectionInitializedData | kSectionRead;
  const std::uint32_t banned = kSectionWrite | kSectionExecute | kSectionCode;
  if ((s->characteristics & wanted) != wanted || (s->characteristics & banned) != 0) {
    return errorInFile(im.file, "section \".rsrc\": expected read-only initialised data, found characteristics " +
                                    hex(s->characteristics));
  }
  for (const ResourceEntry& e : im.resources.entries) {
    if (!e.type.isString && e.type.id == kTypeVersion) return atResource(im, e, "expected no version resource");
  }
  return {};
}

std::vector<std::string_view> splitLines(std::span<const std::uint8_t> data) {
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

}  // namespace

Status checkOneLineDifference(const LoadedImage& loaded, const OneLineDifference& d) {
  const PeImage& im = loaded.image;
  const ResourceEntry* a = findResource(im, d.a);
  const ResourceEntry* b = findResource(im, d.b);
  if (a == nullptr || b == nullptr) {
    return errorInFile(im.file, "expected resources " + describe(d.a) + " and " + describe(d.b));
  }
  if (a->size != b->size) {
    return atResource(im, *b, "expected the length of " + describe(d.a) + " (" + std::to_string(a->size) + " bytes)");
  }
  const auto linesA = splitLines(resourceBytes(loaded, *a));
  const auto linesB = splitLines(resourceBytes(loaded, *b));
  if (linesA.size() != linesB.size()) {
    return atResource(im, *b, "expected as many lines as " + describe(d.a));
  }
  std::vector<std::size_t> differing;
  for (std::size_t i = 0; i < linesA.size(); ++i) {
    if (linesA[i] != linesB[i]) differing.push_back(i);
  }
  const bool placed = !differing.empty() && differing[0] > 0 && linesA[differing[0] - 1] == d.after;
  if (differing.size() != 1 || linesA[differing[0]] != d.lineA || linesB[differing[0]] != d.lineB || !placed) {
    std::string found = std::to_string(differing.size()) + " differing lines";
    if (!differing.empty()) found += ", the first being line " + std::to_string(differing[0] + 1);
    return atResource(im, *b, "expected to differ from " + describe(d.a) + " in one line alone, \"" + d.lineA +
                                  "\" becoming \"" + d.lineB + "\" right after \"" + d.after +
                                  "\"; found " + found);
  }
  return {};
}

Expected<LoadedImage> loadImage(const std::string& path) {
  LoadedImage loaded;
  YAT_ASSIGN(mapped, MappedFile::open(path));
  loaded.mapped = std::move(mapped);
  YAT_ASSIGN(image, readPeImage(path, loaded.data()));
  loaded.image = std::move(image);
  return loaded;
}

const ResourceEntry* findResource(const PeImage& image, const ResourceKey& key) {
  for (const ResourceEntry& e : image.resources.entries) {
    if (matches(e, key)) return &e;
  }
  return nullptr;
}

std::span<const std::uint8_t> resourceBytes(const LoadedImage& loaded, const ResourceEntry& entry) {
  return loaded.data().subspan(static_cast<std::size_t>(entry.fileOffset), entry.size);
}

std::vector<ResourceEntry> entriesInDataOrder(const PeImage& image) {
  std::vector<ResourceEntry> sorted = image.resources.entries;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const ResourceEntry& a, const ResourceEntry& b) { return a.dataRva < b.dataRva; });
  return sorted;
}

Status checkImageProperties(const LoadedImage& loaded) {
  YAT_TRY(checkHeaders(loaded.image));
  YAT_TRY(checkDirectories(loaded.image));
  return checkResourceSection(loaded.image);
}

Status checkResourceLayout(const LoadedImage& loaded) {
  const PeImage& im = loaded.image;
  const std::uint32_t dirRva = im.directory(kDirResource).rva;
  YAT_ASSIGN(dirOffset, rvaToFileOffset(im, dirRva, 0, "the resource directory"));
  for (const ResourceTable& t : im.resources.tables) {
    if (t.characteristics != 0 || t.timeDateStamp != 0 || t.majorVersion != 0 || t.minorVersion != 0) {
      return errorAtOffset(im.file, dirOffset + t.offset,
                           "a resource directory table with time stamp, version and characteristics 0");
    }
  }
  const auto& entries = im.resources.entries;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ResourceEntry& e = entries[i];
    if (e.name.isString) return atResource(im, e, "expected a numeric ID, found a string name");
    if (e.codePage != 0 || e.reserved != 0) return atResource(im, e, "expected code page 0 and reserved 0");
    if (i == 0) continue;
    const ResourceEntry& p = entries[i - 1];
    const int byType = compareNames(p.type, e.type);
    const int byName = compareNames(p.name, e.name);
    if (byType > 0) return atResource(im, e, "expected types in directory order (names by text, then IDs ascending)");
    if (byType == 0 && byName > 0) return atResource(im, e, "expected IDs in ascending order");
    if (byType == 0 && byName == 0) return atResource(im, e, "expected one language per type and ID");
  }

  const std::uint64_t structuresEnd = std::uint64_t{dirRva} + im.resources.structuresEnd;
  const auto ordered = entriesInDataOrder(im);
  std::uint64_t previousEnd = 0;  // RVA one past the previous datum
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    const ResourceEntry& e = ordered[i];
    if (e.dataRva < structuresEnd) {
      return atResource(im, e, "expected its data behind the directory tables, data entries and names (from RVA " +
                                   hex(structuresEnd) + "), found RVA " + hex(e.dataRva));
    }
    if (e.dataRva % kDataAlignment != 0) {
      return atResource(im, e, "expected its data on an 8-byte boundary, found RVA " + hex(e.dataRva));
    }
    if (i > 0) {
      if (e.dataRva < previousEnd) return atResource(im, e, "expected its data not to overlap the previous datum");
      if (e.dataRva != alignUp(previousEnd, kDataAlignment)) {
        return atResource(im, e, "expected its data right behind the previous datum and its zero fill, at RVA " +
                                     hex(alignUp(previousEnd, kDataAlignment)) + ", found " + hex(e.dataRva));
      }
    }
    previousEnd = std::uint64_t{e.dataRva} + e.size;
    // The fill after this datum up to the next 8-byte boundary, where the
    // file holds it.
    const Section* s = im.sectionAt(e.dataRva);
    if (s == nullptr || s != im.sectionAt(dirRva)) {
      return atResource(im, e, "expected its data inside the section of the resource directory");
    }
    const std::uint64_t fillEnd = std::min<std::uint64_t>(alignUp(previousEnd, kDataAlignment),
                                                          std::uint64_t{s->virtualAddress} + s->sizeOfRawData);
    for (std::uint64_t rva = previousEnd; rva < fillEnd; ++rva) {
      const std::uint64_t at = s->pointerToRawData + (rva - s->virtualAddress);
      if (loaded.data()[static_cast<std::size_t>(at)] != 0) {
        return errorAtOffset(im.file, at, "zero fill after resource " + describe(e));
      }
    }
  }
  return {};
}

Status checkAgainstTable(const LoadedImage& loaded, const VariantTable& table) {
  const PeImage& im = loaded.image;
  const std::string variant = "variant " + table.name + ": ";
  for (const ResourceRow& row : table.rows) {
    if (findResource(im, row.key) == nullptr) {
      return errorInFile(im.file, variant + "expected resource " + describe(row.key) + ", which the image lacks");
    }
  }
  const auto ordered = entriesInDataOrder(im);
  for (const ResourceEntry& e : ordered) {
    const bool known = std::any_of(table.rows.begin(), table.rows.end(),
                                   [&](const ResourceRow& r) { return matches(e, r.key); });
    if (!known) return atResource(im, e, variant + "expected no such resource (not in the table)");
  }
  if (ordered.size() != table.rows.size()) {
    return errorInFile(im.file, variant + "expected " + std::to_string(table.rows.size()) +
                                    " resources, one per row, found " + std::to_string(ordered.size()));
  }
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    const ResourceRow& row = table.rows[i];
    const ResourceEntry& e = ordered[i];
    if (!matches(e, row.key)) {
      return atResource(im, e, variant + "expected " + describe(row.key) + " at position " + std::to_string(i + 1) +
                                   " of the data order");
    }
    if (e.size != row.size) {
      return atResource(im, e, variant + "expected " + std::to_string(row.size) + " bytes, found " +
                                   std::to_string(e.size));
    }
    const auto data = resourceBytes(loaded, e);
    const bool isText = row.kind == AssetKind::Description || row.kind == AssetKind::XmlNetwork ||
                        row.kind == AssetKind::Manifest;
    if (isText) {
      for (std::size_t j = 0; j < data.size(); ++j) {
        const std::uint8_t ch = data[j];
        const bool lineEndOk = ch == '\r' ? (j + 1 < data.size() && data[j + 1] == '\n')
                                          : ch != '\n' || (j > 0 && data[j - 1] == '\r');
        if (ch == 0 || ch >= 0x80 || !lineEndOk) {
          return errorAtOffset(im.file, e.fileOffset + j,
                               "resource " + describe(e) + ": ASCII text with CRLF line ends and no NUL");
        }
      }
      if (data.size() < 2 || data[data.size() - 2] != '\r' || data[data.size() - 1] != '\n') {
        return atResource(im, e, "expected the text to end with CRLF");
      }
    }
    if (row.kind == AssetKind::Manifest) {
      const std::string_view want = expectedManifest();
      if (!std::equal(data.begin(), data.end(), want.begin(), want.end())) {
        return atResource(im, e, "expected the asInvoker manifest byte for byte");
      }
    }
  }
  for (const OneLineDifference& d : table.oneLineDifferences) {
    YAT_TRY(checkOneLineDifference(loaded, d));
  }
  return {};
}

Status checkVariant(const LoadedImage& loaded, const VariantTable& table) {
  YAT_TRY(checkImageProperties(loaded));
  YAT_TRY(checkResourceLayout(loaded));
  return checkAgainstTable(loaded, table);
}

namespace {

// The settings both variants are linked with: every header field that does not
// follow from the resources, and the guard record. (The reproducible time
// stamp is a hash of the image's content, so it differs.)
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

}  // namespace

Status checkShared(const LoadedImage& a, const LoadedImage& b, const std::vector<SharedResource>& shared) {
  for (const SharedResource& s : shared) {
    const ResourceEntry* inA = findResource(a.image, s.inA);
    const ResourceEntry* inB = findResource(b.image, s.inB);
    if (inA == nullptr) return errorInFile(a.image.file, "expected resource " + describe(s.inA));
    if (inB == nullptr) return errorInFile(b.image.file, "expected resource " + describe(s.inB));
    const auto bytesA = resourceBytes(a, *inA);
    const auto bytesB = resourceBytes(b, *inB);
    const auto diff = std::mismatch(bytesA.begin(), bytesA.end(), bytesB.begin(), bytesB.end());
    if (diff.first != bytesA.end() || diff.second != bytesB.end()) {
      const auto at = static_cast<std::uint64_t>(diff.second - bytesB.begin());
      return errorAtOffset(b.image.file, inB->fileOffset + at,
                           "resource " + describe(*inB) + " byte for byte equal to " + describe(*inA) + " of " +
                               a.image.file + " (" + std::to_string(bytesA.size()) + " bytes)");
    }
  }
  YAT_TRY(checkSameSettings(a.image, b.image));
  // The code: DllMain and the runtime layer are the same source in both.
  const auto executable = [](const Section& s) { return (s.characteristics & kSectionExecute) != 0; };
  if (std::count_if(a.image.sections.begin(), a.image.sections.end(), executable) !=
      std::count_if(b.image.sections.begin(), b.image.sections.end(), executable)) {
    return errorInFile(b.image.file, "expected as many code sections as " + a.image.file);
  }
  for (const Section& sa : a.image.sections) {
    if ((sa.characteristics & kSectionExecute) == 0) continue;
    const auto match = std::find_if(b.image.sections.begin(), b.image.sections.end(),
                                    [&](const Section& sb) { return sb.name == sa.name; });
    const bool same = match != b.image.sections.end() && match->sizeOfRawData == sa.sizeOfRawData &&
                      std::equal(a.data().begin() + sa.pointerToRawData,
                                 a.data().begin() + sa.pointerToRawData + sa.sizeOfRawData,
                                 b.data().begin() + match->pointerToRawData);
    if (!same) return errorInFile(b.image.file, "expected code section \"" + sa.name + "\" equal to " + a.image.file + "'s");
  }
  return {};
}

}  // namespace yat::pe
