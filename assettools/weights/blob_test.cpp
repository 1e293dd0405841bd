/*
 * Tests checkBlob, checkBlobValues, blobStats, blockValues and valueBitsAt against a blob that
 * generateBlob builds from the mixed network fixture's description and block map. Each test edits
 * a copy of that blob, writing single 32-bit values through setBits, then compares either the
 * exact first error message or a fragment of it. This pins down both the wording of the messages
 * and which fault is reported first. The statistics test recounts every value with a plain loop
 * and expects the checker's counts to match.
 */
#include "weights/blob.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "weights/generator.h"
#include "weights/mixed_network_fixture.h"

namespace yat::weights {
namespace {

class BlobCheck : public testing::MixedNetworkTest {
 protected:
  // The base SetUp builds description_ and map_; after a fatal failure there is no map to generate
  // from, so the blob is made only when that step passed.
  void SetUp() override {
    MixedNetworkTest::SetUp();
    if (HasFatalFailure()) return;
    blob_ = generateBlob(map_, 7);
  }

  // Every message therefore begins with "m.weights: ".
  Status check(const std::vector<std::uint8_t>& blob) const { return checkBlob("m.weights", blob, description_, map_); }

  void setBits(std::uint64_t value, std::uint32_t bits) {
    // Value number v lives at byte 20 + 4 * v; copying the host's uint32 bytes gives the blob's
    // little-endian order only on a little-endian host.
    std::memcpy(blob_.data() + kHeaderSize + 4 * value, &bits, 4);  // little-endian host
  }

  // Folds acceptance into the string "accepted", so one string comparison covers both outcomes.
  std::string fault() const {
    Status s = check(blob_);
    return s ? std::string("accepted") : s.error().message;
  }

  std::vector<std::uint8_t> blob_;
};

TEST_F(BlobCheck, AcceptsGeneratedBlob) {
  Status s = check(blob_);
  EXPECT_TRUE(s.ok()) << s.error().message;
}

TEST_F(BlobCheck, HeaderFieldsAreCheckedOneByOne) {
  struct Case {
    std::size_t byte;
    std::uint8_t value;
    std::string message;
  };
  // Each case changes one byte of a fresh copy. Byte 19 is the top byte of the 64-bit count at
  // offset 12, so setting it to 1 adds 2^56: 72057594037927936 + 320000 = 72057594038247936,
  // reported at the field's start, 0xc.
  const Case cases[] = {
      {0, 1, "m.weights: offset 0x0 (0): expected the header's major version 0, found 1"},
      {4, 3, "m.weights: offset 0x4 (4): expected the header's minor version 2, found 3"},
      {8, 1, "m.weights: offset 0x8 (8): expected the header's revision 0, found 1"},
      {19, 1, "m.weights: offset 0xc (12): expected the header's count 320000, found 72057594038247936"},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> blob = blob_;
    blob[c.byte] = c.value;
    Status s = check(blob);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message, c.message);
  }
}

TEST_F(BlobCheck, ShortOrLongBlobIsRejected) {
  const std::string expected = "expected " + std::to_string(map_.blobBytes()) + " bytes (20 + 4 x " +
                               std::to_string(map_.totalValues) + " values, as m.cfg calls for), found ";
  // Partial values (±1 byte) and whole values (±4 bytes) both get the size message, which gives
  // the expected byte count, how it is derived and the size found.
  for (const long delta : {-4L, -1L, 1L, 4L}) {
    std::vector<std::uint8_t> blob = blob_;
    blob.resize(static_cast<std::size_t>(static_cast<long>(blob.size()) + delta), 0);
    Status s = check(blob);
    ASSERT_FALSE(s.ok()) << delta;
    EXPECT_EQ(s.error().message, "m.weights: " + expected + std::to_string(blob.size()));
  }
  // A 10-byte blob ends inside the header: the revision at offset 8 needs 4 bytes and only 2
  // remain, so the header's message comes out, not the size message.
  std::vector<std::uint8_t> header(blob_.begin(), blob_.begin() + 10);
  Status s = check(header);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message, "m.weights: offset 0x8 (8): expected the header's revision (4 bytes, 2 left)");
}

TEST_F(BlobCheck, NamesLayerBlockAndOffsetOfFirstBadValue) {
  const Block* kernel = map_.findLayer(2)->find(BlockKind::Kernel);
  // Two faults in a row check that only the first, value 5 of the block, is reported.
  setBits(kernel->first + 5, 0x7FC00000u);  // NaN
  setBits(kernel->first + 6, 0x7F800000u);  // a later fault is not the one reported
  // Value 5 of the block is 5 * 4 = 20 bytes past the block's start.
  const std::uint64_t offset = kernel->byteOffset() + 20;
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(offset));
  // Context from the outside in: the file, the layer, the block, the offset.
  EXPECT_EQ(fault(), "m.weights: layer 2 (\"[convolutional]\", line " + std::to_string(description_.layers[2].headerLine) +
                         "): kernel block, value 5 of the block (" + std::to_string(kernel->first + 5) +
                         " of the blob): offset " + std::string(hex) + " (" + std::to_string(offset) +
                         "): expected a finite value, found bits 0x7FC00000");
}

