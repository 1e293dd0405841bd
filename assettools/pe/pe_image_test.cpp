/*
 * Tests the PE reader against images from the test image builder. They cover a full read of a
 * sample with four resource leaves, the layout check and the listing of that sample, and the rule
 * that every truncated prefix fails. A table of single-field damages must each fail with a named
 * fault and the file name first. The last tests cover a duplicated resource leaf and the bounds of
 * RVA mapping.
 */
#include "pe/pe_image.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "pe/image_check.h"
#include "pe/resource_listing.h"
#include "pe/test_image_builder.h"

namespace yat::pe {
namespace {

using ::testing::HasSubstr;
using yat::pe::test_images::buildTestImage;
using yat::pe::test_images::sampleResources;
using yat::pe::test_images::TestImage;

// The file name "t.dll" is what the damage tests expect at the start of each message.
Expected<PeImage> read(const TestImage& img) { return readPeImage("t.dll", img.bytes); }

TEST(PeReader, ReadsHeadersSectionsAndEveryResourceLeaf) {
  const TestImage img = buildTestImage(sampleResources());
  auto im = read(img);
  ASSERT_TRUE(im) << im.error().message;
  EXPECT_EQ(im->fileHeader.machine, kMachineAmd64);
  EXPECT_EQ(im->optionalHeader.magic, kMagicPe32Plus);
  EXPECT_EQ(im->optionalHeader.imageBase, 0x180000000ull);
  ASSERT_EQ(im->sections.size(), 2u);
  EXPECT_EQ(im->sections[1].name, ".rsrc");
  ASSERT_EQ(im->resources.entries.size(), 4u);
  const ResourceEntry& w = im->resources.entries[2];
  EXPECT_EQ(w.type.display(), "\"TABLE\"");
  EXPECT_EQ(w.name.id, 8);
  EXPECT_EQ(w.language, 0x0407);
  EXPECT_EQ(w.size, 21u);
  EXPECT_EQ(w.codePage, 0u);
  // The leaf's file offset is the .rsrc raw data start plus the data RVA's distance into .rsrc;
  // the byte there is then checked against the built data.
  EXPECT_EQ(w.fileOffset, img.rsrcFileOffset + (w.dataRva - img.rsrcRva));
  EXPECT_EQ(img.bytes[w.fileOffset], 'w');
  const ResourceEntry& m = im->resources.entries[3];
  EXPECT_FALSE(m.type.isString);
  EXPECT_EQ(m.type.id, 24);
  EXPECT_EQ(m.language, 0x0000);
  // One root type table, one name table per type (three types), and one language table per type
  // and name (four leaves).
  EXPECT_EQ(im->resources.tables.size(), 1u + 3u + 4u);
  EXPECT_FALSE(im->exports.present);
  EXPECT_FALSE(im->tls.present);
  EXPECT_FALSE(im->loadConfig.present);
}

TEST(PeReader, LayoutCheckAcceptsTheBuiltDirectory) {
  const TestImage img = buildTestImage(sampleResources());
  LoadedImage loaded{*read(img), img.bytes, {}};
  const Status status = checkResourceLayout(loaded, 8);
  EXPECT_TRUE(status) << status.error().message;
}

TEST(PeReader, ListingShowsTypeIdLanguageSizeOffsetAndAlignment) {
  const TestImage img = buildTestImage(sampleResources());
  const std::string listing = formatResourceTable(*read(img));
  EXPECT_THAT(listing, HasSubstr("\"TABLE\"    8      0x0407    21"));
  EXPECT_THAT(listing, HasSubstr("24         1      0x0000    5"));
  // 0x2008 is divisible by 8 but not 16, giving 8; 0x2000 gives 4096 even though 8192 also divides
  // it; an odd address gives 1.
  EXPECT_EQ(alignmentOf(0x2008), 8u);
  EXPECT_EQ(alignmentOf(0x2000), 4096u);
  EXPECT_EQ(alignmentOf(0x2001), 1u);
}

// Every prefix from 0 bytes up to one byte short must fail, and its message must begin with the
// file name it was read under.
TEST(PeReader, EveryTruncationFailsCleanly) {
  const TestImage img = buildTestImage(sampleResources());
  for (std::size_t size = 0; size < img.bytes.size(); ++size) {
    const std::vector<std::uint8_t> cut(img.bytes.begin(), img.bytes.begin() + static_cast<std::ptrdiff_t>(size));
    auto im = readPeImage("cut.dll", cut);
    ASSERT_FALSE(im) << "a " << size << "-byte prefix was read as a whole image";
    EXPECT_THAT(im.error().message, ::testing::StartsWith("cut.dll: "));
  }
}

// One damage case: a label for the test name, an edit applied to a freshly built image, and a
// substring the error must contain.
struct Damage {
  const char* name;
  std::function<void(TestImage&)> apply;
  const char* expected;
};

class PeReaderDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(PeReaderDamage, IsAnErrorNamingTheFault) {
  TestImage img = buildTestImage(sampleResources());
  GetParam().apply(img);
  auto im = read(img);
  ASSERT_FALSE(im) << GetParam().name << " was read without complaint";
  EXPECT_THAT(im.error().message, HasSubstr(GetParam().expected));
  EXPECT_THAT(im.error().message, ::testing::StartsWith("t.dll: "));
}

const Damage kDamage[] = {
    {"no MZ", [](TestImage& i) { i.bytes[0] = 'X'; }, "DOS signature"},
    {"PE header beyond the file", [](TestImage& i) { i.put32(0x3C, 0xFFFFFF00u); }, "PE signature"},
    {"PE32 magic", [](TestImage& i) { i.put16(i.optionalOffset, 0x10B); }, "PE32+ optional header magic"},
    {"a huge directory count", [](TestImage& i) { i.put32(i.optionalOffset + 108, 0xFFFFFFFFu); },
     "at most 16 data directories"},
    {"a short optional header", [](TestImage& i) { i.put16(i.peOffset + 20, 64); }, "at least 112 bytes"},
    {"a huge section count", [](TestImage& i) { i.put16(i.peOffset + 6, 0xFFFF); }, "65535 section headers"},
    {"section data beyond the file", [](TestImage& i) { i.put32(i.sectionTableOffset + 40 + 20, 0x7FFFFF00u); },
     "raw data"},
    {"resource directory outside every section",
     [](TestImage& i) { i.put32(i.directoryFieldOffset(kDirResource), 0x900000); }, "inside a section"},
    {"a type table pointing back at the root",
     [](TestImage& i) { i.putResource32(16 + 4, 0x80000000u); }, "reached once"},
    {"two types sharing a name table",
     [](TestImage& i) { i.putResource32(16 + 8 + 4, 0x80000000u | i.typeTables[0]); }, "reached once"},
    {"counts that overflow the section",
     [](TestImage& i) { i.put32(i.rsrcFileOffset + 12, 0xFFFFFFFFu); }, "entries of a resource type table"},
    {"data outside the section",
     [](TestImage& i) { i.putResource32(i.dataEntries[1], 0x7FFF0000u); }, "inside a section"},
    {"data running past the section",
     [](TestImage& i) { i.putResource32(i.dataEntries[1] + 4, 0xFFFFFFFFu); }, "within the raw data"},
    {"a fourth level",
     [](TestImage& i) { i.putResource32(i.nameTables[0] + 20, 0x80000000u | i.nameTables[1]); },
     "deeper than three levels"},
    {"a data entry at the name level",
     [](TestImage& i) { i.putResource32(i.typeTables[0] + 16 + 4, i.dataEntries[0]); }, "subdirectory below a name"},
    {"a name string running past the section",
     [](TestImage& i) { i.put16(i.rsrcFileOffset + i.strings[0], 0xFFFF); }, "characters of a resource name string"},
    {"a named entry with a numeric name", [](TestImage& i) { i.putResource32(16, 7); }, "a string name"},
    {"an ID above 16 bits", [](TestImage& i) { i.putResource32(i.typeTables[0] + 16, 0x12345); }, "16-bit numeric ID"},
    {"a string language",
     [](TestImage& i) {
       // Sets that table to one named entry and no ID entries, then gives that entry a string
       // name, which must be rejected with the numeric-language message.
       i.put16(i.rsrcFileOffset + i.nameTables[0] + 12, 1);
       i.put16(i.rsrcFileOffset + i.nameTables[0] + 14, 0);
       i.putResource32(i.nameTables[0] + 16, 0x80000000u | i.strings[0]);
     },
     "numeric language"},
    {"a table past the section end", [](TestImage& i) { i.putResource32(16 + 4, 0x8000FFF0u); }, "resource"},
    {"an import table of garbage",
     [](TestImage& i) {
       // Points the import directory at 64 filler bytes past the last resource data entry. The
       // descriptor is then not all zero, and its name RVA falls in no section, so reading the DLL
       // name fails.
       i.put32(i.directoryFieldOffset(kDirImport), i.rsrcRva + (i.dataEntries.back() + 16 + 32));
       i.put32(i.directoryFieldOffset(kDirImport) + 4, 20);
       for (std::size_t k = 0; k < 64; ++k) i.bytes[i.rsrcFileOffset + i.dataEntries.back() + 16 + 32 + k] = 0x41;
     },
     "imported DLL name"},
    {"a relocation block of size 0",
     [](TestImage& i) {
       // Points an 8-byte relocation table at the start of .text, where the test expects a block
       // size field of 0, below the 8-byte minimum.
       i.put32(i.directoryFieldOffset(kDirBaseReloc), i.textRva);
       i.put32(i.directoryFieldOffset(kDirBaseReloc) + 4, 8);
     },
     "relocation block size"},
    {"a load config larger than its section",
     [](TestImage& i) {
       // Places the record 4 bytes into .text and, assuming .text raw data starts at file offset
       // 0x200, writes a Size of 0x10000 into it, more than is left in the section.
       i.put32(i.directoryFieldOffset(kDirLoadConfig), i.textRva + 4);
       i.put32(i.directoryFieldOffset(kDirLoadConfig) + 4, 320);
       i.put32(0x200 + 4, 0x10000);
     },
     "record size"},
};

// gtest parameter names allow only letters, digits and underscores, so every other character of
// the label becomes '_'.
INSTANTIATE_TEST_SUITE_P(Faults, PeReaderDamage, ::testing::ValuesIn(kDamage),
                         [](const ::testing::TestParamInfo<Damage>& param) {
                           std::string name;
                           for (const char* p = param.param.name; *p != 0; ++p) {
                             name.push_back(std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
                           }
                           return name;
                         });

TEST(PeReader, ADuplicatedLeafFailsTheLayout) {
  auto resources = sampleResources();
  // The copy sits next to the original, giving two leaves with the same type, ID and language.
  resources.insert(resources.begin() + 1, resources[0]);  // "DATA" 7 twice
  const TestImage img = buildTestImage(resources);
  LoadedImage loaded{*read(img), img.bytes, {}};
  const Status layout = checkResourceLayout(loaded, 8);
  ASSERT_FALSE(layout);
  EXPECT_THAT(layout.error().message, HasSubstr("one language per type and ID"));
}

// 16 bytes at the .rsrc start map. A 0x10000-byte range runs past the raw data, 0xFFFFFFFF lies in
// no section, and a 48-bit size fails without wrapping. Header offset 0x3C maps to itself.
TEST(PeReader, RvaMappingStaysInsideRawData) {
  const TestImage img = buildTestImage(sampleResources());
  const PeImage im = *read(img);
  EXPECT_TRUE(rvaToFileOffset(im, img.rsrcRva, 16, "x"));
  EXPECT_FALSE(rvaToFileOffset(im, img.rsrcRva, 0x10000, "x"));
  EXPECT_FALSE(rvaToFileOffset(im, 0xFFFFFFFFu, 1, "x"));
  EXPECT_FALSE(rvaToFileOffset(im, img.rsrcRva + 8, 0xFFFFFFFFFFFFull, "x"));
  auto headers = rvaToFileOffset(im, 0x3C, 4, "x");
  ASSERT_TRUE(headers);
  EXPECT_EQ(*headers, 0x3Cu);
}

}  // namespace
}  // namespace yat::pe
