#include "package/image/variant_tables.h"

namespace yat::package {
namespace {

ResourceKey cfg(std::uint16_t id) { return {"CFG", 0, id, kLanguageAssets}; }
ResourceKey weights(std::uint16_t id) { return {"WEIGHTS", 0, id, kLanguageAssets}; }
ResourceKey mpg(std::uint16_t id) { return {"MPG", 0, id, kLanguageAssets}; }
ResourceKey manifest() { return {"", kTypeManifest, kManifestId, kLanguageManifest}; }

constexpr std::uint32_t kManifestSize = 381;

}  // namespace

const VariantTable& variantA() {
  using K = AssetKind;
  static const VariantTable table{
      "A",
      {
          {cfg(102), 18718, K::Description},        // mask network, 224 x 224
          {cfg(105), 16330, K::Description},        // anchor detector
          {cfg(107), 18718, K::Description},        // mask network, 160 x 224
          {cfg(109), 9485060, K::ConstantsBlob},    // constants of the XML network 110
          {cfg(110), 395717, K::XmlNetwork},        // dense regression network, XML
          {cfg(111), 24265, K::Description},        // dense regression network, text
          {weights(103), 5206708, K::Weights},      // mask network, 224 x 224
          {weights(106), 1124420, K::Weights},      // anchor detector
          {weights(108), 5206708, K::Weights},      // mask network, 160 x 224
          {weights(112), 19223496, K::Weights},     // dense regression network
          {mpg(104), 690176, K::Clip},
          {manifest(), kManifestSize, K::Manifest},
      },
      // The second line of the "[net]" section: the input height.
      {{cfg(102), cfg(107), "height = 224", "height = 160", "[net]"}},
  };
  return table;
}

const VariantTable& variantB() {
  using K = AssetKind;
  static const VariantTable table{
      "B",
      {
          {weights(107), 6099696, K::Weights},  // patch generator, second set
          {weights(108), 6099696, K::Weights},  // patch generator
          {weights(110), 955856, K::Weights},   // pooled regressor
          {weights(112), 1124420, K::Weights},  // anchor detector
          {cfg(109), 11402, K::Description},    // patch generator
          {cfg(111), 7948, K::Description},     // pooled regressor
          {cfg(113), 16330, K::Description},    // anchor detector
          {manifest(), kManifestSize, K::Manifest},
      },
      {},
  };
  return table;
}

const VariantTable* variantByName(std::string_view name) {
  if (name == "A") return &variantA();
  if (name == "B") return &variantB();
  return nullptr;
}

const std::vector<SharedResource>& sharedResources() {
  static const std::vector<SharedResource> shared{
      {cfg(105), cfg(113)},
      {weights(106), weights(112)},
      {manifest(), manifest()},
  };
  return shared;
}

std::string_view expectedManifest() {
  static constexpr std::string_view text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
      "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\r\n"
      "  <trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\">\r\n"
      "    <security>\r\n"
      "      <requestedPrivileges>\r\n"
      "        <requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\" />\r\n"
      "      </requestedPrivileges>\r\n"
      "    </security>\r\n"
      "  </trustInfo>\r\n"
      "</assembly>\r\n";
  static_assert(text.size() == kManifestSize);
  return text;
}

}  // namespace yat::package
