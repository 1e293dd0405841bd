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

}  // namespace yat::mpeg
