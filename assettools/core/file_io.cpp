/*
 * Reads and writes whole files for the tools through POSIX calls. Every reader goes through
 * openInput, which refuses anything but a regular file within a size limit. MappedFile maps such a
 * file read-only and unmaps it when it is destroyed or overwritten by a move; readFile copies that
 * mapping into a vector. Writes go to a "<path>.tmp" file that is renamed over the target only
 * once it is fully written. writeFileAtomic does this in one call, while AtomicFileWriter keeps
 * the descriptor open for writes at any offset until commit().
 */
#include "file_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace yat {

namespace {

// Opens `path` for reading and checks that it is a regular file of at most
// `maxBytes`; on success the caller owns the descriptor.
Expected<int> openInput(const std::string& path, std::uint64_t maxBytes, std::uint64_t& size) {
  // O_NONBLOCK keeps the open of a pipe from waiting for a writer before the regular-file check
  // below can reject it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errorInFile(path, std::string("cannot open for reading: ") + std::strerror(errno));
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    // errno is saved before close(), which may overwrite it.
    const int error = errno;
    ::close(fd);
    return errorInFile(path, std::string("cannot read its status: ") + std::strerror(error));
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    const char* kind = S_ISDIR(info.st_mode)                             ? "a folder"
                       : S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) ? "a device"
                       : S_ISFIFO(info.st_mode)                         ? "a pipe"
                                                                        : "a special file";
    return errorInFile(path, std::string("expected a regular file, found ") + kind);
  }
  size = static_cast<std::uint64_t>(info.st_size);
  // The limit is checked before anything is read or mapped, so an oversized file costs only the
  // open.
  if (size > maxBytes) {
    ::close(fd);
    return errorInFile(path, "expected at most " + std::to_string(maxBytes) + " bytes, found " + std::to_string(size));
  }
  return fd;
}

}  // namespace

Expected<std::uint64_t> inputFileSize(const std::string& path, std::uint64_t maxBytes) {
  std::uint64_t size = 0;
  // Opens only to run the checks and learn the size; the descriptor is closed at once.
  YAT_ASSIGN(fd, openInput(path, maxBytes, size));
  ::close(fd);
  return size;
}

Expected<std::vector<std::uint8_t>> readFile(const std::string& path, std::uint64_t maxBytes) {
  YAT_ASSIGN(mapped, MappedFile::open(path, maxBytes));
  // The mapping is unmapped when mapped goes out of scope, so the vector is an independent copy.
  return std::vector<std::uint8_t>(mapped.bytes().begin(), mapped.bytes().end());
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      opened_(std::exchange(other.opened_, false)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    // Releases any mapping this object holds before taking over the other's. The self check keeps
    // a self-move from unmapping the data it would then keep.
    this->~MappedFile();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    opened_ = std::exchange(other.opened_, false);
  }
  return *this;
}

MappedFile::~MappedFile() {
  // data_ is null for a moved-from object and for an empty file, so neither is unmapped.
  if (data_ != nullptr) munmap(const_cast<std::uint8_t*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
  opened_ = false;
}

Expected<MappedFile> MappedFile::open(const std::string& path, std::uint64_t maxBytes) {
  std::uint64_t size = 0;
  YAT_ASSIGN(fd, openInput(path, maxBytes, size));
  MappedFile file;
  file.opened_ = true;
  file.size_ = static_cast<std::size_t>(size);
  // An empty file is not mapped, since mmap rejects a zero length. It opens with size 0 and a null
  // data pointer.
  if (file.size_ > 0) {
    void* mapped = mmap(nullptr, file.size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (mapped == MAP_FAILED) {
      const int error = errno;
      ::close(fd);
      file.size_ = 0;
      return errorInFile(path, std::string("cannot map: ") + std::strerror(error));
    }
    file.data_ = static_cast<const std::uint8_t*>(mapped);
  }
  ::close(fd);
  return file;
}

Status writeFileAtomic(const std::string& path, std::span<const std::uint8_t> bytes) {
  const std::string temp = path + ".tmp";
  {
    // The stream lives in its own block so the file is closed before the rename.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return errorInFile(temp, std::string("cannot open for writing: ") + std::strerror(errno));
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) {
      std::error_code ignored;
      // A failed write deletes the partial temporary file and leaves the target untouched.
      std::filesystem::remove(temp, ignored);
      return errorInFile(temp, "write failed");
    }
  }
  std::error_code ec;
  // The rename replaces the target in one step, so a reader sees either the old file or the new
  // one.
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return errorInFile(path, "cannot replace: " + ec.message());
  }
  return {};
}

Status writeFileAtomic(const std::string& path, std::string_view text) {
  return writeFileAtomic(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

AtomicFileWriter::~AtomicFileWriter() {
  // fd_ is -1 after a move or a commit. A writer in any other state is discarded: its temporary
  // file is closed and deleted, and the target stays as it was.
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(temp().c_str());
}

Expected<AtomicFileWriter> AtomicFileWriter::create(const std::string& path) {
  const std::string temp = path + ".tmp";
  // O_TRUNC clears a temporary file left over from an earlier run. The target is not touched until
  // commit().
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return errorInFile(temp, std::string("cannot open for writing: ") + std::strerror(errno));
  return AtomicFileWriter(path, fd);
}

Status AtomicFileWriter::write(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    // pwrite may write fewer bytes than asked, so the loop advances the span and the offset by
    // what was written. It retries a call interrupted by a signal.
    const ssize_t written = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    // A return of 0 counts as a failure, so the loop cannot spin without progress.
    if (written <= 0) return errorInFile(temp(), std::string("write failed: ") + std::strerror(errno));
    bytes = bytes.subspan(static_cast<std::size_t>(written));
    offset += static_cast<std::uint64_t>(written);
  }
  return {};
}

Status AtomicFileWriter::commit() {
  // fd_ is cleared first, so the destructor neither closes nor unlinks again, whatever happens
  // below.
  const int fd = std::exchange(fd_, -1);
  // close() can report a deferred write error, so a failed close discards the temporary file
  // instead of renaming it.
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temp().c_str());
    return errorInFile(temp(), std::string("write failed: ") + std::strerror(error));
  }
  if (::rename(temp().c_str(), path_.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp().c_str());
    return errorInFile(path_, std::string("cannot replace: ") + std::strerror(error));
  }
  return {};
}

}  // namespace yat
