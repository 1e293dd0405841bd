// ympe: prints the resource table of an asset library image and checks a
// built variant against its table.
#include <cstdio>
#include <string>

#include "core/command_line.h"
#include "pe/image_check.h"
#include "pe/resource_listing.h"
#include "pe/variant_tables.h"

namespace {

// Any load error goes through reportToolError, whose result becomes the exit code.
int runTable(const std::string& path) {
  auto loaded = yat::pe::loadImage(path);
  if (!loaded) return yat::reportToolError(loaded.error());
  std::fputs(yat::pe::formatResourceTable(loaded->image).c_str(), stdout);
  return 0;
}

// With otherPath, the other image is checked against the opposite variant's table, and checkShared
// then runs with the variant A image first, whichever one path names.
int runCheck(const std::string& variantName, const std::string& path, const std::string& otherPath) {
  const yat::pe::VariantTable* table = yat::pe::variantByName(variantName);
  // variantByName returns null for any name it does not know.
  if (table == nullptr) return yat::reportToolError({"ympe: --variant must be A or B, found \"" + variantName + "\""});
  auto loaded = yat::pe::loadImage(path);
  if (!loaded) return yat::reportToolError(loaded.error());
  if (auto status = yat::pe::checkVariant(*loaded, *table); !status) return yat::reportToolError(status.error());
  if (!otherPath.empty()) {
    auto other = yat::pe::loadImage(otherPath);
    if (!other) return yat::reportToolError(other.error());
    // The opposite table is chosen by comparing addresses with variantA().
    const yat::pe::VariantTable& otherTable = table == &yat::pe::variantA() ? yat::pe::variantB() : yat::pe::variantA();
    if (auto status = yat::pe::checkVariant(*other, otherTable); !status) return yat::reportToolError(status.error());
    // a is always the variant A image and b the variant B image.
    const auto& a = table == &yat::pe::variantA() ? *loaded : *other;
    const auto& b = table == &yat::pe::variantA() ? *other : *loaded;
    if (auto status = yat::pe::checkShared(a, b); !status) return yat::reportToolError(status.error());
  }
  // Printed only after every check has passed; the tail is added only when a second image was
  // checked.
  std::printf("%s: variant %s: %zu resources; image properties, layout and table hold%s\n", path.c_str(),
              table->name.c_str(), loaded->image.resources.entries.size(),
              otherPath.empty() ? "" : ("; shares its common resources and code with " + otherPath).c_str());
  return 0;
}

}  // namespace

// Two subcommands write into local strings. A value returned by parse ends the run with that exit
// code, and otherwise check runs unless table was chosen.
int main(int argc, char** argv) {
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
  if (auto exitCode = line.parse(argc, argv)) return *exitCode;
  if (table.chosen()) return runTable(tablePath);
  return runCheck(variant, checkPath, otherPath);
}
