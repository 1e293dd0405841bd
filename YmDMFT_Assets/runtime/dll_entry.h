// The image's entry point: the runtime layer's part of the shared-library
// entry protocol, which hands every notification to DllMain.
#pragma once

#include "dllmain.h"

#ifdef __cplusplus
extern "C" {
#endif

BOOL YM_WINAPI _DllMainCRTStartup(HINSTANCE instance, DWORD reason, LPVOID reserved);

#ifdef __cplusplus
}
#endif
