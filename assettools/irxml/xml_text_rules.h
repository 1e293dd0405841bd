// How the XML text of a network is written, byte by byte: ASCII only, no
// byte-order mark, the declaration `<?xml version="1.0"?>` on the first line
// and no other, no comments, DOCTYPE, CDATA or processing instructions, one
// element per line indented by one tab per level, and CR LF at the end of
// every line, the last one included.
#pragma once

#include <string_view>

#include "core/error.h"

namespace yat::irxml {

inline constexpr std::string_view kXmlDeclaration = "<?xml version=\"1.0\"?>";

// The first fault, named with its line.
Status checkXmlText(std::string_view file, std::string_view text);

}  // namespace yat::irxml
