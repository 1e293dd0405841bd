#include "irxml/constant_bytes.h"

#include <bit>
#include <utility>

#include "irxml/constant_pool.h"
#include "irxml/half_float.h"

namespace yat::irxml {

std::string roleText(const ConstantRole& r) {
  switch (r.kind) {
    case ConstantRole::Kind::Kernel: return "kernel of description layer " + std::to_string(r.descriptionLayer);
    case ConstantRole::Kind::Bias: return "bias of description layer " + std::to_string(r.descriptionLayer);
    case ConstantRole::Kind::PadValue: return "pad value 0.0";
    case ConstantRole::Kind::Scales: return "scales of description layer " + std::to_string(r.descriptionLayer);
    case ConstantRole::Kind::SqueezeAxis: return "squeeze axis";
    case ConstantRole::Kind::PadGroup: return "padding-group " + std::string(padConstRoleName(r.padRole));
  }
  return "?";
}

Expected<const ConstantSource::Halves*> ConstantSource::halves(std::size_t layerIndex) {
  if (auto it = halves_.find(layerIndex); it != halves_.end()) return &it->second;
  const weights::LayerBlocks* blocks = blocks_.findLayer(layerIndex);
  if (blocks == nullptr || layerIndex >= description_.layers.size()) {
    return errorInFile(weightsFile_, "layer " + std::to_string(layerIndex) + ": expected stored values for a convolution");
  }
  YAT_ASSIGN(fold, foldLayerToHalf(weightsFile_, description_.layers[layerIndex], *blocks, weightsBlob_));
  std::vector<std::uint16_t> kernel = std::move(fold.kernel);
  std::vector<std::uint16_t> bias = std::move(fold.bias);
  if constexpr (std::endian::native == std::endian::big) {
    for (auto* values : {&kernel, &bias}) {
      for (std::uint16_t& v : *values) v = static_cast<std::uint16_t>(v << 8 | v >> 8);
    }
  }
  Halves h{std::move(kernel), std::move(bias)};
  return &halves_.emplace(layerIndex, std::move(h)).first->second;
}

Expected<const FoldedLayer64*> ConstantSource::fold64(std::size_t layerIndex) {
  if (auto it = folds64_.find(layerIndex); it != folds64_.end()) return &it->second;
  const weights::LayerBlocks* blocks = blocks_.findLayer(layerIndex);
  if (blocks == nullptr || layerIndex >= description_.layers.size()) {
    return errorInFile(weightsFile_, "layer " + std::to_string(layerIndex) + ": expected stored values for a convolution");
  }
  YAT_ASSIGN(fold, foldLayer64(weightsFile_, description_.layers[layerIndex], *blocks, weightsBlob_));
  return &folds64_.emplace(layerIndex, std::move(fold)).first->second;
}

Expected<std::span<const std::uint8_t>> ConstantSource::constantBytes(const ConstantRole& role) {
  using Kind = ConstantRole::Kind;
  if (role.kind == Kind::Kernel || role.kind == Kind::Bias) {
    YAT_ASSIGN(h, halves(role.descriptionLayer));
    const std::vector<std::uint16_t>& values = role.kind == Kind::Kernel ? h->kernel : h->bias;
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(values.data()), 2 * values.size());
  }
  const auto key = std::make_tuple(static_cast<int>(role.kind), role.descriptionLayer, static_cast<int>(role.padRole),
                                   role.kernelSize);
  if (auto it = small_.find(key); it != small_.end()) return std::span<const std::uint8_t>(it->second);
  std::vector<std::uint8_t> bytes;
  switch (role.kind) {
    case Kind::PadValue: {
      const std::uint16_t zero = floatToHalfBits(0.0f);
      bytes = bytesOfF16(std::span<const std::uint16_t>(&zero, 1));
      break;
    }
    case Kind::Scales: {
      if (role.descriptionLayer >= description_.layers.size()) {
        return errorInFile(description_.fileName, "expected an upsampling layer " + std::to_string(role.descriptionLayer));
      }
      const netdesc::Layer& l = description_.layers[role.descriptionLayer];
      const std::vector<float> scales{1.0f, 1.0f, static_cast<float>(l.integer("upsample_factor_h")),
                                      static_cast<float>(l.integer("upsample_factor_w"))};
      bytes = bytesOfF32(scales);
      break;
    }
    case Kind::SqueezeAxis: {
      const std::int64_t one = 1;
      bytes = bytesOfI64(std::span<const std::int64_t>(&one, 1));
      break;
    }
    case Kind::PadGroup: bytes = bytesOfI64(padConstValues(role.padRole, role.kernelSize)); break;
    case Kind::Kernel:
    case Kind::Bias: break;
  }
  return std::span<const std::uint8_t>(small_.emplace(key, std::move(bytes)).first->second);
}

}  // namespace yat::irxml
