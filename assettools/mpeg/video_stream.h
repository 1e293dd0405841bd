// Reader of a video elementary stream: sequence, GOP, picture and slice
// headers, and the macroblock layer of every picture, so that each
// picture's slices are seen to cover its macroblocks once, in order.
// Offsets are positions in the elementary stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "mpeg/bit_reader.h"
#include "mpeg/slice_macroblocks.h"

namespace yat::mpeg {

inline constexpr std::uint8_t kPictureStartCode = 0x00;
inline constexpr std::uint8_t kUserDataStartCode = 0xB2;
inline constexpr std::uint8_t kSequenceHeaderCode = 0xB3;
inline constexpr std::uint8_t kExtensionStartCode = 0xB5;
inline constexpr std::uint8_t kSequenceEndCode = 0xB7;
inline constexpr std::uint8_t kGroupStartCode = 0xB8;

struct SequenceHeader {
  std::uint64_t offset = 0;
  unsigned width = 0;
  unsigned height = 0;
  unsigned aspectRatioCode = 0;
  unsigned pictureRateCode = 0;
  std::uint32_t bitRate = 0;
  unsigned vbvBufferSize = 0;
  bool constrainedParameters = false;
  bool loadIntraMatrix = false;
  bool loadNonIntraMatrix = false;
  std::vector<std::uint8_t> bytes;  // start code included
};

struct GopHeader {
  std::uint64_t offset = 0;
  bool dropFrame = false;
  unsigned hours = 0;
  unsigned minutes = 0;
  unsigned seconds = 0;
  unsigned pictures = 0;
  bool closedGop = false;
  bool brokenLink = false;
};

struct Slice {
  std::uint64_t offset = 0;
  unsigned verticalPosition = 0;
  unsigned quantiserScale = 0;
  bool extraInformation = false;
  // The first macroblock's address increment: 1 where the slice starts at
  // the first macroblock of its row.
  unsigned firstAddressIncrement = 0;
  unsigned firstAddress = 0;  // of its first macroblock, 0 for the picture's top left
  // Macroblocks from the first to the last, skipped ones included, and
  // whether any address increment skipped one. The macroblocks are read
  // for every slice; a listing shows the count where it is set.
  std::optional<unsigned> macroblocks;
  bool skipsMacroblocks = false;
};

struct Picture {
  std::uint64_t offset = 0;   // first byte of the picture start code
  std::size_t codedSize = 0;  // up to the next picture, sequence or GOP header, or the end
  std::size_t gop = 0;        // index of the GOP that holds it
  unsigned temporalReference = 0;
  PictureType type = PictureType::I;
  std::uint32_t vbvDelay = 0;
  bool fullPelForward = false;
  unsigned forwardFCode = 0;
  bool fullPelBackward = false;
  unsigned backwardFCode = 0;
  bool extraInformation = false;
  std::vector<Slice> slices;
};

struct VideoStream {
  std::size_t size = 0;
  std::vector<SequenceHeader> sequenceHeaders;
  std::vector<GopHeader> gops;
  std::vector<Picture> pictures;
  std::size_t userDataCount = 0;
  std::size_t extensionCount = 0;
  std::size_t sequenceEndCount = 0;
  // Where the first user data, extension or sequence end code begins.
  std::optional<std::uint64_t> firstOptionalCode;
  std::size_t stuffingBytes = 0;  // zero bytes directly ahead of start codes
};

// How far into the slices a parse reads.
enum class VideoDepth {
  // Slice headers and each slice's first address increment: for judging the
  // headers before a fault in them derails reading the macroblocks.
  kSliceHeaders,
  kMacroblocks,  // every macroblock, and the slices' cover of each picture
};

// `fileOffset` maps a stream offset to a file offset for error messages.
Expected<VideoStream> parseVideoStream(std::string_view file, std::span<const std::uint8_t> bytes,
                                       const OffsetMap& fileOffset, VideoDepth depth = VideoDepth::kMacroblocks);

// Offsets of the start codes (of their first 00 byte) in a video stream.
struct StartCode {
  std::uint64_t offset;
  std::uint8_t code;
};
std::vector<StartCode> findStartCodes(std::span<const std::uint8_t> bytes);

}  // namespace yat::mpeg
