// The "[net]" section: the single-input form (height, width, channels) or
// the multi-input form (num_input, then index and shape keys per input,
// each input named by a "# input name i = NAME" comment).
#pragma once

#include "core/error.h"
#include "netdesc/description.h"
#include "netdesc/sections.h"

namespace yat::netdesc {

// Fills description.multiInput, netKeys and inputs.
Status readNetSection(std::string_view file, const RawSection& net, Description& description);

}  // namespace yat::netdesc
