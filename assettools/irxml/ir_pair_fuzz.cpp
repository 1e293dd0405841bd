// Any bytes as the XML text of a pair whose blob and text form are fixed (the
// tiny fixture and its stand-in weights of seed 1): the reader and checker
// must answer with a result or an error, never crash or hang.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "core/file_io.h"
#include "irxml/checker.h"
#include "irxml/converter.h"
#include "irxml/ir_xml_reader.h"
#include "netdesc/description.h"
#include "weights/blocks.h"
#include "weights/generator.h"

namespace {

struct TextFormFixture {
  std::vector<std::uint8_t> text;
  yat::netdesc::Description description;
  yat::weights::BlockMap blocks;
  std::vector<std::uint8_t> weights;
  std::vector<std::uint8_t> blob;
};

const TextFormFixture& fixture() {
  static const std::unique_ptr<TextFormFixture> f = [] {
    auto t = std::make_unique<TextFormFixture>();
    const std::string path = std::string(YAT_IRXML_TESTDATA) + "/tiny_dense.cfg";
    t->text = *yat::readFile(path);
    t->description = *yat::netdesc::readDescription(
        path, std::string_view(reinterpret_cast<const char*>(t->text.data()), t->text.size()));
    t->blocks = *yat::weights::locateBlocks(t->description);
    t->weights = yat::weights::generateBlob(t->blocks, 1);
    t->blob = yat::irxml::convertToIr(t->description, t->blocks, "tiny.weights", t->weights)->blob;
    return t;
  }();
  return *f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const TextFormFixture& f = fixture();
  const yat::irxml::TextForm text{&f.description, &f.blocks, {"tiny.weights", f.weights}};
  const std::span<const std::uint8_t> xml(data, size);
  (void)yat::irxml::checkIrPair({"fuzz.xml", xml}, {"tiny.bin", f.blob}, text);
  // The same text against a blob one byte short.
  (void)yat::irxml::checkIrPair({"fuzz.xml", xml}, {"tiny.bin", std::span(f.blob).first(f.blob.size() - 1)}, text);
  return 0;
}
