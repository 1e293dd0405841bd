/*
 * Checks a packaged PE image against the package policy: an x86-64 Windows GUI DLL that is
 * relocatable, NX, high-entropy-VA and control-flow-guarded, imports from kernel32 alone with no
 * resource functions, and keeps its resources in a read-only .rsrc section. It then checks the
 * resource directory's layout and the variant's table of resources. checkVariant runs
 * checkImageProperties, checkResourceLayout and checkAgainstTable in that order. Each step returns
 * the first failure it meets, placed at a file offset or a resource. checkVariantFiles loads one
 * image and checks it as variant A or B; given a second path, it checks that file as the other
 * variant, then compares the two images' shared resources, settings and code.
 */
#include "package/image/image_policy.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>
#include <utility>

namespace yat::package {

using namespace yat::pe;

namespace {

// These give the offset of a field in the file header, the optional header or the data directory,
// so each error points at the exact field checked.
std::uint64_t fileHeaderField(const PeImage& im, std::uint64_t at) { return im.fileHeaderField(at); }
std::uint64_t optionalField(const PeImage& im, std::uint64_t at) { return im.optionalHeaderField(at); }
std::uint64_t directoryField(const PeImage& im, DirectoryIndex index) { return im.directoryField(index); }

// Each char goes through unsigned char first, because std::tolower is undefined for negative
// values other than EOF.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

// A case-insensitive prefix test, so suffixed forms match too: "FindResourceExW" lowers to
// "findresourceexw", which starts with "findresource".
bool isResourceFunction(std::string_view name) {
  static constexpr std::array<std::string_view, 7> prefixes = {
      "findresource", "loadresource", "lockresource", "sizeofresource", "enumresource", "freeresource",
      "disablethreadlibrarycalls"};
  const std::string l = lower(name);
  return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return l.starts_with(p); });
}

// The first failing check is returned. Offsets 18, 40, 48, 68 and 70 are the PE positions of the
// characteristics, the operating-system version, the subsystem version, the subsystem and the DLL
// characteristics.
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
  // All three bits must be set; the first missing one is named with its mask.
  for (Flag f : {Flag{kFileExecutable, "executable image"}, Flag{kFileDll, "DLL"},
                 Flag{kFileLargeAddressAware, "large-address aware"}}) {
    if ((fh.characteristics & f.bit) == 0) {
      return errorAtOffset(im.file, fileHeaderField(im, 18),
                           std::string("the file characteristic \"") + f.name + "\" (" + hex(f.bit) + ")");
    }
  }
  // The relocations-stripped flag must be clear, matching checkDirectories, which requires a
  // non-empty base relocation table.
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
  // The headers pass only if checkEntryPoint also accepts the image.
  return checkEntryPoint(im);
}

Status checkDirectories(const PeImage& im) {
  // A directory entry alone is not enough: the parsed table must also hold at least one block.
  if (!im.directory(kDirBaseReloc).present() || im.baseRelocations.blocks == 0) {
    return errorAtOffset(im.file, directoryField(im, kDirBaseReloc), "a base relocation table (relocatable image)");
  }
  if (im.directory(kDirExport).present()) {
    return errorAtOffset(im.file, directoryField(im, kDirExport), "no export directory");
  }
  if (im.directory(kDirTls).present()) {
    return errorAtOffset(im.file, directoryField(im, kDirTls), "no thread-local storage directory");
  }
  // An image with no imports passes this loop. DLL names compare case-insensitively, so
  // "KERNEL32.dll" is accepted.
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
  // A record shorter than 148 bytes does not reach the guard flags, so it is refused before the
  // flags are tested.
  if (lc.size < 148) {
    return errorAtOffset(im.file, lcAt, "a load config record that reaches the guard flags (148 bytes), found " +
                                            std::to_string(lc.size));
  }
  if ((lc.guardFlags & kGuardCfInstrumented) == 0 || (lc.guardFlags & kGuardCfFunctionTablePresent) == 0) {
    return errorAtOffset(im.file, lcAt, "guard flags with CF_INSTRUMENTED and CF_FUNCTION_TABLE_PRESENT, found " +
                                            hex(lc.guardFlags));
  }
  // A zero pointer, table address or count fails even when the flags are set.
  if (lc.guardCheckFunctionPointer == 0 || lc.guardFunctionTable == 0 || lc.guardFunctionCount == 0) {
    return errorAtOffset(im.file, lcAt, "a guard check function pointer and a non-empty guard function table");
  }
  return {};
}

