// ymdense: the stand-in weights of variant A's dense regression network,
// shaped to the value figures of its constants blob, and those figures
// counted on a converted pair and held to the stated ones.
//
//   ymdense generate --description D.cfg --seed N --out W.weights
//   ymdense figures --description D.cfg --weights W.weights --xml X.xml --blob B.bin
#include <cinttypes>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_line.h"
#include "core/file_io.h"
#include "irxml/ir_xml_reader.h"
#include "netdesc/description.h"
#include "package/networks/dense_regression.h"
#include "weights/blob.h"
#include "weights/blocks.h"

namespace {

using namespace yat;
namespace nets = yat::package::networks;

// The raw description bytes are kept together with the description parsed from a view over them
// and with the block map derived from that description.
struct Loaded {
  std::vector<std::uint8_t> text;
  netdesc::Description description;
  weights::BlockMap map;
};

// The steps depend on each other in this order: the bytes are stored in l.text before the view
// over them is parsed, and the block map is located from the parsed description.
Expected<Loaded> loadDescription(const std::string& path) {
  Loaded l;
  YAT_ASSIGN(bytes, readFile(path));
  l.text = std::move(bytes);
  YAT_ASSIGN(d, netdesc::readDescription(path, std::string_view(reinterpret_cast<const char*>(l.text.data()), l.text.size())));
  l.description = std::move(d);
  YAT_ASSIGN(map, weights::locateBlocks(l.description));
  l.map = std::move(map);
  return l;
}

// Returns the process exit code: 0 when the blob was written, otherwise whatever reportToolError
// gives for the load or write failure.
int runGenerate(const std::string& descriptionPath, std::uint64_t seed, const std::string& outPath) {
  auto loaded = loadDescription(descriptionPath);
  if (!loaded) return reportToolError(loaded.error());
  if (Status s = nets::writeDenseRegressionBlob(outPath, loaded->description, loaded->map, seed); !s) {
    return reportToolError(s.error());
  }
  return 0;
}

// Validates the weights blob against the description, parses the XML network, then counts the
// 16-bit figures stored in the constants blob and the differences between the two 64-bit folds of
// the weights. Every figure is printed before any mismatch is reported.
Status printFigures(const std::string& descriptionPath, const std::string& weightsPath, const std::string& xmlPath,
                    const std::string& blobPath) {
  YAT_ASSIGN(loaded, loadDescription(descriptionPath));
  YAT_ASSIGN(weightsBlob, readFile(weightsPath));
  YAT_TRY(weights::checkBlob(weightsPath, weightsBlob, loaded.description, loaded.map));
  YAT_ASSIGN(xml, readFile(xmlPath));
  YAT_ASSIGN(network, irxml::readIrXml(xmlPath, std::string_view(reinterpret_cast<const char*>(xml.data()), xml.size())));
  YAT_ASSIGN(blob, readFile(blobPath));
  YAT_ASSIGN(stored, nets::storedHalfFigures(blobPath, network, blob));
  std::printf("%s: %" PRIu64 " 16-bit ranges, %" PRIu64 " values: %" PRIu64 " subnormal, %" PRIu64 " zero\n",
              blobPath.c_str(), stored.ranges, stored.values, stored.subnormals, stored.zeros);
  // Only the first mismatch is kept: expect writes a message only while wrong is still empty. For
  // example, if both the subnormal and the zero counts differ, the error names only the subnormal
  // count, while every check still runs and every figure still prints.
  std::string wrong;
  auto expect = [&wrong](const std::string& figure, std::uint64_t found, std::uint64_t stated) {
    if (wrong.empty() && found != stated) {
      wrong = "expected " + std::to_string(stated) + " " + figure + ", found " + std::to_string(found);
    }
  };
  expect("stored 16-bit values", stored.values, nets::kStoredHalfValues);
  expect("subnormal 16-bit values", stored.subnormals, nets::kStoredSubnormals);
  expect("zero 16-bit values", stored.zeros, nets::kStoredZeros);
  // The weights are folded once for each epsilon choice. Each fold must show the same stated
  // kernel and bias difference counts and differ by at most one unit in the last place.
  for (const nets::Epsilon64 epsilon : {nets::Epsilon64::Decimal, nets::Epsilon64::NearestFloat}) {
    YAT_ASSIGN(f, nets::foldFigures(weightsPath, loaded.description, loaded.map, weightsBlob, epsilon));
    const std::string which = epsilon == nets::Epsilon64::Decimal ? "decimal" : "nearest-float";
    std::printf("%s: 64-bit fold, %s epsilon: differs in %" PRIu64 " kernel and %" PRIu64
                " bias values, by at most %u unit(s) in the last place\n",
                weightsPath.c_str(), which.c_str(), f.kernelDifferences, f.biasDifferences, f.largestDifference);
    // The suffix names the epsilon, so a mismatch tells which of the two folds departed from the
    // stated figures.
    const std::string where = " (64-bit fold with the " + which + " epsilon)";
    expect("kernel values where the folds part" + where, f.kernelDifferences, nets::kKernelFoldDifferences);
    expect("bias values where the folds part" + where, f.biasDifferences, nets::kBiasFoldDifferences);
    expect("units in the last place at most between the folds" + where, f.largestDifference, 1);
  }
  // A failing fold figure is also reported against the blob path, not the weights path.
  if (!wrong.empty()) return errorInFile(blobPath, wrong);
  return {};
}

// Both subcommands write into the same description variable. The seed starts at 0, but generate
// requires --seed.
int run(int argc, char** argv) {
  yat::CommandLine line{"Stand-in weights of the dense regression network and the figures of its constants blob"};
  std::string description, weightsPath, xml, blob, out;
  std::uint64_t seed = 0;

  auto generate = line.subcommand("generate", "write the shaped stand-in weights")
                      .required("--description", description, "the dense regression network's description")
                      .required("--seed", seed, "seed of the generator")
                      .required("--out", out, "output blob");
  line.subcommand("figures", "count the value figures of a converted pair and check them against the stated ones")
      .required("--description", description, "network description")
      .required("--weights", weightsPath, "its weights blob")
      .required("--xml", xml, "the XML network")
      .required("--blob", blob, "its constants blob");
  // When parse yields an exit code, the tool stops with it and runs neither subcommand.
  if (auto exitCode = line.parse(argc, argv)) return *exitCode;

  if (generate.chosen()) return runGenerate(description, seed, out);
  // Any run that did not choose generate is taken to be figures.
  if (Status s = printFigures(description, weightsPath, xml, blob); !s) return reportToolError(s.error());
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return yat::runTool("ymdense", argc, argv, run); }
