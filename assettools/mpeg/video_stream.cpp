/*
 * Parses a video elementary stream in two passes. First, findStartCodes locates every 00 00 01
 * prefix. Then VideoParser reads each unit between one start code and the next with a BitReader
 * and fills a VideoStream. The parser carries state from unit to unit: whether a sequence header
 * was seen, whether a picture is open, and the open picture's macroblock geometry and first
 * uncovered address. Units must come in order: a sequence header first, a GOP header before the
 * first picture, and a picture header before any slice. A picture stays open across its slices,
 * user data and extensions, and it closes at the next picture, sequence, GOP or sequence end code
 * or at the end of the data; at macroblock depth its slices must then cover all its macroblocks.
 */
#include "mpeg/video_stream.h"

#include <cstring>

#include "mpeg/bit_reader.h"
#include "mpeg/slice_macroblocks.h"

namespace yat::mpeg {
namespace {

// Gives two uppercase hex digits of the low byte, used to name an unknown start code in an error;
// for example, 0xB0 gives "B0".
std::string hexByte(unsigned value) {
  static const char* digits = "0123456789ABCDEF";
  return std::string{digits[(value >> 4) & 15], digits[value & 15]};
}

// Single-use parser: run reads the whole stream once and moves its result out, and none of the
// state below is reset for a second call.
class VideoParser {
 public:
  // Keeps a reference to fileOffset, so the map must outlive the parser; parseVideoStream builds
  // and runs it within one expression.
  VideoParser(std::string_view file, std::span<const std::uint8_t> bytes, const OffsetMap& fileOffset,
              VideoDepth depth)
      : file_(file), bytes_(bytes), fileOffset_(fileOffset), depth_(depth) {}

  Expected<VideoStream> run() {
    stream_.size = bytes_.size();
    const auto codes = findStartCodes(bytes_);
    // With no start code at all, an empty stream included, the error is placed at offset 0.
    if (codes.empty()) return failAt(0, "a sequence header (00 00 01 B3) at the start of the video stream");
    // Anything before the first start code must be zero stuffing; with 00 00 00 00 01 B3 the start
    // code sits at offset 2, and bytes 0 and 1 are counted as stuffing.
    YAT_TRY(expectZeros(0, codes.front().offset));
    if (codes.front().code != kSequenceHeaderCode) {
      return failAt(codes.front().offset, "a sequence header at the start of the video stream");
    }
    for (std::size_t i = 0; i < codes.size(); ++i) {
      const std::uint64_t begin = codes[i].offset;
      // A unit spans from its start code to the next one, or to the end of the data for the last,
      // so zero stuffing ahead of a start code falls inside the unit before it.
      const std::uint64_t end = i + 1 < codes.size() ? codes[i + 1].offset : bytes_.size();
      YAT_TRY(readUnit(codes[i].code, begin, end));
      // The following start code is examined right after this unit is read, so a picture is closed
      // before the next unit is read. A later picture header resets nextAddress_ and the back of
      // stream_.pictures, which would hide an incomplete picture.
      if (i + 1 < codes.size()) YAT_TRY(closePicture(codes[i + 1]));
    }
    // The last picture has no following start code to close it and ends at the end of the data.
    if (openPicture_) YAT_TRY(endPicture(bytes_.size()));
    return std::move(stream_);
  }

 private:
  Error failAt(std::uint64_t offset, std::string_view expected) const {
    return errorAtOffset(file_, fileOffset_(offset), expected);
  }

  // The reader covers [begin, end) and is given begin so that its errors name stream offsets: a
  // bit rate cut off in a header starting at 0 is reported at 0x8, not 0x4.
  BitReader readerFor(std::uint64_t begin, std::uint64_t end) const {
    return BitReader(file_, bytes_.subspan(begin, end - begin), fileOffset_, begin);
  }

  // Bytes in [begin, end) must be zero: stuffing ahead of the next start code.
  Status expectZeros(std::uint64_t begin, std::uint64_t end) {
    for (std::uint64_t at = begin; at < end; ++at) {
      if (bytes_[at] != 0) return failAt(at, "only zero bytes up to the next start code");
    }
    // Stuffing is counted only once the whole range has checked out.
    stream_.stuffingBytes += end - begin;
    return {};
  }

