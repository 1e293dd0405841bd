// The fixture image, built by the same commands as the variants, read and
// checked with yat_pe; then single faults put into copies of it, each of
// which the checker must name.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "pe/image_check.h"
#include "package/image/image_policy.h"
#include "package/image/variant_tables.h"

namespace {

using namespace yat::pe;
using namespace yat::package;
using testing::HasSubstr;

// Every fixture file lies beside the sources under tests/fixtures/F, so the sizes and bytes below
// come from the same files the image was built from.
const std::string kFixtureDir = std::string(YM_ASSETS_SOURCE_DIR) + "/tests/fixtures/F/";

// A failed read records a non-fatal failure and yields an empty vector. fileSize then gives 0 and
// the test goes on to fail on the mismatch instead of stopping here.
std::vector<std::uint8_t> fileBytes(const std::string& path) {
  auto bytes = yat::readFile(path);
  EXPECT_TRUE(bytes) << bytes.error().message;
  return bytes ? *bytes : std::vector<std::uint8_t>{};
}

std::uint32_t fileSize(const std::string& name) {
  return static_cast<std::uint32_t>(fileBytes(kFixtureDir + name).size());
}

// A string-typed resource key with numeric id `id` under the asset language, as the table and the
// lookups below expect.
ResourceKey key(const char* type, std::uint16_t id) { return {type, 0, id, kLanguageAssets}; }

// The fixture's table, in data order: the script's order.
VariantTable fixtureTable() {
  // The manifest row states its size directly rather than reading it from a file. The last element
  // says that CFG 301 and CFG 303 may differ in one line alone, the height line, standing right
  // after the "[net]" line.
  return {"fixture",
          {
              {key("CFG", 301), fileSize("small_224.cfg"), AssetKind::Description},
              {key("CFG", 303), fileSize("small_160.cfg"), AssetKind::Description},
              {key("WEIGHTS", 302), fileSize("small.weights"), AssetKind::Weights},
              {key("MPG", 304), fileSize("clip.mpg"), AssetKind::Clip},
              {{"", kTypeManifest, kManifestId, kLanguageManifest}, 381, AssetKind::Manifest},
          },
          {{key("CFG", 301), key("CFG", 303), "height = 224", "height = 160", "[net]"}}};
}

// The fixture as the checker loads it, with its bytes held in memory so that
// tests can read and damage them.
LoadedImage loadFixture() {
  auto loaded = loadImage(YM_FIXTURE_DLL);
  EXPECT_TRUE(loaded) << loaded.error().message;
  if (!loaded) return LoadedImage{};
  LoadedImage out = std::move(*loaded);
  // Copies the image's data into the owned byte vector and drops the mapping, so the returned
  // object holds its bytes itself and a test can copy and damage them.
  out.bytes.assign(out.data().begin(), out.data().end());
  out.mapped = yat::MappedFile{};
  return out;
}

LoadedImage reread(std::vector<std::uint8_t> bytes) {
  // Parses the damaged bytes under the name "mutated.dll", which CheckerNamesIt expects at the
  // start of every message. If parsing fails, `image` stays default-built.
  LoadedImage out;
  out.bytes = std::move(bytes);
  auto image = readPeImage("mutated.dll", out.bytes);
  EXPECT_TRUE(image) << image.error().message;
  if (image) out.image = *image;
  return out;
}

void put16(std::vector<std::uint8_t>& b, std::uint64_t at, std::uint16_t v) {
  // Little-endian writes, as in the PE file, with no bounds check. `at` must lie inside `b`.
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(std::vector<std::uint8_t>& b, std::uint64_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::uint64_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The optional header follows the 4-byte signature and the 20-byte file header. In PE32+ the data
// directories start at its offset 112, with 8 bytes (RVA, size) each.
std::uint64_t optionalAt(const PeImage& im, std::uint64_t field) { return im.peHeaderOffset + 24u + field; }
std::uint64_t directoryAt(const PeImage& im, DirectoryIndex d) { return optionalAt(im, 112 + 8 * d); }
std::uint64_t resourceDirOffset(const PeImage& im) { return *rvaToFileOffset(im, im.directory(kDirResource).rva, 0, ""); }

// The file offset of a leaf's data entry: found by its data RVA among the
// structures of the directory.
std::uint64_t dataEntryAt(const LoadedImage& l, const ResourceEntry& e) {
  const std::uint64_t base = resourceDirOffset(l.image);
  // Scans the resource structures in 4-byte steps for a 32-bit word equal to the leaf's data RVA.
  // A data entry begins with that RVA, followed by the size at +4 and the code page at +8, which
  // the faults below rewrite. The first match wins.
  for (std::uint64_t at = base; at + 16 <= base + l.image.resources.structuresEnd; at += 4) {
    const std::uint32_t rva = static_cast<std::uint32_t>(l.bytes[at] | l.bytes[at + 1] << 8 | l.bytes[at + 2] << 16 |
                                                         l.bytes[at + 3] << 24);
    if (rva == e.dataRva) return at;
  }
  ADD_FAILURE() << "no data entry for RVA " << e.dataRva;
  return 0;
}

TEST(FixtureImage, HoldsEveryImagePropertyAndItsTable) {
  const LoadedImage l = loadFixture();
  const yat::Status status = checkVariant(l, fixtureTable());
  EXPECT_TRUE(status) << status.error().message;
  EXPECT_TRUE(l.image.imports.empty()) << "the runtime layer needs no import";
  EXPECT_TRUE(l.image.loadConfig.present);
  EXPECT_GE(l.image.loadConfig.guardFunctionCount, 1u);
}

TEST(FixtureImage, EachResourceIsItsAssetFileAtAnEightByteBoundary) {
  const LoadedImage l = loadFixture();
  const std::vector<std::pair<ResourceKey, std::string>> files = {
      {key("CFG", 301), kFixtureDir + "small_224.cfg"},
      {key("CFG", 303), kFixtureDir + "small_160.cfg"},
      {key("WEIGHTS", 302), kFixtureDir + "small.weights"},
      {key("MPG", 304), kFixtureDir + "clip.mpg"},
      {{"", kTypeManifest, kManifestId, kLanguageManifest}, std::string(YM_ASSETS_SOURCE_DIR) + "/YmDMFT_Assets.manifest"},
  };
  for (const auto& [k, path] : files) {
    const ResourceEntry* e = findResource(l.image, k);
    ASSERT_NE(e, nullptr) << k.display();
    const auto data = resourceBytes(l, *e);
    const auto expected = fileBytes(path);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), expected.begin(), expected.end())) << k.display();
    EXPECT_EQ(e->dataRva % 8, 0u) << k.display();
    EXPECT_EQ(e->codePage, 0u);
  }
}

