/*
 * Reads the "[net]" section into a Description: it copies the keys, picks the multi-input form
 * when num_input is present and the single-input form otherwise, and fills one NetworkInput per
 * input. Each required() call records the key it finds in used_, so the order of those calls is
 * both the list of allowed keys and the order the text must follow. noOtherKeys rejects any key
 * never read, and keysInOrder then compares the text against used_ position by position. Ranges
 * are checked as each key is read, unknown keys once all are read and order last, so a text with
 * several problems reports them in that sequence.
 */
#include "netdesc/net_section.h"

#include <algorithm>
#include <string>

#include "netdesc/section_rules.h"
#include "netdesc/shape_rules.h"
#include "netdesc/text_lines.h"

namespace yat::netdesc {
namespace {

// Keeps a reference to the section it reads, so the RawSection must outlive the reader.
class NetReader {
 public:
  NetReader(std::string_view file, const RawSection& net) : file_(file), net_(net) {}

  // The form hangs only on whether num_input is present; a text with num_input and height is read
  // as multi-input and height is then rejected as an unknown key.
  Status read(Description& d) {
    d.netKeys = net_.keys;
    d.multiInput = findKey(net_.keys, "num_input") != nullptr;
    return d.multiInput ? readMulti(d) : readSingle(d);
  }

 private:
  // An absent key has no line of its own and is reported at the section header line; bounds are
  // inclusive, and the key is recorded in used_ before its value is parsed.
  Expected<std::int64_t> required(std::string_view key, std::int64_t lo, std::int64_t hi) {
    const Key* k = findKey(net_.keys, key);
    if (!k) return errorAtLine(file_, net_.headerLine, std::string("the key `") + std::string(key) + "` in \"[net]\"");
    used_.push_back(k);
    YAT_ASSIGN(v, parseInteger(file_, k->line, key, k->value));
    if (v < lo || v > hi) {
      return errorAtLine(file_, k->line, std::string("`") + std::string(key) + "` from " + std::to_string(lo) + " to " +
                                             std::to_string(hi) + ", found " + std::to_string(v));
    }
    return v;
  }

  // An input holds no more values than a layer output may, so that value
  // counts of the layers reading it stay inside 64 bits.
  Expected<Shape> boundedInput(std::int64_t h, std::int64_t w, std::int64_t c, std::size_t line) const {
    // Each extent alone is already in range; withinBounds limits their product, e.g. three extents
    // of 16777216 make 2^72 values, far above kMaxValueCount.
    const Shape s = Shape::map(h, w, c);
    if (!withinBounds(s)) {
      return errorAtLine(file_, line, "an input of at most " + std::to_string(kMaxValueCount) + " values, found " +
                                          s.toString());
    }
    return s;
  }

  // Reports the first key in text order that no required() call found, e.g. a height line in a
  // multi-input section; passing this leaves every key present in used_.
  Status noOtherKeys() {
    for (const Key& k : net_.keys) {
      if (std::find(used_.begin(), used_.end(), &k) == used_.end()) {
        return errorAtLine(file_, k.line, "a key of \"[net]\", found `" + excerpt(k.name) + "`");
      }
    }
    return {};
  }

  // The keys stand in the order they are read: once every key is known to
  // be present and no other is, the n-th key must be the n-th one read.
  Status keysInOrder(std::string_view order) const {
    // Precondition: noOtherKeys has passed, so each key is in used_ and used_[i] exists for every
    // i; the first position where text order and reading order differ is reported, naming the key
    // that should stand there.
    for (std::size_t i = 0; i < net_.keys.size(); ++i) {
      const Key& k = net_.keys[i];
      if (&k != used_[i]) {
        return errorAtLine(file_, k.line, "`" + used_[i]->name + "` here (the keys of \"[net]\" stand in the order " +
                                              std::string(order) + "), found `" + k.name + "`");
      }
    }
    return {};
  }

  // Single form: height, width and channels, each from 1 to kMaxExtent, make the one input with
  // position 0, index -1 and an empty name.
  Status readSingle(Description& d) {
    YAT_ASSIGN(h, required("height", 1, kMaxExtent));
    YAT_ASSIGN(w, required("width", 1, kMaxExtent));
    YAT_ASSIGN(c, required("channels", 1, kMaxExtent));
    YAT_TRY(noOtherKeys());
    YAT_TRY(keysInOrder("height, width, channels"));
    // Not null here, as required("height") succeeded; this line becomes the input's line for later
    // errors.
    const std::size_t line = findKey(net_.keys, "height")->line;
    YAT_ASSIGN(shape, boundedInput(h, w, c, line));
    d.inputs.push_back(NetworkInput{0, -1, "", shape, line});
    return {};
  }

  // "# input name 2 = input_msk"
  std::string nameComment(std::size_t position) const {
    // The first comment starting with this exact prefix wins and the rest of its text is the name
    // verbatim: "# input name 2 = input_msk" gives "input_msk"; with no such comment the name
    // stays empty.
    const std::string prefix = std::string("# input name ") + std::to_string(position) + " = ";
    for (const TextLine& c : net_.comments) {
      if (c.text.substr(0, prefix.size()) == prefix) return std::string(c.text.substr(prefix.size()));
    }
    return {};
  }

  Status readMulti(Description& d) {
    // From 1 to 9 inputs, each then needing five keys named with the prefix "input<i>_".
    YAT_ASSIGN(count, required("num_input", 1, 9));
    for (std::int64_t i = 0; i < count; ++i) {
      const std::string p = std::string("input") + std::to_string(i) + "_";
      // Indices lie from -999999999 to -10, so they are negative, as the reader takes every
      // non-negative reference for a layer index, and never equal the single form's -1.
      YAT_ASSIGN(index, required(p + "idx", -999999999, -10));
      // shapelen must be exactly 3; it is read so that it counts as a used key and takes its place
      // in the order.
      YAT_ASSIGN(shapeLen, required(p + "shapelen", 3, 3));
      (void)shapeLen;
      YAT_ASSIGN(h, required(p + "shape_0", 1, kMaxExtent));
      YAT_ASSIGN(w, required(p + "shape_1", 1, kMaxExtent));
      YAT_ASSIGN(c, required(p + "shape_2", 1, kMaxExtent));
      // Not null, as required(p + "idx") succeeded; duplicate-index and bound errors point at this
      // line.
      const Key* idxKey = findKey(net_.keys, p + "idx");
      // Compares with inputs already pushed, so the later of two equal indices is the one
      // reported.
      for (const NetworkInput& earlier : d.inputs) {
        if (earlier.index == index) {
          return errorAtLine(file_, idxKey->line, std::string("an index that no other input uses, found ") + std::to_string(index));
        }
      }
      YAT_ASSIGN(shape, boundedInput(h, w, c, idxKey->line));
      const auto position = static_cast<std::size_t>(i);
      // position follows the loop counter; a layer reference resolved to this input later finds it
      // at this position in Description::inputs.
      d.inputs.push_back(NetworkInput{position, index, nameComment(position), shape, idxKey->line});
    }
    // Unknown keys and order are checked only after all inputs are read, so a range, duplicate or
    // bound error in any input is reported first.
    YAT_TRY(noOtherKeys());
    return keysInOrder("num_input, then for each input its idx, shapelen, shape_0, shape_1 and shape_2");
  }

  std::string_view file_;
  const RawSection& net_;
  std::vector<const Key*> used_;
};
}  // namespace

// A new NetReader per call starts with an empty used_.
Status readNetSection(std::string_view file, const RawSection& net, Description& description) {
  return NetReader(file, net).read(description);
}

}  // namespace yat::netdesc
