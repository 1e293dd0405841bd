#include "runtime/dll_entry.h"

// The library links no C runtime, so there is no runtime state to set up
// before DllMain sees process or thread attach, nor to tear down after it
// sees detach. What stays of the protocol: a process attach that DllMain
// refuses is answered with a process detach, so DllMain can undo a partial
// set-up before the loader unmaps the image.
extern "C" BOOL YM_WINAPI _DllMainCRTStartup(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  const BOOL result = DllMain(instance, reason, reserved);
  if (reason == YM_PROCESS_ATTACH && !result) {
    DllMain(instance, YM_PROCESS_DETACH, reserved);
  }
  return result;
}