TEST(FixtureImage, DirectoryOrderIsNamesThenIdsWhileDataFollowTheScript) {
  const LoadedImage l = loadFixture();
  std::vector<std::string> directory;
  for (const ResourceEntry& e : l.image.resources.entries) directory.push_back(e.type.display() + " " + e.name.display());
  EXPECT_THAT(directory, testing::ElementsAre("\"CFG\" 301", "\"CFG\" 303", "\"MPG\" 304", "\"WEIGHTS\" 302", "24 2"));
  std::vector<std::string> data;
  for (const ResourceEntry& e : entriesInDataOrder(l.image)) data.push_back(e.type.display() + " " + e.name.display());
  EXPECT_THAT(data, testing::ElementsAre("\"CFG\" 301", "\"CFG\" 303", "\"WEIGHTS\" 302", "\"MPG\" 304", "24 2"));
}

TEST(FixtureImage, TwoBuildsFromTheSameSourcesAreEqual) {
  EXPECT_EQ(fileBytes(YM_FIXTURE_DLL), fileBytes(YM_FIXTURE_REPEAT_DLL));
}

// The file offset of the section header of `name`.
std::uint64_t sectionHeaderAt(const PeImage& im, const std::string& name) {
  for (std::size_t i = 0; i < im.sections.size(); ++i) {
    // Section headers follow the optional header at 40 bytes each. For example, with a 240-byte
    // optional header, section 2 sits at peHeaderOffset + 24 + 240 + 80.
    if (im.sections[i].name == name) return im.peHeaderOffset + 24u + im.fileHeader.sizeOfOptionalHeader + 40u * i;
  }
  ADD_FAILURE() << "no section " << name;
  return 0;
}

