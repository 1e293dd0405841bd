// readDescription: lines, sections, "[net]", layers, wiring and shapes.
#include <algorithm>
#include <string>
#include <utility>

#include "core/file_io.h"
#include "netdesc/description.h"
#include "netdesc/net_section.h"
#include "netdesc/section_rules.h"
#include "netdesc/sections.h"
#include "netdesc/shape_rules.h"
#include "netdesc/text_lines.h"

namespace yat::netdesc {
namespace {

// Reads layer sections in file order, appending each finished Layer to the Description; each read
// relies on the earlier layers already being in d_, both to resolve input indices and to look up
// input shapes. readers_ runs parallel to d_.layers and counts, per layer, the convolutions that
// read it.
class LayerReader {
 public:
  LayerReader(std::string_view file, Description& d) : file_(file), d_(d) {}

  // Takes the section's keys over rather than copying them.
  Status read(RawSection& raw) {
    // Exact, case-sensitive lookup; "[Shortcut]" is reported here with the full list of kinds.
    const std::optional<LayerKind> kind = kindFromHeaderName(raw.name);
    if (!kind) {
      return errorAtLine(file_, raw.headerLine, "a layer kind (convolutional, depthwise_conv, deconv, shortcut, "
                                                "ZeroPadding2D, concat, reshape, relu, upsample, route, "
                                                "instance_norm, reducemean, dense), found \"[" +
                                                    excerpt(raw.name) + "]\"");
    }
    Layer layer;
    layer.kind = *kind;
    layer.header = std::string(raw.name);
    layer.headerLine = raw.headerLine;
    // Position among the layer sections, counted from 0; checkLayerIndex requires layer_index to
    // equal it.
    layer.layerIndex = d_.layers.size();
    // Moves the keys out of the raw section, which is not read afterwards.
    layer.keys = std::move(raw.keys);
    // checkKeys validates each value's form first, so the integer() reads in later steps see
    // checked text; resolveInputs must come before checkPaddingReader and the shape step, which
    // both walk layer.inputs.
    YAT_TRY(checkKeys(layer));
    YAT_TRY(checkLayerIndex(layer));
    YAT_TRY(resolveInputs(layer));
    YAT_TRY(checkPaddingReader(layer));
    std::vector<Shape> inputShapes;
    // Shapes are gathered in the order of layer.inputs, sorted by key name, not in text order.
    for (const InputRef& ref : layer.inputs) inputShapes.push_back(d_.shapeOf(ref));
    YAT_ASSIGN(shape, outputShape(file_, layer, inputShapes));
    layer.output = shape;
    // Pushed with the layer so that readers_[i] exists for layer i by the time a later layer reads
    // it.
    readers_.push_back(0);
    d_.layers.push_back(std::move(layer));
    return {};
  }

  // Every "[ZeroPadding2D]" feeds exactly one layer; called once all are read.
  Status checkPaddingFed() const {
    // Runs once after all sections, since a padding layer's reader can only come later in the
    // file; an unread "[ZeroPadding2D]" is reported at its own header line.
    for (const Layer& layer : d_.layers) {
      if (layer.kind == LayerKind::ZeroPadding2D && readers_[layer.layerIndex] == 0) {
        return errorAtLine(file_, layer.headerLine,
                           "a \"[ZeroPadding2D]\" that feeds one \"[convolutional]\" or \"[depthwise_conv]\"; layer " +
                               std::to_string(layer.layerIndex) + " feeds none");
      }
    }
    return {};
  }

 private:
  // A "[ZeroPadding2D]" stands for the padding of the one convolution it
  // feeds, which then pads nothing itself.
  Status checkPaddingReader(const Layer& layer) {
    // Only inputs from a "[ZeroPadding2D]" layer matter: the reader must be a convolution or
    // depthwise convolution, must be that padding's first reader and must have pad 0.
    for (const InputRef& ref : layer.inputs) {
      if (ref.isNetworkInput || d_.layers[ref.target].kind != LayerKind::ZeroPadding2D) continue;
      const std::string padding = "the \"[ZeroPadding2D]\" of layer " + std::to_string(ref.target);
      if (layer.kind != LayerKind::Convolutional && layer.kind != LayerKind::DepthwiseConv) {
        return errorAtLine(file_, ref.line, "a \"[convolutional]\" or \"[depthwise_conv]\" reading " + padding +
                                                ", found \"[" + layer.header + "]\"");
      }
      // The count rises before the pad check, and a second reader is reported at its own input key
      // line.
      if (++readers_[ref.target] > 1) {
        return errorAtLine(file_, ref.line, padding + " to feed exactly one layer, found a second reader");
      }
      if (layer.pad() != 0) {
        // Not null: pad() is nonzero only when a pad key exists, since an absent key reads as 0.
        const Key* pad = layer.findKey("pad");
        return errorAtLine(file_, pad->line, "`pad` 0 in a layer reading " + padding + ", found " + excerpt(pad->value));
      }
    }
    return {};
  }

