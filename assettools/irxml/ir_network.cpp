/*
 * Supporting routines for the in-memory network: lookups in a layer's `data` attributes and ports,
 * the names, precisions and byte widths of the three constant element types, and the joining,
 * parsing and counting of dimension lists. Both lookups are linear scans that return a pointer
 * into the layer, or null when nothing matches; the pointer stays valid only while the layer's
 * vectors are not changed. The parse and the count answer bad input with nullopt.
 */
#include "irxml/ir_network.h"

#include <charconv>
#include <limits>

namespace yat::irxml {

const std::string* Layer::dataValue(std::string_view attribute) const {
  for (const Attribute& a : data) {
    if (a.name == attribute) return &a.value;
  }
  return nullptr;
}

// Inputs are searched first, so when an input and an output share an id the input wins.
const Port* Layer::findPort(std::uint32_t portId) const {
  for (const Port& p : inputs) {
    if (p.id == portId) return &p;
  }
  for (const Port& p : outputs) {
    if (p.id == portId) return &p;
  }
  return nullptr;
}

std::optional<ElementType> elementTypeFromName(std::string_view name) {
  if (name == "f16") return ElementType::F16;
  if (name == "f32") return ElementType::F32;
  if (name == "i64") return ElementType::I64;
  return std::nullopt;
}

std::string_view elementTypeName(ElementType type) {
  switch (type) {
    case ElementType::F16: return "f16";
    case ElementType::F32: return "f32";
    case ElementType::I64: return "i64";
  }
  return "?";
}

std::size_t elementWidth(ElementType type) {
  switch (type) {
    case ElementType::F16: return 2;
    case ElementType::F32: return 4;
    case ElementType::I64: return 8;
  }
  return 0;
}

std::string_view portPrecision(ElementType type) {
  switch (type) {
    case ElementType::F16: return "FP16";
    case ElementType::F32: return "FP32";
    case ElementType::I64: return "I64";
  }
  return "?";
}

std::string joinDims(const std::vector<std::int64_t>& dims, std::string_view separator) {
  std::string text;
  for (std::size_t i = 0; i < dims.size(); ++i) {
    if (i != 0) text += separator;
    text += std::to_string(dims[i]);
  }
  return text;
}

std::optional<std::vector<std::int64_t>> parseDims(std::string_view text) {
  std::vector<std::int64_t> dims;
  // The empty text is the scalar shape: an empty list, not a failure.
  if (text.empty()) return dims;
  std::size_t pos = 0;
  while (true) {
    while (pos < text.size() && text[pos] == ' ') ++pos;
    std::int64_t value = 0;
    const char* begin = text.data() + pos;
    const char* end = text.data() + text.size();
    // Each item must begin with a digit, which rejects signs and the empty item after a trailing
    // comma, as in "1,".
    if (begin == end || *begin < '0' || *begin > '9') return std::nullopt;
    auto [next, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || value > kMaxDimension) return std::nullopt;
    dims.push_back(value);
    pos = static_cast<std::size_t>(next - text.data());
    if (pos == text.size()) return dims;
    // Only a comma or the end may follow a number, so "1 ,2" fails while "1, 2" passes.
    if (text[pos] != ',') return std::nullopt;
    ++pos;
  }
}

std::optional<std::uint64_t> elementCount(const std::vector<std::int64_t>& dims) {
  std::uint64_t count = 1;
  for (std::int64_t d : dims) {
    if (d < 0) return std::nullopt;
    const auto u = static_cast<std::uint64_t>(d);
    // Checked before multiplying; a zero dimension skips the division and makes the count 0, e.g.
    // {3, 0, 5} gives 0.
    if (u != 0 && count > std::numeric_limits<std::uint64_t>::max() / u) return std::nullopt;
    count *= u;
  }
  return count;
}

}  // namespace yat::irxml
