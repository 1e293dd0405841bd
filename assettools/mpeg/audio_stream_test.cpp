/*
 * Tests parseAudioStream on copies of one hand-built 384-byte Layer II frame: two frames in a row
 * are parsed and their header fields and trailing bits checked, then single-byte corruptions and
 * truncations must each fail with their own message. An identity offset map makes file offsets
 * equal stream offsets.
 */
#include "mpeg/audio_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace yat::mpeg {
namespace {

std::uint64_t same(std::uint64_t offset) { return offset; }

// A Layer II frame, 48 kHz stereo at 128 kbit/s, with no bits allocated.
std::vector<std::uint8_t> silentFrame() {
  std::vector<std::uint8_t> frame(384, 0);
  frame[0] = 0xFF;
  frame[1] = 0xFD;
  frame[2] = 0x84;
  frame[3] = 0x04;
  return frame;
}

TEST(AudioStream, ReadsHeadersAndTheBitsBehindTheSamples) {
  std::vector<std::uint8_t> data = silentFrame();
  std::vector<std::uint8_t> second = silentFrame();
  // Allocate 3 levels to subband 0 of the left channel: four allocation bits
  // "0001", then two selection bits "00", three scale factors and 12 grouped
  // code words of 5 bits.
  second[4] = 0x10;
  data.insert(data.end(), second.begin(), second.end());
  auto stream = parseAudioStream("a.mp2", data, same);
  ASSERT_TRUE(stream.ok()) << stream.error().message;
  ASSERT_EQ(stream->frames.size(), 2u);
  const AudioFrame& frame = stream->frames[0];
  EXPECT_EQ(frame.layer, 2u);
  EXPECT_TRUE(frame.protectionBit);
  EXPECT_EQ(frame.bitrateKbps, 128u);
  EXPECT_EQ(frame.samplingRate, 48000u);
  EXPECT_EQ(frame.mode, 0u);
  EXPECT_TRUE(frame.original);
  EXPECT_EQ(frame.size, 384u);
  // 32 header bits and 2 x (11 x 4 + 12 x 3 + 4 x 2) allocation bits.
  EXPECT_EQ(frame.trailingBits, 384u * 8 - 32 - 176);
  // The second frame adds 2 selection bits, 3 scale factors of 6 bits and 12 code words of 5 bits:
  // 288 bits used.
  EXPECT_EQ(stream->frames[1].trailingBits, 384u * 8 - 32 - 176 - 2 - 18 - 60);
  EXPECT_TRUE(stream->frames[1].trailingBitsZero);

  // The last byte of the second frame lies behind its samples.
  data.back() = 0x01;
  auto marked = parseAudioStream("a.mp2", data, same);
  ASSERT_TRUE(marked.ok());
  EXPECT_FALSE(marked->frames[1].trailingBitsZero);
}

TEST(AudioStream, RejectsBrokenFrames) {
  // Each case writes value at byte at and resizes to size: byte 1 at 0x0D makes the sync FF0, byte
  // 2 at 0x04, 0xF4 and 0x8C gives bitrate index 0, 15 and sampling index 3, and byte 1 at 0xF9
  // gives layer code 0.
  struct Case {
    const char* name;
    std::size_t at;
    std::uint8_t value;
    std::size_t size;
    const char* expected;
  } cases[] = {
      {"sync", 1, 0x0D, 384, "offset 0x0 (0): expected the audio frame sync word FFF"},
      {"free format", 2, 0x04, 384, "expected a bitrate index of 1 to 14"},
      {"bad bitrate", 2, 0xF4, 384, "expected a bitrate index of 1 to 14"},
      {"sampling", 2, 0x8C, 384, "expected a sampling frequency index of 0 to 2"},
      {"reserved layer", 1, 0xF9, 384, "expected a layer code of 1 to 3"},
      {"truncated", 0, 0xFF, 300, "expected a whole audio frame of 384 bytes (300 left)"},
      {"short header", 0, 0xFF, 3, "expected a 4-byte audio frame header"},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> data = silentFrame();
    data[c.at] = c.value;
    // A size of 384 leaves the frame whole.
    data.resize(c.size);
    auto stream = parseAudioStream("a.mp2", data, same);
    ASSERT_FALSE(stream.ok()) << c.name;
    EXPECT_NE(stream.error().message.find(c.expected), std::string::npos) << c.name << ": " << stream.error().message;
  }
}

}  // namespace
}  // namespace yat::mpeg
