// ymdesc: checks a network description and prints its layer table.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

#include "core/file_io.h"
#include "netdesc/description.h"
#include "netdesc/layer_table.h"

namespace {

yat::Expected<yat::netdesc::Description> load(const std::string& path) {
  YAT_ASSIGN(bytes, yat::readFile(path));
  return yat::netdesc::readDescription(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Checks a network description and prints its layer table"};
  app.require_subcommand(1);
  std::string checkPath;
  std::string tablePath;
  CLI::App* check = app.add_subcommand("check", "check the text rules and the structural rules");
  check->add_option("file", checkPath, "description file")->required();
  CLI::App* table = app.add_subcommand("table", "print the layer table");
  table->add_option("file", tablePath, "description file")->required();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }

  if (check->parsed()) {
    auto d = load(checkPath);
    if (!d) return yat::reportToolError(d.error());
    std::printf("%s: ok, %zu layers\n", checkPath.c_str(), d->layers.size());
    return 0;
  }
  auto d = load(tablePath);
  if (!d) return yat::reportToolError(d.error());
  auto text = yat::netdesc::formatLayerTable(*d);
  if (!text) return yat::reportToolError(text.error());
  std::fputs(text->c_str(), stdout);
  return 0;
}
