/*
 * Checks the macroblock layer of one slice of an I, P, B or D picture while skipping its values,
 * and reports where its macroblocks lie and how many were coded or skipped. All prefix-code tables
 * live in one shared Tables object. readSliceMacroblocks loops over readAddressIncrement and
 * readMacroblock. readMacroblock walks the quantiser scale, motion vectors, coded block pattern
 * and each coded block through readIntraBlock or readNonIntraBlock and readCoefficients. The
 * caller's MacroblockCoding supplies picture type, f codes, width and macroblock count. Errors
 * name the rule broken and, through failAt, the bit where the offending field begins.
 */
#include "mpeg/slice_macroblocks.h"

#include <string>
#include <vector>

#include "mpeg/vlc_table.h"

namespace yat::mpeg {
namespace {

// Macroblock address increments; 34 marks stuffing and 35 the escape (+33).
constexpr int kStuffing = 34;
constexpr int kEscape = 35;
// 34 and 35 lie above the largest increment, 33, so readAddressIncrement can tell stuffing and
// escape apart from increments.
constexpr VlcCode kAddressIncrement[] = {
    {"1", 1}, {"011", 2}, {"010", 3}, {"0011", 4}, {"0010", 5}, {"00011", 6}, {"00010", 7},
    {"0000111", 8}, {"0000110", 9}, {"00001011", 10}, {"00001010", 11}, {"00001001", 12},
    {"00001000", 13}, {"00000111", 14}, {"00000110", 15}, {"0000010111", 16},
    {"0000010110", 17}, {"0000010101", 18}, {"0000010100", 19}, {"0000010011", 20},
    {"0000010010", 21}, {"00000100011", 22}, {"00000100010", 23}, {"00000100001", 24},
    {"00000100000", 25}, {"00000011111", 26}, {"00000011110", 27}, {"00000011101", 28},
    {"00000011100", 29}, {"00000011011", 30}, {"00000011010", 31}, {"00000011001", 32},
    {"00000011000", 33}, {"00000001111", kStuffing}, {"00000001000", kEscape}};

// Macroblock types as flags.
constexpr int kQuant = 1;
// Each macroblock type maps to an OR of these bits. readMacroblock tests them to decide what
// follows: a quantiser scale, forward and backward vectors, a coded block pattern, or all six
// blocks as intra.
constexpr int kForward = 2;
constexpr int kBackward = 4;
constexpr int kPattern = 8;
constexpr int kIntra = 16;
constexpr VlcCode kIntraTypes[] = {{"1", kIntra}, {"01", kIntra | kQuant}};
// A P type without kPattern, such as "001" (forward only), codes no blocks at all.
constexpr VlcCode kPredictedTypes[] = {
    {"1", kForward | kPattern}, {"01", kPattern}, {"001", kForward}, {"00011", kIntra},
    {"00010", kForward | kPattern | kQuant}, {"00001", kPattern | kQuant}, {"000001", kIntra | kQuant}};
constexpr VlcCode kBidirectionalTypes[] = {
    {"10", kForward | kBackward}, {"11", kForward | kBackward | kPattern}, {"010", kBackward},
    {"011", kBackward | kPattern}, {"0010", kForward}, {"0011", kForward | kPattern}, {"00011", kIntra},
    {"00010", kForward | kBackward | kPattern | kQuant}, {"000011", kForward | kPattern | kQuant},
    {"000010", kBackward | kPattern | kQuant}, {"000001", kIntra | kQuant}};
// D pictures have one macroblock type only: intra, with no quantiser scale.
constexpr VlcCode kDcOnlyTypes[] = {{"1", kIntra}};

// Which of the six blocks (bit 5: the first luminance block) are coded.
constexpr VlcCode kCodedBlockPattern[] = {
    {"111", 60}, {"1101", 4}, {"1100", 8}, {"1011", 16}, {"1010", 32}, {"10011", 12}, {"10010", 48},
    {"10001", 20}, {"10000", 40}, {"01111", 28}, {"01110", 44}, {"01101", 52}, {"01100", 56},
    {"01011", 1}, {"01010", 61}, {"01001", 2}, {"01000", 62}, {"001111", 24}, {"001110", 36},
    {"001101", 3}, {"001100", 63}, {"0010111", 5}, {"0010110", 9}, {"0010101", 17}, {"0010100", 33},
    {"0010011", 6}, {"0010010", 10}, {"0010001", 18}, {"0010000", 34}, {"00011111", 7},
    {"00011110", 11}, {"00011101", 19}, {"00011100", 35}, {"00011011", 13}, {"00011010", 49},
    {"00011001", 21}, {"00011000", 41}, {"00010111", 14}, {"00010110", 50}, {"00010101", 22},
    {"00010100", 42}, {"00010011", 15}, {"00010010", 51}, {"00010001", 23}, {"00010000", 43},
    {"00001111", 25}, {"00001110", 37}, {"00001101", 26}, {"00001100", 38}, {"00001011", 29},
    {"00001010", 45}, {"00001001", 53}, {"00001000", 57}, {"00000111", 30}, {"00000110", 46},
    {"00000101", 54}, {"00000100", 58}, {"000000111", 31}, {"000000110", 47}, {"000000101", 55},
    {"000000100", 59}, {"000000011", 27}, {"000000010", 39}};

// Motion codes by magnitude: parsing needs only whether a code is 0.
constexpr VlcCode kMotionCode[] = {
    {"1", 0}, {"01s", 1}, {"001s", 2}, {"0001s", 3}, {"000011s", 4}, {"0000101s", 5},
    {"0000100s", 6}, {"0000011s", 7}, {"000001011s", 8}, {"000001010s", 9}, {"000001001s", 10},
    {"0000010001s", 11}, {"0000010000s", 12}, {"0000001111s", 13}, {"0000001110s", 14},
    {"0000001101s", 15}, {"0000001100s", 16}};

constexpr VlcCode kDcSizeLuminance[] = {{"100", 0}, {"00", 1}, {"01", 2}, {"101", 3}, {"110", 4},
                                        {"1110", 5}, {"11110", 6}, {"111110", 7}, {"1111110", 8}};
constexpr VlcCode kDcSizeChrominance[] = {{"00", 0}, {"01", 1}, {"10", 2}, {"110", 3},
                                          {"1110", 4}, {"11110", 5}, {"111110", 6},
                                          {"1111110", 7}, {"11111110", 8}};

// Transform coefficients after the first, by run: every code but the end of
// block and the escape carries a sign bit.
constexpr int kEndOfBlock = -1;
constexpr int kCoefficientEscape = -2;
// End of block and escape are negative so they cannot clash with a run. The values hold only runs,
// because the levels are not needed.
constexpr VlcCode kCoefficientNext[] = {
    {"10", kEndOfBlock}, {"11s", 0},
    {"011s", 1}, {"0100s", 0}, {"0101s", 2}, {"00101s", 0}, {"00111s", 3}, {"00110s", 4},
    {"000110s", 1}, {"000111s", 5}, {"000101s", 6}, {"000100s", 7}, {"0000110s", 0}, {"0000100s", 2},
    {"0000111s", 8}, {"0000101s", 9}, {"00100110s", 0}, {"00100001s", 0}, {"00100101s", 1},
    {"00100100s", 3}, {"00100111s", 10}, {"00100011s", 11}, {"00100010s", 12}, {"00100000s", 13},
    {"0000001010s", 0}, {"0000001100s", 1}, {"0000001011s", 2}, {"0000001111s", 4},
    {"0000001001s", 5}, {"0000001110s", 14}, {"0000001101s", 15}, {"0000001000s", 16},
    {"000000011101s", 0}, {"000000011000s", 0}, {"000000010011s", 0}, {"000000010000s", 0},
    {"000000011011s", 1}, {"000000010100s", 2}, {"000000011100s", 3}, {"000000010010s", 4},
    {"000000011110s", 6}, {"000000010101s", 7}, {"000000010001s", 8}, {"000000011111s", 17},
    {"000000011010s", 18}, {"000000011001s", 19}, {"000000010111s", 20}, {"000000010110s", 21},
    {"0000000011010s", 0}, {"0000000011001s", 0}, {"0000000011000s", 0}, {"0000000010111s", 0},
    {"0000000010110s", 1}, {"0000000010101s", 1}, {"0000000010100s", 2}, {"0000000010011s", 3},
    {"0000000010010s", 5}, {"0000000010001s", 9}, {"0000000010000s", 10}, {"0000000011111s", 22},
    {"0000000011110s", 23}, {"0000000011101s", 24}, {"0000000011100s", 25}, {"0000000011011s", 26},
    {"00000000011111s", 0}, {"00000000011110s", 0}, {"00000000011101s", 0}, {"00000000011100s", 0},
    {"00000000011011s", 0}, {"00000000011010s", 0}, {"00000000011001s", 0}, {"00000000011000s", 0},
    {"00000000010111s", 0}, {"00000000010110s", 0}, {"00000000010101s", 0}, {"00000000010100s", 0},
    {"00000000010011s", 0}, {"00000000010010s", 0}, {"00000000010001s", 0}, {"00000000010000s", 0},
    {"000000000011000s", 0}, {"000000000010111s", 0}, {"000000000010110s", 0},
    {"000000000010101s", 0}, {"000000000010100s", 0}, {"000000000010011s", 0},
    {"000000000010010s", 0}, {"000000000010001s", 0}, {"000000000010000s", 0},
    {"000000000011111s", 1}, {"000000000011110s", 1}, {"000000000011101s", 1},
    {"000000000011100s", 1}, {"000000000011011s", 1}, {"000000000011010s", 1},
    {"000000000011001s", 1}, {"0000000000010011s", 1}, {"0000000000010010s", 1},
    {"0000000000010001s", 1}, {"0000000000010000s", 1}, {"0000000000010100s", 6},
    {"0000000000011010s", 11}, {"0000000000011001s", 12}, {"0000000000011000s", 13},
    {"0000000000010111s", 14}, {"0000000000010110s", 15}, {"0000000000010101s", 16},
    {"0000000000011111s", 27}, {"0000000000011110s", 28}, {"0000000000011101s", 29},
    {"0000000000011100s", 30}, {"0000000000011011s", 31}, {"000001", kCoefficientEscape}};

// The first coefficient of a non-intra block: "1s" is run 0, level 1, and no
// block ends before its first coefficient; the codes from "0" on are those
// of the coefficients after it.
std::vector<VlcCode> firstCoefficientCodes() {
  // Keeping only codes that begin with '0' drops "10" and "11s", which share their first bit with
  // "1s". The escape "000001" stays.
  std::vector<VlcCode> codes = {{"1s", 0}};
  for (const VlcCode& code : kCoefficientNext) {
    if (code.bits[0] == '0') codes.push_back(code);
  }
  return codes;
}

// One VlcTable for each code table; coefficientFirst is built from a vector instead of a constexpr
// array.
struct Tables {
  VlcTable addressIncrement{kAddressIncrement};
  VlcTable intraTypes{kIntraTypes};
  VlcTable predictedTypes{kPredictedTypes};
  VlcTable bidirectionalTypes{kBidirectionalTypes};
  VlcTable dcOnlyTypes{kDcOnlyTypes};
  VlcTable codedBlockPattern{kCodedBlockPattern};
  VlcTable motionCode{kMotionCode};
  VlcTable dcLuminance{kDcSizeLuminance};
  VlcTable dcChrominance{kDcSizeChrominance};
  VlcTable coefficientNext{kCoefficientNext};
  VlcTable coefficientFirst{firstCoefficientCodes()};
};

// Built once at start-up: a function-local static would be checked on every
// code read.
const Tables kTables;

const Tables& tables() { return kTables; }

// True when the next 23 bits are zero (or only zero bits are left): the
// macroblocks of the slice end at the next start code.
bool atStartCode(const BitReader& bits) { return bits.peekPadded(23) == 0; }

// An escaped coefficient: 6 bits of run, then a level of 8 bits, or of 16
// where the first 8 are 0x00 (128 to 255) or 0x80 (-256 to -129; -256 and the
// levels that have an 8-bit form excluded). Returns the run.
Expected<unsigned> readEscape(BitReader& bits) {
  YAT_ASSIGN(run, bits.bits(6, "escaped run"));
  // Remembered so that a bad long level is reported where its first byte starts, not behind it.
  const std::size_t levelAt = bits.bitPosition();
  YAT_ASSIGN(level, bits.bits(8, "escaped level"));
  if (level == 0x00 || level == 0x80) {
    YAT_ASSIGN(low, bits.bits(8, "escaped long level"));
    // The accepted long forms are 0x00 followed by 0x80 to 0xFF, and 0x80 followed by 0x01 to
    // 0x80. So 0x00 0x40 and 0x80 0x90 fail, while 0x00 0x80 and 0x80 0x80 pass.
    if ((level == 0x00 && low < 0x80) || (level == 0x80 && (low == 0x00 || low > 0x80))) {
      return bits.failAt(levelAt, "an escaped level of -256 < level < 256, not 0, in its shortest form");
    }
  }
  return run;
}

// The coefficients of a block behind its first, up to the end of block.
// `index` is the zigzag position of the coefficient read last.
Status readCoefficients(BitReader& bits, unsigned index) {
  // Each code moves `index` past `run` zeros onto the new coefficient. A non-intra block whose
  // first code has run 5 enters with index 5. A following run of 0 gives 6; a following run of 58
  // gives 64 and fails.
  const VlcTable& table = tables().coefficientNext;
  for (;;) {
    YAT_ASSIGN(code, table.read(bits, "a valid code for the transform coefficient"));
    if (code == kEndOfBlock) return {};
    // No sign bit is skipped here: the signed codes carry it as their trailing 's'.
    unsigned run = static_cast<unsigned>(code);
    if (code == kCoefficientEscape) {
      YAT_ASSIGN(escaped, readEscape(bits));
      run = escaped;
    }
    index += run + 1;
    if (index > 63) return bits.fail("at most 64 coefficients in a block");
  }
}

// `dcOnly` holds for D pictures, whose blocks carry the DC term and nothing else, not even an end
// of block. Otherwise the coefficients count from index 0, the DC position.
Status readIntraBlock(BitReader& bits, bool luminance, bool dcOnly) {
  const Tables& t = tables();
  YAT_ASSIGN(dcSize, (luminance ? t.dcLuminance : t.dcChrominance).read(bits, "a valid code for the DC size of an intra block"));
  if (dcSize > 0) YAT_TRY(bits.skip(static_cast<std::size_t>(dcSize), "DC differential"));
  if (dcOnly) return {};
  return readCoefficients(bits, 0);
}

// A non-intra block has no DC term. Its first code comes from coefficientFirst, which has no end
// of block, so at least one coefficient is always read, and its run is the index readCoefficients
// starts from.
Status readNonIntraBlock(BitReader& bits) {
  YAT_ASSIGN(code, tables().coefficientFirst.read(bits, "a valid code for the first transform coefficient"));
  unsigned run = static_cast<unsigned>(code);
  if (code == kCoefficientEscape) {
    YAT_ASSIGN(escaped, readEscape(bits));
    run = escaped;
  }
  return readCoefficients(bits, run);
}

// A motion vector's horizontal and vertical parts: a motion code, and behind
// a code other than 0 the f code's residual bits.
Status readMotionVector(BitReader& bits, unsigned fCode) {
  // With fCode 3, a nonzero motion code is followed by 2 residual bits. With fCode 1, or with a
  // motion code of 0, no residual bits follow.
  for (int part = 0; part < 2; ++part) {
    YAT_ASSIGN(code, tables().motionCode.read(bits, "a valid code for the motion code"));
    if (code != 0 && fCode > 1) YAT_TRY(bits.skip(fCode - 1, "motion residual"));
  }
  return {};
}

const VlcTable& typeTable(PictureType type) {
  switch (type) {
    case PictureType::P: return tables().predictedTypes;
    case PictureType::B: return tables().bidirectionalTypes;
    case PictureType::D: return tables().dcOnlyTypes;
    case PictureType::I: break;
  }
  return tables().intraTypes;
}

const char* typeExpected(PictureType type) {
  switch (type) {
    case PictureType::P: return "a valid code for the macroblock type of a P picture";
    case PictureType::B: return "a valid code for the macroblock type of a B picture";
    case PictureType::D: return "the macroblock type of a D picture (1)";
    case PictureType::I: break;
  }
  return "an intra macroblock type (1 or 01)";
}

// One macroblock behind its address increment; returns its type flags.
Expected<int> readMacroblock(BitReader& bits, const MacroblockCoding& coding) {
  YAT_ASSIGN(type, typeTable(coding.type).read(bits, typeExpected(coding.type)));
  if (type & kQuant) {
    YAT_ASSIGN(scale, bits.bits(5, "quantiser scale"));
    // A scale of 0 is refused, and failAt points back 5 bits, at the scale's first bit.
    if (scale == 0) return bits.failAt(bits.bitPosition() - 5, "a quantiser scale of 1 to 31");
  }
  // The forward vector is read before the backward one, each only when its flag is set.
  if (type & kForward) YAT_TRY(readMotionVector(bits, coding.forwardFCode));
  if (type & kBackward) YAT_TRY(readMotionVector(bits, coding.backwardFCode));
  // Pattern bit 5 stands for block 0. Intra macroblocks code all six blocks (63). Other types code
  // only the blocks their coded block pattern names, and none at all when the type has no pattern
  // flag. For example, pattern 60 (0b111100) codes the four luminance blocks.
  int pattern = 0;
  if (type & kIntra) {
    pattern = 63;
  } else if (type & kPattern) {
    YAT_ASSIGN(coded, tables().codedBlockPattern.read(bits, "a valid code for the coded block pattern"));
    pattern = coded;
  }
  const bool dcOnly = coding.type == PictureType::D;
  for (unsigned block = 0; block < 6; ++block) {
    if (!(pattern & (32 >> block))) continue;
    if (type & kIntra) {
      YAT_TRY(readIntraBlock(bits, block < 4, dcOnly));
    } else {
      YAT_TRY(readNonIntraBlock(bits));
    }
  }
  // Each D-picture macroblock ends with a 1 bit; on a 0, failAt points back at that bit.
  if (dcOnly) {
    YAT_ASSIGN(end, bits.bits(1, "end of macroblock bit"));
    if (end != 1) return bits.failAt(bits.bitPosition() - 1, "the end of macroblock bit 1 of a D picture");
  }
  return type;
}

}  // namespace

// `at` is taken before each code so that an error points at the code that broke the rule. Stuffing
// may come only before the first escape: stuffing, escape, "1" gives 34, while escape, stuffing
// fails.
Expected<unsigned> readAddressIncrement(BitReader& bits) {
  const VlcTable& table = tables().addressIncrement;
  unsigned increment = 0;
  bool escaped = false;
  for (;;) {
    const std::size_t at = bits.bitPosition();
    YAT_ASSIGN(code, table.read(bits, "a valid code for the macroblock address increment"));
    if (code == kStuffing) {
      if (escaped) return bits.failAt(at, "macroblock stuffing ahead of the escapes, not behind them");
      continue;
    }
    if (code == kEscape) {
      escaped = true;
      increment += 33;
      continue;
    }
    return increment + static_cast<unsigned>(code);
  }
}

// Reads at least one macroblock, even when the slice starts at a start code, and then continues
// until the next start code. `row` counts from 1, so in a picture 22 macroblocks wide, row 3
// starts at address 44.
Expected<SliceMacroblocks> readSliceMacroblocks(BitReader& bits, const MacroblockCoding& coding, unsigned row) {
  SliceMacroblocks slice;
  const bool skipsAllowed = coding.type == PictureType::P || coding.type == PictureType::B;
  // The address before the first macroblock of the slice's row.
  const std::uint64_t rowStart = std::uint64_t{row - 1} * coding.widthInMacroblocks;
  std::uint64_t address = rowStart;
  bool previousIntra = false;
  do {
    const std::size_t at = bits.bitPosition();
    YAT_ASSIGN(increment, readAddressIncrement(bits));
    address += increment;  // rowStart - 1 + increment for the first
    // The first increment places the macroblock within the slice's row. With rowStart 44 and width
    // 22, increment 1 gives address 44 and 22 gives 65, while 23 gives 66, which lies past the row
    // and fails.
    if (slice.coded == 0) {
      --address;
      slice.firstAddressIncrement = increment;
      if (address >= rowStart + coding.widthInMacroblocks) {
        return bits.failAt(at, "a first macroblock in the slice's row " + std::to_string(row) +
                                   " (address increment up to " + std::to_string(coding.widthInMacroblocks) +
                                   "), found " + std::to_string(increment));
      }
      slice.firstAddress = static_cast<unsigned>(address);
    } else if (increment > 1) {
      if (!skipsAllowed) return bits.failAt(at, "no skipped macroblock (address increment 1) in an I or D picture");
      if (coding.type == PictureType::B && previousIntra) {
        return bits.failAt(at, "no skipped macroblock behind an intra macroblock of a B picture");
      }
      slice.skipped += increment - 1;
    }
    // This is checked for every macroblock, so no slice runs past the picture's last macroblock.
    if (address >= coding.macroblockCount) {
      return bits.failAt(at, "a macroblock address within the picture's " + std::to_string(coding.macroblockCount) +
                                 " macroblocks, found " + std::to_string(address));
    }
    YAT_ASSIGN(type, readMacroblock(bits, coding));
    // Kept for the skip check on the next increment in B pictures.
    previousIntra = (type & kIntra) != 0;
    ++slice.coded;
  } while (!atStartCode(bits));
  // The address of the last coded macroblock; skipped macroblocks before it are counted in
  // `skipped`.
  slice.lastAddress = static_cast<unsigned>(address);
  return slice;
}

}  // namespace yat::mpeg
