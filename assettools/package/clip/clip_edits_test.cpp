// One-byte edits of the committed clip's video that a decoder cannot read
// past: the video reader names each where its reading fails. Each edit makes
// ffmpeg report a decode error ("mb incr damaged", "invalid mb type",
// "invalid cbp", "ac-tex damaged"); edit_sweep.sh measures many more.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "mpeg/clip_analysis.h"

namespace yat::mpeg {
namespace {

TEST(ClipEdits, EachIsNamedWhereReadingFails) {
  auto clip = readFile(YM_CLIP_PATH);
  ASSERT_TRUE(clip.ok()) << clip.error().message;
  ASSERT_TRUE(analyseClip("clip.mpg", *clip, 0xE0, 0xC0).ok());
  struct Edit {
    const char* name;
    std::size_t offset;
    std::uint8_t mask;  // XORed into the byte
    const char* expected;
  } edits[] = {
      {"address increment", 16438, 0x10, "offset 0x4037 (16439): expected a valid code for the macroblock address increment"},
      {"P macroblock type", 13302, 0x10, "offset 0x33f8 (13304): expected a valid code for the macroblock type of a P picture"},
      {"motion code", 13787, 0x02, "offset 0x35e4 (13796): expected a valid code for the motion code"},
      {"coded block pattern", 16228, 0x04, "offset 0x3f68 (16232): expected a valid code for the coded block pattern"},
      {"first coefficient", 16632, 0x40, "offset 0x40f9 (16633): expected a valid code for the first transform coefficient"},
      {"coefficient", 12623, 0x20, "offset 0x3154 (12628): expected a valid code for the transform coefficient"},
      {"escaped level", 134282, 0x40,
       "offset 0x20c94 (134292): expected an escaped level of -256 < level < 256, not 0, in its shortest form"},
      {"I slice over its row", 1210, 0x20,
       "offset 0x5de (1502): expected a slice that starts at macroblock 198, the first that no slice before it covers, found 200"},
  };
  for (const Edit& edit : edits) {
    std::vector<std::uint8_t> data = *clip;
    data[edit.offset] ^= edit.mask;
    auto analysis = analyseClip("clip.mpg", data, 0xE0, 0xC0);
    ASSERT_FALSE(analysis.ok()) << edit.name;
    EXPECT_EQ(analysis.error().message, std::string("clip.mpg: ") + edit.expected) << edit.name;
  }
}

}  // namespace
}  // namespace yat::mpeg
