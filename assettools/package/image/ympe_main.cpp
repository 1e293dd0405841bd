// ympe: prints the resource table of an asset library image and checks a
// built variant against its table.
#include <cstdio>
#include <string>

#include "core/command_line.h"
#include "package/image/image_policy.h"
#include "pe/image_check.h"
#include "pe/resource_listing.h"

namespace {

int runTable(const std::string& path) {
  auto loaded = yat::pe::loadImage(path);
  // loadImage's failure goes to reportToolError, whose return becomes the exit code; on success
  // the formatted table is written to stdout and the exit code is 0.
  if (!loaded) return yat::reportToolError(loaded.error());
  std::fputs(yat::pe::formatResourceTable(loaded->image).c_str(), stdout);
  return 0;
}

int runCheck(const std::string& variantName, const std::string& path, const std::string& otherPath) {
  // otherPath is still empty here when --other was not given, since only the optional binding
  // would have filled it.
  auto summary = yat::package::checkVariantFiles(variantName, path, otherPath);
  if (!summary) return yat::reportToolError(summary.error());
  std::printf("%s\n", summary->c_str());
  return 0;
}

int run(int argc, char** argv) {
  yat::CommandLine line{"Reads and checks the asset library image (PE32+ DLL)"};
  std::string tablePath;
  auto table = line.subcommand("table", "Print the resource table: type, ID, language, size, offset, alignment")
                   .required("DLL", tablePath, "The image");
  std::string variant;
  std::string checkPath;
  std::string otherPath;
  line.subcommand("check", "Check a built variant against its table; exit 1 at the first deviation")
      .required("--variant", variant, "A or B")
      .required("DLL", checkPath, "The image of that variant")
      .optional("--other", otherPath, "The image of the other variant: also checks what the two share");
  // A value from parse ends the run with that exit code; with none, the bound strings hold the
  // parsed arguments.
  if (auto exitCode = line.parse(argc, argv)) return *exitCode;
  if (table.chosen()) return runTable(tablePath);
  // Any run that did not choose the table subcommand goes to check.
  return runCheck(variant, checkPath, otherPath);
}

}  // namespace

// runTool receives the tool name and run, and main returns whatever exit code it gives back.
int main(int argc, char** argv) { return yat::runTool("ympe", argc, argv, run); }
