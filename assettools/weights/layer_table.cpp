/*
 * Renders a network description as a plain-text table: first the network inputs with their shapes,
 * then one fixed-width row per layer, then the output layer indices and the total of stored values
 * with the blob's byte size. The block map from locateBlocks ties each layer to its stored values.
 * A layer without blocks shows 0 values and '-' as its first position. The header line and the
 * layer rows go through the same row helper, so their column widths always agree.
 */
#include "weights/layer_table.h"

#include <cstdio>

#include "weights/blocks.h"

namespace yat::weights {

using netdesc::Description;
using netdesc::InputRef;
using netdesc::Layer;
using netdesc::NetworkInput;

namespace {

// Joins the input references with commas and no spaces. For example, inputs 2 and 5 give "2,5",
// and a layer with no inputs gives an empty string.
std::string inputList(const Layer& layer) {
  std::string s;
  for (const InputRef& ref : layer.inputs) {
    if (!s.empty()) s += ',';
    s += std::to_string(ref.value);
  }
  return s;
}

std::string row(const std::string& index, std::string_view kind, const std::string& inputs, const std::string& shape,
                std::string_view activation, const std::string& values, const std::string& first) {
  char buffer[256];
  // Kind is cut to 15 characters and activation to 10; the other fields only pad. The whole row is
  // bounded by the 256-byte buffer.
  std::snprintf(buffer, sizeof buffer, "%-5s  %-15.15s  %-12s  %-16s  %-10.10s  %10s  %10s\n", index.c_str(),
                std::string(kind).c_str(), inputs.c_str(), shape.c_str(), std::string(activation).c_str(),
                values.c_str(), first.c_str());
  return buffer;
}

}  // namespace

Expected<std::string> formatLayerTable(const Description& description) {
  // If the blocks cannot be located, that error is returned and no text is produced.
  YAT_ASSIGN(blocks, locateBlocks(description));
  std::string out;
  for (const NetworkInput& in : description.inputs) {
    out += std::string("input ") + std::to_string(in.index) + (in.name.empty() ? "" : " " + in.name) + ": " +
           in.shape.toString() + "\n";
  }
  out += row("index", "kind", "inputs", "output", "activation", "values", "first");
  for (const Layer& layer : description.layers) {
    // A null result means the layer stores no values, which the row shows as count 0 and first
    // '-'.
    const LayerBlocks* lb = blocks.findLayer(layer.layerIndex);
    // Layers without an activation key show '-'.
    const std::string activation = layer.has("activation") ? std::string(layer.activation()) : "-";
    out += row(std::to_string(layer.layerIndex), layer.header, inputList(layer), layer.output.toString(), activation,
               lb ? std::to_string(lb->count()) : "0", lb ? std::to_string(lb->first()) : "-");
  }
  std::string outputs;
  for (std::size_t o : description.outputs) outputs += std::string(" ") + std::to_string(o);
  out += std::string("outputs:") + outputs + "\n";
  out += std::string("stored values: ") + std::to_string(blocks.totalValues) + " (blob of " + std::to_string(blocks.blobBytes()) +
         " bytes)\n";
  return out;
}

}  // namespace yat::weights
