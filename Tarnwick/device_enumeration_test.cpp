/*
 * Drives GetDevArray over configured host device sets and checks three outputs together: the
 * return value, which follows the last manufacturer read; the records appended; and the console
 * line printed for each path read. VideoSet pairs interface i with device i and gives each a path
 * whose key differs in one letter, and Run captures the printed text. The cases cover reads
 * failing at each stage, the two-step manufacturer read, unterminated texts, key cutting, and how
 * categories and owning devices are told apart.
 */
#include "device_enumeration.h"

#include <gmock/gmock.h>

#include <tuple>

#include "test_support.h"

namespace {

using host::Device;
using host::Interface;
using tarnwick_test::CaptureOutput;

constexpr GUID kVideo = tarnwick_test::kVideoCategory;

// Cuts or pads a realistic interface path to n characters, padding with x.
std::u16string PathOfLength(std::size_t n) {
  std::u16string path = u"\\\\?\\usb#vid_046d&pid_0825&mi_00#6&2b9a3c1&0&0000#{6994ad05-93ef-11d0}";
  path.resize(n, u'x');
  return path;
}

class GetDevArrayTest : public tarnwick_test::PlatformTest {
 protected:
  // A set whose interface i belongs to device i, with the given manufacturers.
  host::Platform::DeviceSet& VideoSet(const std::vector<std::optional<std::u16string>>& manufacturers) {
    auto& set = platform().sets[kVideo];
    for (std::size_t i = 0; i < manufacturers.size(); ++i) {
      set.devices.push_back(Device{manufacturers[i], std::nullopt, false});
      // The vid part is one digit short, so each key's 23 characters end with the # that follows
      // mi_00.
      set.interfaces.push_back(Interface{i, u"\\\\?\\usb#vid_00" + std::u16string(1, char16_t(u'a' + i)) +
                                                u"&pid_1234&mi_00#7&1&0&0000#{6994ad05}",
                                         std::nullopt, false});
    }
    return set;
  }
  std::int32_t Run(VidPidList& list, std::string* output = nullptr) {
    // GetDevArray returns only 0 or 1, so -5 left over shows the call did not finish.
    std::int32_t result = -5;
    const std::string out = CaptureOutput([&] { result = GetDevArray(KSCATEGORY_VIDEO, list); });
    if (output != nullptr) *output = out;
    return result;
  }
  // Renders each record as key=flag so a whole list compares in one expectation.
  static std::vector<std::string> Keys(const VidPidList& list) {
    std::vector<std::string> keys;
    for (const auto& r : list) keys.push_back(host::narrow(r.vidPid) + "=" + std::to_string(r.isVendor));
    return keys;
  }
};

// The call returns 0 before printing anything, and the one default record already in the list
// stays untouched.
TEST_F(GetDevArrayTest, UnavailableDeviceSetFailsSilentlyAndLeavesListAlone) {
  platform().sets[kVideo].unavailable = true;
  VidPidList list(1);
  std::string out;
  EXPECT_EQ(Run(list, &out), 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(list.size(), 1u);
}

TEST_F(GetDevArrayTest, EmptySetOrNoInterfaceSucceedsWithNothing) {
  // With no device, the device loop stops at index 0. With one device but no interface, the
  // interface lookup fails and breaks. Either way no read is made and the result stays 1.
  for (bool withDevice : {false, true}) {
    platform().sets[kVideo] = {};
    if (withDevice) platform().sets[kVideo].devices.push_back(Device{u"Microsoft", std::nullopt, false});
    VidPidList list;
    std::string out;
    EXPECT_EQ(Run(list, &out), 1);
    EXPECT_EQ(out, "");
    EXPECT_TRUE(list.empty());
  }
}

TEST_F(GetDevArrayTest, ThreeReadableInterfacesGiveThreeLinesAndRecordsInOrder) {
  VideoSet({u"Microsoft", u"Contoso", u"Microsoft"});
  VidPidList list;
  std::string out;
  EXPECT_EQ(Run(list, &out), 1);
  EXPECT_EQ(out,
            "GetDevArray  DevicePath \\\\?\\usb#vid_00a&pid_1234&mi_00#7&1&0&0000#{6994ad05}\n"
            "GetDevArray  DevicePath \\\\?\\usb#vid_00b&pid_1234&mi_00#7&1&0&0000#{6994ad05}\n"
            "GetDevArray  DevicePath \\\\?\\usb#vid_00c&pid_1234&mi_00#7&1&0&0000#{6994ad05}\n");
  EXPECT_THAT(Keys(list), testing::ElementsAre("vid_00a&pid_1234&mi_00#=0", "vid_00b&pid_1234&mi_00#=1",
                                               "vid_00c&pid_1234&mi_00#=0"));
}

// result is overwritten by every read. A failed middle read skips its record but a later success
// restores 1; only a failed last read leaves 0.
TEST_F(GetDevArrayTest, OnlyTheLastManufacturerReadDecidesTheResult) {
  struct Case {
    std::vector<std::optional<std::u16string>> manufacturers;
    std::int32_t result;
    std::size_t records;
  };
  const Case cases[] = {
      {{u"A", std::nullopt, u"C"}, 1, 2},  // a failed middle read costs only its record
      {{u"A", u"B", std::nullopt}, 0, 2},  // a failed last read fails the call, records stay
      {{std::nullopt}, 0, 0},
  };
  for (const auto& c : cases) {
    platform().sets.clear();
    VideoSet(c.manufacturers);
    VidPidList list;
    std::string out;
    EXPECT_EQ(Run(list, &out), c.result);
    EXPECT_EQ(list.size(), c.records);
    // The path line is printed before the manufacturer read, so a failed read still leaves its
    // line.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), static_cast<long>(c.manufacturers.size()))
        << "a line is printed for every path read, record or not";
  }
}

// A failing path read breaks the loop, and the result keeps the value of the read made for the
// previous interface, or 1 if none was made.
TEST_F(GetDevArrayTest, UnreadablePathEndsTheLoopKeepingTheResultSoFar) {
  struct Case {
    std::vector<std::optional<std::u16string>> manufacturers;
    std::size_t failingInterface;
    bool sizeQueryTooSmall;
    std::int32_t result;
    std::size_t records;  // of the readable interfaces before the failing one
  };
  const Case cases[] = {
      {{u"A", u"B", u"C"}, 1, false, 1, 1},
      {{std::nullopt, u"B", u"C"}, 1, false, 0, 0},  // result of the read just before
      {{u"A", u"B"}, 0, false, 1, 0},                // the first: no read made
      {{std::nullopt, u"B"}, 1, true, 0, 0},         // a size under 8 bytes ends the loop too
  };
  for (const auto& c : cases) {
    platform().sets.clear();
    auto& set = VideoSet(c.manufacturers);
    if (c.sizeQueryTooSmall) {
      // Six bytes is below the 8-byte detail header, so the loop ends before allocating the
      // record.
      set.interfaces[c.failingInterface].reportedDetailSize = 6;
    } else {
      set.interfaces[c.failingInterface].failDetailRead = true;
    }
    VidPidList list;
    std::string out;
    EXPECT_EQ(Run(list, &out), c.result);
    // Only interfaces before the failing one are printed.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), static_cast<long>(c.failingInterface));
    EXPECT_EQ(list.size(), c.records);
  }
}

// The comparison is whole-text and case-sensitive, so only the exact text gives 0. An empty text
// is still a successful read and gets 1.
TEST_F(GetDevArrayTest, VendorFlagIsZeroOnlyForExactlyMicrosoft) {
  const std::pair<std::u16string, std::int32_t> cases[] = {
      {u"Microsoft", 0}, {u"Microsoft Corporation", 1}, {u"microsoft", 1},
      {u" Microsoft", 1}, {u"", 1},                     {u"Micro", 1},
  };
  for (const auto& [text, flag] : cases) {
    platform().sets.clear();
    VideoSet({text});
    VidPidList list;
    EXPECT_EQ(Run(list), 1);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].isVendor, flag) << host::narrow(text);
  }
}

