// DllMain itself, and the runtime entry linked with it as in the image. What
// the runtime entry does when DllMain refuses is held in
// runtime_entry_test.cpp, against a recording DllMain.
#include <gtest/gtest.h>

#include <cstdint>

#include "dllmain.h"
#include "runtime/dll_entry.h"

namespace {

// Reason codes 0 to 3 and values the loader never sends.
constexpr DWORD kReasons[] = {YM_PROCESS_DETACH, YM_PROCESS_ATTACH, YM_THREAD_ATTACH, YM_THREAD_DETACH,
                              4u, 0x7FFFFFFFu, 0xFFFFFFFFu};

int token = 0;
void* const kPointers[] = {nullptr, &token};

TEST(YmDmftEntry, DllMainReturnsTrueForEveryReasonInstanceAndReserved) {
  for (DWORD reason : kReasons) {
    for (void* instance : kPointers) {
      for (void* reserved : kPointers) {
        EXPECT_EQ(DllMain(instance, reason, reserved), YM_TRUE)
            << "reason " << reason << ", instance " << instance << ", reserved " << reserved;
      }
    }
  }
}

TEST(YmDmftEntry, RuntimeEntryReportsSuccessForEveryReason) {
  for (DWORD reason : kReasons) {
    for (void* reserved : kPointers) {
      EXPECT_EQ(_DllMainCRTStartup(&token, reason, reserved), YM_TRUE) << "reason " << reason;
    }
  }
}

}  // namespace