  // Input keys are only matched against the kind's list here; their values are parsed in
  // resolveInputs. Every other key needs a matching rule and a value of that rule's form, and the
  // second loop reports the first required rule that is absent, at the header line.
  Status checkKeys(Layer& layer) {
    const KindRules& rules = rulesFor(layer.kind);
    const std::string where = std::string(" in \"[") + layer.header + "]\"";
    for (const Key& key : layer.keys) {
      if (isInputKey(key.name)) {
        if (std::find(rules.inputKeys.begin(), rules.inputKeys.end(), key.name) == rules.inputKeys.end()) {
          return errorAtLine(file_, key.line, "an input key of \"[" + layer.header + "]\", found `" + excerpt(key.name) + "`");
        }
        continue;
      }
      const KeyRule* rule = nullptr;
      for (const KeyRule& r : rules.keys) {
        if (r.name == key.name) rule = &r;
      }
      if (!rule) return errorAtLine(file_, key.line, "a key of \"[" + layer.header + "]\", found `" + excerpt(key.name) + "`");
      YAT_TRY(checkValue(file_, key, rule->form));
    }
    for (const KeyRule& r : rules.keys) {
      if (!r.optional && !layer.has(r.name)) {
        return errorAtLine(file_, layer.headerLine, std::string("the key `") + std::string(r.name) + "`" + where);
      }
    }
    // `epsilon` may be left out only where no normalisation uses it.
    if (layer.has("batch_normalize") && layer.batchNormalize() && !layer.has("epsilon")) {
      // Reported at the batch_normalize line, e.g. a convolution with batch_normalize = 1 and no
      // epsilon.
      return errorAtLine(file_, layer.findKey("batch_normalize")->line,
                         std::string("the key `epsilon` with `batch_normalize = 1`") + where);
    }
    return {};
  }

  Status checkLayerIndex(const Layer& layer) {
    const Key* k = layer.findKey("layer_index");
    // layer_index = 5 in the third layer section is reported with the expected 2.
    if (layer.integer("layer_index", -1) != static_cast<std::int64_t>(layer.layerIndex)) {
      return errorAtLine(file_, k->line, std::string("`layer_index` ") + std::to_string(layer.layerIndex) +
                                             " (the section's position among the layers), found " + k->value);
    }
    return {};
  }

  // Gathers the input keys and sorts them by name, so "input_layer_index" comes before
  // "input_layer_index0" and "input_layer_index1" before "input_layer_index2"; a shortcut that
  // writes index2 first still gets index1 as inputs[0].
  Status resolveInputs(Layer& layer) {
    std::vector<const Key*> inputKeys;
    for (const Key& k : layer.keys) {
      if (isInputKey(k.name)) inputKeys.push_back(&k);
    }
    std::sort(inputKeys.begin(), inputKeys.end(), [](const Key* a, const Key* b) { return a->name < b->name; });

    const KindRules& rules = rulesFor(layer.kind);
    std::size_t wanted = rules.inputCount;
    // For a concat the input count comes from nconcat, which must lie from 1 to the number of
    // input keys the kind allows, and the sorted keys must be the first entries of that list.
    if (layer.kind == LayerKind::Concat) {
      const Key* n = layer.findKey("nconcat");
      const std::int64_t nconcat = layer.integer("nconcat");
      if (nconcat < 1 || nconcat > static_cast<std::int64_t>(rules.inputKeys.size())) {
        return errorAtLine(file_, n->line, std::string("`nconcat` from 1 to ") + std::to_string(rules.inputKeys.size()) +
                                               ", found " + n->value);
      }
      wanted = static_cast<std::size_t>(nconcat);
      // The inputs of a join are counted from 0 without gap.
      for (std::size_t i = 0; i < inputKeys.size(); ++i) {
        if (inputKeys[i]->name != rules.inputKeys[i]) {
          return errorAtLine(file_, inputKeys[i]->line, std::string("the input key `") + std::string(rules.inputKeys[i]) + "`");
        }
      }
    }
    // A count mismatch is reported at the header line, e.g. nconcat = 3 with two keys, or a
    // shortcut with one input key.
    if (inputKeys.size() != wanted) {
      return errorAtLine(file_, layer.headerLine, std::to_string(wanted) + " input key" + (wanted == 1 ? "" : "s") +
                                                      " in \"[" + layer.header + "]\", found " +
                                                      std::to_string(inputKeys.size()));
    }
    for (const Key* k : inputKeys) {
      // Input values are first parsed here, so "two" is reported as a non-integer at this step.
      YAT_ASSIGN(value, parseInteger(file_, k->line, k->name, k->value));
      InputRef ref{k->name, value, k->line, false, 0};
      YAT_TRY(resolve(layer, ref));
      layer.inputs.push_back(std::move(ref));
    }
    return {};
  }

