// readDescription: lines, sections, "[net]", layers, wiring and shapes.
#include <algorithm>
#include <string>
#include <utility>

#include "netdesc/description.h"
#include "netdesc/section_rules.h"
#include "netdesc/shape_rules.h"
#include "netdesc/text_lines.h"

namespace yat::netdesc {
namespace {

struct RawSection {
  std::string_view name;
  std::size_t headerLine = 0;
  std::vector<Key> keys;
  std::vector<TextLine> comments;  // kept for the input names of "[net]"
};

bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool isKeyChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

std::string quoted(std::string_view s) { return std::string("\"") + std::string(s) + "\""; }

Expected<Key> parseKeyLine(std::string_view file, const TextLine& line) {
  const std::string_view text = line.text;
  const std::size_t eq = text.find(" = ");
  if (eq == std::string_view::npos) {
    return errorAtLine(file, line.number, std::string("a key line \"key = value\", found ") + quoted(text));
  }
  const std::string_view key = text.substr(0, eq);
  if (key.empty() || !std::all_of(key.begin(), key.end(), isKeyChar)) {
    return errorAtLine(file, line.number, std::string("a key of lower-case letters, digits and underscores, found ") + quoted(key));
  }
  std::string_view value = text.substr(eq + 3);
  const std::size_t hash = value.find('#');
  if (hash != std::string_view::npos) {
    value = value.substr(0, hash);
    while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
  }
  if (value.empty()) return errorAtLine(file, line.number, std::string("a value after \"") + std::string(key) + " = \"");
  if (value.find(' ') != std::string_view::npos) {
    return errorAtLine(file, line.number, std::string("a value without blanks, found ") + quoted(value));
  }
  return Key{std::string(key), std::string(value), line.number};
}

Expected<std::vector<RawSection>> groupSections(std::string_view file, const std::vector<TextLine>& lines) {
  std::vector<RawSection> sections;
  for (const TextLine& line : lines) {
    switch (line.kind) {
      case LineKind::Blank: break;
      case LineKind::Comment:
      case LineKind::CommentedSection:
        if (!sections.empty()) sections.back().comments.push_back(line);
        break;
      case LineKind::Header: {
        const std::string_view t = line.text;
        const std::string_view name = t.size() >= 2 ? t.substr(1, t.size() - 2) : std::string_view();
        if (t.back() != ']' || name.empty() || !std::all_of(name.begin(), name.end(), isNameChar)) {
          return errorAtLine(file, line.number,
                             "a section header \"[name]\" (letters, digits, underscores), found " + quoted(t));
        }
        if (sections.empty() && name != "net") return errorAtLine(file, line.number, "\"[net]\" on the first line");
        if (!sections.empty() && name == "net") {
          return errorAtLine(file, line.number, "a layer section; \"[net]\" stands only on the first line");
        }
        sections.push_back(RawSection{name, line.number, {}, {}});
        break;
      }
      case LineKind::Key: {
        if (sections.empty()) return errorAtLine(file, line.number, "\"[net]\" on the first line");
        YAT_ASSIGN(key, parseKeyLine(file, line));
        for (const Key& earlier : sections.back().keys) {
          if (earlier.name == key.name) {
            return errorAtLine(file, line.number, std::string("`") + key.name + "` only once in a section (first on line " +
                                                      std::to_string(earlier.line) + ")");
          }
        }
        sections.back().keys.push_back(std::move(key));
        break;
      }
    }
  }
  return sections;
}

const Key* findIn(const std::vector<Key>& keys, std::string_view name) {
  for (const Key& k : keys) {
    if (k.name == name) return &k;
  }
  return nullptr;
}

class NetReader {
 public:
  NetReader(std::string_view file, const RawSection& net) : file_(file), net_(net) {}

  Status read(Description& d) {
    d.netKeys = net_.keys;
    d.multiInput = findIn(net_.keys, "num_input") != nullptr;
    return d.multiInput ? readMulti(d) : readSingle(d);
  }

 private:
  Expected<std::int64_t> required(std::string_view key, std::int64_t lo, std::int64_t hi) {
    const Key* k = findIn(net_.keys, key);
    if (!k) return errorAtLine(file_, net_.headerLine, std::string("the key `") + std::string(key) + "` in \"[net]\"");
    used_.push_back(k);
    YAT_ASSIGN(v, parseInteger(file_, k->line, key, k->value));
    if (v < lo || v > hi) {
      return errorAtLine(file_, k->line, std::string("`") + std::string(key) + "` from " + std::to_string(lo) + " to " +
                                             std::to_string(hi) + ", found " + std::to_string(v));
    }
    return v;
  }

  Status noOtherKeys() {
    for (const Key& k : net_.keys) {
      if (std::find(used_.begin(), used_.end(), &k) == used_.end()) {
        return errorAtLine(file_, k.line, std::string("a key of \"[net]\", found `") + k.name + "`");
      }
    }
    return {};
  }

  Status readSingle(Description& d) {
    YAT_ASSIGN(h, required("height", 1, kMaxExtent));
    YAT_ASSIGN(w, required("width", 1, kMaxExtent));
    YAT_ASSIGN(c, required("channels", 1, kMaxExtent));
    YAT_TRY(noOtherKeys());
    d.inputs.push_back(NetworkInput{0, -1, "", Shape::map(h, w, c), findIn(net_.keys, "height")->line});
    return {};
  }

  // "# input name 2 = input_msk"
  std::string nameComment(std::size_t position) const {
    const std::string prefix = std::string("# input name ") + std::to_string(position) + " = ";
    for (const TextLine& c : net_.comments) {
      if (c.text.substr(0, prefix.size()) == prefix) return std::string(c.text.substr(prefix.size()));
    }
    return {};
  }

