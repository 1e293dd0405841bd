// Prints how the reader's time grows with the keys of one section: a
// linear duplicate-key check reads 80,000 keys in about ten times the time
// of 8,000. A benchmark, not a test: it prints figures and judges nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "netdesc/description.h"

namespace {

// A "[net]" and one layer section holding `keys` distinct keys.
std::string sectionOfKeys(std::size_t keys) {
  std::string text = "[net]\r\nheight = 8\r\nwidth = 8\r\nchannels = 3\r\n\r\n[relu]\r\n";
  for (std::size_t i = 0; i < keys; ++i) text += "key_" + std::to_string(i) + " = " + std::to_string(i) + "\r\n";
  return text + "\r\n";
}

double medianSeconds(const std::string& text, int runs) {
  std::vector<double> times;
  for (int r = 0; r < runs; ++r) {
    const auto start = std::chrono::steady_clock::now();
    auto d = yat::netdesc::readDescription("bench.cfg", text);
    const auto stop = std::chrono::steady_clock::now();
    if (d) std::fprintf(stderr, "unexpectedly read\n");
    times.push_back(std::chrono::duration<double>(stop - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main() {
  constexpr int kRuns = 9;
  const double small = medianSeconds(sectionOfKeys(8000), kRuns);
  const double large = medianSeconds(sectionOfKeys(80000), kRuns);
  const double huge = medianSeconds(sectionOfKeys(800000), 3);
  std::printf("8000 keys: %.3f ms, 80000 keys: %.3f ms, 800000 keys: %.3f ms; ratios %.1f and %.1f (linear: about 10)\n",
              small * 1e3, large * 1e3, huge * 1e3, large / small, huge / large);
  return 0;
}