  // The bits behind a header up to the next start code must be zero.
  Status expectZeroTail(const BitReader& bits, std::uint64_t begin, std::uint64_t end) {
    // used is the number of bytes the header touched, rounded up. At bit position 61 it is 8, and
    // the 3 bits left in the last byte are peeked; at a byte boundary, zero bits are peeked.
    const std::size_t used = (bits.bitPosition() + 7) / 8;
    auto tail = bits.peek(static_cast<unsigned>(used * 8 - bits.bitPosition()), "alignment bits");
    // The error points at the last byte the header touched, the one holding the nonzero padding.
    if (!tail || *tail != 0) return failAt(begin + used - 1, "zero bits up to the next byte boundary");
    return expectZeros(begin + used, end);
  }

  Status closePicture(const StartCode& next) {
    // Only the start codes named below end a picture; slices, user data and extensions inside it
    // keep it open.
    if (!openPicture_) return {};
    if (next.code == kPictureStartCode || next.code == kSequenceHeaderCode ||
        next.code == kGroupStartCode || next.code == kSequenceEndCode) {
      return endPicture(next.offset);
    }
    return {};
  }

  // The picture ends where `end` begins; its slices must have reached its
  // last macroblock.
  Status endPicture(std::uint64_t end) {
    Picture& picture = stream_.pictures.back();
    // codedSize runs from the picture start code up to end, so it includes the slices, any user
    // data or extensions, and trailing stuffing.
    picture.codedSize = end - picture.offset;
    openPicture_ = false;
    // The cover check runs only at macroblock depth, since at slice-header depth nextAddress_
    // stays 0. For example, a 2-macroblock picture whose only slice covers address 0 leaves
    // nextAddress_ at 1 and fails with "found 1".
    if (depth_ == VideoDepth::kMacroblocks && nextAddress_ != coding_.macroblockCount) {
      return failAt(end, "slices that cover all " + std::to_string(coding_.macroblockCount) +
                             " macroblocks of the picture that ends here, found " +
                             std::to_string(nextAddress_));
    }
    return {};
  }

  Status readUnit(std::uint8_t code, std::uint64_t begin, std::uint64_t end) {
    // Only the first user data, extension or sequence end code sets firstOptionalCode; later ones
    // leave it as it is.
    if ((code == kUserDataStartCode || code == kExtensionStartCode || code == kSequenceEndCode) &&
        !stream_.firstOptionalCode) {
      stream_.firstOptionalCode = begin;
    }
    if (code == kSequenceHeaderCode) return readSequenceHeader(begin, end);
    if (code == kGroupStartCode) return readGop(begin, end);
    if (code == kPictureStartCode) return readPicture(begin, end);
    // Slice start codes run from 01 to AF, and the code byte is the slice's vertical position.
    if (code >= 0x01 && code <= 0xAF) return readSlice(code, begin, end);
    if (code == kUserDataStartCode) {
      ++stream_.userDataCount;
      return {};
    }
    if (code == kExtensionStartCode) {
      ++stream_.extensionCount;
      return {};
    }
    if (code == kSequenceEndCode) {
      ++stream_.sequenceEndCount;
      // A sequence end code has no header: every byte behind its four code bytes up to the next
      // start code must be zero.
      return expectZeros(begin + 4, end);
    }
    // Any other code byte fails and is named in hex: 00 00 01 B0 gives "found 00 00 01 B0".
    return failAt(begin, "a video start code, found 00 00 01 " + hexByte(code));
  }

