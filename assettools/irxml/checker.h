// The checker of an XML network and its constants blob against the text form
// they come from. It reports the first fault it finds, naming the file, the
// line and the layer id:
//   - the written form and the network's own rules (xml_text_rules.h,
//     network_rules.h), and no element or attribute the format does not have;
//   - the layout: ids in document order, edges from lower to higher ids, one
//     edge into every input port, every output port used, port shapes that
//     agree along every edge, known operations;
//   - every 16-bit constant widened by exactly one "Convert" to 32 bits;
//   - sizes that match the shapes, ranges that tile the blob, equal bytes in
//     one range, ranges in the order of first use;
//   - the counts of layers, edges and operations that the text form gives,
//     and each operation's `data` as the converted text form has it;
//   - every 16-bit value that differs from the 32-bit fold within one unit in
//     the last place of the 64-bit fold;
//   - the blob rebuilt from the text form, byte for byte, and every range
//     where the rebuild puts it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "irxml/ir_network.h"
#include "netdesc/description.h"
#include "weights/blocks.h"

namespace yat::irxml {

struct NamedBytes {
  std::string file;
  std::span<const std::uint8_t> bytes;
};

struct TextForm {
  const netdesc::Description* description = nullptr;
  const weights::BlockMap* blocks = nullptr;
  NamedBytes weights;
};

// Layout, constants, ranges: everything that needs neither the text form nor
// the values.
Status checkLayout(std::string_view xmlFile, const Network& network, const NamedBytes& blob);

// Counts, operation data, the fold from the other side, and the rebuild.
// Expects a network that passed checkLayout.
Status checkAgainstTextForm(std::string_view xmlFile, const Network& network, const NamedBytes& blob,
                            const TextForm& text);

// Every 16-bit kernel and bias value within one unit in the last place of
// the fold computed in 64 bits. Expects a network that passed checkLayout.
Status checkFold64(std::string_view xmlFile, const Network& network, const NamedBytes& blob, const TextForm& text);

// The whole check of an XML text and its blob.
Status checkIrPair(const NamedBytes& xml, const NamedBytes& blob, const TextForm& text);

}  // namespace yat::irxml
