// Whole-file reads and writes for the asset tools. A write goes to a temporary
// file beside the target and is renamed over it only once complete, so a
// failed write never leaves a damaged or emptied output behind.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.h"

namespace yat {

// The largest input any tool reads: nothing the package carries comes near it,
// and a larger file is refused at once instead of exhausting memory.
inline constexpr std::uint64_t kMaxInputBytes = std::uint64_t{1} << 31;

// The size of a regular file of at most `maxBytes`; a folder, a device, a pipe
// or a larger file is refused with one line naming it.
Expected<std::uint64_t> inputFileSize(const std::string& path, std::uint64_t maxBytes = kMaxInputBytes);

// A whole small file copied into memory, under the same rules.
Expected<std::vector<std::uint8_t>> readFile(const std::string& path, std::uint64_t maxBytes = kMaxInputBytes);

// A read-only memory mapping of a whole file: large images are read in place
// instead of being copied into a zero-filled buffer first.
class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  // Maps a regular file of at most `maxBytes` (see inputFileSize).
  static Expected<MappedFile> open(const std::string& path, std::uint64_t maxBytes = kMaxInputBytes);
  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
  std::string_view text() const { return {reinterpret_cast<const char*>(data_), size_}; }
  bool isOpen() const { return data_ != nullptr || opened_; }

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  bool opened_ = false;  // an empty file is open but has no mapping
};
Status writeFileAtomic(const std::string& path, std::span<const std::uint8_t> bytes);

// A file written piece by piece beside its target and renamed over it only
// once committed, for outputs too large to build in memory first. Dropped
// before commit(), it removes its temporary file and leaves the target as it was.
class AtomicFileWriter {
 public:
  AtomicFileWriter(AtomicFileWriter&& other) noexcept;
  AtomicFileWriter& operator=(AtomicFileWriter&&) = delete;
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
  ~AtomicFileWriter();

  static Expected<AtomicFileWriter> create(const std::string& path);
  // Writes at an absolute offset; pieces may come in any order.
  Status write(std::uint64_t offset, std::span<const std::uint8_t> bytes);
  Status commit();

 private:
  AtomicFileWriter(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string temp() const { return path_ + ".tmp"; }

  std::string path_;
  int fd_ = -1;
};
Status writeFileAtomic(const std::string& path, std::string_view text);

}  // namespace yat
