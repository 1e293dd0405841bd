// ymmpeg: checks and lists variant A's clip, and multiplexes it from its
// video and audio elementary streams.
#include <cstdio>
#include <string>

#include "core/command_line.h"
#include "core/file_io.h"
#include "mpeg/clip_dump.h"
#include "package/clip/clip_check.h"
#include "package/clip/clip_figures.h"
#include "package/clip/clip_layout.h"

namespace {

namespace clip = yat::package::clip;

// Runs every check of checkClip on the mapped file; success prints "<path>: ok" and returns 0,
// otherwise the result of reportToolError is returned.
int runCheck(const std::string& path) {
  // A file larger than the clip is refused before it is mapped.
  auto file = yat::MappedFile::open(path, clip::kFileSize);
  if (!file) return yat::reportToolError(file.error());
  auto status = clip::checkClip(path, file->bytes());
  if (!status) return yat::reportToolError(status.error());
  std::printf("%s: ok\n", path.c_str());
  return 0;
}

// Maps with no size bound, since dump accepts any stream that analyseClip reads, and writes the
// listing to stdout using the clip's 2,048-byte unit size.
int runDump(const std::string& path) {
  auto file = yat::MappedFile::open(path);
  if (!file) return yat::reportToolError(file.error());
  auto analysis = clip::analyseClip(path, file->bytes());
  if (!analysis) return yat::reportToolError(analysis.error());
  const std::string text = yat::mpeg::dumpClip(*analysis, clip::kUnitSize);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

int runMux(const std::string& videoPath, const std::string& altPath, int altGop, const std::string& audioPath,
           const std::string& outPath) {
  auto video = yat::readFile(videoPath);
  if (!video) return yat::reportToolError(video.error());
  // The video is held in an owned buffer because a spliced copy may replace it, and the buffer is
  // then passed to openGops before muxing.
  std::vector<std::uint8_t> stream = std::move(*video);
  if (!altPath.empty()) {
    auto alt = yat::MappedFile::open(altPath);
    if (!alt) return yat::reportToolError(alt.error());
    // run has already refused a negative altGop when altPath is set, so this cast cannot wrap.
    auto spliced = yat::mpeg::spliceGop(altPath, stream, alt->bytes(), static_cast<std::size_t>(altGop));
    if (!spliced) return yat::reportToolError(spliced.error());
    stream = std::move(*spliced);
  }
  yat::mpeg::openGops(stream);
  auto audio = yat::MappedFile::open(audioPath);
  if (!audio) return yat::reportToolError(audio.error());
  yat::mpeg::MuxReport report;
  // muxClip checks both input streams and the muxed result, so outPath is written only for a clip
  // that passes every figure.
  auto muxed = clip::muxClip(videoPath, stream, audioPath, audio->bytes(), report);
  if (!muxed) return yat::reportToolError(muxed.error());
  auto written = yat::writeFileAtomic(outPath, *muxed);
  if (!written) return yat::reportToolError(written.error());
  // Stuffing is reported against the stuffed video and against the whole clip: 20,000 stuffing
  // bytes in 515,694 bytes of video is 3.88%, and in 690,176 bytes of clip 2.90%.
  const std::size_t videoBytes = report.rawVideoBytes + report.stuffingBytes;
  std::printf("%s: %zu bytes; video %zu bytes encoded, %zu zero bytes of stuffing (%zu for picture sizes; "
              "%.2f%% of the video, %.2f%% of the clip)\n",
              outPath.c_str(), muxed->size(), report.rawVideoBytes, report.stuffingBytes, report.stuffingForSizes,
              100.0 * static_cast<double>(report.stuffingBytes) / static_cast<double>(videoBytes),
              100.0 * static_cast<double>(report.stuffingBytes) / static_cast<double>(muxed->size()));
  return 0;
}

int run(int argc, char** argv) {
  yat::CommandLine line{"Checks, lists and multiplexes the MPEG-1 clip of the asset library"};
  // path is shared by check and dump, since only one subcommand is chosen per run.
  std::string path;
  auto check = line.subcommand("check", "Check a clip against every figure of variant A's clip")
                   .required("file", path, "Clip (.mpg)");
  auto dump = line.subcommand("dump", "List the structure of a clip").required("file", path, "Clip (.mpg)");
  std::string videoPath, altPath, audioPath, outPath;
  // -1 marks --gop as not given; a --gop without --gop-from is ignored, because runMux reads
  // altGop only when altPath is set.
  int altGop = -1;
  line.subcommand("mux", "Multiplex video and audio elementary streams into the clip")
      .required("--video", videoPath, "Video elementary stream")
      .optional("--gop-from", altPath, "Second encoding of the video to take one GOP from")
      .optional("--gop", altGop, "Index of the GOP to take from the second encoding")
      .required("--audio", audioPath, "Audio elementary stream (Layer II)")
      .required("--out", outPath, "Output clip");
  // When parse yields an exit code, the run stops and returns that code.
  if (auto exitCode = line.parse(argc, argv)) return *exitCode;
  if (check.chosen()) return runCheck(path);
  if (dump.chosen()) return runDump(path);
  if (!altPath.empty() && altGop < 0) {
    std::fprintf(stderr, "ymmpeg: --gop-from needs --gop\n");
    return 1;
  }
  // Any run that is not check or dump goes to mux.
  return runMux(videoPath, altPath, altGop, audioPath, outPath);
}

}  // namespace

// All the work is done in run, called through runTool under the name "ymmpeg".
int main(int argc, char** argv) { return yat::runTool("ymmpeg", argc, argv, run); }
