/*
 * Tests the whole-file helpers against real files. Each test gets a fresh folder under the system
 * temporary directory and writes its inputs with writeFileAtomic. The cases check what a mapping
 * shows, before and after a move, and for an empty file. They check the exact messages for missing
 * files, folders, devices and oversized files. They also check that a failed write or an
 * uncommitted writer keeps the old target and leaves no temporary file.
 */
#include "core/file_io.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <span>
#include <string_view>

#include <unistd.h>

namespace yat {
namespace {

class FileIoTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep folders from parallel runs and from separate tests
    // apart. Any leftover folder is removed first, so an aborted earlier run cannot affect this
    // one.
    dir_ = std::filesystem::temp_directory_path() /
           ("yat-file-io-" + std::to_string(::getpid()) + "-" +
            std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  std::filesystem::path dir_;
};

TEST_F(FileIoTest, MappedFileSeesTheBytesOfAFileAndNothingOfAnEmptyOne) {
  ASSERT_TRUE(writeFileAtomic(path("a.bin"), std::string_view("\x01\x02\x03", 3)).ok());
  auto mapped = MappedFile::open(path("a.bin"));
  ASSERT_TRUE(mapped) << mapped.error().message;
  ASSERT_EQ(mapped->bytes().size(), 3u);
  EXPECT_EQ(mapped->bytes()[2], 3);
  // After the move the source must report itself closed, while the new object keeps the same three
  // bytes.
  MappedFile moved = std::move(*mapped);
  EXPECT_EQ(moved.bytes().size(), 3u);
  EXPECT_FALSE(mapped->isOpen());

  // An empty file opens successfully and reports open through its flag, though there is no mapping
  // behind it.
  ASSERT_TRUE(writeFileAtomic(path("empty.bin"), std::string_view()).ok());
  auto empty = MappedFile::open(path("empty.bin"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->isOpen());
  EXPECT_TRUE(empty->bytes().empty());
}

TEST_F(FileIoTest, MappedFileRefusesMissingFilesAndFolders) {
  auto missing = MappedFile::open(path("none.bin"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("none.bin: cannot open"), std::string::npos);
  auto folder = MappedFile::open(dir_.string());
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().message.find("expected a regular file"), std::string::npos);
}

TEST_F(FileIoTest, InputsAreRegularFilesWithinTheirBound) {
  // A sparse file larger than the bound is refused by its size alone, before
  // anything is mapped or read.
  {
    // The stream creates an empty file and closes it at the end of the block. resize_file then
    // extends it to 4097 bytes, one over the 4096 bound passed below, without writing any data.
    std::ofstream sparse(path("big.bin"), std::ios::binary);
  }
  std::filesystem::resize_file(path("big.bin"), 4097);
  // The unary plus turns each captureless lambda into a plain function pointer, so all three
  // readers share one type and one loop. Each must refuse the oversized file, the folder and
  // /dev/null.
  for (auto* read : {+[](const std::string& p) { return MappedFile::open(p, 4096).ok(); },
                     +[](const std::string& p) { return readFile(p, 4096).ok(); },
                     +[](const std::string& p) { return inputFileSize(p, 4096).ok(); }}) {
    EXPECT_FALSE(read(path("big.bin")));
    EXPECT_FALSE(read(dir_.string()));
    EXPECT_FALSE(read("/dev/null"));
  }
  auto big = inputFileSize(path("big.bin"), 4096);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message, path("big.bin") + ": expected at most 4096 bytes, found 4097");
  auto device = readFile("/dev/zero");
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error().message, "/dev/zero: expected a regular file, found a device");
  // With the bound equal to the size, the same file is accepted, so the bound is inclusive.
  auto fits = inputFileSize(path("big.bin"), 4097);
  ASSERT_TRUE(fits);
  EXPECT_EQ(*fits, 4097u);
}

TEST_F(FileIoTest, FailedWriteLeavesTheOldFile) {
  ASSERT_TRUE(writeFileAtomic(path("keep.bin"), std::string_view("old")).ok());
  // A folder stands where the temporary would go, so the write fails.
  std::filesystem::create_directory(path("keep.bin.tmp"));
  EXPECT_FALSE(writeFileAtomic(path("keep.bin"), std::string_view("new")).ok());
  auto bytes = readFile(path("keep.bin"));
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "old");
}

TEST_F(FileIoTest, AtomicFileWriterReplacesTheTargetOnlyOnCommit) {
  ASSERT_TRUE(writeFileAtomic(path("out.bin"), std::string_view("old")).ok());
  const auto bytes = [](std::string_view text) {
    return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  };
  {
    // This writer goes out of scope at the end of the block without commit(), which must remove
    // its temporary file.
    auto dropped = AtomicFileWriter::create(path("out.bin"));
    ASSERT_TRUE(dropped) << dropped.error().message;
    ASSERT_TRUE(dropped->write(0, bytes("unfinished")).ok());
  }
  EXPECT_FALSE(std::filesystem::exists(path("out.bin.tmp")));
  auto kept = readFile(path("out.bin"));
  ASSERT_TRUE(kept);
  EXPECT_EQ(std::string(kept->begin(), kept->end()), "old");

  auto writer = AtomicFileWriter::create(path("out.bin"));
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->write(0, bytes("abcdef")).ok());
  // Writing two bytes at offset 2 overwrites "cd", so the committed file reads "abXYef".
  ASSERT_TRUE(writer->write(2, bytes("XY")).ok());  // over earlier bytes
  ASSERT_TRUE(writer->commit().ok());
  auto written = readFile(path("out.bin"));
  ASSERT_TRUE(written);
  EXPECT_EQ(std::string(written->begin(), written->end()), "abXYef");
  EXPECT_FALSE(std::filesystem::exists(path("out.bin.tmp")));

  // A folder in the target's place: the commit fails and removes the temporary.
  std::filesystem::create_directory(path("folder"));
  // The entry inside lets the test confirm afterwards that the failed commit left the folder and
  // its contents in place.
  std::filesystem::create_directory(path("folder/inside"));
  auto blocked = AtomicFileWriter::create(path("folder"));
  ASSERT_TRUE(blocked);
  ASSERT_TRUE(blocked->write(0, bytes("x")).ok());
  Status s = blocked->commit();
  ASSERT_FALSE(s.ok());
  // rfind with position 0 only matches at the start, so this checks the message prefix and ignores
  // the system text that follows it.
  EXPECT_EQ(s.error().message.rfind(path("folder") + ": cannot replace: ", 0), 0u) << s.error().message;
  EXPECT_FALSE(std::filesystem::exists(path("folder.tmp")));
  EXPECT_TRUE(std::filesystem::is_directory(path("folder/inside")));
}

}  // namespace
}  // namespace yat