TEST_F(GetDevArrayTest, LongManufacturerTakesOneSecondReadOfTheReportedSize) {
  const std::u16string longText(300, u'M');
  struct Case {
    std::optional<std::u16string> text;
    std::optional<DWORD> reported;
    bool failSecond;
    std::vector<DWORD> bufferSizes;
    std::size_t records;
  };
  // 300 characters need 602 bytes, more than the 512 of the first buffer, so a second read of 301
  // characters follows. A reported 512 does not exceed the buffer, so no second read is made. A
  // reported 801 halves to 400 characters, 800 bytes.
  const Case cases[] = {
      {longText, std::nullopt, false, {512, 602}, 1},
      {longText, std::nullopt, true, {512, 602}, 0},
      {std::nullopt, 512, false, {512}, 0},  // fails but fits: no second read
      {u"Microsoft", 801, false, {512, 800}, 1},  // odd size: halved, rounded down
  };
  for (const auto& c : cases) {
    platform().sets.clear();
    platform().propertyBufferSizes.clear();
    auto& set = VideoSet({c.text});
    set.devices[0].reportedSize = c.reported;
    set.devices[0].failSecondRead = c.failSecond;
    VidPidList list;
    // With one device, its read alone decides the result, so the result is 1 exactly when a record
    // was made.
    EXPECT_EQ(Run(list), c.records == 1 ? 1 : 0);
    EXPECT_EQ(platform().propertyBufferSizes, c.bufferSizes);
    EXPECT_EQ(list.size(), c.records);
  }
}

