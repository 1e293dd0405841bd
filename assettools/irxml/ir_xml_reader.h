// Reads an IR version 11 XML network with pugixml into the in-memory form.
// Malformed XML, missing or non-numeric attributes, negative dimensions and
// elements that do not belong in the layout give an error naming the file and
// the line; nothing here trusts the text.
#pragma once

#include <string_view>

#include "core/error.h"
#include "irxml/ir_network.h"

namespace yat::irxml {

Expected<Network> readIrXml(std::string_view fileName, std::string_view text);

}  // namespace yat::irxml
