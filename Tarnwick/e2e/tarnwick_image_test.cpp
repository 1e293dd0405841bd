// The built Tarnwick.exe read with the asset toolchain's PE reader: a 64-bit
// console program that imports what the camera list run calls, with the
// asInvoker manifest as its only resource.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/file_io.h"
#include "pe/pe_image.h"
#include "package/image/variant_tables.h"

namespace {

using namespace yat::pe;
using namespace yat::package;
using testing::IsSupersetOf;

constexpr std::uint16_t kSubsystemWindowsConsole = 3;
constexpr std::uint16_t kProgramManifestId = 1;

// Keeps the file bytes beside the parsed image so a resource's data can be cut from them by
// offset.
class TarnwickImage : public ::testing::Test {
 protected:
  void SetUp() override {
    auto bytes = yat::readFile(TARNWICK_EXE);
    // ASSERT in SetUp stops the test with the reader's own error message when the file cannot be
    // read.
    ASSERT_TRUE(bytes) << bytes.error().message;
    bytes_ = std::move(*bytes);
    auto image = readPeImage(TARNWICK_EXE, bytes_);
    ASSERT_TRUE(image) << image.error().message;
    image_ = std::move(*image);
  }

  std::vector<std::uint8_t> bytes_;
  PeImage image_;
};

TEST_F(TarnwickImage, IsA64BitConsoleProgram) {
  EXPECT_EQ(image_.fileHeader.machine, kMachineAmd64);
  EXPECT_EQ(image_.optionalHeader.magic, kMagicPe32Plus);
  EXPECT_TRUE(image_.fileHeader.characteristics & kFileExecutable);
  EXPECT_FALSE(image_.fileHeader.characteristics & kFileDll);
  EXPECT_EQ(image_.optionalHeader.subsystem, kSubsystemWindowsConsole);
  // The message names the rule: the header's time stamp must be zero.
  EXPECT_EQ(image_.fileHeader.timeDateStamp, 0u) << "the image must not carry a build time";
}

TEST_F(TarnwickImage, ImportsTheSetupApiAndKernelCallsOfTheRun) {
  const Import* setupapi = image_.findImport("SETUPAPI.dll");
  ASSERT_NE(setupapi, nullptr);
  // Lookup ignores case but needs the whole name, so the name without .dll finds nothing.
  EXPECT_EQ(image_.findImport("setupapi.DLL"), setupapi) << "DLL names are matched as the loader does, in any case";
  EXPECT_EQ(image_.findImport("SETUPAPI"), nullptr);
  // IsSupersetOf lets the image import more functions than the six listed; only these must be
  // present.
  EXPECT_THAT(setupapi->functions,
              IsSupersetOf({"SetupDiGetClassDevsW", "SetupDiEnumDeviceInfo", "SetupDiEnumDeviceInterfaces",
                            "SetupDiGetDeviceInterfaceDetailW", "SetupDiGetDeviceRegistryPropertyW",
                            "SetupDiDestroyDeviceInfoList"}));
  const Import* kernel32 = image_.findImport("KERNEL32.dll");
  ASSERT_NE(kernel32, nullptr);
  // Only the two kernel calls of the run are required; the C runtime's file calls are not checked.
  EXPECT_THAT(kernel32->functions, IsSupersetOf({"GetModuleFileNameW", "WritePrivateProfileStringW"}));
}

TEST_F(TarnwickImage, CarriesTheAsInvokerManifestAsItsOnlyResource) {
  // Exactly one resource: the manifest, typed and numbered as below.
  ASSERT_EQ(image_.resources.entries.size(), 1u);
  const ResourceEntry& e = image_.resources.entries.front();
  EXPECT_EQ(e.type, (ResourceName{false, kTypeManifest, {}}));
  EXPECT_EQ(e.name, (ResourceName{false, kProgramManifestId, {}}));
  EXPECT_EQ(e.language, kLanguageManifest);
  // Bounds are checked before slicing, so a bad offset fails here and does not read past bytes_.
  ASSERT_LE(e.fileOffset + e.size, bytes_.size());
  const std::string data(bytes_.begin() + static_cast<std::ptrdiff_t>(e.fileOffset),
                         bytes_.begin() + static_cast<std::ptrdiff_t>(e.fileOffset + e.size));
  // The manifest bytes must equal expectedManifest() exactly.
  EXPECT_EQ(data, expectedManifest());
}

}  // namespace
