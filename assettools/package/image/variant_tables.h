// The resource tables of the asset library's two variants: what each image
// must hold, in data order, and what the two variants share. The checker and
// the tests that compare the resource scripts with these tables read them;
// nothing else restates them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pe/image_check.h"

namespace yat::package {

using pe::ResourceKey;
using pe::kTypeManifest;

inline constexpr std::uint16_t kLanguageAssets = 0x0404;    // primary 0x04, sublanguage 0x01
inline constexpr std::uint16_t kLanguageManifest = 0x0409;
inline constexpr std::uint16_t kManifestId = 2;             // a DLL's own manifest
inline constexpr std::uint32_t kDataAlignment = 8;

// What a resource holds, so the checker knows which texts end in CRLF.
enum class AssetKind { Description, Weights, Clip, XmlNetwork, ConstantsBlob, Manifest };

struct ResourceRow {
  ResourceKey key;
  std::uint32_t size = 0;
  AssetKind kind = AssetKind::Description;
};

// Two resources of one variant that have the same length and differ in one
// line alone, which reads `lineA` in the first and `lineB` in the second and
// stands right after the line `after`.
struct OneLineDifference {
  ResourceKey a;
  ResourceKey b;
  std::string lineA;
  std::string lineB;
  std::string after;
};

struct VariantTable {
  std::string name;               // "A", "B"
  std::vector<ResourceRow> rows;  // in data order; the manifest last
  std::vector<OneLineDifference> oneLineDifferences;
};

// Resources of variant A that variant B carries byte for byte (under other IDs).
struct SharedResource {
  ResourceKey inA;
  ResourceKey inB;
};

const VariantTable& variantA();
const VariantTable& variantB();
// "A" or "B"; nullptr for any other name.
const VariantTable* variantByName(std::string_view name);
const std::vector<SharedResource>& sharedResources();

// The 381 bytes of the manifest that both variants carry.
std::string_view expectedManifest();

}  // namespace yat::package