Status checkResourceSection(const PeImage& im) {
  const DataDirectory dir = im.directory(kDirResource);
  if (!dir.present()) return errorAtOffset(im.file, directoryField(im, kDirResource), "a resource directory");
  const Section* s = im.sectionAt(dir.rva);
  // The section holding the directory's RVA must be named ".rsrc"; a null result from sectionAt
  // fails the same way.
  if (s == nullptr || s->name != ".rsrc") {
    return errorAtOffset(im.file, directoryField(im, kDirResource), "the resource directory in section \".rsrc\"");
  }
  const std::uint32_t wanted = kSectionInitializedData | kSectionRead;
  const std::uint32_t banned = kSectionWrite | kSectionExecute | kSectionCode;
  // Both wanted bits must be set and no banned bit: readable initialised data that is neither
  // writable nor executable.
  if ((s->characteristics & wanted) != wanted || (s->characteristics & banned) != 0) {
    return errorInFile(im.file, "section \".rsrc\": expected read-only initialised data, found characteristics " +
                                    hex(s->characteristics));
  }
  for (const ResourceEntry& e : im.resources.entries) {
    // Only numeric type IDs are compared with the version type; a type given by a string name
    // never matches here.
    if (!e.type.isString && e.type.id == kTypeVersion) return atResource(im, e, "expected no version resource");
  }
  return {};
}

// Splits on LF and drops one CR before it, so CRLF and bare LF both end a line. A final line
// without LF is kept, but a trailing LF adds no empty line: "a\r\nb\r\n" gives ["a", "b"],
// "a\n\nb" gives ["a", "", "b"], and empty data gives no lines. The views point into data, which
// must outlive them.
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


Status checkPackageDirectoryRules(const PeImage& im) {
  const std::uint32_t dirRva = im.directory(kDirResource).rva;
  // The directory RVA is mapped to a file offset once; each table is reported at that offset plus
  // its own.
  YAT_ASSIGN(dirOffset, rvaToFileOffset(im, dirRva, 0, "the resource directory"));
  for (const ResourceTable& t : im.resources.tables) {
    if (t.characteristics != 0 || t.timeDateStamp != 0 || t.majorVersion != 0 || t.minorVersion != 0) {
      return errorAtOffset(im.file, dirOffset + t.offset,
                           "a resource directory table with time stamp, version and characteristics 0");
    }
  }
  // Every entry must carry a numeric ID, with code page and reserved both 0.
  for (const ResourceEntry& e : im.resources.entries) {
    if (e.name.isString) return atResource(im, e, "expected a numeric ID, found a string name");
    if (e.codePage != 0 || e.reserved != 0) return atResource(im, e, "expected code page 0 and reserved 0");
  }
  return {};
}

// Every row of the table is present and nothing else is, one leaf per row.
Status checkRowsPresent(const PeImage& im, const VariantTable& table, const std::vector<ResourceEntry>& ordered) {
  // Three passes: every row has a resource, every resource matches a row, and the counts agree.
  // The count check catches duplicates the first two passes let through, such as two entries
  // matching one row.
  const std::string variant = "variant " + table.name + ": ";
  for (const ResourceRow& row : table.rows) {
    if (findResource(im, row.key) == nullptr) {
      return errorInFile(im.file, variant + "expected resource " + describe(row.key) + ", which the image lacks");
    }
  }
  for (const ResourceEntry& e : ordered) {
    const bool known = std::any_of(table.rows.begin(), table.rows.end(),
                                   [&](const ResourceRow& r) { return matches(e, r.key); });
    if (!known) return atResource(im, e, variant + "expected no such resource (not in the table)");
  }
  if (ordered.size() != table.rows.size()) {
    return errorInFile(im.file, variant + "expected " + std::to_string(table.rows.size()) +
                                    " resources, one per row, found " + std::to_string(ordered.size()));
  }
  return {};
}

bool isText(AssetKind kind) {
  return kind == AssetKind::Description || kind == AssetKind::XmlNetwork || kind == AssetKind::Manifest;
}

// ASCII with CRLF line ends, no NUL, ending in CRLF.
Status checkTextFraming(const LoadedImage& loaded, const ResourceEntry& e) {
  const auto data = resourceBytes(loaded, e);
  for (std::size_t j = 0; j < data.size(); ++j) {
    const std::uint8_t ch = data[j];
    // A CR must be followed by LF, and an LF must follow a CR. Each byte is tested in place so the
    // error gives its exact offset: "a\nb" fails at j = 1, the bare LF.
    const bool lineEndOk = ch == '\r' ? (j + 1 < data.size() && data[j + 1] == '\n')
                                      : ch != '\n' || (j > 0 && data[j - 1] == '\r');
    if (ch == 0 || ch >= 0x80 || !lineEndOk) {
      return errorAtOffset(loaded.image.file, e.fileOffset + j,
                           "resource " + describe(e) + ": ASCII text with CRLF line ends and no NUL");
    }
  }
  // Data shorter than two bytes, empty data included, fails here.
  if (data.size() < 2 || data[data.size() - 2] != '\r' || data[data.size() - 1] != '\n') {
    return atResource(loaded.image, e, "expected the text to end with CRLF");
  }
  return {};
}

