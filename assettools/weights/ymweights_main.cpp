// ymweights: checks a weights blob against its description, generates
// stand-in weights, and prints where every block lies.
#include <cinttypes>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>

#include "core/command_line.h"
#include "core/file_io.h"
#include "netdesc/description.h"
#include "weights/blob.h"
#include "weights/blocks.h"
#include "weights/generator.h"

namespace {

using namespace yat;

// Holds a description together with the block map computed from it, so every subcommand works from
// one layout.
struct Loaded {
  netdesc::Description description;
  weights::BlockMap map;
};

// If reading fails, locating is skipped. Either error is returned unchanged.
Expected<Loaded> loadDescription(const std::string& path) {
  YAT_ASSIGN(d, netdesc::readDescriptionFile(path));
  YAT_ASSIGN(map, weights::locateBlocks(d));
  return Loaded{std::move(d), std::move(map)};
}

// The blob's kind and size are compared with what the description calls for
// before it is mapped, so a folder, a device or a sparse giant costs nothing.
Expected<weights::BlobStats> checkBlobFile(const Loaded& loaded, const std::string& blobPath) {
  // Runs before the blob file is touched at all.
  YAT_TRY(weights::checkBlobBound(loaded.description, loaded.map));
  // The limit passed is the largest uint64, so any size is accepted here and only the exact
  // comparison below decides.
  YAT_ASSIGN(size, inputFileSize(blobPath, std::numeric_limits<std::uint64_t>::max()));
  // On a size mismatch the file is never mapped, and blobSizeError builds the message from the
  // description and map.
  if (size != loaded.map.blobBytes()) return weights::blobSizeError(blobPath, size, loaded.description, loaded.map);
  // Maps exactly the expected byte count, which at this point equals the file size.
  YAT_ASSIGN(blob, MappedFile::open(blobPath, loaded.map.blobBytes()));
  return weights::checkBlobValues(blobPath, blob.bytes(), loaded.description, loaded.map);
}

int runCheck(const std::string& descriptionPath, const std::string& blobPath) {
  auto loaded = loadDescription(descriptionPath);
  if (!loaded) return reportToolError(loaded.error());
  auto st = checkBlobFile(*loaded, blobPath);
  if (!st) return reportToolError(st.error());
  // Every count goes through PRIu64, so the format matches the uint64 fields on every platform.
  std::printf("%s: ok, %" PRIu64 " values; zero variances %" PRIu64 ", negative scales %" PRIu64
              ", exact zeros %" PRIu64 " (negative %" PRIu64 "), subnormals %" PRIu64
              ", instance-norm epsilons %" PRIu64 "\n",
              blobPath.c_str(), st->values, st->zeroVariances, st->negativeScales, st->exactZeros, st->negativeZeros,
              st->subnormals, st->instanceNormEpsilons);
  return 0;
}

int runGenerate(const std::string& descriptionPath, std::uint64_t seed, const std::string& outPath) {
  auto loaded = loadDescription(descriptionPath);
  if (!loaded) return reportToolError(loaded.error());
  // Refused before anything is allocated.
  if (Status s = weights::checkBlobBound(loaded->description, loaded->map); !s) return reportToolError(s.error());
  // Streamed to the file as it is generated, through a small buffer. The
  // generic stand-in: a package that needs other figures in it (such as the
  // dense regression network's zero variances) generates it with its own tool.
  auto out = AtomicFileWriter::create(outPath);
  if (!out) return reportToolError(out.error());
  // Captures the writer by reference. streamBlob hands it successive byte ranges together with
  // their file offsets.
  const weights::BlobSink toFile = [&out](std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    return out->write(offset, bytes);
  };
  // On a generation or write failure the function returns before commit, so the file is never
  // committed.
  if (Status s = weights::streamBlob(loaded->map, seed, toFile); !s) return reportToolError(s.error());
  // Returns nonzero if commit fails, even after every write succeeded.
  if (Status s = out->commit(); !s) return reportToolError(s.error());
  return 0;
}

int runBlocks(const std::string& descriptionPath) {
  auto loaded = loadDescription(descriptionPath);
  if (!loaded) return reportToolError(loaded.error());
  // The header widths match the row format below. The "byte" column is each block's offset in the
  // blob in bytes.
  std::printf("%-5s  %-15s  %-13s  %10s  %10s  %10s\n", "layer", "kind", "block", "first", "count", "byte");
  for (const weights::LayerBlocks& layer : loaded->map.layers) {
    for (const weights::Block& b : layer.blocks) {
      std::printf("%-5zu  %-15s  %-13s  %10" PRIu64 "  %10" PRIu64 "  %10" PRIu64 "\n", layer.layerIndex,
                  std::string(netdesc::headerName(layer.kind)).c_str(), std::string(weights::blockKindName(b.kind)).c_str(),
                  b.first, b.count, b.byteOffset());
    }
  }
  // The totals come from the map itself, so they print even for a description with no layers.
  std::printf("values: %" PRIu64 ", blob bytes: %" PRIu64 "\n", loaded->map.totalValues, loaded->map.blobBytes());
  return 0;
}

int run(int argc, char** argv) {
  CommandLine line{"Checks, generates and locates the values of weights blobs"};
  std::string description;
  std::string blob;
  std::string out;
  // Generate makes --seed required, so this 0 never reaches runGenerate unless it was given
  // explicitly.
  std::uint64_t seed = 0;

  auto check = line.subcommand("check", "check a blob against its description")
                   .required("--description", description, "network description")
                   .required("blob", blob, "weights blob");
  auto generate = line.subcommand("generate", "write stand-in weights for a description")
                      .required("--description", description, "network description")
                      .required("--seed", seed, "seed of the generator")
                      .required("--out", out, "output blob");
  line.subcommand("blocks", "print the position of every block")
      .required("--description", description, "network description");
  // When parse returns a value, the run ends there with that exit code.
  if (auto exitCode = line.parse(argc, argv)) return *exitCode;

  // Blocks is the fallback: if neither check nor generate was chosen, runBlocks runs.
  if (check.chosen()) return runCheck(description, blob);
  if (generate.chosen()) return runGenerate(description, seed, out);
  return runBlocks(description);
}

}  // namespace

// Everything runs inside runTool under the tool name, with run as its body.
int main(int argc, char** argv) { return yat::runTool("ymweights", argc, argv, run); }
