// libFuzzer target: any byte string read as an image and held against both
// variants' tables and policy, and against itself as the other variant; each
// check ends with a value or an error, never a crash or a hang.
#include <cstddef>
#include <cstdint>

#include "package/image/image_policy.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  yat::pe::LoadedImage loaded;
  loaded.bytes.assign(data, data + size);
  auto image = yat::pe::readPeImage("fuzz.dll", loaded.bytes);
  if (!image) return 0;
  loaded.image = std::move(*image);
  (void)yat::package::checkVariant(loaded, yat::package::variantA());
  (void)yat::package::checkVariant(loaded, yat::package::variantB());
  (void)yat::package::checkAgainstTable(loaded, yat::package::variantA());
  (void)yat::package::checkShared(loaded, loaded);
  return 0;
}
