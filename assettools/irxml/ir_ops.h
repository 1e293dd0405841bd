// The operations an XML network of this kind may hold: type, version, the
// number of input and output ports each has, and the attributes of its
// `data` element in the order they are written.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace yat::irxml {

struct OpKind {
  std::string_view type;
  std::string_view version;
  int inputs;   // -1: two or more
  int outputs;
  std::string_view data;  // attribute names separated by blanks; empty: no `data` element
};

std::span<const OpKind> knownOps();
std::optional<OpKind> findOp(std::string_view type, std::string_view version);

}  // namespace yat::irxml
