// Variant A's dense regression network: the value figures of its constants
// blob, and the stand-in weights shaped to give them.
//
// The XML network stores every kernel and bias of the network's 73
// convolutions as 16-bit floats, folded from the weights blob in 32-bit
// arithmetic and rounded once (irxml/batchnorm_fold.h). Which of those values
// come out zero or subnormal, and where the same fold in 64-bit arithmetic
// rounds to a neighbouring 16-bit value, depends on the weights alone; the
// stand-in weights of the generic generator land near but not on the
// figures of the real blob, so a pass here moves chosen values until they do.
//
// The 64-bit fold takes the section's `epsilon` as its decimal value (the
// double nearest the text). The shaped blob gives the same differences with
// the float nearest that text, so either reading of the 64-bit fold counts
// the same 290 values.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "irxml/ir_network.h"
#include "netdesc/description.h"
#include "weights/blocks.h"
#include "weights/generator.h"

namespace yat::package::networks {

// The network's weights blob: its value count and the seed of its stand-in.
inline constexpr std::uint64_t kDenseRegressionValues = 4805869;
inline constexpr std::uint64_t kDenseRegressionSeed = 112;
// The real blob holds exactly this many exact-zero variances; the stand-in
// is generated with as many, before shaping. (`ymweights generate` on this
// description gives the generic count; the build uses ymdense for it.)
inline constexpr std::uint64_t kDenseRegressionZeroVariances = 65;
inline constexpr weights::BlobOptions kDenseRegressionBlobOptions{.zeroVariances = kDenseRegressionZeroVariances};

// Its constants blob: the 16-bit values stored (73 kernels, 69 biases and
// the one pad value 0.0 of the four "Pad" layers, which share its range),
// and how many of them are subnormal and zero.
inline constexpr std::uint64_t kKernelValues = 4721440;
inline constexpr std::uint64_t kBiasValues = 21021;
inline constexpr std::uint64_t kStoredPadValues = 1;
inline constexpr std::uint64_t kStoredHalfValues = kKernelValues + kBiasValues + kStoredPadValues;  // 4,742,462
inline constexpr std::uint64_t kStoredSubnormals = 16061;
inline constexpr std::uint64_t kStoredZeros = 10515;  // the pad value included
// Values where the 64-bit fold, rounded once to 16 bits, differs from the
// 32-bit fold; each by one unit in the last place.
inline constexpr std::uint64_t kKernelFoldDifferences = 282;
inline constexpr std::uint64_t kBiasFoldDifferences = 8;

// Which epsilon the 64-bit fold takes.
enum class Epsilon64 {
  Decimal,       // the double nearest the section's text, as the figures are stated
  NearestFloat,  // the float nearest it, as the 32-bit fold takes it
};

// The kernels and biases of a description's convolutions as the converter
// stores them, compared with the 64-bit fold.
struct FoldFigures {
  std::uint64_t kernelValues = 0;
  std::uint64_t biasValues = 0;
  std::uint64_t subnormals = 0;  // of the 32-bit fold rounded to 16 bits
  std::uint64_t zeros = 0;       // +0 or -0
  std::uint64_t kernelDifferences = 0;
  std::uint64_t biasDifferences = 0;
  std::uint32_t largestDifference = 0;  // units in the last place
  friend bool operator==(const FoldFigures&, const FoldFigures&) = default;
};

Expected<FoldFigures> foldFigures(std::string_view weightsFile, const netdesc::Description& description,
                                  const weights::BlockMap& map, std::span<const std::uint8_t> weightsBlob,
                                  Epsilon64 epsilon);

// The 16-bit values of an XML network's constants blob: every "f16" range
// counted once, however many layers name it.
struct StoredHalfFigures {
  std::uint64_t ranges = 0;
  std::uint64_t values = 0;
  std::uint64_t subnormals = 0;
  std::uint64_t zeros = 0;
};

Expected<StoredHalfFigures> storedHalfFigures(std::string_view blobFile, const irxml::Network& network,
                                              std::span<const std::uint8_t> blob);

// Moves chosen kernel and shift values of a blob of the dense regression
// network (checked against its description) until the constants blob
// converted from it holds the figures above, for both epsilons of the 64-bit
// fold. Only values whose 16-bit class (zero, subnormal, normal) stays as
// planned are written; every value written is a normal float, so the blob's
// zero variances, negative scales, exact zeros and subnormals stay as they
// were. Deterministic for a given blob and seed. Fails, naming the figure,
// when the blob cannot be shaped (a blob already past a figure).
Status shapeDenseRegressionBlob(std::string_view weightsFile, const netdesc::Description& description,
                                const weights::BlockMap& map, std::span<std::uint8_t> blob, std::uint64_t seed);

// The stand-in weights of the generic generator for `seed`, shaped.
Expected<std::vector<std::uint8_t>> generateDenseRegressionBlob(std::string_view weightsFile,
                                                                const netdesc::Description& description,
                                                                const weights::BlockMap& map, std::uint64_t seed);
// The same bytes written to `path` (replaced only once complete), without
// holding a second copy of the blob.
Status writeDenseRegressionBlob(const std::string& path, const netdesc::Description& description,
                                const weights::BlockMap& map, std::uint64_t seed);

}  // namespace yat::package::networks