  Status readSequenceHeader(std::uint64_t begin, std::uint64_t end) {
    SequenceHeader header;
    header.offset = begin;
    // Reads from behind the four start code bytes; the fixed fields take 64 bits, and each
    // quantiser matrix whose load flag is set adds 512 bits.
    BitReader bits = readerFor(begin + 4, end);
    YAT_ASSIGN(width, bits.bits(12, "horizontal size"));
    YAT_ASSIGN(height, bits.bits(12, "vertical size"));
    YAT_ASSIGN(aspect, bits.bits(4, "pel aspect ratio"));
    YAT_ASSIGN(rate, bits.bits(4, "picture rate"));
    YAT_ASSIGN(bitRate, bits.bits(18, "bit rate"));
    YAT_TRY(bits.marker("marker bit behind the bit rate"));
    YAT_ASSIGN(vbv, bits.bits(10, "VBV buffer size"));
    YAT_ASSIGN(constrained, bits.bits(1, "constrained parameters flag"));
    YAT_ASSIGN(loadIntra, bits.bits(1, "load intra quantiser matrix flag"));
    if (loadIntra) YAT_TRY(bits.skip(64 * 8, "intra quantiser matrix"));
    YAT_ASSIGN(loadNonIntra, bits.bits(1, "load non-intra quantiser matrix flag"));
    if (loadNonIntra) YAT_TRY(bits.skip(64 * 8, "non-intra quantiser matrix"));
    // A zero size is checked only after all fields are read, so a truncated header reports the
    // truncation first.
    if (width == 0 || height == 0) return failAt(begin + 4, "a picture size above 0");
    header.width = width;
    header.height = height;
    header.aspectRatioCode = aspect;
    header.pictureRateCode = rate;
    header.bitRate = bitRate;
    header.vbvBufferSize = vbv;
    header.constrainedParameters = constrained != 0;
    header.loadIntraMatrix = loadIntra != 0;
    header.loadNonIntraMatrix = loadNonIntra != 0;
    // The copy takes the start code plus the header rounded up to whole bytes, for example 4 + 8 =
    // 12 bytes for a 64-bit header, so stuffing behind it is not copied.
    const std::size_t used = 4 + (bits.bitPosition() + 7) / 8;
    header.bytes.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(begin),
                        bytes_.begin() + static_cast<std::ptrdiff_t>(begin + used));
    // Each later sequence header must repeat the first one's width and height, because pictures
    // take their macroblock geometry from the latest header.
    if (!stream_.sequenceHeaders.empty() && (width != stream_.sequenceHeaders.front().width ||
                                             height != stream_.sequenceHeaders.front().height)) {
      return failAt(begin + 4, "the picture size of the first sequence header");
    }
    stream_.sequenceHeaders.push_back(std::move(header));
    // Set only after a header was read without error; until then GOP headers are rejected.
    sawSequence_ = true;
    return expectZeroTail(bits, begin + 4, end);
  }

  Status readGop(std::uint64_t begin, std::uint64_t end) {
    if (!sawSequence_) return failAt(begin, "a sequence header ahead of the first GOP header");
    GopHeader gop;
    gop.offset = begin;
    BitReader bits = readerFor(begin + 4, end);
    // The 25 time-code bits, marker included, plus two flags make 27 bits, so 5 padding bits reach
    // the byte boundary.
    YAT_ASSIGN(drop, bits.bits(1, "drop frame flag"));
    YAT_ASSIGN(hours, bits.bits(5, "time code hours"));
    YAT_ASSIGN(minutes, bits.bits(6, "time code minutes"));
    YAT_TRY(bits.marker("marker bit of the time code"));
    YAT_ASSIGN(seconds, bits.bits(6, "time code seconds"));
    YAT_ASSIGN(pictures, bits.bits(6, "time code pictures"));
    YAT_ASSIGN(closed, bits.bits(1, "closed GOP flag"));
    YAT_ASSIGN(broken, bits.bits(1, "broken link flag"));
    gop.dropFrame = drop != 0;
    gop.hours = hours;
    gop.minutes = minutes;
    gop.seconds = seconds;
    gop.pictures = pictures;
    gop.closedGop = closed != 0;
    gop.brokenLink = broken != 0;
    stream_.gops.push_back(gop);
    return expectZeroTail(bits, begin + 4, end);
  }