Status checkRow(const LoadedImage& loaded, const VariantTable& table, std::size_t position, const ResourceEntry& e) {
  const PeImage& im = loaded.image;
  // position indexes table.rows directly; checkAgainstTable calls this only after checkRowsPresent
  // has made the entry count equal the row count, so the index stays in range.
  const ResourceRow& row = table.rows[position];
  const std::string variant = "variant " + table.name + ": ";
  if (!matches(e, row.key)) {
    return atResource(im, e, variant + "expected " + describe(row.key) + " at position " + std::to_string(position + 1) +
                                 " of the data order");
  }
  // The size is compared before the content, so a manifest of the wrong length is reported by its
  // size.
  if (e.size != row.size) {
    return atResource(im, e, variant + "expected " + std::to_string(row.size) + " bytes, found " + std::to_string(e.size));
  }
  if (isText(row.kind)) YAT_TRY(checkTextFraming(loaded, e));
  if (row.kind == AssetKind::Manifest) {
    const auto data = resourceBytes(loaded, e);
    const std::string_view want = expectedManifest();
    // The four-iterator std::equal also fails when the lengths differ.
    if (!std::equal(data.begin(), data.end(), want.begin(), want.end())) {
      return atResource(im, e, "expected the asInvoker manifest byte for byte");
    }
  }
  return {};
}

}  // namespace

// Checks run from coarse to fine: both resources exist, their byte sizes match, their line counts
// match, and then exactly one line differs. That line must read d.lineA in a and d.lineB in b, and
// the line before it in a must equal d.after.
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
  // A difference on the first line is never placed, since no line precedes it.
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

Status checkImageProperties(const LoadedImage& loaded) {
  // The order decides which failure is reported: headers, directories, function table, entry-point
  // unwinding, then the resource section.
  YAT_TRY(checkHeaders(loaded.image));
  YAT_TRY(checkDirectories(loaded.image));
  YAT_TRY(checkFunctionTable(loaded));
  YAT_TRY(checkEntryPointUnwinds(loaded.image));
  return checkResourceSection(loaded.image);
}

Status checkResourceLayout(const LoadedImage& loaded) {
  // Within checkVariant this runs after checkImageProperties, which already requires a resource
  // directory inside .rsrc.
  YAT_TRY(checkPackageDirectoryRules(loaded.image));
  return pe::checkResourceLayout(loaded, kDataAlignment);
}

Status checkAgainstTable(const LoadedImage& loaded, const VariantTable& table) {
  // Rows are matched to entries by position in the order entriesInDataOrder returns, so the table
  // fixes that order as well.
  const auto ordered = entriesInDataOrder(loaded.image);
  YAT_TRY(checkRowsPresent(loaded.image, table, ordered));
  for (std::size_t i = 0; i < ordered.size(); ++i) YAT_TRY(checkRow(loaded, table, i, ordered[i]));
  for (const OneLineDifference& d : table.oneLineDifferences) YAT_TRY(checkOneLineDifference(loaded, d));
  return {};
}

Status checkVariant(const LoadedImage& loaded, const VariantTable& table) {
  YAT_TRY(checkImageProperties(loaded));
  YAT_TRY(checkResourceLayout(loaded));
  return checkAgainstTable(loaded, table);
}

Status checkShared(const LoadedImage& a, const LoadedImage& b, const std::vector<SharedResource>& shared) {
  for (const SharedResource& s : shared) YAT_TRY(checkSameResource(a, s.inA, b, s.inB));
  // The reproducible time stamp is a hash of the content, so it differs; the
  // settings and the code (DllMain and the runtime layer) must not.
  YAT_TRY(checkSameSettings(a.image, b.image));
  return checkSameCode(a, b);
}

Expected<std::string> checkVariantFiles(const std::string& variantName, const std::string& path,
                                        const std::string& otherPath) {
  const VariantTable* table = variantByName(variantName);
  // An unknown variant name is refused before any file is loaded.
  if (table == nullptr) return Error{"ympe: --variant must be A or B, found \"" + variantName + "\""};
  YAT_ASSIGN(loaded, pe::loadImage(path));
  YAT_TRY(checkVariant(loaded, *table));
  // The summary is built before the optional second file, so both outcomes share it.
  std::string summary = path + ": variant " + table->name + ": " + std::to_string(loaded.image.resources.entries.size()) +
                        " resources; image properties, layout and table hold";
  if (otherPath.empty()) return summary;
  YAT_ASSIGN(other, pe::loadImage(otherPath));
  // The table the first file was checked against decides which image is A. The second file is
  // checked against the other table, and checkShared always receives the A image first.
  const bool isA = table == &variantA();
  YAT_TRY(checkVariant(other, isA ? variantB() : variantA()));
  YAT_TRY(checkShared(isA ? loaded : other, isA ? other : loaded));
  return summary + "; shares its common resources and code with " + otherPath;
}

}  // namespace yat::package
