// The keys each layer kind carries, the form of each value and the input
// keys a kind may use. The reader and the table tool share these tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/error.h"
#include "netdesc/description.h"

namespace yat::netdesc {

enum class ValueForm {
  Integer,     // optional minus sign and decimal digits
  Flag,        // 0 or 1
  Decimal,     // positive finite decimal or exponent form ("0.001", "1e-05")
  Activation,  // "linear", "relu", "relu6", "sigmoid", "tanh"
  Pytorch,     // "pytorch"
  True,        // "True"
  False,       // "False"
};

struct KeyRule {
  std::string_view name;
  ValueForm form;
  bool optional = false;
};

struct KindRules {
  LayerKind kind;
  std::span<const KeyRule> keys;            // every key but the input keys
  std::span<const std::string_view> inputKeys;  // the input keys the kind may use
  // Inputs a section must have; 0 means "as many as `nconcat`".
  std::size_t inputCount;
};

const KindRules& rulesFor(LayerKind kind);

// True for "input_layer_index" followed by nothing or one digit.
bool isInputKey(std::string_view key);

// Integers of at most nine digits keep every later product inside 64 bits.
Expected<std::int64_t> parseInteger(std::string_view fileName, std::size_t line, std::string_view key,
                                    std::string_view value);

// Checks one value against its form.
Status checkValue(std::string_view fileName, const Key& key, ValueForm form);

}  // namespace yat::netdesc
