// ymdesc: checks a network description and prints its layer table.
#include <cstdio>
#include <string>

#include "core/command_line.h"
#include "core/file_io.h"
#include "netdesc/description.h"
#include "weights/layer_table.h"

namespace {

yat::Expected<yat::netdesc::Description> load(const std::string& path) {
  YAT_ASSIGN(bytes, yat::readFile(path));
  return yat::netdesc::readDescription(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  yat::CommandLine line{"Checks a network description and prints its layer table"};
  std::string checkPath;
  std::string tablePath;
  auto check = line.subcommand("check", "check the text rules and the structural rules")
                   .required("file", checkPath, "description file");
  line.subcommand("table", "print the layer table").required("file", tablePath, "description file");
  if (auto exitCode = line.parse(argc, argv)) return *exitCode;

  if (check.chosen()) {
    auto d = load(checkPath);
    if (!d) return yat::reportToolError(d.error());
    std::printf("%s: ok, %zu layers\n", checkPath.c_str(), d->layers.size());
    return 0;
  }
  auto d = load(tablePath);
  if (!d) return yat::reportToolError(d.error());
  auto text = yat::weights::formatLayerTable(*d);
  if (!text) return yat::reportToolError(text.error());
  std::fputs(text->c_str(), stdout);
  return 0;
}
