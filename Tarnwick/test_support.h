// Helpers shared by the host tests of the camera list writer.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <unistd.h>

#include "platform/host_platform.h"

namespace tarnwick_test {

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