  // A non-negative value must name a layer strictly earlier than this one, so the wiring has no
  // cycles and the input's shape is already known; a negative value must equal some network
  // input's index, and target becomes that input's position, e.g. -12 in a three-input net with
  // -10, -11, -12 resolves to position 2.
  Status resolve(const Layer& layer, InputRef& ref) {
    if (ref.value >= 0) {
      if (ref.value >= static_cast<std::int64_t>(layer.layerIndex)) {
        return errorAtLine(file_, ref.line, std::string("an earlier layer (an index below ") + std::to_string(layer.layerIndex) +
                                                "), found " + std::to_string(ref.value));
      }
      ref.target = static_cast<std::size_t>(ref.value);
      return {};
    }
    for (const NetworkInput& in : d_.inputs) {
      if (in.index == ref.value) {
        ref.isNetworkInput = true;
        ref.target = in.position;
        return {};
      }
    }
    return errorAtLine(file_, ref.line, std::string("an earlier layer or a network input, found ") + std::to_string(ref.value));
  }

  std::string_view file_;
  Description& d_;
  std::vector<std::size_t> readers_;  // per layer: the convolutions reading a "[ZeroPadding2D]"
};

// Marks every layer and network input that some layer names; unnamed layers become outputs in
// ascending order, and an unnamed network input is reported at its own line, the idx line in the
// multi-input form.
Status findOutputs(std::string_view file, Description& d) {
  std::vector<bool> named(d.layers.size(), false);
  std::vector<bool> inputNamed(d.inputs.size(), false);
  for (const Layer& layer : d.layers) {
    for (const InputRef& ref : layer.inputs) {
      (ref.isNetworkInput ? inputNamed : named)[ref.target] = true;
    }
  }
  for (std::size_t i = 0; i < d.layers.size(); ++i) {
    if (!named[i]) d.outputs.push_back(i);
  }
  for (std::size_t i = 0; i < d.inputs.size(); ++i) {
    if (!inputNamed[i]) {
      return errorAtLine(file, d.inputs[i].line,
                         "a network input that some layer names; input " + std::to_string(d.inputs[i].index) +
                             " is named by none");
    }
  }
  return {};
}

}  // namespace

Expected<Description> readDescription(std::string_view fileName, std::string_view text) {
  YAT_ASSIGN(lines, splitLines(fileName, text));
  if (lines.empty() || lines.front().text != "[net]") return errorAtLine(fileName, 1, "\"[net]\" on the first line");
  YAT_TRY(checkBlankLines(fileName, lines));
  YAT_ASSIGN(sections, groupSections(fileName, lines));

  Description d;
  d.fileName = std::string(fileName);
  YAT_TRY(readNetSection(fileName, sections.front(), d));
  // With only "[net]", the error points at the text's last line.
  if (sections.size() == 1) return errorAtLine(fileName, lines.back().number, "a layer section after \"[net]\"");
  LayerReader layers(fileName, d);
  // Stops at the first layer whose read fails; the partly filled Description is dropped with the
  // error.
  for (std::size_t i = 1; i < sections.size(); ++i) YAT_TRY(layers.read(sections[i]));
  YAT_TRY(layers.checkPaddingFed());
  YAT_TRY(findOutputs(fileName, d));
  return d;
}

Expected<Description> readDescriptionFile(const std::string& path) {
  // The mapped text lives only as long as file, but every field of the Description is an owned
  // std::string or number, so the result outlives the mapping.
  YAT_ASSIGN(file, MappedFile::open(path, kMaxDescriptionBytes));
  return readDescription(path, file.text());
}

}  // namespace yat::netdesc
