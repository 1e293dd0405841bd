/*
 * Turns a layer description and its checked weights into an operation graph built through
 * GraphBuilder, whose pool keeps views of the ConstantSource's bytes rather than copies. run
 * requires one input and one output and lists each layer's readers. It adds the input parameter,
 * then adds the layers in the order a depth-first walk from the output gives, recording each
 * layer's output tensor for its readers, and ends with a clamp, a squeeze and the result. A zero
 * padding either hands its widths to the following convolution or, in front of a stride-2
 * depthwise convolution, becomes a padding group. The three entry points differ in who owns the
 * constants and whether the pieces are joined into one blob.
 */
#include "irxml/converter.h"

#include <algorithm>
#include <optional>
#include <string>

#include "irxml/constant_bytes.h"
#include "irxml/graph_builder.h"
#include "irxml/half_float.h"
#include "irxml/ir_names.h"
#include "irxml/padding_group.h"
#include "weights/blob.h"

namespace yat::irxml {
namespace {

using netdesc::LayerKind;

std::string dimsText(std::int64_t a, std::int64_t b) { return std::to_string(a) + ", " + std::to_string(b); }

class Converter {
 public:
  // names_ is given the layer index of the first upsample, or the layer count when there is none.
  Converter(const netdesc::Description& d, const weights::BlockMap& blocks, ConstantSource& constants)
      : d_(d), blocks_(blocks), constants_(constants), names_(firstUpsample(d)) {}

  // The network; its blob stays in the builder's pool, as views of constants_.
  Expected<Network> run() {
    if (d_.multiInput || d_.inputs.size() != 1) {
      return errorInFile(d_.fileName, "expected a description with a single input");
    }
    if (d_.outputs.size() != 1) return errorInFile(d_.fileName, "expected a description with a single output layer");
    // addZeroPadding reads consumers_, so it is filled before any layer is added.
    findConsumers();
    addInput();
    // Both vectors are indexed by layer index. source() dereferences outputs_[target], so every
    // reference must name a layer added earlier, which the execution order ensures.
    outputs_.resize(d_.layers.size());
    folded_.resize(d_.layers.size());
    // Only layers reachable from the output are visited, so a layer that no path leads to is not
    // added to the network.
    for (std::size_t index : executionOrder()) YAT_TRY(addLayer(d_.layers[index]));
    YAT_TRY(addTail());
    // The same name, version and run-time info are written into every network.
    b_.network().name = "torch_jit";
    b_.network().version = "11";
    b_.network().rtInfo = names::networkRtInfo();
    return b_.takeNetwork();
  }
  const ConstantPool& pool() const { return b_.pool(); }

 private:
  // Messages read "layer 7: expected …" and carry the description's file name.
  Error fail(std::size_t layer, std::string_view expected) const {
    return errorInFile(d_.fileName, "layer " + std::to_string(layer) + ": expected " + std::string(expected));
  }

  static std::size_t firstUpsample(const netdesc::Description& d) {
    for (const netdesc::Layer& l : d.layers) {
      if (l.kind == LayerKind::Upsample) return l.layerIndex;
    }
    return d.layers.size();
  }

  // A layer that reads the same target through both inputs is listed twice, so addZeroPadding's
  // one-consumer test fails for that target.
  void findConsumers() {
    consumers_.assign(d_.layers.size(), {});
    for (const netdesc::Layer& layer : d_.layers) {
      for (const netdesc::InputRef& in : layer.inputs) {
        if (!in.isNetworkInput) consumers_[in.target].push_back(layer.layerIndex);
      }
    }
  }

  // The order in which a traced model meets the layers: depth first from the
  // output, each layer right after the layers it reads, inputs in key order.
  // A branch that the text computes early (a skip connection's convolution)
  // thus comes just before the first layer that uses it.
  std::vector<std::size_t> executionOrder() const {
    std::vector<std::size_t> order;
    std::vector<bool> placed(d_.layers.size(), false);
    // Each frame holds the next input to visit, so the walk needs no recursion however deep the
    // network is.
    struct Frame {
      std::size_t layer;
      std::size_t nextInput;
    };
    std::vector<Frame> stack{{d_.outputs.front(), 0}};
    while (!stack.empty()) {
      // top is used only before push_back, which may move the frames; the continue makes the loop
      // read stack.back() afresh.
      Frame& top = stack.back();
      const netdesc::Layer& layer = d_.layers[top.layer];
      if (top.nextInput < layer.inputs.size()) {
        const netdesc::InputRef& in = layer.inputs[top.nextInput++];
        // Example: if layers 1 and 2 both read 0 and shortcut 3 reads 1 then 2, the walk pushes 1,
        // then 0, places 0 and 1, pushes 2, skips the placed 0, and yields 0, 1, 2, 3.
        if (!in.isNetworkInput && !placed[in.target]) stack.push_back({in.target, 0});
        continue;
      }
      if (!placed[top.layer]) {
        placed[top.layer] = true;
        order.push_back(top.layer);
      }
      stack.pop_back();
    }
    return order;
  }

