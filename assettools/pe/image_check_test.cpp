// The generic checks on small built images: each rule of the function table
// and of the entry point, one damaged field per row.
#include "pe/image_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "pe/test_image_builder.h"

namespace yat::pe {
namespace {

using ::testing::HasSubstr;
using test_images::buildTestImage;
using test_images::sampleResources;
using test_images::TestImage;

// The built bytes go into the in-memory vector, so data() serves them while mapped stays closed. A
// parse failure fails the test but still returns a default-constructed image.
LoadedImage load(const TestImage& img) {
  LoadedImage loaded;
  loaded.bytes = img.bytes;
  auto image = readPeImage("t.dll", loaded.bytes);
  EXPECT_TRUE(image) << image.error().message;
  if (image) loaded.image = std::move(*image);
  return loaded;
}

// Runs the three checks in order and stops at the first failure, so each fault row's expected text
// must come from the earliest check that the fault trips.
Status allUnwindChecks(const LoadedImage& l) {
  YAT_TRY(checkEntryPoint(l.image));
  YAT_TRY(checkFunctionTable(l));
  return checkEntryPointUnwinds(l.image);
}

// The builder emits one function spanning the whole code, with its unwind information at
// unwindInfoRva.
TEST(FunctionTable, TheBuiltImageHasOneEntryCoveringItsEntryPoint) {
  const TestImage img = buildTestImage(sampleResources());
  const LoadedImage l = load(img);
  ASSERT_EQ(l.image.runtimeFunctions.size(), 1u);
  EXPECT_EQ(l.image.runtimeFunctions[0].beginAddress, img.textRva);
  EXPECT_EQ(l.image.runtimeFunctions[0].endAddress, img.textRva + img.codeSize);
  EXPECT_EQ(l.image.runtimeFunctions[0].unwindInfoAddress, img.unwindInfoRva);
  const Status status = allUnwindChecks(l);
  EXPECT_TRUE(status) << status.error().message;
}

// One fault row: name labels the test, apply damages the built image, and expected must appear in
// the resulting message.
struct UnwindFault {
  const char* name;
  std::function<void(TestImage&)> apply;
  const char* expected;
};

void PrintTo(const UnwindFault& f, std::ostream* os) { *os << f.name; }

class FunctionTableFault : public ::testing::TestWithParam<UnwindFault> {};

// Every message must begin with the file name given to readPeImage, followed by ": ".
TEST_P(FunctionTableFault, IsNamed) {
  TestImage img = buildTestImage(sampleResources());
  GetParam().apply(img);
  const LoadedImage l = load(img);
  const Status status = allUnwindChecks(l);
  ASSERT_FALSE(status) << GetParam().name << " went unnoticed";
  EXPECT_THAT(status.error().message, HasSubstr(GetParam().expected));
  EXPECT_THAT(status.error().message, ::testing::StartsWith("t.dll: "));
}

// The entry point lies 16 bytes into the optional header, and a function table entry holds its
// begin, end and unwind RVAs at offsets 0, 4 and 8.
const UnwindFault kUnwindFaults[] = {
    {"no exception directory",
     [](TestImage& i) {
       // Zeroing both the RVA and the size of the exception directory leaves no function table at
       // all.
       i.put32(i.directoryFieldOffset(kDirException), 0);
       i.put32(i.directoryFieldOffset(kDirException) + 4, 0);
     },
     "an exception directory (function table) covering the entry point"},
    {"the entry point outside every function",
     [](TestImage& i) { i.put32(i.optionalOffset + 16, i.textRva + 0x20); }, "a function table entry covering"},
    {"the entry point outside the code",
     [](TestImage& i) { i.put32(i.optionalOffset + 16, i.rsrcRva); }, "an entry point inside an executable section"},
    {"an empty function",
     [](TestImage& i) { i.put32(i.textOffset(i.functionTableRva) + 4, i.textRva); }, "its start before its end"},
    {"a function running out of its section",
     [](TestImage& i) { i.put32(i.textOffset(i.functionTableRva) + 4, i.rsrcRva + 4); },
     "inside one executable section"},
    {"a function in data",
     [](TestImage& i) {
       // Both ends of the function move into the resource section, which is not executable.
       i.put32(i.textOffset(i.functionTableRva), i.rsrcRva);
       i.put32(i.textOffset(i.functionTableRva) + 4, i.rsrcRva + 8);
     },
     "inside one executable section"},
    {"unwind information outside the image",
     [](TestImage& i) { i.put32(i.textOffset(i.functionTableRva) + 8, 0x00900000u); },
     "the unwind information of the function at 0x1000 inside a section"},
    {"unwind information of version 3",
     [](TestImage& i) { i.bytes[i.textOffset(i.unwindInfoRva)] = 0x03; }, "of version 1 or 2, found 3"},
    {"unwind codes running past the section",
     [](TestImage& i) { i.bytes[i.textOffset(i.unwindInfoRva) + 2] = 0xFF; }, "within the raw data of section"},
};

// Row names become test names by turning every non-alphanumeric character into an underscore; for
// example, "an empty function" becomes an_empty_function.
INSTANTIATE_TEST_SUITE_P(Faults, FunctionTableFault, ::testing::ValuesIn(kUnwindFaults),
                         [](const ::testing::TestParamInfo<UnwindFault>& param) {
                           std::string name;
                           for (const char* p = param.param.name; *p != 0; ++p) {
                             name.push_back(std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
                           }
                           return name;
                         });

// A size of 13 is not a multiple of the 12-byte entry, so readPeImage itself fails before any
// check runs.
TEST(FunctionTable, ASizeThatIsNoMultipleOfAnEntryIsAReadError) {
  TestImage img = buildTestImage(sampleResources());
  img.put32(img.directoryFieldOffset(kDirException) + 4, 13);
  auto im = readPeImage("t.dll", img.bytes);
  ASSERT_FALSE(im);
  EXPECT_THAT(im.error().message, ::testing::StartsWith("t.dll: exception directory: offset "));
  EXPECT_THAT(im.error().message, HasSubstr("multiple of 12"));
}

// The directory size 24 makes a two-entry table. The second entry covers [textRva, textRva + 4),
// which starts before the first entry's end.
TEST(FunctionTable, EntriesOutOfOrderAreNamed) {
  TestImage img = buildTestImage(sampleResources());
  // A second entry, for the first half of the first function, behind it.
  const std::uint32_t at = img.textOffset(img.functionTableRva);
  img.put32(at + 12, img.textRva);
  img.put32(at + 16, img.textRva + 4);
  img.put32(at + 20, img.unwindInfoRva);
  img.put32(img.directoryFieldOffset(kDirException) + 4, 24);
  const Status status = checkFunctionTable(load(img));
  ASSERT_FALSE(status);
  EXPECT_THAT(status.error().message, HasSubstr("ascending order without overlap"));
}

// An image compared with itself must pass both checks. Writing 0x0160 at offset 70 of the optional
// header drops the 0x4000 bit from the DLL characteristics 0x4160.
TEST(ImageComparison, DifferingCodeAndSettingsAreNamed) {
  const TestImage img = buildTestImage(sampleResources());
  const LoadedImage a = load(img);
  EXPECT_TRUE(checkSameCode(a, a));
  EXPECT_TRUE(checkSameSettings(a.image, a.image));
  TestImage other = img;
  other.bytes[img.textFileOffset + 1] = 0x90;  // one byte of code
  const Status code = checkSameCode(a, load(other));
  ASSERT_FALSE(code);
  EXPECT_THAT(code.error().message, HasSubstr("expected code section \".text\" equal to t.dll's"));
  TestImage flags = img;
  flags.put16(flags.optionalOffset + 70, 0x0160);
  const Status settings = checkSameSettings(a.image, load(flags).image);
  ASSERT_FALSE(settings);
  EXPECT_THAT(settings.error().message, HasSubstr("expected the DLL characteristics of t.dll (0x4160), found 0x160"));
}

// Flips the low bit of the datum's sixth byte, and the error must name that exact file offset.
TEST(ImageComparison, AResourceDifferingInOneByteIsNamedAtThatByte) {
  const TestImage img = buildTestImage(sampleResources());
  const LoadedImage a = load(img);
  const ResourceKey key{"TABLE", 0, 8, 0x0407};
  EXPECT_TRUE(checkSameResource(a, key, a, key));
  TestImage other = img;
  const ResourceEntry& e = *findResource(a.image, key);
  other.bytes[e.fileOffset + 5] ^= 1;
  const Status status = checkSameResource(a, key, load(other), key);
  ASSERT_FALSE(status);
  EXPECT_THAT(status.error().message, HasSubstr("offset " + hex(e.fileOffset + 5)));
  EXPECT_THAT(status.error().message, HasSubstr("byte for byte equal to \"TABLE\" 8 (language 0x0407) of t.dll"));
}

}  // namespace
}  // namespace yat::pe
