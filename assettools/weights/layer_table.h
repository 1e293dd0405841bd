// The layer table of a description: one row per layer with its kind, inputs,
// output shape, activation, and where its stored values lie in the blob.
#pragma once

#include <string>

#include "core/error.h"
#include "netdesc/description.h"

namespace yat::weights {

Expected<std::string> formatLayerTable(const netdesc::Description& description);

}  // namespace yat::weights
