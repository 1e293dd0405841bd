/*
 * Walks the macroblock layer of an intra-picture slice without decoding any values, to count its
 * macroblocks and notice address increments other than 1. Four prefix-code tables, each wrapped
 * once in a VlcTable, decode address increments, DC sizes and run codes of coefficients.
 * readIntraSlice loops over readAddressIncrement, a one- or two-bit macroblock type and six
 * readBlock calls until atStartCode sees the zero run of the next start code. All reading goes
 * through the caller's BitReader, which on success is left at that start code.
 */
#include "mpeg/intra_slice.h"

#include <array>
#include <cstring>
#include <climits>
#include <string>
#include <utility>
#include <vector>

namespace yat::mpeg {
namespace {

// A variable-length code given as its bit string, with the value it stands for.
struct Code {
  const char* bits;
  int value;
};

// Macroblock address increments; 34 marks stuffing and 35 the escape (+33).
constexpr int kStuffing = 34;
constexpr int kEscape = 35;
// Values 34 and 35 lie above the largest real increment, 33, so readAddressIncrement can tell
// stuffing and escape apart from increments.
constexpr Code kAddressIncrement[] = {
    {"1", 1}, {"011", 2}, {"010", 3}, {"0011", 4}, {"0010", 5}, {"00011", 6}, {"00010", 7},
    {"0000111", 8}, {"0000110", 9}, {"00001011", 10}, {"00001010", 11}, {"00001001", 12},
    {"00001000", 13}, {"00000111", 14}, {"00000110", 15}, {"0000010111", 16},
    {"0000010110", 17}, {"0000010101", 18}, {"0000010100", 19}, {"0000010011", 20},
    {"0000010010", 21}, {"00000100011", 22}, {"00000100010", 23}, {"00000100001", 24},
    {"00000100000", 25}, {"00000011111", 26}, {"00000011110", 27}, {"00000011101", 28},
    {"00000011100", 29}, {"00000011011", 30}, {"00000011010", 31}, {"00000011001", 32},
    {"00000011000", 33}, {"00000001111", kStuffing}, {"00000001000", kEscape}};

// Values are the number of DC differential bits that follow, 0 to 8. The chrominance codes differ
// from these, so readBlock picks the table by block number.
constexpr Code kDcSizeLuminance[] = {{"100", 0}, {"00", 1}, {"01", 2}, {"101", 3}, {"110", 4},
                                     {"1110", 5}, {"11110", 6}, {"111110", 7}, {"1111110", 8}};
constexpr Code kDcSizeChrominance[] = {{"00", 0}, {"01", 1}, {"10", 2}, {"110", 3},
                                       {"1110", 4}, {"11110", 5}, {"111110", 6},
                                       {"1111110", 7}, {"11111110", 8}};

// Transform coefficients after the first: run in the value, each code but the
// end of block and the escape followed by a sign bit.
constexpr int kEndOfBlock = -1;
constexpr int kCoefficientEscape = -2;
// End of block and escape take negative values so they cannot be mistaken for a run, which is 0 or
// more. The other codes map only to their run, because levels are skipped, not read.
constexpr Code kCoefficient[] = {
    {"10", kEndOfBlock}, {"000001", kCoefficientEscape},
    {"11", 0}, {"011", 1}, {"0100", 0}, {"0101", 2}, {"00101", 0}, {"00111", 3}, {"00110", 4},
    {"000110", 1}, {"000111", 5}, {"000101", 6}, {"000100", 7}, {"0000110", 0}, {"0000100", 2},
    {"0000111", 8}, {"0000101", 9}, {"00100110", 0}, {"00100001", 0}, {"00100101", 1},
    {"00100100", 3}, {"00100111", 10}, {"00100011", 11}, {"00100010", 12}, {"00100000", 13},
    {"0000001010", 0}, {"0000001100", 1}, {"0000001011", 2}, {"0000001111", 4},
    {"0000001001", 5}, {"0000001110", 14}, {"0000001101", 15}, {"0000001000", 16},
    {"000000011101", 0}, {"000000011000", 0}, {"000000010011", 0}, {"000000010000", 0},
    {"000000011011", 1}, {"000000010100", 2}, {"000000011100", 3}, {"000000010010", 4},
    {"000000011110", 6}, {"000000010101", 7}, {"000000010001", 8}, {"000000011111", 17},
    {"000000011010", 18}, {"000000011001", 19}, {"000000010111", 20}, {"000000010110", 21},
    {"0000000011010", 0}, {"0000000011001", 0}, {"0000000011000", 0}, {"0000000010111", 0},
    {"0000000010110", 1}, {"0000000010101", 1}, {"0000000010100", 2}, {"0000000010011", 3},
    {"0000000010010", 5}, {"0000000010001", 9}, {"0000000010000", 10}, {"0000000011111", 22},
    {"0000000011110", 23}, {"0000000011101", 24}, {"0000000011100", 25}, {"0000000011011", 26},
    {"00000000011111", 0}, {"00000000011110", 0}, {"00000000011101", 0}, {"00000000011100", 0},
    {"00000000011011", 0}, {"00000000011010", 0}, {"00000000011001", 0}, {"00000000011000", 0},
    {"00000000010111", 0}, {"00000000010110", 0}, {"00000000010101", 0}, {"00000000010100", 0},
    {"00000000010011", 0}, {"00000000010010", 0}, {"00000000010001", 0}, {"00000000010000", 0},
    {"000000000011000", 0}, {"000000000010111", 0}, {"000000000010110", 0},
    {"000000000010101", 0}, {"000000000010100", 0}, {"000000000010011", 0},
    {"000000000010010", 0}, {"000000000010001", 0}, {"000000000010000", 0},
    {"000000000011111", 1}, {"000000000011110", 1}, {"000000000011101", 1},
    {"000000000011100", 1}, {"000000000011011", 1}, {"000000000011010", 1},
    {"000000000011001", 1}, {"0000000000010011", 1}, {"0000000000010010", 1},
    {"0000000000010001", 1}, {"0000000000010000", 1}, {"0000000000010100", 6},
    {"0000000000011010", 11}, {"0000000000011001", 12}, {"0000000000011000", 13},
    {"0000000000010111", 14}, {"0000000000010110", 15}, {"0000000000010101", 16},
    {"0000000000011111", 27}, {"0000000000011110", 28}, {"0000000000011101", 29},
    {"0000000000011100", 30}, {"0000000000011011", 31}};

// A lookup from (length, code) to value, one flat table per code length,
// built once per code table.
class VlcTable {
 public:
  // INT_MIN lies below every value the code tables hold (the least is -2), so it can mark an empty
  // slot.
  static constexpr int kNoCode = INT_MIN;

