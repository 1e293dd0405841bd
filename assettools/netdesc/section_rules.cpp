/*
 * Holds fixed tables of the keys, value forms and input keys each layer kind may carry, plus the
 * checks that a key line's value fits its form. rulesFor maps a kind to its row by a linear scan.
 * isInputKey recognises input key names by their prefix. checkValue dispatches on the form and
 * reuses parseInteger for integers, so every failure is reported in the same line-tagged message
 * shape. All tables are static arrays seen through spans, so the rows own no memory.
 */
#include "netdesc/section_rules.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string>

#include "netdesc/text_lines.h"

namespace yat::netdesc {
namespace {

using F = ValueForm;

// Each row lists a kind's non-input keys. A third field of true marks the key optional; when it is
// left out it is false.
constexpr KeyRule kConvolutional[] = {
    {"batch_normalize", F::Flag}, {"epsilon", F::Decimal, true}, {"filters", F::Integer},
    {"size", F::Integer},         {"stride", F::Integer},        {"pad", F::Integer},
    {"pad_method", F::Pytorch, true}, {"dilation", F::Integer},  {"use_bias", F::Flag},
    {"activation", F::Activation}, {"layer_index", F::Integer}};
constexpr KeyRule kDepthwise[] = {
    {"batch_normalize", F::Flag}, {"epsilon", F::Decimal, true}, {"size", F::Integer},
    {"stride", F::Integer},       {"pad", F::Integer},           {"pad_method", F::Pytorch, true},
    {"dilation", F::Integer},     {"use_bias", F::Flag},         {"activation", F::Activation},
    {"layer_index", F::Integer}};
// Here pad must read exactly "False", unlike the convolution rows where it is an integer.
constexpr KeyRule kDeconv[] = {
    {"filters", F::Integer},  {"size", F::Integer},   {"stride", F::Integer},
    {"pad", F::False},        {"dilation", F::Integer}, {"use_bias", F::Flag},
    {"activation", F::Activation}, {"layer_index", F::Integer}};
constexpr KeyRule kShortcut[] = {{"activation", F::Activation}, {"layer_index", F::Integer}};
constexpr KeyRule kZeroPadding[] = {
    {"data_format", F::Integer}, {"top_pad", F::Integer},   {"bottom_pad", F::Integer},
    {"left_pad", F::Integer},    {"right_pad", F::Integer}, {"layer_index", F::Integer}};
constexpr KeyRule kConcat[] = {
    {"layer_index", F::Integer}, {"nconcat", F::Integer}, {"axis", F::Integer, true}};
constexpr KeyRule kReshape[] = {
    {"target_shape", F::Integer}, {"trainable", F::True}, {"layer_index", F::Integer}};
constexpr KeyRule kRelu[] = {{"layer_index", F::Integer}};
constexpr KeyRule kUpsample[] = {
    {"upsample_factor_h", F::Integer}, {"upsample_factor_w", F::Integer},
    {"interpolation", F::Integer},     {"align_corners", F::Flag},
    {"layer_index", F::Integer}};
constexpr KeyRule kRoute[] = {
    {"axis", F::Integer}, {"activation", F::Activation}, {"layer_index", F::Integer},
    {"elempack", F::Integer}};
constexpr KeyRule kInstanceNorm[] = {
    {"with_epsilon", F::Flag}, {"with_scale", F::Flag}, {"with_bias", F::Flag},
    {"activation", F::Activation}, {"layer_index", F::Integer}};
constexpr KeyRule kReduceMean[] = {{"axis", F::Integer}, {"layer_index", F::Integer}};
constexpr KeyRule kDense[] = {
    {"use_bias", F::Flag}, {"activation", F::Activation}, {"units", F::Integer},
    {"layer_index", F::Integer}};

// Input key sets shared among the rows; they differ in whether numbering starts at the bare name,
// at 0 or at 1.
constexpr std::string_view kInputPlain[] = {"input_layer_index"};
constexpr std::string_view kInput1[] = {"input_layer_index1"};
constexpr std::string_view kInputPlainOr1[] = {"input_layer_index", "input_layer_index1"};
constexpr std::string_view kInput1Or2[] = {"input_layer_index1", "input_layer_index2"};
constexpr std::string_view kInput0To3[] = {"input_layer_index0", "input_layer_index1",
                                           "input_layer_index2", "input_layer_index3"};
constexpr std::string_view kInput1To3[] = {"input_layer_index1", "input_layer_index2",
                                           "input_layer_index3"};

// One row per kind. Shortcut names two inputs from its two keys and Route three from its three,
// while a kind with a two-name set and a count of 1 may use either name.
const std::array<KindRules, kLayerKindCount> kRules{{
    {LayerKind::Convolutional, kConvolutional, kInput1, 1},
    {LayerKind::DepthwiseConv, kDepthwise, kInputPlainOr1, 1},
    {LayerKind::Deconv, kDeconv, kInput1Or2, 1},
    {LayerKind::Shortcut, kShortcut, kInput1Or2, 2},
    {LayerKind::ZeroPadding2D, kZeroPadding, kInputPlainOr1, 1},
    {LayerKind::Concat, kConcat, kInput0To3, 0},
    {LayerKind::Reshape, kReshape, kInput1, 1},
    {LayerKind::Relu, kRelu, kInput1, 1},
    {LayerKind::Upsample, kUpsample, kInput1, 1},
    {LayerKind::Route, kRoute, kInput1To3, 3},
    {LayerKind::InstanceNorm, kInstanceNorm, kInput1, 1},
    {LayerKind::ReduceMean, kReduceMean, kInputPlain, 1},
    {LayerKind::Dense, kDense, kInputPlain, 1},
}};

// Must stay in step with the list written out by hand in the Activation error message in
// checkValue.
constexpr std::string_view kActivations[] = {"linear", "relu", "relu6", "sigmoid", "tanh"};

// Screens text before from_chars: only digits, point, exponent letters and signs are allowed, with
// a leading digit. So "inf", "nan", ".5" and "-1" are rejected here even where from_chars would
// read some of them.
bool isDecimalText(std::string_view v) {
  for (char c : v) {
    const bool ok = (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+';
    if (!ok) return false;
  }
  return !v.empty() && v.front() >= '0' && v.front() <= '9';
}

}  // namespace

// Linear scan over the thirteen rows; a kind with no row gets the first row, the convolutional
// rules.
const KindRules& rulesFor(LayerKind kind) {
  for (const KindRules& r : kRules) {
    if (r.kind == kind) return r;
  }
  return kRules.front();
}

// Example: "input_layer_index" and "input_layer_index3" pass, while "input_layer_index12" and
// "input_layer_indexa" fail. Whether a kind allows the name is decided by its inputKeys, not here.
bool isInputKey(std::string_view key) {
  constexpr std::string_view kPrefix = "input_layer_index";
  if (key.substr(0, kPrefix.size()) != kPrefix) return false;
  const std::string_view rest = key.substr(kPrefix.size());
  return rest.empty() || (rest.size() == 1 && rest[0] >= '0' && rest[0] <= '9');
}

Expected<std::int64_t> parseInteger(std::string_view fileName, std::size_t line, std::string_view key,
                                    std::string_view value) {
  // Validates by hand before from_chars: one optional leading minus, then at least one digit. So
  // "", "-" and "+5" all fail with the found-value message.
  std::string_view digits = value;
  if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
  bool allDigits = !digits.empty();
  for (char c : digits) allDigits = allDigits && c >= '0' && c <= '9';
  if (!allDigits) {
    return errorAtLine(fileName, line, "an integer for `" + excerpt(key) + "`, found \"" + excerpt(value) + "\"");
  }
  // The limit counts digits without the sign, so -999999999 through 999999999 pass. Leading zeros
  // count too, so "0000000001" fails.
  if (digits.size() > 9) {
    return errorAtLine(fileName, line, "an integer of at most nine digits for `" + excerpt(key) + "`");
  }
  std::int64_t v = 0;
  // The text is already known to be a short valid integer, so the from_chars result is not
  // inspected. It parses value rather than digits so the minus sign is kept.
  std::from_chars(value.data(), value.data() + value.size(), v);
  return v;
}

Status checkValue(std::string_view fileName, const Key& key, ValueForm form) {
  const std::string_view v = key.value;
  // Builds the shared message shape: the expectation, the key name and the value found, tagged
  // with the key's line.
  const auto fail = [&](std::string_view what) {
    return Status(errorAtLine(fileName, key.line,
                              std::string(what) + " for `" + excerpt(key.name) + "`, found \"" + excerpt(key.value) + "\""));
  };
  switch (form) {
    case F::Integer: {
      // Delegates so that integer errors, including the nine-digit limit, read the same here as in
      // direct calls; the parsed number is discarded.
      auto parsed = parseInteger(fileName, key.line, key.name, v);
      if (!parsed) return parsed.takeError();
      return {};
    }
    case F::Flag:
      // Exact text only: "00", "true" and " 1" are rejected.
      if (v != "0" && v != "1") return fail("0 or 1");
      return {};
    case F::Decimal: {
      double d = 0.0;
      const auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
      // All five conditions must hold: the screen, a clean parse, the whole text consumed, a
      // finite result and a value above zero. "1e-05" passes as 0.00001, "0" fails as not
      // positive, and "1e" fails because parsing stops before the e.
      if (!isDecimalText(v) || ec != std::errc() || ptr != v.data() + v.size() || !std::isfinite(d) || d <= 0.0) {
        return fail("a positive decimal such as 0.001 or 1e-05");
      }
      return {};
    }
    case F::Activation:
      for (std::string_view a : kActivations) {
        if (v == a) return {};
      }
      return fail("one of linear, relu, relu6, sigmoid, tanh");
    // Pytorch, True and False are exact, case-sensitive literals.
    case F::Pytorch:
      if (v != "pytorch") return fail("\"pytorch\"");
      return {};
    case F::True:
      if (v != "True") return fail("\"True\"");
      return {};
    case F::False:
      if (v != "False") return fail("\"False\"");
      return {};
  }
  // Reached only for a form value outside the enumerators, which is accepted.
  return {};
}

}  // namespace yat::netdesc