TEST_F(BlobCheck, ValueInvariants) {
  const Block* variance = map_.findLayer(0)->find(BlockKind::Variance);
  const Block* epsilon = map_.findLayer(4)->find(BlockKind::Epsilon);
  const Block* weights = map_.findLayer(6)->find(BlockKind::DenseWeights);
  struct Case {
    const char* what;
    std::uint64_t value;
    std::uint32_t bits;
    std::string expected;  // empty: accepted
  };
  // A rejected case matches a fragment of the message; an empty expectation means the blob must be
  // accepted. Both signs of zero pass as variances, while 0x80000001, the smallest negative
  // subnormal, fails. The epsilon must equal kInstanceNormEpsilonBits exactly, so 0x3727C5AD, one
  // bit off, fails, and so does 0.
  const Case cases[] = {
      {"positive infinity", weights->end() - 1, 0x7F800000u, "layer 6 (\"[dense]\""},
      {"negative infinity", weights->first, 0xFF800000u, "dense weights block, value 0 of the block"},
      {"negative NaN", variance->first, 0xFFC00001u, "expected a finite value, found bits 0xFFC00001"},
      {"negative variance", variance->first + 1, 0xBF800000u, "expected a variance of 0 or more, found bits 0xBF800000"},
      {"smallest negative variance", variance->first + 1, 0x80000001u, "expected a variance of 0 or more"},
      {"zero variance", variance->first + 1, 0x00000000u, ""},
      {"negative zero variance", variance->first + 1, 0x80000000u, ""},
      {"epsilon 1e-5 rounded otherwise", epsilon->first, 0x3727C5ADu,
       "expected the epsilon bytes AC C5 27 37, found bits 0x3727C5AD"},
      {"epsilon zero", epsilon->first, 0u, "epsilon block, value 0 of the block"},
  };
  const std::vector<std::uint8_t> original = blob_;
  for (const Case& c : cases) {
    // Restores the blob so that each case carries only its own change.
    blob_ = original;
    setBits(c.value, c.bits);
    const std::string message = fault();
    if (c.expected.empty()) {
      EXPECT_EQ(message, "accepted") << c.what;
    } else {
      EXPECT_NE(message.find(c.expected), std::string::npos) << c.what << ": " << message;
    }
  }
}