  // The dims are a batch of one, then channels, height and width.
  static std::vector<std::int64_t> mapDims(const netdesc::Shape& s) { return {1, s.channels, s.height, s.width}; }

  void addInput() {
    const netdesc::Shape& s = d_.inputs[0].shape;
    const std::vector<std::int64_t> dims = mapDims(s);
    const std::int64_t id = b_.add(names::kInput, "Parameter", "opset1",
                                   {{"shape", joinDims(dims, ",")}, {"element_type", "f32"}},
                                   {{"old_api_map_element_type", "0", "f16"}}, {}, {{"FP32", dims, names::kInput}});
    input_ = b_.output(id);
  }

  // The tensor a layer reads through an input reference.
  const TensorRef& source(const netdesc::InputRef& ref) const {
    // A network-input reference reads the parameter; any other reference reads the recorded output
    // of its target.
    return ref.isNetworkInput ? input_ : *outputs_[ref.target];
  }

  Status expectShape(const netdesc::Layer& layer, const TensorRef& t) const {
    // Every adder ends here, so a built shape that disagrees with the description's output shape
    // stops the conversion, with both shapes in the message.
    if (!layer.output.isMap() || t.dims != mapDims(layer.output)) {
      return fail(layer.layerIndex, "an output of " + layer.output.toString() + " from the XML operations, found " +
                                        joinDims(t.dims, "x"));
    }
    return {};
  }

  Status addLayer(const netdesc::Layer& layer) {
    // A shortcut adds two tensors; every other kind handled below reads one.
    const std::size_t inputs = layer.kind == LayerKind::Shortcut ? 2 : 1;
    if (layer.inputs.size() != inputs) return fail(layer.layerIndex, std::to_string(inputs) + " input(s)");
    switch (layer.kind) {
      case LayerKind::ZeroPadding2D: return addZeroPadding(layer);
      case LayerKind::Convolutional:
      case LayerKind::DepthwiseConv: return addConvolution(layer);
      case LayerKind::Shortcut: return addShortcut(layer);
      case LayerKind::Relu: return addRelu(layer);
      case LayerKind::Upsample: return addUpsample(layer);
      default:
        return fail(layer.layerIndex, "a layer kind that the XML form carries, found \"[" + layer.header + "]\"");
    }
  }

  Status addZeroPadding(const netdesc::Layer& layer) {
    const std::size_t i = layer.layerIndex;
    // The widths are handed to exactly one convolution, so a padding read by no layer or by
    // several is refused.
    if (consumers_[i].size() != 1) return fail(i, "a zero padding that feeds exactly one convolution");
    const netdesc::Layer& next = d_.layers[consumers_[i].front()];
    if ((next.kind != LayerKind::Convolutional && next.kind != LayerKind::DepthwiseConv) || next.pad() != 0) {
      return fail(i, "a zero padding in front of a convolution whose `pad` is 0");
    }
    const TensorRef& in = source(layer.inputs[0]);
    if (in.dims.size() != 4) return fail(i, "a map entering the zero padding");
    FoldedPad pad{layer.integer("top_pad"), layer.integer("bottom_pad"), layer.integer("left_pad"),
                  layer.integer("right_pad")};
    // A stride-2 depthwise convolution gets a padding group of its own, and the stored widths must
    // match what groupPadding computes for each axis of the incoming map.
    if (next.kind == LayerKind::DepthwiseConv && next.stride() == 2) {
      const std::int64_t k = next.size();
      const AxisPads h = groupPadding(in.dims[2], k);
      const AxisPads w = groupPadding(in.dims[3], k);
      if (h.leading != pad.top || h.trailing != pad.bottom || w.leading != pad.left || w.trailing != pad.right) {
        return fail(i, "the padding that a stride-2 depthwise convolution of size " + std::to_string(k) +
                           " computes for its map (" + std::to_string(h.leading) + ", " + std::to_string(h.trailing) +
                           ", " + std::to_string(w.leading) + ", " + std::to_string(w.trailing) + ")");
      }
      YAT_ASSIGN(padded, addPaddingGroup(b_, constants_, in, k, names_.layerPrefix(i)));
      outputs_[i] = padded;
      return expectShape(layer, *outputs_[i]);
    }
    // Otherwise no operation is added: the padding passes its input on and leaves its widths in
    // folded_ for the convolution.
    outputs_[i] = in;
    folded_[i] = pad;
    return {};
  }

