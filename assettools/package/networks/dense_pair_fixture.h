// The dense regression network of variant A, read from the asset folder of
// the source tree and converted into its XML pair, for the tests that hold
// the pair to its figures and to the format's rules.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_io.h"
#include "irxml/converter.h"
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

// `weightsFor` gives the blob once the description's blocks are known.
inline Expected<std::unique_ptr<DensePair>> loadDensePair(
    const std::function<std::vector<std::uint8_t>(const weights::BlockMap&)>& weightsFor) {
  auto p = std::make_unique<DensePair>();
  YAT_ASSIGN(text, readFile(kDenseDescription));
  p->text = std::move(text);
  YAT_ASSIGN(description, netdesc::readDescription(
                              kDenseDescription,
                              std::string_view(reinterpret_cast<const char*>(p->text.data()), p->text.size())));
  p->description = std::move(description);
  YAT_ASSIGN(blocks, weights::locateBlocks(p->description));
  p->blocks = std::move(blocks);
  p->weights = weightsFor(p->blocks);
  YAT_ASSIGN(pair, convertToIr(p->description, p->blocks, "dense_regression.weights", p->weights));
  p->pair = std::move(pair);
  p->xml = writeIrXml(p->pair.network);
  return p;
}

}  // namespace yat::irxml