// An import directory naming `dll` and `function`, written into the zero
// slack at the end of the load config's section, where the loader would find
// it as well as any import a linker writes.
void injectImport(const LoadedImage& l, std::vector<std::uint8_t>& b, const std::string& dll,
                  const std::string& function) {
  const Section& s = *l.image.sectionAt(l.image.directory(kDirLoadConfig).rva);
  // Rounds the end of the section's used bytes up to 8. For example, 0x3000 + 0x1F3 + 7 = 0x31FA,
  // which masks to 0x31F8.
  const std::uint32_t rva = (s.virtualAddress + s.virtualSize + 7u) & ~7u;
  // The layout is one 20-byte import descriptor at `rva`, then a zero descriptor up to rva+40,
  // then 8-byte thunks (one, then a zero one) up to rva+56. After that come the hint-name entry (a
  // 2-byte hint, then the name and its NUL) and the DLL name.
  const std::uint32_t hintName = rva + 56;
  const std::uint32_t dllName = hintName + 2 + static_cast<std::uint32_t>(function.size()) + 1;
  const std::uint32_t end = dllName + static_cast<std::uint32_t>(dll.size()) + 1;
  // Every written byte must fall within the section's raw data, or the offsets computed by `at`
  // would leave the section.
  if (end > s.virtualAddress + s.sizeOfRawData) {
    ADD_FAILURE() << "no room for an import in section " << s.name;
    return;
  }
  const auto at = [&](std::uint32_t r) { return s.pointerToRawData + (r - s.virtualAddress); };
  // The descriptor's lookup-table RVA sits at +0, its name RVA at +12 and its address-table RVA at
  // +16. The zero hint, the terminators and the zero descriptor all rely on the slack already
  // being zero.
  put32(b, at(rva), rva + 40);        // lookup table
  put32(b, at(rva + 12), dllName);
  put32(b, at(rva + 16), rva + 40);   // address table (the same thunks)
  put32(b, at(rva + 40), hintName);   // one thunk, then the zero one
  std::copy(function.begin(), function.end(), b.begin() + static_cast<std::ptrdiff_t>(at(hintName) + 2));
  std::copy(dll.begin(), dll.end(), b.begin() + static_cast<std::ptrdiff_t>(at(dllName)));
  // The directory size of 40 covers the descriptor and its zero terminator.
  put32(b, directoryAt(l.image, kDirImport), rva);
  put32(b, directoryAt(l.image, kDirImport) + 4, 40);
}

// The root entry of the numeric type `type`.
std::uint64_t rootEntryOfType(const LoadedImage& l, std::uint32_t type) {
  const std::uint64_t root = resourceDirOffset(l.image);
  // The root directory's entry count is the sum of its two 16-bit counts at +12 and +14, one for
  // named entries and one for id entries. Its 8-byte entries follow the 16-byte header.
  const std::uint32_t entries = l.bytes[root + 12] + (l.bytes[root + 13] << 8) + l.bytes[root + 14] +
                                (l.bytes[root + 15] << 8);
  for (std::uint64_t at = root + 16; at < root + 16 + 8u * entries; at += 8) {
    // A numeric type's entry holds the type id itself in its first 32-bit word, so a plain
    // comparison finds it.
    if ((l.bytes[at] | l.bytes[at + 1] << 8 | l.bytes[at + 2] << 16 | l.bytes[at + 3] << 24) == static_cast<int>(type)) {
      return at;
    }
  }
  ADD_FAILURE() << "no root entry for type " << type;
  return 0;
}

struct Fault {
  const char* name;
  std::function<void(const LoadedImage&, std::vector<std::uint8_t>&)> apply;
  // Only a substring is matched, so a message may carry more detail than this text.
  const char* expected;  // part of the message
};

// Lets test output show the fault by its name instead of raw bytes.
void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }

class FixtureFault : public testing::TestWithParam<Fault> {};

TEST_P(FixtureFault, CheckerNamesIt) {
  const LoadedImage original = loadFixture();
  // Each fault works on its own copy of the bytes, while `original` keeps the parsed offsets that
  // the fault functions use to find their targets.
  std::vector<std::uint8_t> bytes = original.bytes;
  GetParam().apply(original, bytes);
  const LoadedImage mutated = reread(std::move(bytes));
  const yat::Status status = checkVariant(mutated, fixtureTable());
  ASSERT_FALSE(status) << GetParam().name << " went unnoticed";
  EXPECT_THAT(status.error().message, HasSubstr(GetParam().expected));
  EXPECT_THAT(status.error().message, testing::StartsWith("mutated.dll: "));
}