  // Works in two passes. The first finds the longest code, so that every length up to it gets a
  // table of 2^length slots. The second stores each code's value at the index its bits form. For
  // kCoefficient, with codes up to 16 bits, that is 2 + 4 + … + 65,536 = 131,070 slots.
  template <std::size_t N>
  explicit VlcTable(const Code (&codes)[N]) {
    for (const Code& code : codes) {
      const unsigned length = static_cast<unsigned>(std::strlen(code.bits));
      if (length > maxLength_) maxLength_ = length;
    }
    byLength_.resize(maxLength_ + 1);
    for (unsigned length = 1; length <= maxLength_; ++length) byLength_[length].assign(std::size_t{1} << length, kNoCode);
    for (const Code& code : codes) {
      std::uint32_t value = 0;
      const unsigned length = static_cast<unsigned>(std::strlen(code.bits));
      // The bits are read most significant first: "011" becomes 3 and is stored in
      // byLength_[3][3].
      for (unsigned i = 0; i < length; ++i) value = (value << 1) | (code.bits[i] == '1' ? 1u : 0u);
      byLength_[length][value] = code.value;
    }
  }

  // Reads one bit at a time and looks up the bits read so far in the table of that length; because
  // the codes are prefix-free, the first hit is the code. With kAddressIncrement and the bits 0,
  // 1, 1, lengths 1 and 2 miss and length 3 finds index 3, value 2. If maxLength_ bits pass
  // without a hit, read fails, and those bits stay consumed.
  Expected<int> read(BitReader& bits, std::string_view what) const {
    std::uint32_t value = 0;
    for (unsigned length = 1; length <= maxLength_; ++length) {
      YAT_ASSIGN(bit, bits.bits(1, what));
      value = (value << 1) | bit;
      const int found = byLength_[length][value];
      if (found != kNoCode) return found;
    }
    return bits.fail(std::string("a valid code for the ") + std::string(what));
  }