  Status addConvolution(const netdesc::Layer& layer) {
    const std::size_t i = layer.layerIndex;
    const weights::LayerBlocks* blocks = blocks_.findLayer(i);
    if (blocks == nullptr) return fail(i, "stored values for the convolution");
    const netdesc::InputRef& ref = layer.inputs[0];
    const TensorRef in = source(ref);
    FoldedPad pads;
    // These are the widths a preceding zero padding left in folded_. addZeroPadding folds only
    // into a convolution whose pad is 0, so these widths and the computed pads below do not both
    // apply.
    if (!ref.isNetworkInput && folded_[ref.target]) pads = *folded_[ref.target];
    if (layer.pad() != 0) {
      const netdesc::AxisPadding h = netdesc::convolutionPadding(layer, in.dims[2]);
      const netdesc::AxisPadding w = netdesc::convolutionPadding(layer, in.dims[3]);
      pads.top += h.before;
      pads.bottom += h.after;
      pads.left += w.before;
      pads.right += w.after;
    }
    // Both are views into the ConstantSource; a convolution without a bias gets an empty bias
    // view.
    YAT_ASSIGN(kernelBytes, constants_.constantBytes({ConstantRole::Kind::Kernel, i, {}, 0}));
    YAT_ASSIGN(biasBytes, constants_.constantBytes({ConstantRole::Kind::Bias, i, {}, 0}));

    const bool depthwise = layer.kind == LayerKind::DepthwiseConv;
    const std::int64_t k = layer.size();
    const std::int64_t inChannels = in.dims[1];
    const std::int64_t outChannels = depthwise ? inChannels : layer.filters();
    const std::vector<std::int64_t> kernelDims =
        depthwise ? std::vector<std::int64_t>{inChannels, 1, 1, k, k} : std::vector<std::int64_t>{outChannels, inChannels, k, k};
    const std::int64_t s = layer.stride();
    const std::int64_t e = layer.kernelExtent();
    // Example: height 416, pads 1 and 1, extent 3 and stride 2 give (416 + 2 - 3) / 2 + 1 = 208;
    // the integer division drops any remainder.
    const std::int64_t outH = (in.dims[2] + pads.top + pads.bottom - e) / s + 1;
    const std::int64_t outW = (in.dims[3] + pads.left + pads.right - e) / s + 1;
    const std::vector<std::int64_t> outDims{1, outChannels, outH, outW};

    const bool hasBias = !biasBytes.empty();
    const names::ConvolutionNames n = names::convolution(names_, i, hasBias, nextInitializer_);
    // The numbering advances by one name per initializer, so by two when a bias follows the
    // kernel.
    nextInitializer_ += hasBias ? 2 : 1;
    const TensorRef kernel = b_.compressedConstant(n.kernel, kernelDims, kernelBytes, n.kernel);
    const std::int64_t conv =
        b_.add(n.convolution, depthwise ? "GroupConvolution" : "Convolution", "opset1",
               {{"strides", dimsText(s, s)},
                {"dilations", dimsText(layer.dilation(), layer.dilation())},
                {"pads_begin", dimsText(pads.top, pads.left)},
                {"pads_end", dimsText(pads.bottom, pads.right)},
                {"auto_pad", "explicit"}},
               {}, {in, kernel}, {{"FP32", outDims, n.convolutionTensor}});
    TensorRef out = b_.output(conv);
    if (hasBias) {
      // The bias shape {1, C, 1, 1} is broadcast over height and width by the Add.
      const TensorRef bias = b_.compressedConstant(n.bias, {1, outChannels, 1, 1}, biasBytes, n.bias);
      const std::int64_t add = b_.add(n.add, "Add", "opset1", {{"auto_broadcast", "numpy"}}, {}, {out, bias},
                                      {{"FP32", outDims, n.addTensor}});
      out = b_.output(add);
    }
    // The activation is applied after the bias Add, so it reads the biased tensor.
    YAT_ASSIGN(activated, addActivation(layer, out));
    outputs_[i] = activated;
    return expectShape(layer, activated);
  }

