/*
 * Splits an MPEG audio elementary stream into frames and, for Layer II, measures what lies behind
 * the last sample. parseAudioStream reads and validates each 4-byte header, derives the frame size
 * from bitrate, sampling rate and padding, and steps to the next frame by that size, so the stream
 * must be a gapless run of whole frames. For Layer II, layer2PayloadBits uses selectTable, the
 * subband classes and granuleBits to walk allocation, scale factor selection, scale factors and
 * samples, and the rest of the frame is read to see whether any bit is set. The OffsetMap turns
 * stream offsets into file offsets in every error.
 */
#include "mpeg/audio_stream.h"

#include "mpeg/bit_reader.h"

namespace yat::mpeg {
namespace {

// Bit rates in kbit/s indexed by the 4-bit bitrate index, one table per layer; indices 0 and 15
// hold 0 and are rejected before use.
constexpr unsigned kLayer2Bitrates[16] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0};
constexpr unsigned kLayer1Bitrates[16] = {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0};
constexpr unsigned kLayer3Bitrates[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
// Index 3 holds 0 and is rejected before any division by the rate.
constexpr unsigned kSamplingRates[4] = {44100, 48000, 32000, 0};

// Layer II allocation: the quantisation (number of levels) of each allocation
// value, per group of subbands, for the four tables of the first edition.
struct SubbandClass {
  // Width of the allocation field read per subband and channel; it bounds the value, so kClassC's
  // 3 bits reach only levels[0] to levels[7].
  unsigned allocationBits;
  std::array<unsigned, 16> levels;  // index by allocation value; 0 unused
};
constexpr unsigned kNone = 0;
constexpr SubbandClass kClassA = {4, {kNone, 3, 7, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767, 65535}};
constexpr SubbandClass kClassB = {4, {kNone, 3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 65535}};
constexpr SubbandClass kClassC = {3, {kNone, 3, 5, 7, 9, 15, 31, 65535}};
constexpr SubbandClass kClassD = {2, {kNone, 3, 5, 65535}};
constexpr SubbandClass kClassE = {4, {kNone, 3, 5, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767}};
constexpr SubbandClass kClassF = {3, {kNone, 3, 5, 9, 15, 31, 63, 127}};

struct AllocationTable {
  unsigned subbands;
  const SubbandClass* (*classOf)(unsigned subband);
};

const SubbandClass* classOfHighRate(unsigned subband) {  // tables a and b
  if (subband < 3) return &kClassA;
  if (subband < 11) return &kClassB;
  if (subband < 23) return &kClassC;
  return &kClassD;
}
const SubbandClass* classOfLowRate(unsigned subband) {  // tables c and d
  if (subband < 2) return &kClassE;
  return &kClassF;
}

// Picks the subband count and classes from the bitrate per channel. For 128 kbit/s stereo at 48
// kHz, 64 per channel takes the first branch: 27 subbands. For 32 kbit/s mono at 44.1 kHz, 32 per
// channel falls to the third: 8 subbands. channels is 1 or 2 here, never 0.
AllocationTable selectTable(unsigned bitrateKbps, unsigned channels, unsigned samplingRate) {
  const unsigned perChannel = bitrateKbps / channels;
  if ((samplingRate == 48000 && perChannel >= 56) || (perChannel >= 56 && perChannel <= 80)) {
    return {27, classOfHighRate};
  }
  if (samplingRate != 48000 && perChannel >= 96) return {30, classOfHighRate};
  if (samplingRate != 32000 && perChannel <= 48) return {8, classOfLowRate};
  return {12, classOfLowRate};
}

// Bits of one granule's three samples of a subband.
unsigned granuleBits(unsigned levels) {
  switch (levels) {
    case 3: return 5;   // three samples grouped in one code word
    case 5: return 7;
    case 9: return 10;
    default: {
      unsigned bits = 0;
      while ((1u << bits) < levels + 1) ++bits;
      return 3 * bits;
    }
  }
}

// Walks the side information and samples of a Layer II frame and returns the
// number of bits they take, header included.
Expected<std::size_t> layer2PayloadBits(BitReader& bits, const AudioFrame& frame) {
  const unsigned channels = frame.mode == 3 ? 1 : 2;
  const AllocationTable table = selectTable(frame.bitrateKbps, channels, frame.samplingRate);
  unsigned bound = table.subbands;
  // In mode 1 channel 1 has its own allocation only below the bound: extension 2 gives 12, capped
  // at the table's count.
  if (frame.mode == 1) bound = 4 + 4 * frame.modeExtension;
  if (bound > table.subbands) bound = table.subbands;
  std::array<std::array<unsigned, 32>, 2> allocation{};
  // The body reader starts at the header; with the protection bit clear a 16-bit CRC follows it.
  YAT_TRY(bits.skip(32, "frame header"));
  if (!frame.protectionBit) YAT_TRY(bits.skip(16, "CRC"));
  for (unsigned sb = 0; sb < table.subbands; ++sb) {
    const SubbandClass* cls = table.classOf(sb);
    for (unsigned ch = 0; ch < channels; ++ch) {
      // Above the bound channel 1 reads nothing and takes channel 0's allocation, which the next
      // pass uses to read its own selection bits.
      if (sb >= bound && ch == 1) {
        allocation[1][sb] = allocation[0][sb];
        continue;
      }
      YAT_ASSIGN(value, bits.bits(cls->allocationBits, "bit allocation"));
      if (value != 0 && cls->levels[value] == kNone) return bits.fail("a valid bit allocation");
      allocation[ch][sb] = value;
    }
  }
  std::array<std::array<unsigned, 32>, 2> scfsi{};
  for (unsigned sb = 0; sb < table.subbands; ++sb) {
    for (unsigned ch = 0; ch < channels; ++ch) {
      if (allocation[ch][sb] == 0) continue;
      YAT_ASSIGN(value, bits.bits(2, "scale factor selection"));
      scfsi[ch][sb] = value;
    }
  }
  for (unsigned sb = 0; sb < table.subbands; ++sb) {
    for (unsigned ch = 0; ch < channels; ++ch) {
      if (allocation[ch][sb] == 0) continue;
      // Selection 0 sends three scale factors, 2 sends one, 1 and 3 send two, six bits each.
      const unsigned count = scfsi[ch][sb] == 0 ? 3 : scfsi[ch][sb] == 2 ? 1 : 2;
      YAT_TRY(bits.skip(6 * count, "scale factors"));
    }
  }
  std::size_t sampleBits = 0;
  for (unsigned sb = 0; sb < table.subbands; ++sb) {
    const SubbandClass* cls = table.classOf(sb);
    for (unsigned ch = 0; ch < channels; ++ch) {
      // Above the bound both channels share channel 0's samples, counted once.
      if (sb >= bound && ch == 1) continue;  // shared samples above the bound
      if (allocation[ch][sb] == 0) continue;
      // Twelve granules per subband: one with 3 levels takes 12 × 5 = 60 bits.
      sampleBits += 12u * granuleBits(cls->levels[allocation[ch][sb]]);
    }
  }
  YAT_TRY(bits.skip(sampleBits, "samples"));
  // The reader began at the frame's first byte, so its position counts the header too.
  return bits.bitPosition();
}

}  // namespace

Expected<AudioStream> parseAudioStream(std::string_view file, std::span<const std::uint8_t> bytes,
                                       const OffsetMap& fileOffset) {
  AudioStream stream;
  stream.size = bytes.size();
  std::size_t at = 0;
  while (at < bytes.size()) {
    // Fewer than four bytes after the last frame is an error, not ignored trailing data.
    if (bytes.size() - at < 4) {
      return errorAtOffset(file, fileOffset(at), "a 4-byte audio frame header");
    }
    AudioFrame frame;
    frame.offset = at;
    for (unsigned i = 0; i < 4; ++i) frame.header[i] = bytes[at + i];
    BitReader bits(file, bytes.subspan(at, 4), fileOffset, at);
    YAT_ASSIGN(sync, bits.bits(12, "frame sync"));
    if (sync != 0xFFF) return errorAtOffset(file, fileOffset(at), "the audio frame sync word FFF");
    YAT_ASSIGN(id, bits.bits(1, "ID"));
    YAT_ASSIGN(layerCode, bits.bits(2, "layer"));
    YAT_ASSIGN(protection, bits.bits(1, "protection bit"));
    YAT_ASSIGN(bitrateIndex, bits.bits(4, "bitrate index"));
    YAT_ASSIGN(samplingIndex, bits.bits(2, "sampling frequency"));
    YAT_ASSIGN(padding, bits.bits(1, "padding bit"));
    YAT_ASSIGN(privateBit, bits.bits(1, "private bit"));
    YAT_ASSIGN(mode, bits.bits(2, "mode"));
    YAT_ASSIGN(modeExtension, bits.bits(2, "mode extension"));
    YAT_ASSIGN(copyright, bits.bits(1, "copyright"));
    YAT_ASSIGN(original, bits.bits(1, "original"));
    YAT_ASSIGN(emphasis, bits.bits(2, "emphasis"));
    // All fields are read before validation; each error names the header byte holding its field:
    // ID and layer in byte 1, bitrate and sampling in byte 2, emphasis in byte 3.
    if (id != 1) return errorAtOffset(file, fileOffset(at + 1), "ID 1 (the first edition)");
    if (layerCode == 0) return errorAtOffset(file, fileOffset(at + 1), "a layer code of 1 to 3");
    if (bitrateIndex == 0 || bitrateIndex == 15) {
      return errorAtOffset(file, fileOffset(at + 2), "a bitrate index of 1 to 14");
    }
    if (samplingIndex == 3) return errorAtOffset(file, fileOffset(at + 2), "a sampling frequency index of 0 to 2");
    if (emphasis == 2) return errorAtOffset(file, fileOffset(at + 3), "an emphasis code other than 2");
    frame.id = id;
    // Layer code 3 means Layer I, 2 Layer II, 1 Layer III.
    frame.layer = 4 - layerCode;
    frame.protectionBit = protection != 0;
    frame.bitrateIndex = bitrateIndex;
    frame.bitrateKbps = frame.layer == 1   ? kLayer1Bitrates[bitrateIndex]
                        : frame.layer == 2 ? kLayer2Bitrates[bitrateIndex]
                                           : kLayer3Bitrates[bitrateIndex];
    frame.samplingIndex = samplingIndex;
    frame.samplingRate = kSamplingRates[samplingIndex];
    frame.paddingBit = padding != 0;
    frame.privateBit = privateBit != 0;
    frame.mode = mode;
    frame.modeExtension = modeExtension;
    frame.copyright = copyright != 0;
    frame.original = original != 0;
    frame.emphasis = emphasis;
    if (frame.layer == 1) {
      frame.size = (12 * frame.bitrateKbps * 1000 / frame.samplingRate + (padding ? 1 : 0)) * 4;
    } else {
      frame.size = 144 * frame.bitrateKbps * 1000 / frame.samplingRate + (padding ? 1 : 0);
    }
    if (frame.size > bytes.size() - at) {
      return errorAtOffset(file, fileOffset(at), "a whole audio frame of " + std::to_string(frame.size) +
                                                     " bytes (" + std::to_string(bytes.size() - at) + " left)");
    }
    // Other layers keep trailingBits 0 and trailingBitsZero true.
    if (frame.layer == 2) {
      BitReader body(file, bytes.subspan(at, frame.size), fileOffset, at);
      YAT_ASSIGN(used, layer2PayloadBits(body, frame));
      // used is the body reader's position, so bitsLeft now equals trailingBits.
      frame.trailingBits = frame.size * 8 - used;
      // Reads at most 32 bits at a time, the most bits() takes; any set bit clears the flag.
      while (body.bitsLeft() > 0) {
        const unsigned count = body.bitsLeft() > 32 ? 32 : static_cast<unsigned>(body.bitsLeft());
        YAT_ASSIGN(value, body.bits(count, "trailing bits"));
        if (value != 0) frame.trailingBitsZero = false;
      }
    }
    stream.frames.push_back(frame);
    // No search for the next sync: a frame must start right where this one ends.
    at += frame.size;
  }
  return stream;
}

}  // namespace yat::mpeg
