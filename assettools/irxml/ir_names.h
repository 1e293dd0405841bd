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

// "/model.12": the module path of description layer 12.
std::string layerPrefix(std::size_t layerIndex);

struct ConvolutionNames {
  std::string kernel;             // the "Convert" of the kernel (its constant adds "_compressed")
  std::string convolution;
  std::string convolutionTensor;  // empty when the bias "Add" gives the tensor its name
  std::string bias;
  std::string add;
  std::string addTensor;
};
ConvolutionNames convolution(std::size_t layerIndex, bool hasBias, int firstInitializer);

// MO_version, Runtime_version, conversion_parameters, legacy_frontend.
std::vector<RtNode> networkRtInfo();

}  // namespace yat::irxml::names
