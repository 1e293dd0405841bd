// Test fixture: the small network with every block family, read and its
// blocks located, for the blob checker's and the generator's tests.
#pragma once

#include <gtest/gtest.h>

#include <utility>

#include "netdesc/description.h"
#include "weights/blocks.h"
#include "weights/test_layers.h"

namespace yat::weights::testing {

class MixedNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = netdesc::readDescription("m.cfg", netdesc::testing::crlf(mixedNetwork()));
    ASSERT_TRUE(d) << d.error().message;
    description_ = std::move(*d);
    auto map = locateBlocks(description_);
    ASSERT_TRUE(map) << map.error().message;
    map_ = std::move(*map);
  }

  netdesc::Description description_;
  BlockMap map_;
};

}  // namespace yat::weights::testing
