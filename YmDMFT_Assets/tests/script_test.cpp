// The resource scripts list exactly the rows of the variant tables, in data
// order and under the right languages; the manifest file is the table's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/file_io.h"
#include "package/image/resource_script.h"
#include "package/image/variant_tables.h"

namespace {

using yat::package::readResourceScript;
using yat::package::ScriptEntry;

// Uses EXPECT so that the helper can return a value. On a failed read it returns no entries, and
// the caller's size assertion then reports the mismatch.
std::vector<ScriptEntry> readScript(const std::string& path) {
  auto entries = readResourceScript(path);
  EXPECT_TRUE(entries) << entries.error().message;
  return entries ? *entries : std::vector<ScriptEntry>{};
}

class VariantScript : public testing::TestWithParam<const char*> {};

TEST_P(VariantScript, ListsTheTableRowsInDataOrder) {
  // The parameters are the table names "A" and "B".
  const yat::package::VariantTable& table = *yat::package::variantByName(GetParam());
  // Variant A's script is variant_a.rc; any other name maps to variant_b.rc.
  const std::string script = std::string(YM_ASSETS_SOURCE_DIR) + "/variant_" +
                             (table.name == "A" ? "a" : "b") + ".rc";
  const auto entries = readScript(script);
  // ASSERT stops here on a count mismatch, since the loop below indexes both lists by the same i.
  ASSERT_EQ(entries.size(), table.rows.size()) << script;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].key, table.rows[i].key)
        << script << ": row " << i + 1 << " is " << entries[i].key.display() << ", table has "
        << table.rows[i].key.display();
    // Manifest rows are exempt from the folder check, since the manifest is one shared file that
    // the test below checks.
    const bool manifest = entries[i].key.typeId == yat::pe::kTypeManifest;
    if (!manifest) {
      EXPECT_TRUE(entries[i].file.starts_with(table.name + "/"))
          << entries[i].file << " is not in the folder of variant " << table.name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, VariantScript, testing::Values("A", "B"));

TEST(VariantScript, ManifestFileIsTheExpectedManifest) {
  auto bytes = yat::readFile(std::string(YM_ASSETS_SOURCE_DIR) + "/YmDMFT_Assets.manifest");
  ASSERT_TRUE(bytes) << bytes.error().message;
  const std::string text(bytes->begin(), bytes->end());
  // The length is checked on its own, so a length mismatch shows as two numbers before the full
  // text comparison.
  EXPECT_EQ(text.size(), 381u);
  EXPECT_EQ(text, yat::package::expectedManifest());
}

}  // namespace
