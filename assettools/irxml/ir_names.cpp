/*
 * Builds the exporter-style names the converter gives its layers and tensors. A description layer
 * index picks the encoder or the regressor container by comparison with the first decoder layer.
 * Decoder layers are renumbered from 0, and the module name is repeated to form sublayer paths.
 * convolution picks the kernel and bias initializer names and whether the convolution or its bias
 * Add names the output tensor. networkRtInfo returns a fixed set of run-time entries.
 */
#include "irxml/ir_names.h"

namespace yat::irxml::names {

std::string LayerNames::container(std::size_t layerIndex) const {
  // Every index below firstDecoderLayer_ is in the encoder, and every other index is in the
  // regressor.
  return layerIndex < firstDecoderLayer_ ? "encoder" : "regressor";
}

std::string LayerNames::module(std::size_t layerIndex) const {
  // Decoder layers count from their own start: with firstDecoderLayer_ 13, layer 16 becomes
  // "regressor.3".
  const std::size_t number = layerIndex < firstDecoderLayer_ ? layerIndex : layerIndex - firstDecoderLayer_;
  return container(layerIndex) + "." + std::to_string(number);
}

std::string LayerNames::layerPrefix(std::size_t layerIndex) const {
  return "/" + container(layerIndex) + "/" + module(layerIndex);
}

std::string LayerNames::sublayerPrefix(std::size_t layerIndex, int position) const {
  // The module name appears twice, as the parent and as the stem of the child:
  // "/encoder/encoder.12/encoder.12.0".
  return layerPrefix(layerIndex) + "/" + module(layerIndex) + "." + std::to_string(position);
}

std::string LayerNames::activation(std::size_t layerIndex, bool normalised, const char* op) const {
  // With normalisation the activation is child 2, without it child 1.
  return sublayerPrefix(layerIndex, normalised ? 2 : 1) + "/" + op;
}

ConvolutionNames convolution(const LayerNames& layers, std::size_t layerIndex, bool hasBias, int firstInitializer) {
  const std::string prefix = layers.sublayerPrefix(layerIndex, 0);
  ConvolutionNames n;
  n.kernel = "onnx::Conv_" + std::to_string(firstInitializer);
  // With a bias, the kernel and bias take consecutive initializer numbers: 1000 gives
  // "onnx::Conv_1000" and "onnx::Conv_1001".
  if (hasBias) {
    n.convolution = prefix + "/Conv/WithoutBiases";
    n.bias = "onnx::Conv_" + std::to_string(firstInitializer + 1);
    n.add = prefix + "/Conv";
    n.addTensor = prefix + "/Conv_output_0";
  } else {
    // Without a bias no Add follows, so the convolution takes the "/Conv" name and names the
    // output tensor itself.
    n.convolution = prefix + "/Conv";
    n.convolutionTensor = prefix + "/Conv_output_0";
  }
  return n;
}

// The same entries come back on every call; conversion_parameters holds no value of its own
// (nullopt) and carries four child entries.
std::vector<RtNode> networkRtInfo() {
  return {
      {"MO_version", "2023.2.0-13089-cfd42bd2cb0-HEAD", {}},
      {"Runtime_version", "2023.2.0-19-0142c11777a-HEAD", {}},
      {"conversion_parameters",
       std::nullopt,
       {{"input_model", "DIR\\dense_regression_sim.onnx", {}},
        {"is_python_api_used", "False", {}},
        {"model_name", "dense_regression_160x256_fp16", {}},
        {"output_dir", "DIR", {}}}},
      {"legacy_frontend", "False", {}},
  };
}

}  // namespace yat::irxml::names
