// The resource scripts list exactly the rows of the variant tables, in data
// order and under the right languages; the manifest file is the table's.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "pe/variant_tables.h"

namespace {

using yat::pe::ResourceKey;

struct ScriptEntry {
  ResourceKey key;
  std::string file;
};

// The resource lines of a script with the language in force at each.
std::vector<ScriptEntry> readScript(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  const std::regex language(R"(^LANGUAGE\s+(0x[0-9A-Fa-f]+|\d+)\s*,\s*(0x[0-9A-Fa-f]+|\d+)\s*$)");
  const std::regex resource(R"re(^(\d+)\s+([A-Z]+|\d+)\s+"([^"]+)"\s*$)re");
  std::vector<ScriptEntry> entries;
  std::uint16_t current = 0;
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_match(line, m, language)) {
      const auto primary = std::stoul(m[1], nullptr, 0);
      const auto sub = std::stoul(m[2], nullptr, 0);
      current = static_cast<std::uint16_t>((sub << 10) | primary);
    } else if (std::regex_match(line, m, resource)) {
      ScriptEntry e;
      e.key.id = static_cast<std::uint16_t>(std::stoul(m[1]));
      const std::string type = m[2];
      if (std::isdigit(static_cast<unsigned char>(type[0]))) {
        e.key.typeId = static_cast<std::uint16_t>(std::stoul(type));
      } else {
        e.key.typeName = type;
      }
      e.key.language = current;
      e.file = m[3];
      entries.push_back(e);
    } else {
      EXPECT_TRUE(line.empty() || line.starts_with("//")) << path << ": unexpected line \"" << line << "\"";
    }
  }
  return entries;
}

class VariantScript : public testing::TestWithParam<const char*> {};

TEST_P(VariantScript, ListsTheTableRowsInDataOrder) {
  const yat::pe::VariantTable& table = *yat::pe::variantByName(GetParam());
  const std::string script = std::string(YM_ASSETS_SOURCE_DIR) + "/variant_" +
                             (table.name == "A" ? "a" : "b") + ".rc";
  const auto entries = readScript(script);
  ASSERT_EQ(entries.size(), table.rows.size()) << script;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].key, table.rows[i].key)
        << script << ": row " << i + 1 << " is " << entries[i].key.display() << ", table has "
        << table.rows[i].key.display();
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
  EXPECT_EQ(text.size(), 381u);
  EXPECT_EQ(text, yat::pe::expectedManifest());
}

}  // namespace
