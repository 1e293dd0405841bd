// The converter from the text form (a network description and its weights
// blob) to the XML network and its constants blob.
//
// Every layer of the description becomes an operation group in execution
// order: kernels and biases folded and stored as 16-bit constants, each
// widened by a "Convert"; a zero padding goes into the convolution it feeds,
// or, in front of a stride-2 depthwise convolution, becomes a group of integer
// layers and a "Pad". The tail clamps the result, drops the channel axis and
// ends in the "Result". Constants are placed in the order of first use, equal
// bytes sharing one range.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "irxml/constant_bytes.h"
#include "irxml/ir_network.h"
#include "netdesc/description.h"
#include "weights/blocks.h"

namespace yat::irxml {

struct IrPair {
  Network network;
  std::vector<std::uint8_t> blob;
};

// The weights blob is checked against its description first (header, size,
// finite values, variances of 0 or more).
Expected<IrPair> convertToIr(const netdesc::Description& description, const weights::BlockMap& blocks,
                             std::string_view weightsFile, std::span<const std::uint8_t> weightsBlob);
// The network with its blob left as the byte strings placed, in order, for a
// caller that writes them piece by piece instead of joining them first. The
// pieces view `constants`, which must outlive them.
struct IrPairPieces {
  Network network;
  std::vector<std::span<const std::uint8_t>> blobPieces;
  std::uint64_t blobSize = 0;
};
Expected<IrPairPieces> convertToIrPieces(const netdesc::Description& description, const weights::BlockMap& blocks,
                                         std::string_view weightsFile, std::span<const std::uint8_t> weightsBlob,
                                         ConstantSource& constants);
// The network alone, taking the constants from `constants` (which keeps
// them for a caller that needs them again, as the checker does).
Expected<Network> convertNetwork(const netdesc::Description& description, const weights::BlockMap& blocks,
                                 std::string_view weightsFile, std::span<const std::uint8_t> weightsBlob,
                                 ConstantSource& constants);

}  // namespace yat::irxml
