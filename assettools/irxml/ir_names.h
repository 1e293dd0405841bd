// Layer and tensor names of the converted network, in the style an ONNX
// export of the model gives them, and the network's run-time information.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "irxml/ir_network.h"

namespace yat::irxml::names {

inline constexpr const char* kInput = "input";
inline constexpr const char* kOutput = "output";
inline constexpr const char* kResult = "output/sink_port_0";
inline constexpr const char* kClip = "/Clip";
inline constexpr const char* kSqueezeAxis = "/Constant_output_0";
// The exporter numbers the folded initializers from here on.
inline constexpr int kFirstInitializer = 1000;

// The exported model keeps its layers in two sequential containers: the
// encoder, up to the first upsampling, and the decoder from there on. Their
// names open every module path, and each numbers its layers from 0.
class LayerNames {
 public:
  explicit LayerNames(std::size_t firstDecoderLayer) : firstDecoderLayer_(firstDecoderLayer) {}

  // "/encoder/encoder.12": the module path of description layer 12.
  std::string layerPrefix(std::size_t layerIndex) const;
  // A convolution layer is itself a sequence (convolution, normalisation,
  // activation): "/encoder/encoder.12/encoder.12.0" is its convolution,
  // "/encoder/encoder.12/encoder.12.2" its activation ("encoder.12.1"
  // without the normalisation).
  std::string sublayerPrefix(std::size_t layerIndex, int position) const;
  // The activation of a convolution: "/encoder/encoder.12/encoder.12.2/Clip".
  std::string activation(std::size_t layerIndex, bool normalised, const char* op) const;

 private:
  std::string module(std::size_t layerIndex) const;  // "encoder.12"
  std::string container(std::size_t layerIndex) const;

  std::size_t firstDecoderLayer_;
};

struct ConvolutionNames {
  std::string kernel;             // the "Convert" of the kernel (its constant adds "_compressed")
  std::string convolution;
  std::string convolutionTensor;  // empty when the bias "Add" gives the tensor its name
  std::string bias;
  std::string add;
  std::string addTensor;
};
ConvolutionNames convolution(const LayerNames& layers, std::size_t layerIndex, bool hasBias, int firstInitializer);

// MO_version, Runtime_version, conversion_parameters, legacy_frontend.
std::vector<RtNode> networkRtInfo();

}  // namespace yat::irxml::names
