// ymir: converts a network description and its weights blob into the XML
// network and its constants blob, and checks such a pair against its text
// form.
//
//   ymir convert --description D.cfg --weights W.weights --xml X.xml --blob B.bin
//   ymir check --xml X.xml --blob B.bin --description D.cfg --weights W.weights
#include <cstdio>
#include <string>
#include <vector>

#include "core/command_line.h"
#include "core/file_io.h"
#include "irxml/checker.h"
#include "irxml/constant_bytes.h"
#include "irxml/converter.h"
#include "irxml/ir_xml_writer.h"
#include "netdesc/description.h"
#include "weights/blocks.h"

namespace {

// Inputs are mapped, not copied: the weights blob is read in place.
struct TextFiles {
  // The converter and checker are handed views of weightsFile's bytes, so a TextFiles must stay
  // alive while they run.
  yat::MappedFile descriptionFile;
  yat::MappedFile weightsFile;
  yat::netdesc::Description description;
  yat::weights::BlockMap blocks;
};

// Steps run in order and the first failure is returned: map and parse the description, locate its
// blocks, then map the weights, so a bad description is reported before the weights file is
// opened.
yat::Expected<TextFiles> loadTextForm(const std::string& descriptionPath, const std::string& weightsPath) {
  TextFiles t;
  YAT_ASSIGN(text, yat::MappedFile::open(descriptionPath));
  t.descriptionFile = std::move(text);
  YAT_ASSIGN(description, yat::netdesc::readDescription(descriptionPath, t.descriptionFile.text()));
  t.description = std::move(description);
  YAT_ASSIGN(blocks, yat::weights::locateBlocks(t.description));
  t.blocks = std::move(blocks);
  YAT_ASSIGN(weights, yat::MappedFile::open(weightsPath));
  t.weightsFile = std::move(weights);
  return t;
}

// The blob goes to the file piece by piece, straight from the constants it
// views: megabytes of kernels are never joined into one buffer first.
yat::Status writeBlob(const std::string& path, const yat::irxml::IrPairPieces& pair) {
  // Each piece is written at the running offset; a failed write returns before commit, so commit
  // is reached only after every piece is written.
  YAT_ASSIGN(out, yat::AtomicFileWriter::create(path));
  // For pieces of 16 and 4096 bytes the writes land at 0 and 16 and the blob ends at 4112.
  std::uint64_t offset = 0;
  for (const auto& piece : pair.blobPieces) {
    YAT_TRY(out.write(offset, piece));
    offset += piece.size();
  }
  return out.commit();
}

// Converts and writes both outputs, returning 0, or the exit code reportToolError gives for the
// first failure.
int runConvert(const std::string& descriptionPath, const std::string& weightsPath, const std::string& xmlPath,
               const std::string& blobPath) {
  auto text = loadTextForm(descriptionPath, weightsPath);
  if (!text) return yat::reportToolError(text.error());
  // Built on the same description, blocks and mapped weights as the conversion; writeBlob runs
  // while constants and text are still in scope, which the blob pieces viewing them need.
  yat::irxml::ConstantSource constants(text->description, text->blocks, weightsPath, text->weightsFile.bytes());
  auto pair = yat::irxml::convertToIrPieces(text->description, text->blocks, weightsPath, text->weightsFile.bytes(),
                                            constants);
  if (!pair) return yat::reportToolError(pair.error());
  // The XML string is built before any file is written.
  const std::string xml = yat::irxml::writeIrXml(pair->network);
  // The blob is written before the XML, so a failed blob write returns before any XML is written.
  if (auto s = writeBlob(blobPath, *pair); !s) return yat::reportToolError(s.error());
  if (auto s = yat::writeFileAtomic(xmlPath, xml); !s) return yat::reportToolError(s.error());
  // blobSize is cast to match %llu; the other sizes are size_t and use %zu.
  std::printf("%s: %zu layers, %zu edges, %zu bytes; %s: %llu bytes\n", xmlPath.c_str(), pair->network.layers.size(),
              pair->network.edges.size(), xml.size(), blobPath.c_str(),
              static_cast<unsigned long long>(pair->blobSize));
  return 0;
}

// Maps the XML and blob and hands them, with their paths for messages, to checkIrPair along with
// the text form loaded as for convert.
int runCheck(const std::string& xmlPath, const std::string& blobPath, const std::string& descriptionPath,
             const std::string& weightsPath) {
  auto text = loadTextForm(descriptionPath, weightsPath);
  if (!text) return yat::reportToolError(text.error());
  auto xml = yat::MappedFile::open(xmlPath);
  if (!xml) return yat::reportToolError(xml.error());
  auto blob = yat::MappedFile::open(blobPath);
  if (!blob) return yat::reportToolError(blob.error());
  // TextForm holds pointers into text, which lives until this function returns.
  const yat::irxml::TextForm form{&text->description, &text->blocks, {weightsPath, text->weightsFile.bytes()}};
  if (auto s = yat::irxml::checkIrPair({xmlPath, xml->bytes()}, {blobPath, blob->bytes()}, form); !s) {
    return yat::reportToolError(s.error());
  }
  std::printf("%s: ok, with %s\n", xmlPath.c_str(), blobPath.c_str());
  return 0;
}

// Both subcommands bind the same four strings, each with its own option text.
int run(int argc, char** argv) {
  yat::CommandLine line{"XML network and constants blob: converter and checker"};
  std::string description, weights, xml, blob;
  auto convert = line.subcommand("convert", "write the XML network and constants blob of a description")
                     .required("--description", description, "network description (.cfg)")
                     .required("--weights", weights, "its weights blob")
                     .required("--xml", xml, "XML network to write")
                     .required("--blob", blob, "constants blob to write");
  line.subcommand("check", "check an XML network and constants blob against the text form")
      .required("--xml", xml, "XML network")
      .required("--blob", blob, "constants blob")
      .required("--description", description, "network description (.cfg)")
      .required("--weights", weights, "its weights blob");
  // A returned exit code means parsing has ended the run, and that code is the tool's result.
  if (auto exitCode = line.parse(argc, argv)) return *exitCode;
  if (convert.chosen()) return runConvert(description, weights, xml, blob);
  // check is the only other subcommand registered, so anything not convert runs here.
  return runCheck(xml, blob, description, weights);
}

}  // namespace

// runTool runs run under the tool name "ymir".
int main(int argc, char** argv) { return yat::runTool("ymir", argc, argv, run); }