  Expected<TensorRef> addActivation(const netdesc::Layer& layer, const TensorRef& in) {
    const std::string_view a = layer.activation();
    const std::size_t i = layer.layerIndex;
    // An absent activation counts as linear: the tensor is returned and no operation is added.
    if (a == "linear" || a.empty()) return in;
    if (a == "relu6") {
      const std::string name = names_.activation(i, layer.batchNormalize(), "Clip");
      const std::int64_t id = b_.add(name, "Clamp", "opset1", {{"min", "0"}, {"max", "6"}}, {}, {in},
                                     {{"FP32", in.dims, name + "_output_0"}});
      return b_.output(id);
    }
    if (a == "relu") return addReluOp(names_.activation(i, layer.batchNormalize(), "Relu"), in);
    return fail(i, "an activation that the XML form carries (\"linear\", \"relu\", \"relu6\"), found \"" +
                       std::string(a) + "\"");
  }

  TensorRef addReluOp(const std::string& name, const TensorRef& in) {
    const std::int64_t id = b_.add(name, "ReLU", "opset1", {}, {}, {in}, {{"FP32", in.dims, name + "_output_0"}});
    return b_.output(id);
  }

  Status addShortcut(const netdesc::Layer& layer) {
    const std::size_t i = layer.layerIndex;
    const TensorRef a = source(layer.inputs[0]);  // input_layer_index1 on port 0
    const TensorRef b = source(layer.inputs[1]);
    // Equal shapes are required here, so the numpy broadcasting that the Add allows is never
    // exercised.
    if (a.dims != b.dims) return fail(i, "two inputs of one shape");
    const std::string name = names_.layerPrefix(i) + "/Add";
    const std::int64_t id = b_.add(name, "Add", "opset1", {{"auto_broadcast", "numpy"}}, {}, {a, b},
                                   {{"FP32", a.dims, name + "_output_0"}});
    YAT_ASSIGN(out, addActivation(layer, b_.output(id)));
    outputs_[i] = out;
    return expectShape(layer, out);
  }

  Status addRelu(const netdesc::Layer& layer) {
    outputs_[layer.layerIndex] = addReluOp(names_.layerPrefix(layer.layerIndex) + "/Relu", source(layer.inputs[0]));
    return expectShape(layer, *outputs_[layer.layerIndex]);
  }

  Status addUpsample(const netdesc::Layer& layer) {
    const std::size_t i = layer.layerIndex;
    const TensorRef in = source(layer.inputs[0]);
    // The output dims multiply height and width by these factors, for example 52 by 2 gives 104;
    // the scales tensor itself comes from the ConstantSource, not from these numbers.
    const std::int64_t fh = layer.integer("upsample_factor_h");
    const std::int64_t fw = layer.integer("upsample_factor_w");
    YAT_ASSIGN(scales, constants_.constantBytes({ConstantRole::Kind::Scales, i, {}, 0}));
    const std::string scalesName = names_.layerPrefix(i) + "/Constant_output_0";
    const TensorRef scalesConst = b_.constant(scalesName, ElementType::F32, {4}, scales,
                                              {{"precise", "0", std::nullopt}}, scalesName);
    // Only the value 1 selects align_corners; any other value gives half_pixel.
    const bool corners = layer.integer("align_corners") == 1;
    const std::string name = names_.layerPrefix(i) + "/Resize";
    const std::int64_t id =
        b_.add(name, "Interpolate", "opset11",
               {{"mode", "linear_onnx"},
                {"shape_calculation_mode", "scales"},
                {"coordinate_transformation_mode", corners ? "align_corners" : "half_pixel"},
                {"nearest_mode", "floor"},
                {"antialias", "false"},
                {"pads_begin", "0, 0, 0, 0"},
                {"pads_end", "0, 0, 0, 0"},
                {"cube_coeff", "-0.75"}},
               {}, {in, scalesConst}, {{"FP32", {1, in.dims[1], in.dims[2] * fh, in.dims[3] * fw}, name + "_output_0"}});
    outputs_[i] = b_.output(id);
    return expectShape(layer, *outputs_[i]);
  }