const ResourceEntry& entry(const LoadedImage& l, const char* type, std::uint16_t id) {
  return *findResource(l.image, key(type, id));
}

// Each fault changes one property of the image, and the expected text is the part of the checker's
// message that names it.
const Fault kFaults[] = {
    {"not a DLL", [](const LoadedImage& l, auto& b) { put16(b, l.image.peHeaderOffset + 22, 0x0022); }, "\"DLL\""},
    {"not large-address aware",
     [](const LoadedImage& l, auto& b) { put16(b, l.image.peHeaderOffset + 22, 0x2002); }, "large-address aware"},
    {"no high-entropy VA",
     [](const LoadedImage& l, auto& b) { put16(b, optionalAt(l.image, 70), 0x4140); }, "high-entropy VA"},
    {"no NX", [](const LoadedImage& l, auto& b) { put16(b, optionalAt(l.image, 70), 0x4060); }, "NX compatible"},
    {"no guard flag",
     [](const LoadedImage& l, auto& b) { put16(b, optionalAt(l.image, 70), 0x0160); }, "control-flow guard"},
    {"console subsystem", [](const LoadedImage& l, auto& b) { put16(b, optionalAt(l.image, 68), 3); },
     "subsystem Windows GUI"},
    {"subsystem version 5.2", [](const LoadedImage& l, auto& b) { put16(b, optionalAt(l.image, 48), 5); },
     "subsystem version 6.0"},
    {"OS version 10.0", [](const LoadedImage& l, auto& b) { put16(b, optionalAt(l.image, 40), 10); },
     "operating-system version 6.0"},
    {"no relocations", [](const LoadedImage& l, auto& b) { put32(b, directoryAt(l.image, kDirBaseReloc) + 4, 0);
                                                           // Both halves of the base-relocation directory are
                                                           // zeroed, so neither a size nor an address is left
                                                           // to find.
                                                           put32(b, directoryAt(l.image, kDirBaseReloc), 0); },
     "base relocation"},
    {"an export directory",
     [](const LoadedImage& l, auto& b) {
       // Points the export directory at the load config's bytes, an RVA that exists in the image,
       // so the checker meets a present directory rather than a broken one.
       put32(b, directoryAt(l.image, kDirExport), l.image.directory(kDirLoadConfig).rva);
       put32(b, directoryAt(l.image, kDirExport) + 4, 40);
     },
     "no export directory"},
    {"a TLS directory",
     [](const LoadedImage& l, auto& b) {
       put32(b, directoryAt(l.image, kDirTls), l.image.directory(kDirLoadConfig).rva);
       put32(b, directoryAt(l.image, kDirTls) + 4, 40);
     },
     "thread-local storage"},
    {"guard flags cleared",
     [](const LoadedImage& l, auto& b) {
       // Zeroes the 32-bit field at offset 144 of the load config, which the expected message
       // calls the guard flags.
       put32(b, *rvaToFileOffset(l.image, l.image.directory(kDirLoadConfig).rva, 148, "") + 144, 0);
     },
     "guard flags"},
    {"a table time stamp", [](const LoadedImage& l, auto& b) { put32(b, resourceDirOffset(l.image) + 4, 1); },
     "time stamp"},
    {"a code page",
     [](const LoadedImage& l, auto& b) { put32(b, dataEntryAt(l, entry(l, "MPG", 304)) + 8, 1252); }, "code page 0"},
    {"a size off by one",
     [](const LoadedImage& l, auto& b) {
       const ResourceEntry& e = entry(l, "CFG", 301);
       put32(b, dataEntryAt(l, e) + 4, e.size - 1);
     },
     // The byte cut off the datum now stands in its fill.
     "zero fill after resource \"CFG\" 301"},
    {"a datum off its boundary",
     [](const LoadedImage& l, auto& b) {
       const ResourceEntry& e = entry(l, "WEIGHTS", 302);
       // Adding 4 to an 8-aligned RVA leaves it 4 past a multiple of 8.
       put32(b, dataEntryAt(l, e), e.dataRva + 4);
     },
     "8-byte boundary"},
    {"dirt in the zero fill",
     [](const LoadedImage& l, auto& b) {
       const ResourceEntry& e = entry(l, "CFG", 303);
       // The byte right after the datum lies in the fill before the next datum.
       b[e.fileOffset + e.size] = 0x55;
     },
     "zero fill"},
    {"the second description differing in two lines",
     [](const LoadedImage& l, auto& b) { b[entry(l, "CFG", 303).fileOffset + 29] = '9'; },  // "width = 9"
     "in one line alone"},
    {"a resource under another language",
     [](const LoadedImage& l, auto& b) {
       // The language entry of MPG 304: the 8-byte entry that points at its data entry.
       const std::uint64_t dataEntry = dataEntryAt(l, entry(l, "MPG", 304)) - resourceDirOffset(l.image);
       // Language entries store their data entry's offset relative to the directory start, hence
       // the subtraction of base. The scan matches the low 16 bits of that offset and the language
       // id 0x0404, then rewrites the id to 0x0804.
       const std::uint64_t base = resourceDirOffset(l.image);
       for (std::uint64_t at = base; at + 8 <= base + l.image.resources.structuresEnd; at += 8) {
         if (b[at + 4] == static_cast<std::uint8_t>(dataEntry) && b[at + 5] == static_cast<std::uint8_t>(dataEntry >> 8) &&
             b[at] == 0x04 && b[at + 1] == 0x04) {
           put16(b, at, 0x0804);
           return;
         }
       }
       ADD_FAILURE() << "language entry not found";
     },
     "\"MPG\" 304 (language 0x0404), which the image lacks"},
    {"a changed manifest",
     [](const LoadedImage& l, auto& b) {
       // Flipping bit 0x20 changes the case of an ASCII letter while leaving the manifest's size
       // unchanged.
       b[findResource(l.image, {"", kTypeManifest, kManifestId, kLanguageManifest})->fileOffset + 200] ^= 0x20;
     },
     "manifest"},
    {"an import from another DLL",
     [](const LoadedImage& l, auto& b) { injectImport(l, b, "USER32.dll", "MessageBoxW"); },
     "imports from KERNEL32 alone, found USER32.dll"},
    {"a resource function among the imports",
     [](const LoadedImage& l, auto& b) { injectImport(l, b, "KERNEL32.dll", "FindResourceW"); },
     "no resource function or thread-notification switch among the imports, found FindResourceW"},
    {"a writable resource section",
     [](const LoadedImage& l, auto& b) {
       // Offset 36 of a section header holds its characteristics. Setting 0x80000000 adds the
       // writable flag to the flags the section already has.
       const std::uint64_t at = sectionHeaderAt(l.image, ".rsrc") + 36;
       put32(b, at, l.image.sectionAt(l.image.directory(kDirResource).rva)->characteristics | 0x80000000u);
     },
     "section \".rsrc\": expected read-only initialised data"},
    {"the resources in a section of another name",
     [](const LoadedImage& l, auto& b) { b[sectionHeaderAt(l.image, ".rsrc") + 4] = 'd'; },
     "the resource directory in section \".rsrc\""},
    {"a version resource",
     [](const LoadedImage& l, auto& b) { put32(b, rootEntryOfType(l, kTypeManifest), kTypeVersion); },
     "16 2 (language 0x0409): expected no version resource"},
    {"no function table",
     [](const LoadedImage& l, auto& b) {
       put32(b, directoryAt(l.image, kDirException), 0);
       put32(b, directoryAt(l.image, kDirException) + 4, 0);
     },
     "an exception directory (function table) covering the entry point"},
    {"a function table that misses the entry point",
     [](const LoadedImage& l, auto& b) {
       // Moves the begin address of each function that covers the entry point to just past it, so
       // no entry covers the entry point any more.
       for (const RuntimeFunction& f : l.image.runtimeFunctions) {
         const std::uint32_t entry = l.image.optionalHeader.addressOfEntryPoint;
         if (f.beginAddress <= entry && entry < f.endAddress) put32(b, f.fileOffset, entry + 1);
       }
     },
     "a function table entry covering the entry point"},
    {"unwind information outside the image",
     [](const LoadedImage& l, auto& b) { put32(b, l.image.runtimeFunctions.at(0).fileOffset + 8, 0x00F00000u); },
     "expected the unwind information of the function at"},
    {"a NUL in a description",
     [](const LoadedImage& l, auto& b) { b[entry(l, "CFG", 301).fileOffset + 2] = 0; }, "no NUL"},
};