TEST_F(GetDevArrayTest, TextsWithoutTerminatorAreReadNoFurtherThanTheirBuffers) {
  // A manufacturer text that fills the 512-byte buffer, one that fills the
  // second read's, and a path that fills its record: each stops at the end
  // of its buffer (the sanitizer build would see a read beyond it).
  const std::u16string fillsFirst = u"Microsoft" + std::u16string(247, u'x');
  const std::u16string fillsSecond(300, u'M');
  for (const std::u16string& text : {fillsFirst, fillsSecond}) {
    platform().sets.clear();
    auto& set = VideoSet({text});
    set.devices[0].unterminated = true;
    set.interfaces[0].unterminated = true;
    VidPidList list;
    std::string out;
    // With an unterminated path, the reported size leaves room for the path characters only, so
    // BoundedLength stops at the last one.
    EXPECT_EQ(Run(list, &out), 1);
    EXPECT_EQ(out, "GetDevArray  DevicePath " + host::narrow(set.interfaces[0].path) + "\n");
    EXPECT_THAT(Keys(list), testing::ElementsAre("vid_00a&pid_1234&mi_00#=1"));
  }
}

TEST_F(GetDevArrayTest, KeyIsTheTwentyThreeCharactersAfterTheFirstEight) {
  // 40 and 31 (8 + 23) give the full 23 characters; 20 gives 12; 8 or fewer give an empty key.
  const std::pair<std::size_t, std::size_t> cases[] = {{40, 23}, {31, 23}, {20, 12}, {8, 0}, {5, 0}, {0, 0}};
  for (const auto& [pathLength, keyLength] : cases) {
    const std::u16string path = PathOfLength(pathLength);
    const WideString key = CutVidPidKey(WideString(path.begin(), path.end()));
    EXPECT_EQ(key.size(), keyLength) << "path of " << pathLength;
    if (keyLength > 0) {
      EXPECT_EQ(host::narrow(key), host::narrow(path.substr(8, keyLength)));
    }
  }
  // Through the enumeration as well, for the short path of 5 characters.
  auto& set = VideoSet({u"X"});
  // A path of 5 characters still yields a record, with an empty key.
  set.interfaces[0].path = u"\\\\?\\u";
  VidPidList list;
  EXPECT_EQ(Run(list), 1);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(list[0].vidPid.empty());
}

// GetDevArray only appends, so the earlier record stays first and the repeated key appears twice.
TEST_F(GetDevArrayTest, DuplicateKeysAreKeptAndEarlierRecordsStayAhead) {
  auto& set = VideoSet({u"A", u"B"});
  set.interfaces[1].path = set.interfaces[0].path;
  VidPidList list;
  list.emplace_back();
  list[0].vidPid = WIDE("earlier");
  list[0].isVendor = 1;
  EXPECT_EQ(Run(list), 1);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(host::narrow(list[0].vidPid), "earlier");
  EXPECT_EQ(list[1].vidPid, list[2].vidPid);
}

