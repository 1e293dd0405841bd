// The macroblock layer of a slice of an intra picture, read far enough to
// count its macroblocks and see whether any was skipped.
#pragma once

#include "core/error.h"
#include "mpeg/bit_reader.h"

namespace yat::mpeg {

struct IntraSliceLayout {
  unsigned macroblocks = 0;
  bool skipsMacroblocks = false;  // an address increment other than 1
};

// `bits` stands behind the slice header; reading stops at the next start code.
Expected<IntraSliceLayout> readIntraSlice(BitReader& bits);

// One macroblock address increment, with the stuffing and escape codes ahead
// of it: 1 for the macroblock right after the previous one (or, first in a
// slice, for the first macroblock of the slice's row).
Expected<unsigned> readAddressIncrement(BitReader& bits);

}  // namespace yat::mpeg