INSTANTIATE_TEST_SUITE_P(Faults, FixtureFault, testing::ValuesIn(kFaults),
                         [](const testing::TestParamInfo<Fault>& param) {
                           // Test parameter names may hold only letters, digits and underscores,
                           // so "not a DLL" becomes "not_a_DLL".
                           std::string name;
                           for (const char* p = param.param.name; *p != 0; ++p) {
                             name.push_back(std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
                           }
                           return name;
                         });

TEST(FixtureImage, ASizeOtherThanTheTablesIsNamed) {
  VariantTable table = fixtureTable();
  // Row 2 is WEIGHTS 302. Its 21 bytes, declared as 25, should yield exactly the message below.
  table.rows[2].size += 4;
  const yat::Status status = checkAgainstTable(loadFixture(), table);
  ASSERT_FALSE(status);
  EXPECT_THAT(status.error().message, HasSubstr("\"WEIGHTS\" 302 (language 0x0404): variant fixture: expected 25 bytes, found 21"));
}

TEST(FixtureImage, ADataOrderOtherThanTheTablesIsNamed) {
  VariantTable table = fixtureTable();
  // Swapping rows 2 and 3 makes the table expect MPG 304 at row index 2, which the message counts
  // from 1 as position 3.
  std::swap(table.rows[2], table.rows[3]);
  const yat::Status status = checkAgainstTable(loadFixture(), table);
  ASSERT_FALSE(status);
  EXPECT_THAT(status.error().message, HasSubstr("expected \"MPG\" 304 (language 0x0404) at position 3 of the data order"));
}

TEST(FixtureImage, TheOneDifferingLineMustStandInItsPlace) {
  VariantTable table = fixtureTable();
  table.oneLineDifferences[0].after = "[dense]";
  const yat::Status status = checkOneLineDifference(loadFixture(), table.oneLineDifferences[0]);
  ASSERT_FALSE(status);
  EXPECT_THAT(status.error().message, HasSubstr("right after \"[dense]\"; found 1 differing lines, the first being line 2"));
}

TEST(FixtureImage, SharedCheckFindsADifferingCopy) {
  const LoadedImage a = loadFixture();
  LoadedImage b = loadFixture();
  const std::vector<SharedResource> shared = {{key("CFG", 301), key("CFG", 301)},
                                              {key("WEIGHTS", 302), key("WEIGHTS", 302)}};
  const yat::Status same = checkShared(a, b, shared);
  EXPECT_TRUE(same) << same.error().message;
  // Flips one bit of one shared resource in the second image only, so the first comparison passes
  // and the second must fail on WEIGHTS 302.
  b.bytes[entry(b, "WEIGHTS", 302).fileOffset + 20] ^= 1;
  const yat::Status differs = checkShared(a, b, shared);
  ASSERT_FALSE(differs);
  EXPECT_THAT(differs.error().message, HasSubstr("\"WEIGHTS\" 302 (language 0x0404) byte for byte equal"));
}

}  // namespace

