// The variant tables obey the numbering rules of the asset library.
#include "pe/variant_tables.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace yat::pe {
namespace {

std::vector<ResourceRow> customRows(const VariantTable& t) {
  std::vector<ResourceRow> rows;
  for (const ResourceRow& r : t.rows) {
    if (r.key.typeName.empty()) continue;
    rows.push_back(r);
  }
  return rows;
}

TEST(VariantTables, IdsFormOneRunAndNoIdServesTwoTypes) {
  for (const auto& [table, first, last] :
       {std::tuple{&variantA(), 102, 112}, std::tuple{&variantB(), 107, 113}}) {
    std::set<int> ids;
    for (const ResourceRow& r : customRows(*table)) {
      EXPECT_TRUE(ids.insert(r.key.id).second) << table->name << ": ID " << r.key.id << " used twice";
      EXPECT_EQ(r.key.language, kLanguageAssets);
    }
    EXPECT_EQ(*ids.begin(), first);
    EXPECT_EQ(*ids.rbegin(), last);
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(last - first + 1)) << table->name;
  }
}

TEST(VariantTables, DescriptionsAndBlobsPairByTheVariantsRule) {
  std::map<int, std::string> a;
  for (const ResourceRow& r : customRows(variantA())) a[r.key.id] = r.key.typeName;
  for (int desc : {102, 105, 107, 111}) {
    EXPECT_EQ(a[desc], "CFG");
    EXPECT_EQ(a[desc + 1], "WEIGHTS");  // A: description n, weights n + 1
  }
  std::map<int, std::string> b;
  for (const ResourceRow& r : customRows(variantB())) b[r.key.id] = r.key.typeName;
  for (int blob : {108, 110, 112}) {
    EXPECT_EQ(b[blob], "WEIGHTS");
    EXPECT_EQ(b[blob + 1], "CFG");  // B: weights n, description n + 1
  }
}

TEST(VariantTables, ManifestIsLastAndTotalsMatchTheImageSizes) {
  for (const VariantTable* t : {&variantA(), &variantB()}) {
    const ResourceRow& last = t->rows.back();
    EXPECT_EQ(last.key.typeId, kTypeManifest);
    EXPECT_EQ(last.key.id, kManifestId);
    EXPECT_EQ(last.key.language, kLanguageManifest);
    EXPECT_EQ(last.size, expectedManifest().size());
  }
  std::uint64_t totalA = 0;
  for (const ResourceRow& r : variantA().rows) totalA += r.size;
  std::uint64_t totalB = 0;
  for (const ResourceRow& r : variantB().rows) totalB += r.size;
  EXPECT_NEAR(static_cast<double>(totalA) / 1e6, 41.4, 0.05);
  EXPECT_NEAR(static_cast<double>(totalB) / 1e6, 14.3, 0.05);
}

TEST(VariantTables, SharedRowsHaveEqualSizes) {
  for (const SharedResource& s : sharedResources()) {
    std::uint32_t sizeA = 0;
    std::uint32_t sizeB = 0;
    for (const ResourceRow& r : variantA().rows) sizeA = r.key == s.inA ? r.size : sizeA;
    for (const ResourceRow& r : variantB().rows) sizeB = r.key == s.inB ? r.size : sizeB;
    EXPECT_NE(sizeA, 0u) << s.inA.display();
    EXPECT_EQ(sizeA, sizeB) << s.inA.display() << " and " << s.inB.display();
  }
}

TEST(VariantTables, ManifestTextIsCrlfAsciiWithoutBom) {
  const std::string_view m = expectedManifest();
  EXPECT_EQ(m.size(), 381u);
  EXPECT_TRUE(m.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"));
  EXPECT_TRUE(m.ends_with("</assembly>\r\n"));
  for (std::size_t i = 0; i < m.size(); ++i) {
    if (m[i] == '\n') {
      EXPECT_EQ(m[i - 1], '\r') << "bare LF at " << i;
    }
  }
}

TEST(VariantTables, ByNameFindsOnlyAAndB) {
  EXPECT_EQ(variantByName("A"), &variantA());
  EXPECT_EQ(variantByName("B"), &variantB());
  EXPECT_EQ(variantByName("C"), nullptr);
  EXPECT_EQ(variantByName("a"), nullptr);
}

}  // namespace
}  // namespace yat::pe
