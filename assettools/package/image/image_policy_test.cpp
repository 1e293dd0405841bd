// The package's own resource rules on small built images; the image settings
// are held against the fixture library in YmDMFT_Assets/tests.
#include "package/image/image_policy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pe/test_image_builder.h"

namespace yat::package {
namespace {

using ::testing::HasSubstr;
using pe::test_images::buildTestImage;
using pe::test_images::sampleResources;
using pe::test_images::TestImage;
using pe::test_images::TestResource;

// Copies the built bytes into the image and parses those copied bytes. On a parse failure the test
// is marked failed but the image is still returned with a default parsed part.
LoadedImage load(const TestImage& img) {
  LoadedImage loaded;
  loaded.bytes = img.bytes;
  auto image = pe::readPeImage("t.dll", loaded.bytes);
  EXPECT_TRUE(image) << image.error().message;
  if (image) loaded.image = std::move(*image);
  return loaded;
}

// Gives one Weights row per resource, with its data size and no one-line differences, so the rows
// follow the order in which the builder lays out the data.
VariantTable tableOf(const std::vector<TestResource>& resources) {
  VariantTable table{"T", {}, {}};
  for (const auto& r : resources) {
    table.rows.push_back({{r.typeName, r.typeId, r.id, r.language}, static_cast<std::uint32_t>(r.data.size()),
                          AssetKind::Weights});
  }
  return table;
}

TEST(PackageResourceRules, TheSampleHoldsItsOwnTable) {
  const auto resources = sampleResources();
  const LoadedImage l = load(buildTestImage(resources));
  EXPECT_TRUE(checkResourceLayout(l));
  // The table lists rows in data order, which for the builder is directory order.
  const Status status = checkAgainstTable(l, tableOf(resources));
  EXPECT_TRUE(status) << status.error().message;
}

TEST(PackageResourceRules, ADuplicatedLeafFailsTheTableCheck) {
  auto resources = sampleResources();
  // A copy of the first resource at index 1 gives five leaves, while the table still has the four
  // rows of the unchanged sample.
  resources.insert(resources.begin() + 1, resources[0]);
  const LoadedImage l = load(buildTestImage(resources));
  const Status rows = checkAgainstTable(l, tableOf(sampleResources()));
  ASSERT_FALSE(rows);
  EXPECT_THAT(rows.error().message, HasSubstr("expected 4 resources, one per row, found 5"));
}

TEST(PackageResourceRules, ACodePageOrATableStampIsNamed) {
  TestImage img = buildTestImage(sampleResources());
  // Offset 8 of a resource data entry is its code page, so any nonzero value breaks the rule. The
  // third data entry is "TABLE" 8 in language 0x0407.
  img.putResource32(img.dataEntries[2] + 8, 1252);
  const Status codePage = checkResourceLayout(load(img));
  ASSERT_FALSE(codePage);
  EXPECT_THAT(codePage.error().message, HasSubstr("\"TABLE\" 8 (language 0x0407): expected code page 0"));
  img = buildTestImage(sampleResources());
  // Offset 4 of a resource directory table is its time stamp, which the package rules require to
  // be zero.
  img.putResource32(img.typeTables[1] + 4, 7);
  const Status stamp = checkResourceLayout(load(img));
  ASSERT_FALSE(stamp);
  EXPECT_THAT(stamp.error().message, HasSubstr("time stamp, version and characteristics 0"));
}

TEST(PackageResourceRules, AStringNameIsNamed) {
  TestImage img = buildTestImage(sampleResources());
  // The name entry of "DATA" 7 becomes a string: the type's own name string.
  img.put16(img.rsrcFileOffset + img.typeTables[0] + 12, 1);
  img.put16(img.rsrcFileOffset + img.typeTables[0] + 14, 1);
  // The high bit marks the entry's name field as an offset to a string.
  img.putResource32(img.typeTables[0] + 16, 0x80000000u | img.strings[0]);
  const Status status = checkResourceLayout(load(img));
  ASSERT_FALSE(status);
  EXPECT_THAT(status.error().message, HasSubstr("expected a numeric ID, found a string name"));
}

TEST(VariantFiles, AnUnknownVariantOrAFolderIsOneError) {
  // The expected message is compared in full and does not mention "x.dll", so an unknown name
  // fails without the file.
  auto unknown = checkVariantFiles("C", "x.dll", "");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "ympe: --variant must be A or B, found \"C\"");
  // A folder is rejected with a message that names its path.
  auto folder = checkVariantFiles("A", testing::TempDir(), "");
  ASSERT_FALSE(folder);
  EXPECT_THAT(folder.error().message, HasSubstr(testing::TempDir()));
}

}  // namespace
}  // namespace yat::package
