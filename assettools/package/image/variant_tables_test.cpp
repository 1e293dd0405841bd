// The variant tables against what they describe from outside: the resource
// scripts, the supplied asset files and the pairing rules of each variant.
#include "package/image/variant_tables.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "package/image/resource_script.h"

namespace yat::package {
namespace {

const std::string kAssets = YM_ASSETS_SOURCE_DIR;

std::string scriptOf(const VariantTable& t) { return kAssets + "/variant_" + (t.name == "A" ? "a" : "b") + ".rc"; }

// The script's file for each key of the variant.
std::map<std::string, std::string> filesByKey(const VariantTable& t) {
  auto entries = readResourceScript(scriptOf(t));
  EXPECT_TRUE(entries) << entries.error().message;
  std::map<std::string, std::string> files;
  if (!entries) return files;
  for (const ScriptEntry& e : *entries) files[pe::describe(e.key)] = e.file;
  return files;
}

std::string stem(const std::string& file) { return std::filesystem::path(file).stem().string(); }

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const ResourceRow* rowFor(const VariantTable& t, const std::string& type, std::uint16_t id) {
  for (const ResourceRow& r : t.rows) {
    if (r.key.typeName == type && r.key.id == id) return &r;
  }
  return nullptr;
}

class EachVariant : public testing::TestWithParam<const char*> {
 protected:
  const VariantTable& table() const { return *variantByName(GetParam()); }
};

// Every row whose asset the variant folder supplies (descriptions, the clip,
// the manifest; blobs may be generated) has the size of that file.
TEST_P(EachVariant, RowSizesAreTheSuppliedFilesSizes) {
  const auto files = filesByKey(table());
  for (const ResourceRow& row : table().rows) {
    const auto it = files.find(pe::describe(row.key));
    ASSERT_NE(it, files.end()) << "the script lacks " << pe::describe(row.key);
    const std::string path = kAssets + "/" + it->second;
    const bool mustBeSupplied =
        row.kind == AssetKind::Description || row.kind == AssetKind::Clip || row.kind == AssetKind::Manifest;
    if (!std::filesystem::exists(path)) {
      EXPECT_FALSE(mustBeSupplied) << path << " is missing";
      continue;
    }
    EXPECT_EQ(std::filesystem::file_size(path), row.size) << pe::describe(row.key) << " against " << path;
  }
}

// The pairing rule, read off the scripts: a description and the blob that
// the variant's rule pairs with it (A: n and n + 1; B: n and n - 1) name
// files of one stem.
TEST_P(EachVariant, EachDescriptionPairsWithTheBlobOfItsStem) {
  const auto files = filesByKey(table());
  const int offset = table().name == "A" ? +1 : -1;
  int pairs = 0;
  for (const ResourceRow& row : table().rows) {
    if (row.kind != AssetKind::Description) continue;
    const auto blobId = static_cast<std::uint16_t>(row.key.id + offset);
    const ResourceRow* blob = rowFor(table(), "WEIGHTS", blobId);
    ASSERT_NE(blob, nullptr) << pe::describe(row.key) << " has no WEIGHTS " << blobId;
    EXPECT_EQ(stem(files.at(pe::describe(row.key))), stem(files.at(pe::describe(blob->key))))
        << pe::describe(row.key) << " and " << pe::describe(blob->key);
    ++pairs;
  }
  EXPECT_EQ(pairs, table().name == "A" ? 4 : 3);
}

// No ID serves two types, and the IDs form one unbroken run.
TEST_P(EachVariant, IdsFormOneRunUsedOnce) {
  std::set<int> ids;
  for (const ResourceRow& r : table().rows) {
    if (r.key.typeName.empty()) continue;
    EXPECT_TRUE(ids.insert(r.key.id).second) << table().name << ": ID " << r.key.id << " used twice";
    EXPECT_EQ(r.key.language, 0x0404);
  }
  const auto [first, last] = table().name == "A" ? std::pair{102, 112} : std::pair{107, 113};
  EXPECT_EQ(*ids.begin(), first);
  EXPECT_EQ(*ids.rbegin(), last);
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(last - first + 1));
}

TEST_P(EachVariant, TheManifestRowIsLastAndIsTheManifestFile) {
  const ResourceRow& last = table().rows.back();
  EXPECT_EQ(last.kind, AssetKind::Manifest);
  EXPECT_EQ(pe::describe(last.key), "24 2 (language 0x0409)");
  const std::string file = readText(kAssets + "/YmDMFT_Assets.manifest");
  EXPECT_EQ(last.size, file.size());
  EXPECT_EQ(expectedManifest(), file);
}

INSTANTIATE_TEST_SUITE_P(Variants, EachVariant, testing::Values("A", "B"));

// What the variants share: the files behind the shared rows are equal where
// both are supplied, and the rows agree in size.
TEST(VariantTables, SharedRowsNameEqualFiles) {
  const auto filesA = filesByKey(variantA());
  const auto filesB = filesByKey(variantB());
  int compared = 0;
  for (const SharedResource& s : sharedResources()) {
    const std::string a = kAssets + "/" + filesA.at(pe::describe(s.inA));
    const std::string b = kAssets + "/" + filesB.at(pe::describe(s.inB));
    const ResourceRow* rowA = rowFor(variantA(), s.inA.typeName, s.inA.id);
    const ResourceRow* rowB = rowFor(variantB(), s.inB.typeName, s.inB.id);
    if (s.inA.typeName.empty()) {
      rowA = &variantA().rows.back();
      rowB = &variantB().rows.back();
    }
    ASSERT_NE(rowA, nullptr);
    ASSERT_NE(rowB, nullptr);
    EXPECT_EQ(rowA->size, rowB->size) << pe::describe(s.inA);
    if (!std::filesystem::exists(a) || !std::filesystem::exists(b)) continue;
    EXPECT_EQ(readText(a), readText(b)) << a << " and " << b;
    ++compared;
  }
  EXPECT_GE(compared, 2);  // the anchor detector's description and the manifest
}

// The one-line differences hold between the supplied files.
TEST(VariantTables, OneLineDifferencesHoldBetweenTheFiles) {
  const auto files = filesByKey(variantA());
  ASSERT_FALSE(variantA().oneLineDifferences.empty());
  for (const OneLineDifference& d : variantA().oneLineDifferences) {
    std::istringstream a(readText(kAssets + "/" + files.at(pe::describe(d.a))));
    std::istringstream b(readText(kAssets + "/" + files.at(pe::describe(d.b))));
    std::string lineA;
    std::string lineB;
    std::string previous;
    std::vector<std::string> differing;
    while (std::getline(a, lineA) && std::getline(b, lineB)) {
      if (lineA != lineB) {
        differing.push_back(previous + " | " + lineA + " | " + lineB);
      }
      previous = lineA;
    }
    ASSERT_EQ(differing.size(), 1u) << pe::describe(d.a) << " and " << pe::describe(d.b);
    EXPECT_EQ(differing[0], d.after + "\r | " + d.lineA + "\r | " + d.lineB + "\r");
  }
}

// About 41.4 MB of resource data in variant A and 14.3 MB in variant B.
TEST(VariantTables, TotalsMatchTheImageSizes) {
  std::uint64_t totalA = 0;
  for (const ResourceRow& r : variantA().rows) totalA += r.size;
  std::uint64_t totalB = 0;
  for (const ResourceRow& r : variantB().rows) totalB += r.size;
  EXPECT_NEAR(static_cast<double>(totalA) / 1e6, 41.4, 0.05);
  EXPECT_NEAR(static_cast<double>(totalB) / 1e6, 14.3, 0.05);
}

TEST(VariantTables, ByNameFindsOnlyAAndB) {
  EXPECT_EQ(variantByName("A"), &variantA());
  EXPECT_EQ(variantByName("B"), &variantB());
  EXPECT_EQ(variantByName("C"), nullptr);
  EXPECT_EQ(variantByName("a"), nullptr);
}

TEST(ResourceScript, ALineOfNeitherKindIsNamed) {
  const std::string path = testing::TempDir() + "/bad.rc";
  std::ofstream(path) << "LANGUAGE 0x04, 0x01\n\n102 CFG \"A/x.cfg\"\n102 CFG A/x.cfg\n";
  auto entries = readResourceScript(path);
  ASSERT_FALSE(entries);
  EXPECT_EQ(entries.error().message,
            path + ":4: expected a LANGUAGE line, a resource line, a comment or an empty line");
  std::ofstream(path) << "LANGUAGE 0x04, 0x01\n99999 CFG \"A/x.cfg\"\n";
  auto big = readResourceScript(path);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message, path + ":2: expected a 16-bit resource ID");
}

}  // namespace
}  // namespace yat::package
