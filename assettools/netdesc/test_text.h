// Test helper: writes description fixtures with "\n" and turns them into the
// CR LF text the reader expects.
#pragma once

#include <string>
#include <string_view>
#include <initializer_list>
#include <utility>

namespace yat::netdesc::testing {

inline std::string crlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// One "[convolutional]" section as the texts write it.
inline std::string convSection(int index, std::string_view input, int filters, int size = 3, int stride = 1,
                               int pad = 1, std::string_view extra = "") {
  return "\n[convolutional]\n# conv  = " + std::to_string(index + 1) +
         "\nbatch_normalize = 1\nepsilon = 0.001\nfilters = " + std::to_string(filters) +
         "\nsize = " + std::to_string(size) + "\nstride = " + std::to_string(stride) + "\npad = " + std::to_string(pad) +
         "\n" + std::string(extra) + "dilation = 1\nuse_bias = 0\nactivation = relu\nlayer_index = " +
         std::to_string(index) + "\ninput_layer_index1 = " + std::string(input) + "\n";
}

// Any section from its header name and keys in order, with the blank line before it.
inline std::string section(std::string_view header,
                           std::initializer_list<std::pair<std::string_view, std::string_view>> keys) {
  std::string s = "\n[" + std::string(header) + "]\n";
  for (const auto& [k, v] : keys) s += std::string(k) + " = " + std::string(v) + "\n";
  return s;
}

inline constexpr std::string_view kSmallNet = "[net]\nheight = 8\nwidth = 8\nchannels = 3\n";

}  // namespace yat::netdesc::testing