// Zeros and subnormals at every position a scan might split a run at (the
// ends of a block, the edges of chunks of any power-of-two size up to 256),
// in every block: the counts match a value-by-value count of the same blob.
TEST_F(BlobCheck, StatsMatchValueByValueCountWherever) {
  // +0, -0, the smallest positive subnormal, the negative subnormal of largest magnitude, 1.0 and
  // -1.0, cycled over the positions so that every block gets a mix.
  const std::uint32_t salt[] = {0x00000000u, 0x80000000u, 0x00000001u, 0x807FFFFFu, 0x3F800000u, 0xBF800000u};
  std::size_t next = 0;
  std::uint64_t longest = 0;
  for (const LayerBlocks& layer : map_.layers) {
    for (const Block& block : layer.blocks) {
      longest = std::max(longest, block.count);
      // Epsilon blocks keep their single exact value; anything else there would make the check
      // fail rather than count.
      if (block.kind == BlockKind::Epsilon) continue;
      for (const std::uint64_t at : {0, 1, 7, 8, 15, 16, 31, 32, 63, 64, 65, 127, 128, 255, 256}) {
        // In a short block, positions past its end clamp to its last value, so several writes may
        // hit one value and only the last one stands.
        const std::uint64_t i = std::min<std::uint64_t>(at, block.count - 1);
        std::uint32_t bits = salt[next++ % std::size(salt)];
        // Clearing the sign keeps variances at 0 or more, since a negative variance is a fault;
        // only the -0 pattern keeps its sign.
        if (block.kind == BlockKind::Variance && (bits & 0x7FFFFFFFu)) bits &= 0x7FFFFFFFu;  // -0 only
        setBits(block.first + i, bits);
      }
      // Every block ends with +0, so a zero sits on each block boundary.
      setBits(block.end() - 1, 0x00000000u);
    }
  }
  ASSERT_GT(longest, 512u);  // the fixture has runs longer than any chunk
  BlobStats expected;
  expected.values = map_.totalValues;
  for (const LayerBlocks& layer : map_.layers) {
    for (const Block& block : layer.blocks) {
      for (std::uint64_t v = block.first; v < block.end(); ++v) {
        std::uint32_t bits;
        std::memcpy(&bits, blob_.data() + kHeaderSize + 4 * v, 4);
        const bool zero = (bits & 0x7FFFFFFFu) == 0;
        expected.exactZeros += zero;
        // zero masks off the sign, so -0 counts both as an exact zero and as a negative zero.
        expected.negativeZeros += zero && (bits >> 31);
        // Subnormal means all exponent bits are clear while the magnitude is nonzero.
        expected.subnormals += !zero && (bits & 0x7F800000u) == 0;
        if (block.kind == BlockKind::Variance) expected.zeroVariances += zero;
        // Scale blocks of instance-normalisation layers are not batch-normalisation scales, so
        // their negatives are left out; -0 is not counted as a negative scale either.
        if (block.kind == BlockKind::Scale && layer.kind != netdesc::LayerKind::InstanceNorm) {
          expected.negativeScales += !zero && (bits >> 31);
        }
        if (block.kind == BlockKind::Epsilon) expected.instanceNormEpsilons += bits == kInstanceNormEpsilonBits;
      }
    }
  }
  auto stats = checkBlobValues("m.weights", blob_, description_, map_);
  ASSERT_TRUE(stats.ok()) << stats.error().message;
  // These confirm that the salt really produced subnormals and negative scales, so equal counts
  // cannot come from both sides being zero.
  EXPECT_GT(expected.subnormals, 0u);
  EXPECT_GT(expected.negativeScales, 0u);
  EXPECT_EQ(stats->values, expected.values);
  EXPECT_EQ(stats->exactZeros, expected.exactZeros);
  EXPECT_EQ(stats->negativeZeros, expected.negativeZeros);
  EXPECT_EQ(stats->subnormals, expected.subnormals);
  EXPECT_EQ(stats->zeroVariances, expected.zeroVariances);
  EXPECT_EQ(stats->negativeScales, expected.negativeScales);
  EXPECT_EQ(stats->instanceNormEpsilons, expected.instanceNormEpsilons);
  // blobStats counts without reporting faults; on this valid blob it must agree with the checker.
  auto counted = blobStats(blob_, map_);
  ASSERT_TRUE(counted.ok());
  EXPECT_EQ(counted->subnormals, expected.subnormals);
  EXPECT_EQ(counted->exactZeros, expected.exactZeros);
}

// A fault deep in a long run, past whole chunks of ordinary values and in
// its last partial chunk, is still the first one reported.
TEST_F(BlobCheck, FaultAnywhereInLongRunIsFound) {
  // The longest block in the map, so the fault can sit past many chunks.
  const Block* longest = nullptr;
  for (const LayerBlocks& layer : map_.layers) {
    for (const Block& block : layer.blocks) {
      if (!longest || block.count > longest->count) longest = &block;
    }
  }
  ASSERT_GT(longest->count, 512u);
  const std::vector<std::uint8_t> original = blob_;
  // 64 and 200 lie past whole chunks, count / 2 + 1 lies deep in the run, and count - 1 is the
  // final value, inside any trailing partial chunk.
  for (const std::uint64_t i : {std::uint64_t{64}, std::uint64_t{200}, longest->count / 2 + 1, longest->count - 1}) {
    blob_ = original;
    setBits(longest->first + i, 0xFF800001u);
    // A second fault right after it, or on the same value at the block's end, checks that the
    // earlier one is the one reported.
    setBits(longest->first + i + (i + 1 < longest->count ? 1 : 0), 0xFF800001u);
    const std::string message = fault();
    EXPECT_NE(message.find("value " + std::to_string(i) + " of the block"), std::string::npos) << i << ": " << message;
    EXPECT_NE(message.find("expected a finite value, found bits 0xFF800001"), std::string::npos) << message;
  }
}

TEST_F(BlobCheck, BlockValuesCopyBitForBit) {
  const Block* kernel = map_.findLayer(0)->find(BlockKind::Kernel);
  // Both -0 and the subnormal 0x00000003 have bits that a float conversion could alter, so they
  // test that the copy is bit-exact.
  setBits(kernel->first, 0x80000000u);
  setBits(kernel->first + 1, 0x00000003u);
  const std::vector<float> values = *blockValues(blob_, *kernel);
  ASSERT_EQ(values.size(), kernel->count);
  std::uint32_t bits0;
  std::uint32_t bits1;
  std::memcpy(&bits0, &values[0], 4);
  std::memcpy(&bits1, &values[1], 4);
  EXPECT_EQ(bits0, 0x80000000u);
  EXPECT_EQ(bits1, 0x00000003u);
  // The single-value reader and the block copy must agree on value 2, which the generator wrote.
  EXPECT_EQ(*valueBitsAt(blob_, kernel->first + 2), [&] {
    std::uint32_t b;
    std::memcpy(&b, &values[2], 4);
    return b;
  }());
}

}  // namespace
}  // namespace yat::weights
