// The runtime entry linked against a recording DllMain whose answer each case
// chooses: which calls the entry makes, with which arguments, and what it
// returns. The one rule the entry adds to DllMain: a process attach that
// DllMain refuses is answered with a process detach, so DllMain can undo a
// partial set-up before the loader unmaps the image.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "dllmain.h"
#include "runtime/dll_entry.h"

namespace {

struct Call {
  HINSTANCE instance;
  DWORD reason;
  LPVOID reserved;
  friend bool operator==(const Call&, const Call&) = default;
};

void PrintTo(const Call& c, std::ostream* os) {
  *os << "DllMain(" << c.instance << ", reason " << c.reason << ", " << c.reserved << ")";
}

std::vector<Call> calls;
BOOL answer = YM_TRUE;

}  // namespace

// Stands in for the library's DllMain in this test's link.
extern "C" BOOL YM_WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  calls.push_back({instance, reason, reserved});
  return answer;
}

namespace {

int moduleToken = 0;
int reservedToken = 0;
HINSTANCE const kInstance = &moduleToken;
LPVOID const kReserved = &reservedToken;

struct EntryCase {
  const char* name;
  DWORD reason;
  BOOL dllMainAnswer;
  std::vector<DWORD> expectedReasons;  // of the calls DllMain sees, in order
};

void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }

class RuntimeEntry : public testing::TestWithParam<EntryCase> {};

TEST_P(RuntimeEntry, CallsDllMainAsTheProtocolSaysAndReturnsItsAnswer) {
  const EntryCase& c = GetParam();
  calls.clear();
  answer = c.dllMainAnswer;
  const BOOL result = _DllMainCRTStartup(kInstance, c.reason, kReserved);
  EXPECT_EQ(result, c.dllMainAnswer);
  std::vector<Call> expected;
  for (DWORD reason : c.expectedReasons) expected.push_back({kInstance, reason, kReserved});
  EXPECT_EQ(calls, expected);
}

const EntryCase kCases[] = {
    {"process_attach_accepted", YM_PROCESS_ATTACH, YM_TRUE, {YM_PROCESS_ATTACH}},
    {"process_attach_refused_then_detached", YM_PROCESS_ATTACH, 0, {YM_PROCESS_ATTACH, YM_PROCESS_DETACH}},
    {"thread_attach_accepted", YM_THREAD_ATTACH, YM_TRUE, {YM_THREAD_ATTACH}},
    {"thread_attach_refused_without_detach", YM_THREAD_ATTACH, 0, {YM_THREAD_ATTACH}},
    {"thread_detach", YM_THREAD_DETACH, YM_TRUE, {YM_THREAD_DETACH}},
    {"process_detach", YM_PROCESS_DETACH, YM_TRUE, {YM_PROCESS_DETACH}},
    {"process_detach_refused_is_not_repeated", YM_PROCESS_DETACH, 0, {YM_PROCESS_DETACH}},
    {"unknown_reason_refused", 7u, 0, {7u}},
};

INSTANTIATE_TEST_SUITE_P(Notifications, RuntimeEntry, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<EntryCase>& p) { return std::string(p.param.name); });

TEST(RuntimeEntry, ANullReservedPointerIsPassedOnAsItIs) {
  calls.clear();
  answer = 0;
  EXPECT_EQ(_DllMainCRTStartup(nullptr, YM_PROCESS_ATTACH, nullptr), 0);
  EXPECT_EQ(calls, (std::vector<Call>{{nullptr, YM_PROCESS_ATTACH, nullptr}, {nullptr, YM_PROCESS_DETACH, nullptr}}));
}

}  // namespace
