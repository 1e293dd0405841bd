// libFuzzer target: any byte string is read as an image; reading, listing and
// the generic checks must end with a value or an error, never a crash or a
// hang.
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
  (void)yat::pe::checkEntryPoint(loaded.image);
  (void)yat::pe::checkFunctionTable(loaded);
  (void)yat::pe::checkEntryPointUnwinds(loaded.image);
  (void)yat::pe::checkResourceLayout(loaded, 8);
  (void)yat::pe::checkSameSettings(loaded.image, loaded.image);
  (void)yat::pe::checkSameCode(loaded, loaded);
  for (const auto& e : loaded.image.resources.entries) {
    (void)yat::pe::checkSameResource(loaded, {e.type.text, e.type.id, e.name.id, e.language}, loaded,
                                     {e.type.text, e.type.id, e.name.id, e.language});
  }
  return 0;
}
