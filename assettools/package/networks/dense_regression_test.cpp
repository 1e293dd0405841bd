// The shaped stand-in weights of the dense regression network, on the
// supplied description: converted with the project's converter, the
// constants blob holds the stated value figures, and every figure the
// generic stand-in already met still holds.
#include "package/networks/dense_regression.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "core/file_io.h"
#include "irxml/checker.h"
#include "package/networks/dense_pair_fixture.h"
#include "weights/blob.h"
#include "weights/generator.h"
#include "weights/test_folding.h"

namespace yat::package::networks {
namespace {

using irxml::kDenseDescription;

class ShapedDenseWeights : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::filesystem::exists(kDenseDescription)) return;
    auto p = irxml::loadDensePair([](const netdesc::Description& description, const weights::BlockMap& map) {
      generic_ = weights::generateBlob(map, kDenseRegressionSeed, kDenseRegressionBlobOptions);
      return generateDenseRegressionBlob("dense_regression.weights", description, map, kDenseRegressionSeed);
    });
    ASSERT_TRUE(p) << p.error().message;
    shaped_ = std::move(*p);
  }
  static void TearDownTestSuite() {
    shaped_.reset();
    generic_.clear();
  }

  void SetUp() override {
    if (!shaped_) FAIL() << kDenseDescription << " is missing from the asset folder, or shaping failed";
  }

  static std::unique_ptr<irxml::DensePair> shaped_;
  // The generic generator's blob of the same seed, before shaping.
  static std::vector<std::uint8_t> generic_;
};

std::unique_ptr<irxml::DensePair> ShapedDenseWeights::shaped_;
std::vector<std::uint8_t> ShapedDenseWeights::generic_;

TEST_F(ShapedDenseWeights, ConstantsBlobHoldsTheStatedSubnormalsAndZeros) {
  auto f = storedHalfFigures("dense_regression.bin", shaped_->pair.network, shaped_->pair.blob);
  ASSERT_TRUE(f) << f.error().message;
  EXPECT_EQ(f->ranges, 143u);
  EXPECT_EQ(f->values, 4742462u);
  EXPECT_EQ(f->subnormals, 16061u);
  EXPECT_EQ(f->zeros, 10515u);
}

TEST_F(ShapedDenseWeights, FoldsPartInTheStatedValuesUnderEitherEpsilon) {
  for (const Epsilon64 epsilon : {Epsilon64::Decimal, Epsilon64::NearestFloat}) {
    SCOPED_TRACE(epsilon == Epsilon64::Decimal ? "decimal epsilon" : "nearest-float epsilon");
    auto f = foldFigures("dense_regression.weights", shaped_->description, shaped_->blocks, shaped_->weights, epsilon);
    ASSERT_TRUE(f) << f.error().message;
    EXPECT_EQ(f->kernelValues, 4721440u);
    EXPECT_EQ(f->biasValues, 21021u);
    EXPECT_EQ(f->kernelDifferences, 282u);
    EXPECT_EQ(f->biasDifferences, 8u);
    EXPECT_EQ(f->largestDifference, 1u);
    EXPECT_EQ(f->subnormals, 16061u);
    EXPECT_EQ(f->zeros + 1, 10515u) << "the pad value is the one other zero";
  }
}

// Ranges, sharing and the rebuild: a shaped value must neither make two
// kernels or biases equal nor move a range.
TEST_F(ShapedDenseWeights, PairKeepsItsRangesAndPassesTheChecker) {
  EXPECT_EQ(shaped_->pair.blob.size(), 9485060u);
  const auto uses = irxml::constantRangeUses(shaped_->pair.network);
  EXPECT_EQ(uses.size(), 154u);
  EXPECT_EQ(irxml::sharedRanges(uses), irxml::kStatedSharedRanges);

  // The checker rebuilds the blob from the text form byte for byte.
  const irxml::TextForm text{&shaped_->description, &shaped_->blocks, {"dense_regression.weights", shaped_->weights}};
  const std::span<const std::uint8_t> xml(reinterpret_cast<const std::uint8_t*>(shaped_->xml.data()),
                                          shaped_->xml.size());
  const Status ok = irxml::checkIrPair({"dense_regression.xml", xml}, {"dense_regression.bin", shaped_->pair.blob}, text);
  EXPECT_TRUE(ok) << ok.error().message;
}

