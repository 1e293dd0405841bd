// What the format states about an XML network beyond its computation, each
// fault named with its line:
//   - `net` named as the converted text form names it, its `rt_info` holding
//     the same entries with the same values in the same order;
//   - every `data` element with its operation's attributes in their order,
//     dimension lists spelt as written ("32, 3, 3, 3"; "1,3,160,256" for the
//     input's shape);
//   - edges grouped by ascending `from-layer`;
//   - port precisions: "FP32" on every port of the map, "FP16" only between a
//     16-bit constant and its "Convert", "I64" only in the padding groups and
//     at the "Squeeze" axis;
//   - the input "input", the output "output" of one channel fewer than the
//     map it squeezes, the "Result" "output/sink_port_0", and every 16-bit
//     constant named after its "Convert" with "_compressed";
//   - run-time information: "decompression" on every "Convert", "precise" on
//     the 64-bit and 32-bit constants other than the "Squeeze" axis, the
//     input's element type on the "Parameter", none elsewhere.
// Expects a network that passed checkLayout (ids in order, edges valid).
#pragma once

#include <string_view>

#include "core/error.h"
#include "irxml/ir_network.h"

namespace yat::irxml {

// `expected` is the network converted from the text form: its name and
// run-time information are the ones the pair must carry.
Status checkNetworkRules(std::string_view file, const Network& network, const Network& expected);

}  // namespace yat::irxml
