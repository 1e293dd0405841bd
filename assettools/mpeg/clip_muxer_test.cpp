#include "mpeg/clip_muxer.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "mpeg/test_bytes.h"

namespace yat::mpeg {
namespace {

using testing::append;
using testing::Bytes;

// A GOP reduced to its start codes: sequence header, GOP header (closed
// unless `open`; picture 1 of its second, broken link), an I picture and a P
// picture whose bodies are the given bytes.
void gop(ByteWriter& out, std::uint8_t intra, std::uint8_t predicted, bool open = false) {
  append(out, {0x00, 0x00, 0x01, 0xB3, 0x28, 0x01, 0x68, 0x15, 0xFF, 0xFF, 0xE0, 0x18});
  append(out, {0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, static_cast<std::uint8_t>(open ? 0xA0 : 0xE0)});
  append(out, {0x00, 0x00, 0x01, 0x00, intra, intra});
  append(out, {0x00, 0x00, 0x01, 0x00, predicted, predicted, predicted});
}

TEST(ClipMuxer, SplicesOneGopFromASecondEncoding) {
  ByteWriter base, other, expected;
  gop(base, 0x11, 0x22);
  gop(base, 0x33, 0x44);
  gop(base, 0x55, 0x66);
  gop(other, 0x11, 0x22);
  gop(other, 0x33, 0x77);
  gop(other, 0x55, 0x66);
  gop(expected, 0x11, 0x22);
  gop(expected, 0x33, 0x77);
  gop(expected, 0x55, 0x66);
  auto spliced = spliceGop("w.m1v", base.view(), other.view(), 1);
  ASSERT_TRUE(spliced.ok()) << spliced.error().message;
  EXPECT_EQ(*spliced, expected.view());
}

TEST(ClipMuxer, RefusesASpliceOfDifferentIntraPicturesOrAMissingGop) {
  ByteWriter base, other;
  gop(base, 0x11, 0x22);
  gop(other, 0x12, 0x22);
  auto differing = spliceGop("w.m1v", base.view(), other.view(), 0);
  ASSERT_FALSE(differing.ok());
  EXPECT_EQ(differing.error().message, "w.m1v: expected the same intra picture at the head of GOP 0 in both encodings");
  auto missing = spliceGop("w.m1v", base.view(), base.view(), 1);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "w.m1v: expected GOP 1 with two pictures in both encodings");
}

TEST(ClipMuxer, OpensEveryGop) {
  ByteWriter video, expected;
  gop(video, 0x11, 0x22);
  gop(video, 0x33, 0x44);
  gop(expected, 0x11, 0x22, true);
  gop(expected, 0x33, 0x44, true);
  // Only the closed GOP flags change: the time code, the broken link flag and
  // picture bytes of 0xB8 and 0xE0 stay.
  gop(video, 0xB8, 0xE0);
  gop(expected, 0xB8, 0xE0, true);
  Bytes opened = video.take();
  openGops(opened);
  EXPECT_EQ(opened, expected.view());
}

}  // namespace
}  // namespace yat::mpeg
