/*
 * Checks WriteVidPidFile on the host platform. Each test seeds the ini file with kEarlier or sets
 * the module path, runs the writer through Write, and compares the return value, the printed text,
 * and either the file's bytes or the platform's counters. The writer empties the file before its
 * profile writes, so the final bytes show both steps.
 */
#include "camera_list_file.h"

#include <filesystem>

#include "test_support.h"

namespace {

using tarnwick_test::CaptureOutput;
using tarnwick_test::ReadBytes;
using tarnwick_test::WriteBytes;

VidPid_isVendor Record(const char16_t* key, std::int32_t flag) {
  VidPid_isVendor r;
  r.vidPid = key;
  r.isVendor = flag;
  return r;
}

class WriteVidPidFileTest : public tarnwick_test::PlatformTest {
 protected:
  // Runs the writer with console output captured; ok is set inside the lambda, so the result and
  // the printed text come from the same call.
  bool Write(const VidPidList& list, std::string* output = nullptr) {
    bool ok = false;
    const std::string out = CaptureOutput([&] { ok = WriteVidPidFile(list); });
    if (output != nullptr) *output = out;
    return ok;
  }
  // A foreign section and an older entry, so a test can tell an emptied file from one left alone.
  static constexpr const char* kEarlier = "[other]\r\nk=v\r\n[vidpidlist]\r\nold=1\r\n";
};

// The wt+ open truncates the file and an empty list makes no profile write, so nothing of kEarlier
// survives.
TEST_F(WriteVidPidFileTest, EmptyListLeavesAnEmptyFileWhateverItHeld) {
  WriteBytes(iniPath(), kEarlier);
  std::string out;
  EXPECT_TRUE(Write({}, &out));
  EXPECT_EQ(out, "");
  ASSERT_TRUE(std::filesystem::exists(iniPath()));
  EXPECT_EQ(std::filesystem::file_size(iniPath()), 0u);
}

TEST_F(WriteVidPidFileTest, OnlyThisRunsSectionRemains) {
  WriteBytes(iniPath(), kEarlier);
  EXPECT_TRUE(Write({Record(u"vid_046d&pid_0825&mi_00", 1), Record(u"vid_045e&pid_0779&mi_00", 0)}));
  EXPECT_EQ(ReadBytes(iniPath()), "[vidpidlist]\r\nvid_046d&pid_0825&mi_00=1\r\nvid_045e&pid_0779&mi_00=0\r\n");
}

// The host profile write replaces a key already in the section in its own line: A=1 is written,
// then B=1 after it, then A=0 overwrites the first line.
TEST_F(WriteVidPidFileTest, RepeatedKeyStandsOnceAtItsFirstPlaceWithItsLastValue) {
  EXPECT_TRUE(Write({Record(u"A", 1), Record(u"B", 1), Record(u"A", 0)}));
  EXPECT_EQ(ReadBytes(iniPath()), "[vidpidlist]\r\nA=0\r\nB=1\r\n");
}

TEST_F(WriteVidPidFileTest, EmptyKeyIsHandedOnLikeAnyOther) {
  EXPECT_TRUE(Write({Record(u"", 1)}));
  EXPECT_EQ(platform().profileWrites, 1);
}

// The folder limit is 245: 245 folder characters, the 14-character name and a terminator fill the
// 260-character buffer. At 246 the writer returns before opening, so kEarlier stays.
TEST_F(WriteVidPidFileTest, FolderOf245CharactersFitsAnd246DoesNot) {
  // "C:\" + segments; the folder part ends with its backslash.
  auto folderOfLength = [](std::size_t n) {
    std::u16string folder = u"C:\\";
    while (folder.size() < n - 1) {
      const std::size_t take = std::min<std::size_t>(100, n - 1 - folder.size());
      folder += std::u16string(take, u'd');
      if (folder.size() < n - 1) folder += u'\\';
    }
    return folder + u'\\';
  };
  for (const auto& [length, fits] : {std::pair<std::size_t, bool>{245, true}, {246, false}}) {
    const std::u16string folder = folderOfLength(length);
    ASSERT_EQ(folder.size(), length);
    const std::filesystem::path hostFolder = host::hostPath(folder);
    std::filesystem::create_directories(hostFolder);
    WriteBytes(hostFolder / "vidpidlist.ini", kEarlier);
    platform().modulePath = folder + u"T.exe";
    EXPECT_EQ(Write({Record(u"K", 1)}), fits) << length;
    EXPECT_EQ(ReadBytes(hostFolder / "vidpidlist.ini"), fits ? "[vidpidlist]\r\nK=1\r\n" : kEarlier);
  }
}

TEST_F(WriteVidPidFileTest, NoUsablePathLeavesTheFileUntouched) {
  // In order: no path (result 0); 267 characters (the result equals the capacity, taken as cut);
  // 259 characters (accepted, so the file is rewritten); a bare name with no backslash. None of
  // them prints anything.
  const std::optional<std::u16string> cases[] = {
      std::nullopt,                                       // no path at all
      u"C:\\cam\\" + std::u16string(260, u'x'),           // cut at 260
      u"C:\\cam\\" + std::u16string(259 - 7, u'x'),       // exactly 259: fits, folder fine
      u"Tarnwick.exe",                                    // no backslash
  };
  const bool expected[] = {false, false, true, false};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    WriteBytes(iniPath(), kEarlier);
    platform().modulePath = cases[i];
    std::string out;
    EXPECT_EQ(Write({Record(u"K", 1)}, &out), expected[i]) << i;
    EXPECT_EQ(out, "");
    EXPECT_EQ(ReadBytes(iniPath()) == kEarlier, !expected[i]) << i;
  }
}

TEST_F(WriteVidPidFileTest, UnopenableFilePrintsOnceAndWritesNoEntry) {
  // No such folder exists under the drive root, so the open fails, the message is printed and no
  // profile write is made.
  platform().modulePath = u"C:\\missing\\Tarnwick.exe";
  std::string out;
  EXPECT_FALSE(Write({Record(u"K", 1)}, &out));
  EXPECT_EQ(out, "open file error\n");
  EXPECT_EQ(platform().profileWrites, 0);
}

TEST_F(WriteVidPidFileTest, FailingThirdEntryKeepsTheFirstTwoAndStops) {
  WriteBytes(iniPath(), kEarlier);
  // The third profile write fails. A and B were already written into the emptied file, and D is
  // never tried, so the count stops at 3.
  platform().failProfileWriteAt = 3;
  EXPECT_FALSE(Write({Record(u"A", 1), Record(u"B", 0), Record(u"C", 1), Record(u"D", 1)}));
  EXPECT_EQ(platform().profileWrites, 3);
  EXPECT_EQ(ReadBytes(iniPath()), "[vidpidlist]\r\nA=1\r\nB=0\r\n");
}

}  // namespace
