#include "irxml/ir_names.h"

namespace yat::irxml::names {

std::string layerPrefix(std::size_t layerIndex) { return "/model." + std::to_string(layerIndex); }

ConvolutionNames convolution(std::size_t layerIndex, bool hasBias, int firstInitializer) {
  const std::string prefix = layerPrefix(layerIndex);
  ConvolutionNames n;
  n.kernel = "onnx::Conv_" + std::to_string(firstInitializer);
  if (hasBias) {
    n.convolution = prefix + "/Conv/WithoutBiases";
    n.bias = "onnx::Conv_" + std::to_string(firstInitializer + 1);
    n.add = prefix + "/Conv";
    n.addTensor = prefix + "/Conv_output_0";
  } else {
    n.convolution = prefix + "/Conv";
    n.convolutionTensor = prefix + "/Conv_output_0";
  }
  return n;
}

std::vector<RtNode> networkRtInfo() {
  return {
      {"MO_version", "2023.2.0-13089-cfd42bd2cb0-HEAD", {}},
      {"Runtime_version", "2023.2.0-19-0142c11777a-HEAD", {}},
      {"conversion_parameters",
       std::nullopt,
       {{"input_model", "DIR\\dense_regression.onnx", {}},
        {"is_python_api_used", "False", {}},
        {"model_name", "dense_regression", {}},
        {"output_dir", "DIR", {}}}},
      {"legacy_frontend", "False", {}},
  };
}

}  // namespace yat::irxml::names
