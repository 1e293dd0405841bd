/*
 * Runs the whole writer on the host platform with one camera per category and at most one fault
 * per case. Each case checks the exit code, the printed lines, whether the earlier file survived,
 * and which categories were requested, in order.
 */
#include "camera_list_run.h"

#include "test_support.h"

namespace {

using host::Device;
using host::Interface;
using tarnwick_test::CaptureOutput;
using tarnwick_test::ReadBytes;
using tarnwick_test::WriteBytes;

constexpr GUID kVideo = tarnwick_test::kVideoCategory;
constexpr GUID kSensor = tarnwick_test::kSensorCameraCategory;
constexpr const char* kEarlier = "[vidpidlist]\r\nearlier=1\r\n";

class RunTest : public tarnwick_test::PlatformTest {
 protected:
  // Adds a device with the given manufacturer and an interface owned by it, so interface i of a
  // set belongs to device i.
  void AddCamera(const GUID& category, const std::u16string& path, std::optional<std::u16string> maker) {
    auto& set = platform().sets[category];
    set.devices.push_back(Device{std::move(maker), std::nullopt, false});
    set.interfaces.push_back(Interface{set.devices.size() - 1, path, std::nullopt, false});
  }
  int Run(std::string* output) {
    // RunCameraListWriter returns only 0 or -1, so a leftover 99 shows the call never completed.
    int code = 99;
    *output = CaptureOutput([&] { code = RunCameraListWriter(); });
    return code;
  }
};

TEST_F(RunTest, OutcomeTable) {
  enum class Fault { None, Video, Sensor, OpenFile, Entry };
  struct Case {
    Fault fault;
    int exitCode;
    std::string failureLines;  // printed after the interface lines, once
    bool fileKept;
    std::vector<GUID> categoriesRequested;  // whole GUIDs, in calling order
  };
  const std::string lines =
      "GetDevArray  DevicePath \\\\?\\usb#vid_aaaa&pid_0001&mi_00#1\n"
      "GetDevArray  DevicePath \\\\?\\usb#vid_bbbb&pid_0002&mi_00#1\n";
  const Case cases[] = {
      {Fault::Video, -1, "get vid pid list failed!\n", true, {kVideo}},
      {Fault::Sensor, -1, "get vid pid list failed!\n", true, {kVideo, kSensor}},
      {Fault::OpenFile, -1, "open file error\nwrite file failed!\n", true, {kVideo, kSensor}},
      {Fault::Entry, -1, "write file failed!\n", false, {kVideo, kSensor}},
      {Fault::None, 0, "", false, {kVideo, kSensor}},
  };
  for (const auto& c : cases) {
    ResetPlatform();
    WriteBytes(iniPath(), kEarlier);
    AddCamera(kVideo, u"\\\\?\\usb#vid_aaaa&pid_0001&mi_00#1", u"Microsoft");
    AddCamera(kSensor, u"\\\\?\\usb#vid_bbbb&pid_0002&mi_00#1", u"Contoso");
    // An unavailable video set is still recorded as requested, and the sensor category is never
    // asked for.
    if (c.fault == Fault::Video) platform().sets[kVideo].unavailable = true;
    // The sensor set's only manufacturer read fails, so its GetDevArray returns 0 after printing
    // its path line.
    if (c.fault == Fault::Sensor) platform().sets[kSensor].devices[0].manufacturer.reset();
    if (c.fault == Fault::OpenFile) platform().failFileOpen = true;
    // The second profile write fails after the first entry has gone into the emptied file, so
    // kEarlier is gone even though the run fails.
    if (c.fault == Fault::Entry) platform().failProfileWriteAt = 2;

    std::string out;
    EXPECT_EQ(Run(&out), c.exitCode);
    // A failed video enumeration prints nothing; in every other case each
    // interface's line comes before the one failure line.
    EXPECT_EQ(out, (c.fault == Fault::Video ? "" : lines) + c.failureLines);
    EXPECT_EQ(ReadBytes(iniPath()) == kEarlier, c.fileKept) << out;
    EXPECT_EQ(platform().classDevsRequested, c.categoriesRequested);
    if (c.fault == Fault::Video || c.fault == Fault::Sensor) {
      EXPECT_EQ(platform().fileOpens, 0) << "a failed enumeration must not touch the file";
    }
    if (c.fault == Fault::OpenFile) {
      EXPECT_EQ(platform().profileWrites, 0) << "no entry is written when the file cannot be opened";
    }
    if (c.fault == Fault::None) {
      EXPECT_EQ(ReadBytes(iniPath()), "[vidpidlist]\r\nvid_aaaa&pid_0001&mi_00=0\r\nvid_bbbb&pid_0002&mi_00=1\r\n");
    }
  }
}

// With no sets configured, both categories get the empty set and succeed, so the file is truncated
// and receives no entry.
TEST_F(RunTest, NoCameraGivesAnEmptyFileAndExitZero) {
  WriteBytes(iniPath(), kEarlier);
  std::string out;
  EXPECT_EQ(Run(&out), 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(std::filesystem::file_size(iniPath()), 0u);
}

// Both paths share their key: the video record (1) is written first, and the sensor record (0)
// replaces it in the same line.
TEST_F(RunTest, SameKeyInBothCategoriesReachesTheWriterVideoFirst) {
  AddCamera(kVideo, u"\\\\?\\usb#vid_cccc&pid_0003&mi_00#1", u"Contoso");
  AddCamera(kSensor, u"\\\\?\\usb#vid_cccc&pid_0003&mi_00#2", u"Microsoft");
  std::string out;
  EXPECT_EQ(Run(&out), 0);
  EXPECT_EQ(platform().profileWrites, 2);
  EXPECT_EQ(ReadBytes(iniPath()), "[vidpidlist]\r\nvid_cccc&pid_0003&mi_00=0\r\n");
}

}  // namespace
