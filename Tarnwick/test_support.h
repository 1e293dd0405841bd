// Helpers shared by the host tests of the camera list writer.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "platform/host_platform.h"

// Prints a GUID in its registry form in test messages (found by argument-
// dependent lookup, so it stands in GUID's own, the global, namespace).
inline void PrintTo(const GUID& guid, std::ostream* os) {
  const auto flags = os->flags();
  *os << std::hex << std::uppercase << std::setfill('0') << '{' << std::setw(8) << guid.Data1 << '-'
      << std::setw(4) << guid.Data2 << '-' << std::setw(4) << guid.Data3 << '-';
  for (int i = 0; i < 8; ++i) {
    if (i == 2) *os << '-';
    *os << std::setw(2) << static_cast<unsigned>(guid.Data4[i]);
  }
  *os << '}';
  os->flags(flags);
}

namespace tarnwick_test {

// The two camera categories, written out here rather than taken from the
// program, so that a wrong byte in the program's constants shows.
inline constexpr GUID kVideoCategory = {0x6994AD05, 0x93EF, 0x11D0, {0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
inline constexpr GUID kSensorCameraCategory = {
    0x24E552D7, 0x6523, 0x47F7, {0xA6, 0x47, 0xD3, 0x46, 0x5B, 0xF1, 0xF5, 0xCA}};

// Runs `body` and returns what it printed on standard output.
inline std::string CaptureOutput(const std::function<void()>& body) {
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  body();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

inline std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A fresh scripted platform and a private folder that stands for drive C:.
class PlatformTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("tarnwick-test-" + std::to_string(::getpid()) + "-" +
             testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "cam");
    ResetPlatform();
  }
  // A scripted platform with no devices, whose program lies in C:\cam.
  void ResetPlatform() {
    platform().reset();
    platform().driveRoot = root_.string();
    platform().modulePath = std::u16string(u"C:\\cam\\Tarnwick.exe");
  }
  void TearDown() override {
    EXPECT_TRUE(platform().violations.empty()) << "first contract violation: "
                                               << (platform().violations.empty() ? "" : platform().violations[0]);
    EXPECT_EQ(platform().openSets, 0) << "a device set was not released";
    EXPECT_TRUE(platform().openStreams.empty()) << "a file stream was not closed";
    std::filesystem::remove_all(root_);
  }
  static host::Platform& platform() { return host::Platform::current(); }
  std::filesystem::path iniPath() const { return root_ / "cam" / "vidpidlist.ini"; }

  std::filesystem::path root_;
};

}  // namespace tarnwick_test