// The blob conforms, and its own notable values are those of the generic
// stand-in: shaping writes normal floats into kernels and shifts only.
TEST_F(ShapedDenseWeights, WeightsBlobConformsAndKeepsItsNotableValues) {
  const Status s = weights::checkBlob("dense_regression.weights", shaped_->weights, shaped_->description, shaped_->blocks);
  ASSERT_TRUE(s) << s.error().message;
  auto shapedStats = weights::blobStats(shaped_->weights, shaped_->blocks);
  auto genericStats = weights::blobStats(generic_, shaped_->blocks);
  ASSERT_TRUE(shapedStats && genericStats);
  const weights::BlobStats& shaped = *shapedStats;
  const weights::BlobStats& generic = *genericStats;
  EXPECT_EQ(shaped.zeroVariances, 65u);
  EXPECT_EQ(shaped.zeroVariances, generic.zeroVariances);
  EXPECT_EQ(shaped.negativeScales, generic.negativeScales);
  EXPECT_EQ(shaped.exactZeros, generic.exactZeros);
  EXPECT_EQ(shaped.negativeZeros, 1u);
  EXPECT_EQ(shaped.subnormals, generic.subnormals);
  EXPECT_LT(weights::testing::largestFoldedValue(shaped_->description, shaped_->blocks, shaped_->weights), 1000.0);

  // Only kernels and shifts move, and only a few hundredths of the kernel.
  std::uint64_t moved = 0;
  for (const weights::LayerBlocks& layer : shaped_->blocks.layers) {
    for (const weights::Block& block : layer.blocks) {
      for (std::uint64_t v = block.first; v < block.end(); ++v) {
        if (*weights::valueBitsAt(shaped_->weights, v) == *weights::valueBitsAt(generic_, v)) continue;
        ++moved;
        EXPECT_TRUE(block.kind == weights::BlockKind::Kernel || block.kind == weights::BlockKind::Shift)
            << "value " << v << " in a " << weights::blockKindName(block.kind) << " block";
      }
    }
  }
  EXPECT_GT(moved, 16061u - 5002u);
  EXPECT_LT(moved, 40000u);
}

TEST_F(ShapedDenseWeights, SameSeedSameBytes) {
  auto again = generateDenseRegressionBlob("dense_regression.weights", shaped_->description, shaped_->blocks,
                                           kDenseRegressionSeed);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_TRUE(*again == shaped_->weights);
}

// The tool's path writes the file straight from its own buffer: the same bytes.
TEST_F(ShapedDenseWeights, WrittenFileHoldsTheSameBytes) {
  const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "ym_dense_write";
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "dense_regression.weights").string();
  ASSERT_TRUE(writeDenseRegressionBlob(path, shaped_->description, shaped_->blocks, kDenseRegressionSeed));
  auto written = readFile(path);
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_TRUE(*written == shaped_->weights);
  std::filesystem::remove_all(dir);
}

// A blob already past a figure cannot be shaped back: the pass says which.
TEST_F(ShapedDenseWeights, RefusesABlobWithTooManyZeros) {
  std::vector<std::uint8_t> blob = generic_;
  const weights::Block* kernel = shaped_->blocks.findLayer(80)->find(weights::BlockKind::Kernel);
  ASSERT_NE(kernel, nullptr);
  for (std::uint64_t v = kernel->first; v < kernel->first + 20000; ++v) {
    for (int i = 0; i < 4; ++i) blob[weights::kHeaderSize + 4 * v + static_cast<std::uint64_t>(i)] = 0;
  }
  const Status s = shapeDenseRegressionBlob("z.weights", shaped_->description, shaped_->blocks, blob, 112);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message.find("10514 zero 16-bit kernel and bias values before shaping"), std::string::npos)
      << s.error().message;
}

TEST_F(ShapedDenseWeights, RefusesAnotherNetwork) {
  weights::BlockMap other = shaped_->blocks;
  other.totalValues -= 1;
  std::vector<std::uint8_t> blob(other.blobBytes());
  const Status s = shapeDenseRegressionBlob("o.weights", shaped_->description, other, blob, 112);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message.find("4805869 values"), std::string::npos) << s.error().message;
}

irxml::Layer constant(std::int64_t id, const char* type, const char* offset, const char* size) {
  irxml::Layer l;
  l.id = id;
  l.type = "Const";
  l.data = {{"element_type", type}, {"shape", "2"}, {"offset", offset}, {"size", size}};
  return l;
}

// A range that several layers name counts once; other element types not at all.
TEST(StoredHalfFigures, CountsEachRangeOnceAndOnlyItsHalfValues) {
  irxml::Network net;
  net.layers = {constant(0, "f16", "0", "4"), constant(1, "f16", "0", "4"), constant(2, "i64", "4", "8"),
                constant(3, "f16", "12", "4")};
  // 16-bit: 0x0001 (subnormal), 0x8000 (zero); i64 0; 16-bit: 0x3C00 (one), 0x0000 (zero).
  const std::vector<std::uint8_t> blob{0x01, 0x00, 0x00, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x3C, 0x00, 0x00};
  auto f = storedHalfFigures("b.bin", net, blob);
  ASSERT_TRUE(f) << f.error().message;
  EXPECT_EQ(f->ranges, 2u);
  EXPECT_EQ(f->values, 4u);
  EXPECT_EQ(f->subnormals, 1u);
  EXPECT_EQ(f->zeros, 2u);
}

TEST(StoredHalfFigures, RefusesARangeOutsideTheBlob) {
  const struct {
    const char* offset;
    const char* size;
  } cases[] = {{"14", "4"}, {"0", "3"}, {"18446744073709551615", "2"}, {"2", "18446744073709551615"}, {"x", "2"}};
  const std::vector<std::uint8_t> blob(16);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.offset) + " + " + c.size);
    irxml::Network net;
    net.layers = {constant(7, "f16", c.offset, c.size)};
    auto f = storedHalfFigures("b.bin", net, blob);
    ASSERT_FALSE(f);
    EXPECT_NE(f.error().message.find("b.bin: layer 7"), std::string::npos) << f.error().message;
  }
}

}  // namespace
}  // namespace yat::package::networks
