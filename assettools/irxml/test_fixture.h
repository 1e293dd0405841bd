// Test helper: a description from testdata/ with its block map and a
// deterministic weights blob, and the pair the converter makes of them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "irxml/converter.h"
#include "irxml/test_weights.h"
#include "netdesc/description.h"
#include "weights/blocks.h"

namespace yat::irxml::testing {

// Filled by loadFixture in field order: the testdata path, the description read from it, the block
// map located in that description, then a blob built for that map.
struct Fixture {
  std::string path;
  netdesc::Description description;
  weights::BlockMap blocks;
  std::vector<std::uint8_t> weights;
};

// Prefixes the directory named by the YAT_IRXML_TESTDATA macro, which the build must define for
// this header to compile.
inline std::string testdataPath(const std::string& name) { return std::string(YAT_IRXML_TESTDATA) + "/" + name; }

// A read or parse failure records a nonfatal test failure and yields a default Description, so the
// calling test runs on and can report more.
inline netdesc::Description readFixtureDescription(const std::string& path) {
  auto bytes = readFile(path);
  EXPECT_TRUE(bytes.ok()) << (bytes ? "" : bytes.error().message);
  if (!bytes) return {};
  auto d = netdesc::readDescription(path, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  EXPECT_TRUE(d.ok()) << (d ? "" : d.error().message);
  return d ? *d : netdesc::Description{};
}

// The same name and seed give the same bytes; if the blocks cannot be located the map stays
// default and makeWeights still runs on it.
inline std::unique_ptr<Fixture> loadFixture(const std::string& name, std::uint32_t seed = 7) {
  auto f = std::make_unique<Fixture>();
  f->path = testdataPath(name);
  f->description = readFixtureDescription(f->path);
  auto blocks = weights::locateBlocks(f->description);
  EXPECT_TRUE(blocks.ok()) << (blocks ? "" : blocks.error().message);
  if (blocks) f->blocks = *blocks;
  f->weights = makeWeights(f->blocks, seed);
  return f;
}

// On failure the test is marked failed and an empty IrPair is returned; "fixture.weights" is only
// the name given for the blob.
inline IrPair convertFixture(const Fixture& f) {
  auto pair = convertToIr(f.description, f.blocks, "fixture.weights", f.weights);
  EXPECT_TRUE(pair.ok()) << (pair ? "" : pair.error().message);
  return pair ? std::move(*pair) : IrPair{};
}

}  // namespace yat::irxml::testing
