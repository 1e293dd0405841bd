// The macroblock layer of a slice, for every picture coding type: address
// increments, macroblock types, quantiser scales, motion vectors, coded block
// patterns and the transform coefficients of each block, read up to the next
// start code. Nothing is reconstructed; what is read is where the slice's
// macroblocks stand.
#pragma once

#include "core/error.h"
#include "mpeg/bit_reader.h"

namespace yat::mpeg {

enum class PictureType : unsigned { I = 1, P = 2, B = 3, D = 4 };

// What a picture header says of its macroblocks, and where they may lie.
struct MacroblockCoding {
  PictureType type = PictureType::I;
  unsigned forwardFCode = 1;   // P and B pictures, 1 to 7
  unsigned backwardFCode = 1;  // B pictures, 1 to 7
  unsigned widthInMacroblocks = 1;
  unsigned macroblockCount = 1;  // of the whole picture
};

struct SliceMacroblocks {
  unsigned firstAddressIncrement = 0;  // 1: the slice opens its row
  unsigned firstAddress = 0;
  unsigned lastAddress = 0;
  unsigned coded = 0;    // macroblocks in the data
  unsigned skipped = 0;  // between them, by address increments above 1
};

// `bits` stands behind the slice header of the slice whose vertical position
// is `row` (1 for the top row of macroblocks). The slice's first macroblock
// lies in that row. Reading stops where 23 zero bits (a start code) or only
// zero bits follow a macroblock.
Expected<SliceMacroblocks> readSliceMacroblocks(BitReader& bits, const MacroblockCoding& coding, unsigned row);

// One macroblock address increment, with the stuffing and escape codes ahead
// of it: 1 for the macroblock right after the previous one (or, first in a
// slice, for the first macroblock of the slice's row).
Expected<unsigned> readAddressIncrement(BitReader& bits);

}  // namespace yat::mpeg