  Status readMulti(Description& d) {
    YAT_ASSIGN(count, required("num_input", 1, 9));
    for (std::int64_t i = 0; i < count; ++i) {
      const std::string p = std::string("input") + std::to_string(i) + "_";
      YAT_ASSIGN(index, required(p + "idx", -999999999, -10));
      YAT_ASSIGN(shapeLen, required(p + "shapelen", 3, 3));
      (void)shapeLen;
      YAT_ASSIGN(h, required(p + "shape_0", 1, kMaxExtent));
      YAT_ASSIGN(w, required(p + "shape_1", 1, kMaxExtent));
      YAT_ASSIGN(c, required(p + "shape_2", 1, kMaxExtent));
      const Key* idxKey = findIn(net_.keys, p + "idx");
      for (const NetworkInput& earlier : d.inputs) {
        if (earlier.index == index) {
          return errorAtLine(file_, idxKey->line, std::string("an index that no other input uses, found ") + std::to_string(index));
        }
      }
      const auto position = static_cast<std::size_t>(i);
      d.inputs.push_back(NetworkInput{position, index, nameComment(position), Shape::map(h, w, c), idxKey->line});
    }
    return noOtherKeys();
  }

  std::string_view file_;
  const RawSection& net_;
  std::vector<const Key*> used_;
};

class LayerReader {
 public:
  LayerReader(std::string_view file, Description& d) : file_(file), d_(d) {}

  Status read(const RawSection& raw) {
    const std::optional<LayerKind> kind = kindFromHeaderName(raw.name);
    if (!kind) {
      return errorAtLine(file_, raw.headerLine, "a layer kind (convolutional, depthwise_conv, deconv, shortcut, "
                                                "ZeroPadding2D, concat, reshape, relu, upsample, route, "
                                                "instance_norm, reducemean, dense), found \"[" +
                                                    std::string(raw.name) + "]\"");
    }
    Layer layer;
    layer.kind = *kind;
    layer.header = std::string(raw.name);
    layer.headerLine = raw.headerLine;
    layer.layerIndex = d_.layers.size();
    layer.keys = raw.keys;
    YAT_TRY(checkKeys(layer));
    YAT_TRY(checkLayerIndex(layer));
    YAT_TRY(resolveInputs(layer));
    std::vector<Shape> inputShapes;
    for (const InputRef& ref : layer.inputs) inputShapes.push_back(d_.shapeOf(ref));
    YAT_ASSIGN(shape, outputShape(file_, layer, inputShapes));
    layer.output = shape;
    d_.layers.push_back(std::move(layer));
    return {};
  }

 private:
  Status checkKeys(Layer& layer) {
    const KindRules& rules = rulesFor(layer.kind);
    const std::string where = std::string(" in \"[") + layer.header + "]\"";
    for (const Key& key : layer.keys) {
      if (isInputKey(key.name)) {
        if (std::find(rules.inputKeys.begin(), rules.inputKeys.end(), key.name) == rules.inputKeys.end()) {
          return errorAtLine(file_, key.line, std::string("an input key of \"[") + layer.header + "]\", found `" + key.name + "`");
        }
        continue;
      }
      const KeyRule* rule = nullptr;
      for (const KeyRule& r : rules.keys) {
        if (r.name == key.name) rule = &r;
      }
      if (!rule) return errorAtLine(file_, key.line, std::string("a key of \"[") + layer.header + "]\", found `" + key.name + "`");
      YAT_TRY(checkValue(file_, key, rule->form));
    }
    for (const KeyRule& r : rules.keys) {
      if (!r.optional && !layer.has(r.name)) {
        return errorAtLine(file_, layer.headerLine, std::string("the key `") + std::string(r.name) + "`" + where);
      }
    }
    return {};
  }

  Status checkLayerIndex(const Layer& layer) {
    const Key* k = layer.findKey("layer_index");
    if (layer.integer("layer_index", -1) != static_cast<std::int64_t>(layer.layerIndex)) {
      return errorAtLine(file_, k->line, std::string("`layer_index` ") + std::to_string(layer.layerIndex) +
                                             " (the section's position among the layers), found " + k->value);
    }
    return {};
  }

  Status resolveInputs(Layer& layer) {
    std::vector<const Key*> inputKeys;
    for (const Key& k : layer.keys) {
      if (isInputKey(k.name)) inputKeys.push_back(&k);
    }
    std::sort(inputKeys.begin(), inputKeys.end(), [](const Key* a, const Key* b) { return a->name < b->name; });

    const KindRules& rules = rulesFor(layer.kind);
    std::size_t wanted = rules.inputCount;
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
    if (inputKeys.size() != wanted) {
      return errorAtLine(file_, layer.headerLine, std::to_string(wanted) + " input key" + (wanted == 1 ? "" : "s") +
                                                      " in \"[" + layer.header + "]\", found " +
                                                      std::to_string(inputKeys.size()));
    }
    for (const Key* k : inputKeys) {
      YAT_ASSIGN(value, parseInteger(file_, k->line, k->name, k->value));
      InputRef ref{k->name, value, k->line, false, 0};
      YAT_TRY(resolve(layer, ref));
      layer.inputs.push_back(std::move(ref));
    }
    return {};
  }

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
};

Status findOutputs(std::string_view file, Description& d) {
  if (d.layers.empty()) return errorInFile(file, "expected at least one layer section after \"[net]\"");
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
  YAT_TRY(NetReader(fileName, sections.front()).read(d));
  LayerReader layers(fileName, d);
  for (std::size_t i = 1; i < sections.size(); ++i) YAT_TRY(layers.read(sections[i]));
  YAT_TRY(findOutputs(fileName, d));
  return d;
}

}  // namespace yat::netdesc