  Status readPicture(std::uint64_t begin, std::uint64_t end) {
    // A GOP needs a sequence header, so passing this check also means that sequenceHeaders.back()
    // below exists.
    if (stream_.gops.empty()) return failAt(begin, "a GOP header ahead of the first picture");
    Picture picture;
    picture.offset = begin;
    // The picture belongs to the latest GOP header.
    picture.gop = stream_.gops.size() - 1;
    BitReader bits = readerFor(begin + 4, end);
    YAT_ASSIGN(reference, bits.bits(10, "temporal reference"));
    YAT_ASSIGN(type, bits.bits(3, "picture coding type"));
    // A 3-bit coding type outside 1 to 4 is rejected before the cast to PictureType.
    if (type < 1 || type > 4) return bits.fail("a picture coding type of 1 to 4");
    YAT_ASSIGN(vbvDelay, bits.bits(16, "VBV delay"));
    picture.temporalReference = reference;
    picture.type = static_cast<PictureType>(type);
    picture.vbvDelay = vbvDelay;
    // Forward vector fields are read for P and B pictures and backward ones for B only; for other
    // types both f codes stay 0.
    if (picture.type == PictureType::P || picture.type == PictureType::B) {
      YAT_ASSIGN(fullPel, bits.bits(1, "full pel forward vector flag"));
      YAT_ASSIGN(fCode, bits.bits(3, "forward f code"));
      // The f code has 3 bits, so 0 is the only value rejected.
      if (fCode == 0) return bits.fail("a forward f code of 1 to 7");
      picture.fullPelForward = fullPel != 0;
      picture.forwardFCode = fCode;
    }
    if (picture.type == PictureType::B) {
      YAT_ASSIGN(fullPel, bits.bits(1, "full pel backward vector flag"));
      YAT_ASSIGN(fCode, bits.bits(3, "backward f code"));
      if (fCode == 0) return bits.fail("a backward f code of 1 to 7");
      picture.fullPelBackward = fullPel != 0;
      picture.backwardFCode = fCode;
    }
    // Each 1 bit is followed by one byte of extra information, and a 0 bit ends the list.
    for (;;) {
      YAT_ASSIGN(extra, bits.bits(1, "extra bit of the picture header"));
      if (!extra) break;
      picture.extraInformation = true;
      YAT_TRY(bits.skip(8, "extra information of the picture header"));
    }
    const SequenceHeader& sequence = stream_.sequenceHeaders.back();
    coding_.type = picture.type;
    coding_.forwardFCode = picture.forwardFCode;
    coding_.backwardFCode = picture.backwardFCode;
    // Sizes round up to whole 16-pixel macroblocks: 32 x 16 gives 2 columns, 1 row and 2
    // macroblocks, and a width of 33 gives 3 columns.
    coding_.widthInMacroblocks = (sequence.width + 15) / 16;
    rows_ = (sequence.height + 15) / 16;
    coding_.macroblockCount = coding_.widthInMacroblocks * rows_;
    // A new picture's slices must start covering at address 0.
    nextAddress_ = 0;
    stream_.pictures.push_back(std::move(picture));
    openPicture_ = true;
    return expectZeroTail(bits, begin + 4, end);
  }

