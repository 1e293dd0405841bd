// The layer table of a description: one row per layer with its kind, inputs,
// output shape, activation, stored value count and first value position.
#pragma once

#include <string>

#include "core/error.h"
#include "netdesc/description.h"

namespace yat::netdesc {

Expected<std::string> formatLayerTable(const Description& description);

}  // namespace yat::netdesc