// Sets are keyed with GuidLess, and each neighbour differs from the video GUID only past Data1.
// This shows every field takes part in telling categories apart.
TEST_F(GetDevArrayTest, CategoriesSharingTheFirstFieldAreDifferentSets) {
  // Each neighbour equals the video category but for one later field.
  auto near = [](auto change) {
    GUID guid = kVideo;
    change(guid);
    return guid;
  };
  const std::pair<const char*, GUID> cases[] = {
      {"Data2", near([](GUID& g) { g.Data2 ^= 1; })},
      {"Data3", near([](GUID& g) { g.Data3 ^= 0x8000; })},
      {"Data4[0]", near([](GUID& g) { g.Data4[0] ^= 1; })},
      {"Data4[7]", near([](GUID& g) { g.Data4[7] ^= 0x80; })},
  };
  const std::u16string videoPath = u"\\\\?\\usb#vid_0001&pid_0001&mi_00#video";
  const std::u16string nearPath = u"\\\\?\\usb#vid_0002&pid_0002&mi_00#near";
  for (const auto& [field, neighbour] : cases) {
    SCOPED_TRACE(field);
    ResetPlatform();
    auto& videoSet = platform().sets[kVideo];
    videoSet.devices = {Device{u"Microsoft", std::nullopt, false}};
    videoSet.interfaces = {Interface{0, videoPath, std::nullopt, false}};
    auto& nearSet = platform().sets[neighbour];
    nearSet.devices = {Device{u"Contoso", std::nullopt, false}};
    nearSet.interfaces = {Interface{0, nearPath, std::nullopt, false}};
    // Two entries prove the map keeps the neighbour apart from the video set.
    ASSERT_EQ(platform().sets.size(), 2u);

    // Asked for either category, the seam hands out that category's set only.
    const std::tuple<GUID, std::u16string, std::int32_t> runs[] = {{kVideo, videoPath, 0}, {neighbour, nearPath, 1}};
    for (const auto& [category, path, flag] : runs) {
      platform().classDevsRequested.clear();
      VidPidList list;
      std::int32_t result = -5;
      const std::string out = CaptureOutput([&] { result = GetDevArray(category, list); });
      EXPECT_EQ(result, 1);
      EXPECT_EQ(out, "GetDevArray  DevicePath " + host::narrow(path) + "\n");
      ASSERT_EQ(list.size(), 1u);
      EXPECT_EQ(list[0].vidPid, CutVidPidKey(WideString(path.begin(), path.end())));
      EXPECT_EQ(list[0].isVendor, flag);
      // Each call asks only for its own category.
      EXPECT_THAT(platform().classDevsRequested, testing::ElementsAre(category));
    }
  }
}

// The interface names device 1, and the detail read hands that index back, so the read uses the
// second device's text and the flag is 0.
TEST_F(GetDevArrayTest, ManufacturerComesFromTheDeviceThatOwnsTheInterface) {
  auto& set = platform().sets[kVideo];
  set.devices = {Device{u"Contoso", std::nullopt, false}, Device{u"Microsoft", std::nullopt, false}};
  set.interfaces = {Interface{1, u"\\\\?\\usb#vid_0001&pid_0001&mi_00#x", std::nullopt, false}};
  VidPidList list;
  EXPECT_EQ(Run(list), 1);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].isVendor, 0);
}

// The loop's index drives both device and interface enumeration, so the device enumeration fails
// at index 2 and the third interface is never reached.
TEST_F(GetDevArrayTest, FewerDevicesThanInterfacesEndsAtTheDeviceCount) {
  auto& set = VideoSet({u"A", u"B", u"C"});
  set.devices.resize(2);
  set.interfaces[0].device = 0;
  set.interfaces[1].device = 1;
  set.interfaces[2].device = 1;
  VidPidList list;
  std::string out;
  EXPECT_EQ(Run(list, &out), 1);
  EXPECT_EQ(list.size(), 2u);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);
}

}  // namespace