 private:
  std::vector<std::vector<int>> byLength_;
  unsigned maxLength_ = 0;
};

// Each table is a function-local static, built on the first call; the language makes that
// initialisation run once, even across threads.
const VlcTable& addressIncrementTable() {
  static const VlcTable table(kAddressIncrement);
  return table;
}
const VlcTable& dcLuminanceTable() {
  static const VlcTable table(kDcSizeLuminance);
  return table;
}
const VlcTable& dcChrominanceTable() {
  static const VlcTable table(kDcSizeChrominance);
  return table;
}
const VlcTable& coefficientTable() {
  static const VlcTable table(kCoefficient);
  return table;
}

// True when the next 23 bits are zero (or only zero bits are left): the
// macroblocks of the slice end at the next start code.
bool atStartCode(const BitReader& bits) {
  // Near the end of the data only the remaining bits are looked at; with none left, the slice has
  // ended.
  const unsigned count = bits.bitsLeft() < 23 ? static_cast<unsigned>(bits.bitsLeft()) : 23;
  if (count == 0) return true;
  auto next = bits.peek(count, "next bits");
  return next && *next == 0;
}

// Skips one intra block: the DC size code, that many DC differential bits, then run codes up to
// the end of block. readIntraSlice passes `luminance` true for blocks 0 to 3.
Status readBlock(BitReader& bits, bool luminance) {
  YAT_ASSIGN(dcSize, (luminance ? dcLuminanceTable() : dcChrominanceTable())
                         .read(bits, "DC size of an intra block"));
  if (dcSize > 0) YAT_TRY(bits.skip(static_cast<std::size_t>(dcSize), "DC differential"));
  unsigned index = 0;
  for (;;) {
    YAT_ASSIGN(run, coefficientTable().read(bits, "transform coefficient"));
    if (run == kEndOfBlock) return {};
    // An escape carries a 6-bit run and an 8- or 16-bit level in place of a sign bit.
    if (run == kCoefficientEscape) {
      YAT_ASSIGN(escapeRun, bits.bits(6, "escaped run"));
      YAT_ASSIGN(level, bits.bits(8, "escaped level"));
      // 0x00 and 0x80 introduce the 16-bit forms of large levels.
      if (level == 0x00 || level == 0x80) YAT_TRY(bits.skip(8, "escaped long level"));
      run = static_cast<int>(escapeRun);
    } else {
      YAT_TRY(bits.skip(1, "coefficient sign"));
    }
    // `index` counts zigzag positions after the DC term; each coefficient moves it past `run`
    // zeros and past itself. Sixty-four run-0 codes bring it to 64, which fails.
    index += static_cast<unsigned>(run) + 1;
    if (index > 63) return bits.fail("at most 63 coefficients after the DC term of a block");
  }
}

}  // namespace

// Stuffing adds nothing and each escape adds 33, so escape, escape, "011" returns 33 + 33 + 2 =
// 68.
Expected<unsigned> readAddressIncrement(BitReader& bits) {
  unsigned increment = 0;
  for (;;) {
    YAT_ASSIGN(code, addressIncrementTable().read(bits, "macroblock address increment"));
    if (code == kStuffing) continue;
    if (code == kEscape) {
      increment += 33;
      continue;
    }
    return increment + static_cast<unsigned>(code);
  }
}

// The check comes before any read, so a slice that begins at a start code returns zero
// macroblocks. The first macroblock's increment is tested like every other, so a first increment
// other than 1 also sets skipsMacroblocks.
Expected<IntraSliceLayout> readIntraSlice(BitReader& bits) {
  IntraSliceLayout layout;
  while (!atStartCode(bits)) {
    YAT_ASSIGN(increment, readAddressIncrement(bits));
    if (increment != 1) layout.skipsMacroblocks = true;
    // A type bit of 1 is a plain intra macroblock. A 0 must be followed by a 1 (type "01"), and
    // that type carries a 5-bit quantiser scale, which is skipped.
    YAT_ASSIGN(typeBit, bits.bits(1, "macroblock type of an intra picture"));
    if (typeBit == 0) {
      YAT_ASSIGN(second, bits.bits(1, "macroblock type of an intra picture"));
      if (second != 1) return bits.fail("an intra macroblock type (1 or 01)");
      YAT_TRY(bits.skip(5, "quantiser scale"));
    }
    // Every intra macroblock codes all six blocks: four luminance, then two chrominance.
    for (unsigned block = 0; block < 6; ++block) YAT_TRY(readBlock(bits, block < 4));
    ++layout.macroblocks;
  }
  return layout;
}

}  // namespace yat::mpeg
