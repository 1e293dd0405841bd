// Arbitrary bytes through the clip's checks, whole and layer by layer on
// whatever the analysis accepts.
#include <cstddef>
#include <cstdint>
#include <span>

#include "package/clip/clip_check.h"
#include "package/clip/clip_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace clip = yat::package::clip;
  const std::span<const std::uint8_t> bytes(data, size);
  auto analysis = clip::analyseClip("fuzz", bytes);
  if (analysis) {
    (void)clip::checkSystemLayer(*analysis, bytes);
    (void)clip::checkVideoLayer(*analysis);
    (void)clip::checkAudioLayer(*analysis);
    (void)clip::checkTimeStamps(*analysis);
  }
  (void)clip::checkClip("fuzz", bytes);
  return 0;
}