TEST(FixtureImage, SharedCheckFindsDifferingCode) {
  const LoadedImage a = loadFixture();
  LoadedImage b = loadFixture();
  const Section& text = *a.image.sectionAt(a.image.optionalHeader.addressOfEntryPoint);
  // With no shared resources listed, the check must still compare the code section holding the
  // entry point.
  b.bytes[text.pointerToRawData + 1] ^= 0x01;
  const yat::Status status = checkShared(a, b, {});
  ASSERT_FALSE(status);
  EXPECT_THAT(status.error().message, HasSubstr("expected code section \"" + text.name + "\" equal to "));
}

TEST(FixtureImage, SharedCheckFindsADifferingSetting) {
  const LoadedImage a = loadFixture();
  const struct {
    const char* field;
    // Each case writes one 16-bit value into a copy. For the entry point, at offset 16, only the
    // low half of its 32-bit field changes.
    std::uint64_t offset;  // in the optional header
    std::uint16_t value;
  } cases[] = {
      {"DLL characteristics", 70, 0x0160},  // control-flow guard off
      {"subsystem version", 48, 10},
      {"entry point", 16, 0x1234},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> bytes = a.bytes;
    put16(bytes, optionalAt(a.image, c.offset), c.value);
    const yat::Status status = checkShared(a, reread(std::move(bytes)), {});
    ASSERT_FALSE(status) << c.field << " went unnoticed";
    EXPECT_THAT(status.error().message, HasSubstr(std::string("expected the ") + c.field + " of "));
  }
}
