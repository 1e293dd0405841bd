// The dense regression network of variant A, read from the asset folder of
// the source tree and converted into its XML pair, for the tests that hold
// the pair to its figures and to the format's rules.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/file_io.h"
#include "irxml/converter.h"
#include "irxml/ir_network.h"
#include "irxml/ir_xml_writer.h"
#include "netdesc/description.h"
#include "weights/blocks.h"

namespace yat::irxml {

inline const std::string kDenseDescription = std::string(YM_ASSETS_DIR) + "/A/dense_regression.cfg";

struct DensePair {
  std::vector<std::uint8_t> text;
  netdesc::Description description;
  weights::BlockMap blocks;
  std::vector<std::uint8_t> weights;
  IrPair pair;
  std::string xml;
};

// `weightsFor` gives the blob once the description and its blocks are known.
inline Expected<std::unique_ptr<DensePair>> loadDensePair(
    const std::function<Expected<std::vector<std::uint8_t>>(const netdesc::Description&, const weights::BlockMap&)>&
        weightsFor) {
  auto p = std::make_unique<DensePair>();
  YAT_ASSIGN(text, readFile(kDenseDescription));
  p->text = std::move(text);
  YAT_ASSIGN(description, netdesc::readDescription(
                              kDenseDescription,
                              std::string_view(reinterpret_cast<const char*>(p->text.data()), p->text.size())));
  p->description = std::move(description);
  YAT_ASSIGN(blocks, weights::locateBlocks(p->description));
  p->blocks = std::move(blocks);
  YAT_ASSIGN(blob, weightsFor(p->description, p->blocks));
  p->weights = std::move(blob);
  YAT_ASSIGN(pair, convertToIr(p->description, p->blocks, "dense_regression.weights", p->weights));
  p->pair = std::move(pair);
  p->xml = writeIrXml(p->pair.network);
  return p;
}

// A byte range of the constants blob: offset and size.
using BlobRange = std::pair<std::uint64_t, std::uint64_t>;

// How many Const layers name each byte range.
inline std::map<BlobRange, int> constantRangeUses(const Network& network) {
  std::map<BlobRange, int> uses;
  for (const Layer& l : network.layers) {
    if (l.type != "Const") continue;
    ++uses[{std::stoull(*l.dataValue("offset")), std::stoull(*l.dataValue("size"))}];
  }
  return uses;
}

// The ranges more than one constant names, with how many do.
inline std::map<BlobRange, int> sharedRanges(const std::map<BlobRange, int>& uses) {
  std::map<BlobRange, int> shared;
  for (const auto& [range, count] : uses) {
    if (count > 1) shared[range] = count;
  }
  return shared;
}

// The twelve ranges that more than one of the dense regression network's
// constants name, with how many do.
inline const std::map<BlobRange, int> kStatedSharedRanges{
    {{6752, 8}, 8},  {{6760, 8}, 28}, {{6768, 8}, 16}, {{6776, 8}, 5},  {{6784, 8}, 12}, {{6792, 32}, 4},
    {{6824, 16}, 4}, {{6840, 8}, 12}, {{6848, 8}, 4},  {{6856, 16}, 4}, {{6872, 2}, 4},  {{8312154, 16}, 5}};

}  // namespace yat::irxml
