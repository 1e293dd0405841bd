// libFuzzer target: any byte string is read as an image; reading, listing and
// checking must end with a value or an error, never a crash or a hang.
#include <cstddef>
#include <cstdint>
#include <span>

#include "pe/image_check.h"
#include "pe/resource_listing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  yat::pe::LoadedImage loaded;
  loaded.bytes.assign(data, data + size);
  auto image = yat::pe::readPeImage("fuzz.dll", loaded.bytes);
  if (!image) return 0;
  loaded.image = std::move(*image);
  (void)yat::pe::formatResourceTable(loaded.image);
  (void)yat::pe::checkVariant(loaded, yat::pe::variantA());
  (void)yat::pe::checkResourceLayout(loaded);
  (void)yat::pe::checkShared(loaded, loaded);
  return 0;
}
