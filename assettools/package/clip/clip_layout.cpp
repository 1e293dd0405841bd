/*
 * Derives variant A's packet lengths, pack sizes and full mux layout from the figures, and wraps
 * the generic MPEG muxer and analyser with the clip's stream IDs. videoPacketLengths and muxLayout
 * both build on videoPackUnits, so the packet list and the pack list come from one ordering of
 * packs. muxClip works in three steps. It checks that the input elementary streams hold the clip's
 * picture, GOP and audio-frame counts, then hands them with muxLayout() to mpeg::muxClip, then
 * runs checkClip on the output. A result that disagrees with any figure is therefore returned as
 * an error rather than as bytes.
 */
#include "package/clip/clip_layout.h"

#include <algorithm>
#include <string>

#include "mpeg/audio_stream.h"
#include "mpeg/video_stream.h"
#include "package/clip/clip_check.h"
#include "package/clip/clip_figures.h"

namespace yat::package::clip {
namespace {

// Fixed value passed on as the layout's stuffing seed in muxLayout; the layout test reads it back
// through clipTarget.
constexpr std::uint32_t kStuffingSeed = 104;

// The streams must hold what the clip holds before the muxer lays them out.
Status checkStreams(std::string_view videoFile, std::span<const std::uint8_t> video, std::string_view audioFile,
                    std::span<const std::uint8_t> audio) {
  // Offsets pass through unchanged, so any error the parsers report points into the
  // elementary-stream file itself.
  auto same = [](std::uint64_t offset) { return offset; };
  YAT_ASSIGN(parsedVideo, mpeg::parseVideoStream(videoFile, video, same));
  // One sequence header per GOP is required: 27 of each, holding 314 pictures, which is 26 GOPs of
  // 12 plus a last GOP of 2.
  if (parsedVideo.pictures.size() != kPictureCount || parsedVideo.sequenceHeaders.size() != kGopCount ||
      parsedVideo.gops.size() != kGopCount) {
    return errorInFile(videoFile, "expected 314 pictures in 27 GOPs, found " + std::to_string(parsedVideo.pictures.size()) +
                                      " pictures, " + std::to_string(parsedVideo.gops.size()) + " GOPs and " +
                                      std::to_string(parsedVideo.sequenceHeaders.size()) + " sequence headers");
  }
  YAT_ASSIGN(parsedAudio, mpeg::parseAudioStream(audioFile, audio, same));
  // 437 frames of 384 bytes make exactly 167,808 bytes, so both figures describe the same stream
  // and either mismatch refuses it.
  if (audio.size() != kAudioBytes || parsedAudio.frames.size() != kAudioFrames) {
    return errorInFile(audioFile, "expected 437 audio frames in 167,808 bytes, found " +
                                      std::to_string(parsedAudio.frames.size()) + " in " + std::to_string(audio.size()));
  }
  return {};
}

}  // namespace

// kVideoPackSizes yields 66 one-unit packs, 15 five-unit packs and 10 larger ones (7 sixes, 3
// sevens). The 16-unit entry is skipped in the loop because it becomes the fixed first element.
// The result is 16 followed by 25 larger packs, each preceded by a run of one-unit packs: 1 + 66 +
// 25 = 92 packs covering 16 + 66 + 138 = 220 units.
std::vector<std::size_t> videoPackUnits() {
  std::size_t ones = 0;
  std::vector<std::size_t> fives, others;
  for (const PackSizeCount& entry : kVideoPackSizes) {
    if (entry.units == 1) ones = entry.packs;
    if (entry.units == 5) fives.insert(fives.end(), entry.packs, entry.units);
    if (entry.units > 5 && entry.units != kSecondPackUnits) others.insert(others.end(), entry.packs, entry.units);
  }
  // Sevens spread among the sixes, and those among the fives; the last pack,
  // which closes with the padding packet, has five units.
  auto spread = [](std::size_t index, std::size_t picked, std::size_t total) {
    // True for exactly `picked` of the indices 0 to total - 1, evenly spaced, because the floor of
    // index * picked / total steps up exactly picked times; with 3 of 10 it steps at indices 3, 6
    // and 9.
    return (index + 1) * picked / total != index * picked / total;
  };
  std::vector<std::size_t> sixesAndSevens;
  std::size_t sevens = static_cast<std::size_t>(std::count(others.begin(), others.end(), std::size_t{7}));
  // With 3 sevens among 10 this gives 6, 6, 6, 7, 6, 6, 7, 6, 6, 7.
  for (std::size_t i = 0; i < others.size(); ++i) sixesAndSevens.push_back(spread(i, sevens, others.size()) ? 7 : 6);
  const std::size_t large = fives.size() + others.size();
  std::vector<std::size_t> order;
  std::size_t taken = 0;
  for (std::size_t i = 0; i < large; ++i) {
    // The index is reversed so the marked slots lean toward the front: for 10 of 25, i = 0 (index
    // 24) is marked, while the last two (indices 1 and 0) are not, so the final large pack is a
    // five.
    const bool other = spread(large - 1 - i, others.size(), large);
    order.push_back(other ? sixesAndSevens[taken++] : 5);
  }
  std::vector<std::size_t> packs{kSecondPackUnits};
  for (std::size_t i = 0; i < order.size(); ++i) {
    // The 66 one-unit packs are shared over 25 gaps by the same floor difference, so each run is 2
    // or 3 long (i = 0 gives 66 / 25 = 2). The runs sum to exactly 66, and because each run
    // precedes its large pack, the list ends with a five.
    const std::size_t run = (i + 1) * ones / order.size() - i * ones / order.size();
    packs.insert(packs.end(), run, 1);
    packs.push_back(order[i]);
  }
  return packs;
}

// One length per video unit: unit 1 behind the pack and system headers, 33 plain units between the
// first pack's audio units 2 and 36, then per later pack one opening packet and plain packets for
// its other units. That is 1 + 33 + 220 = 254 packets.
std::vector<std::uint16_t> videoPacketLengths() {
  std::vector<std::uint16_t> lengths{kFirstUnitLength};
  lengths.insert(lengths.end(), kFirstPackUnits - 3, kPlainUnitLength);
  for (std::size_t units : videoPackUnits()) {
    lengths.push_back(kPackOpeningLength);
    lengths.insert(lengths.end(), units - 1, kPlainUnitLength);
  }
  // The last entry is a plain unit, since the last pack has five units. Shortening it lets the
  // padding packet share the unit: 1428 + 6 + 608 + 6 = 2048.
  lengths.back() = kLastVideoLength;
  return lengths;
}

// Two audio packets in the first pack, one-unit audio packs behind it, and
// the last behind the video with the padding packet.
std::vector<std::uint16_t> audioPacketLengths() {
  // The first pack's audio units carry no pack header of their own; the last packet shares a
  // pack-opened unit with the closing padding packet: 12 + 1739 + 6 + 285 + 6 = 2048. In total
  // 4,084 + 162,400 + 1,739 = 168,223 bytes.
  std::vector<std::uint16_t> lengths{kPlainUnitLength, kPlainUnitLength};
  lengths.insert(lengths.end(), kAudioPackCount - 1, kPackOpeningLength);
  lengths.push_back(kLastAudioLength);
  return lengths;
}

mpeg::MuxLayout muxLayout() {
  mpeg::MuxLayout layout;
  layout.unitSize = kUnitSize;
  layout.muxRate = kMuxRate;
  layout.systemHeader.assign(kSystemHeader.begin(), kSystemHeader.end());
  layout.videoStreamId = kVideoStreamId;
  layout.audioStreamId = kAudioStreamId;
  layout.videoPacketLengths = videoPacketLengths();
  layout.audioPacketLengths = audioPacketLengths();
  layout.videoPaddingLength = kFirstPaddingLength;
  layout.audioPaddingLength = kLastPaddingLength;
  // One flag per unit of the first pack, true where the unit carries audio: units 2 and 36 of 36.
  for (std::size_t unit = 1; unit <= kFirstPackUnits; ++unit) {
    layout.firstPack.push_back(unit == kFirstPackAudioUnit || unit == kFirstPackUnits);
  }
  layout.videoPackUnits = videoPackUnits();
  // 337 - 332 = 5 audio packs follow the last video unit.
  layout.trailingAudioPacks = kUnitCount - kLastVideoUnit;
  layout.firstVideoDts = kFirstVideoDts;
  layout.pictureTicks = kPictureTicks;
  layout.videoPtsAfterDts = kVideoPtsAfterDts;
  layout.firstAudioPts = kFirstAudioPts;
  layout.audioFrameTicks = kAudioFrameTicks;
  layout.audioFrameBytes = kAudioFrameBytes;
  layout.firstScr = kFirstScr;
  layout.lastScr = kLastScr;
  layout.videoBytes = kVideoBytes;
  layout.pictureSizes = {kMinIPictureBytes, kMaxIPictureBytes, kMinPPictureBytes, kMaxPPictureBytes};
  layout.splitStartCodes = kSplitPictureStartCodes;
  layout.stampedVideoPackets = kVideoPacketsWithTimeStamps;
  layout.stuffingSeed = kStuffingSeed;
  return layout;
}

Expected<std::vector<std::uint8_t>> muxClip(std::string_view videoFile, std::span<const std::uint8_t> video,
                                            std::string_view audioFile, std::span<const std::uint8_t> audio,
                                            mpeg::MuxReport& report) {
  // The inputs are checked first so a wrong stream is refused under its own file name; the output
  // is then checked against every figure under the name "muxed clip".
  YAT_TRY(checkStreams(videoFile, video, audioFile, audio));
  YAT_ASSIGN(out, mpeg::muxClip(muxLayout(), videoFile, video, audioFile, audio, report));
  YAT_TRY(checkClip("muxed clip", out));
  return out;
}

Expected<mpeg::ClipAnalysis> analyseClip(std::string_view file, std::span<const std::uint8_t> data) {
  // Reads with the clip's stream IDs only and checks no figure, so it accepts any stream those IDs
  // can read.
  return mpeg::analyseClip(file, data, kVideoStreamId, kAudioStreamId);
}

}  // namespace yat::package::clip