  Status addTail() {
    const std::size_t last = d_.outputs.front();
    const TensorRef in = *outputs_[last];
    // The squeeze below drops the channel axis, which must therefore be 1: {1, 1, H, W} becomes
    // {1, H, W}.
    if (in.dims.size() != 4 || in.dims[1] != 1) return fail(last, "a network output of one channel");
    const std::int64_t clip = b_.add(names::kClip, "Clamp", "opset1", {{"min", "0"}, {"max", "50000"}}, {}, {in},
                                     {{"FP32", in.dims, std::string(names::kClip) + "_output_0"}});
    YAT_ASSIGN(axisBytes, constants_.constantBytes({ConstantRole::Kind::SqueezeAxis, 0, {}, 0}));
    // The axis is a single 64-bit integer whose bytes also come from the ConstantSource.
    const TensorRef axis = b_.constant(names::kSqueezeAxis, ElementType::I64, {1}, axisBytes, {}, names::kSqueezeAxis);
    const std::vector<std::int64_t> outDims{in.dims[0], in.dims[2], in.dims[3]};
    const std::int64_t squeeze =
        b_.add(names::kOutput, "Squeeze", "opset1", {}, {}, {b_.output(clip), axis}, {{"FP32", outDims, names::kOutput}});
    // The Result ends the graph and declares no output tensor.
    b_.add(names::kResult, "Result", "opset1", {}, {}, {b_.output(squeeze)}, {});
    return {};
  }

  struct FoldedPad {
    std::int64_t top = 0, bottom = 0, left = 0, right = 0;
  };

  const netdesc::Description& d_;
  const weights::BlockMap& blocks_;
  ConstantSource& constants_;
  // In Views mode the pool holds spans into constants_, so the ConstantSource must outlive the
  // network's blob pieces.
  GraphBuilder b_{ConstantPool::Holding::Views};  // every constant comes from constants_
  TensorRef input_;
  std::vector<std::optional<TensorRef>> outputs_;
  std::vector<std::optional<FoldedPad>> folded_;
  std::vector<std::vector<std::size_t>> consumers_;
  names::LayerNames names_;
  int nextInitializer_ = names::kFirstInitializer;
};

}  // namespace

Expected<Network> convertNetwork(const netdesc::Description& description, const weights::BlockMap& blocks,
                                 std::string_view weightsFile, std::span<const std::uint8_t> weightsBlob,
                                 ConstantSource& constants) {
  // The blob is checked against the description before any layer is converted, as the
  // ConstantSource expects of its blob.
  YAT_TRY(weights::checkBlob(weightsFile, weightsBlob, description, blocks));
  return Converter(description, blocks, constants).run();
}

Expected<IrPairPieces> convertToIrPieces(const netdesc::Description& description, const weights::BlockMap& blocks,
                                         std::string_view weightsFile, std::span<const std::uint8_t> weightsBlob,
                                         ConstantSource& constants) {
  YAT_TRY(weights::checkBlob(weightsFile, weightsBlob, description, blocks));
  Converter converter(description, blocks, constants);
  YAT_ASSIGN(network, converter.run());
  IrPairPieces pair;
  pair.network = std::move(network);
  // These spans stay valid after converter is destroyed because they point into constants, which
  // the caller keeps alive.
  pair.blobPieces = converter.pool().pieces();  // views of `constants`, not of the converter
  pair.blobSize = converter.pool().size();
  return pair;
}

Expected<IrPair> convertToIr(const netdesc::Description& description, const weights::BlockMap& blocks,
                             std::string_view weightsFile, std::span<const std::uint8_t> weightsBlob) {
  // constants is destroyed at return, so the pieces are copied into one owned blob before then.
  ConstantSource constants(description, blocks, weightsFile, weightsBlob);
  YAT_ASSIGN(pieces, convertToIrPieces(description, blocks, weightsFile, weightsBlob, constants));
  IrPair pair;
  pair.network = std::move(pieces.network);
  pair.blob.reserve(static_cast<std::size_t>(pieces.blobSize));
  for (const auto& piece : pieces.blobPieces) pair.blob.insert(pair.blob.end(), piece.begin(), piece.end());
  return pair;
}

}  // namespace yat::irxml
