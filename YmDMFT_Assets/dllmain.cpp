#include "dllmain.h"

// The library holds resources only: nothing to set up or tear down, for any
// reason code. Touching nothing keeps it safe under the loader lock.
extern "C" BOOL YM_WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reason;
  (void)reserved;
  return YM_TRUE;
}