  Status readSlice(std::uint8_t code, std::uint64_t begin, std::uint64_t end) {
    // Slices are accepted only while a picture is open, so one directly behind a sequence, GOP or
    // sequence end code fails here.
    if (!openPicture_) return failAt(begin, "a picture header ahead of a slice");
    // The reference stays valid because stream_.pictures is not changed before the push at the
    // end.
    Picture& picture = stream_.pictures.back();
    Slice slice;
    slice.offset = begin;
    slice.verticalPosition = code;
    BitReader bits = readerFor(begin + 4, end);
    YAT_ASSIGN(quantiser, bits.bits(5, "quantiser scale"));
    // The scale has 5 bits and 0 is rejected, leaving 1 to 31. This check comes before the
    // vertical-position check, so slice 07 with scale 0 in a one-row picture reports the scale.
    if (quantiser == 0) return bits.fail("a quantiser scale of 1 to 31");
    slice.quantiserScale = quantiser;
    for (;;) {
      YAT_ASSIGN(extra, bits.bits(1, "extra bit of the slice header"));
      if (!extra) break;
      slice.extraInformation = true;
      YAT_TRY(bits.skip(8, "extra information of the slice header"));
    }
    // Vertical positions run from 1 to rows_. With one row of macroblocks, slice code 02 fails,
    // and the error is named at begin + 3, the code byte itself.
    if (code > rows_) {
      return failAt(begin + 3, "a slice vertical position within the picture's " + std::to_string(rows_) +
                                   " rows of macroblocks, found " + std::to_string(code));
    }
    // At slice-header depth only the first address increment is read: macroblocks stays unset, no
    // tail check is made, and nextAddress_ stays 0.
    if (depth_ == VideoDepth::kSliceHeaders) {
      YAT_ASSIGN(increment, readAddressIncrement(bits));
      slice.firstAddressIncrement = increment;
      picture.slices.push_back(slice);
      return {};
    }
    YAT_ASSIGN(macroblocks, readSliceMacroblocks(bits, coding_, code));
    // Each slice must start exactly at the first address no earlier slice covered, which rules out
    // both gaps and overlaps; after a slice covering address 0, another starting at 0 fails with
    // "found 0".
    if (macroblocks.firstAddress != nextAddress_) {
      return failAt(begin + 4, "a slice that starts at macroblock " + std::to_string(nextAddress_) +
                                   ", the first that no slice before it covers, found " +
                                   std::to_string(macroblocks.firstAddress));
    }
    // For example, a slice whose last address is 1 moves the cover to 2, the macroblockCount of a
    // 32 x 16 picture.
    nextAddress_ = macroblocks.lastAddress + 1;
    slice.firstAddressIncrement = macroblocks.firstAddressIncrement;
    slice.firstAddress = macroblocks.firstAddress;
    // The count runs from the first to the last address, skipped macroblocks included.
    slice.macroblocks = macroblocks.lastAddress - macroblocks.firstAddress + 1;
    slice.skipsMacroblocks = macroblocks.skipped > 0;
    // Behind the last macroblock, only zero bits to the byte boundary and then zero bytes may
    // follow.
    YAT_TRY(expectZeroTail(bits, begin + 4, end));
    picture.slices.push_back(slice);
    return {};
  }

  std::string file_;
  std::span<const std::uint8_t> bytes_;
  const OffsetMap& fileOffset_;
  VideoDepth depth_;
  VideoStream stream_;
  bool sawSequence_ = false;
  // True from a picture header until closePicture or the end of run settles the picture.
  bool openPicture_ = false;
  // The open picture's macroblocks: how they are coded, its rows, and the
  // first address its slices have not yet reached.
  MacroblockCoding coding_;
  unsigned rows_ = 0;
  unsigned nextAddress_ = 0;
};

}  // namespace

std::vector<StartCode> findStartCodes(std::span<const std::uint8_t> bytes) {
  std::vector<StartCode> codes;
  // Finds each 01 byte (memchr is far faster than a loop over the bytes),
  // then looks for the two zero bytes ahead of it and the code byte behind.
  const std::uint8_t* const data = bytes.data();
  // A 01 byte needs two bytes ahead of it, so the search starts at index 2.
  std::size_t from = 2;
  // The last byte is left out of the search so that every hit has a code byte behind it. A
  // trailing 00 00 01 is therefore never found, and a 3-byte input yields nothing.
  while (from + 1 < bytes.size()) {
    const void* hit = std::memchr(data + from, 0x01, bytes.size() - 1 - from);
    if (hit == nullptr) break;
    const std::size_t at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data);
    if (data[at - 1] == 0 && data[at - 2] == 0) {
      // The offset is that of the first of the two zeros, so with 00 00 00 00 01 B3 it is 2 and
      // the extra zeros stay with the data before.
      codes.push_back({at - 2, data[at + 1]});
      // The search resumes behind the code byte, which belongs to this start code.
      from = at + 2;
    } else {
      // Otherwise this 01 byte was not part of a start code, and the search goes on right after
      // it.
      from = at + 1;
    }
  }
  return codes;
}

Expected<VideoStream> parseVideoStream(std::string_view file, std::span<const std::uint8_t> bytes,
                                       const OffsetMap& fileOffset, VideoDepth depth) {
  // The parser is a temporary, so the borrowed map only needs to live through this call.
  return VideoParser(file, bytes, fileOffset, depth).run();
}

}  // namespace yat::mpeg
