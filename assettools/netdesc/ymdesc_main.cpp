// ymdesc: checks a network description and prints its layer table.
#include <cstdio>
#include <string>

#include "core/command_line.h"
#include "netdesc/description.h"
#include "weights/blocks.h"
#include "weights/layer_table.h"

namespace {

// The checker gives the verdict every other tool gives on the same text:
// the description's rules, and a weights layout the format defines for
// every layer (the blocks are located, though no blob is read).
int runCheck(const std::string& path) {
  auto d = yat::netdesc::readDescriptionFile(path);
  if (!d) return yat::reportToolError(d.error());
  auto blocks = yat::weights::locateBlocks(*d);
  if (!blocks) return yat::reportToolError(blocks.error());
  std::printf("%s: ok, %zu layers\n", path.c_str(), d->layers.size());
  return 0;
}

int runTable(const std::string& path) {
  auto d = yat::netdesc::readDescriptionFile(path);
  if (!d) return yat::reportToolError(d.error());
  auto text = yat::weights::formatLayerTable(*d);
  if (!text) return yat::reportToolError(text.error());
  std::fputs(text->c_str(), stdout);
  return 0;
}

int run(int argc, char** argv) {
  yat::CommandLine line{"Checks a network description and prints its layer table"};
  std::string checkPath;
  std::string tablePath;
  auto check = line.subcommand("check", "check the text rules and the structural rules")
                   .required("file", checkPath, "description file");
  line.subcommand("table", "print the layer table").required("file", tablePath, "description file");
  if (auto exitCode = line.parse(argc, argv)) return *exitCode;
  return check.chosen() ? runCheck(checkPath) : runTable(tablePath);
}

}  // namespace

int main(int argc, char** argv) { return yat::runTool("ymdesc", argc, argv, run); }
