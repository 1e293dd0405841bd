// Writes a network as the IR version 11 serializer lays it out: declaration
// without encoding, one tab per nesting level, CR LF line ends, empty
// elements closed with " />", no comments.
#pragma once

#include <string>

#include "irxml/ir_network.h"

namespace yat::irxml {

std::string writeIrXml(const Network& network);

}  // namespace yat::irxml
