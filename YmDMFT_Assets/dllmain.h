// The entry function of the asset library. The library is data only; this
// header gives the few types the entry needs so the same source builds for
// the Windows image and for the host test.
#pragma once

#if defined(_WIN32)
#define YM_WINAPI __stdcall
#else
#define YM_WINAPI
#endif

typedef int BOOL;
typedef unsigned int DWORD;  // 32 bits on both targets
typedef void* HINSTANCE;
typedef void* LPVOID;

#define YM_TRUE 1

// Reason codes the loader passes.
#define YM_PROCESS_DETACH 0u
#define YM_PROCESS_ATTACH 1u
#define YM_THREAD_ATTACH 2u
#define YM_THREAD_DETACH 3u

#ifdef __cplusplus
extern "C" {
#endif

BOOL YM_WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

#ifdef __cplusplus
}
#endif
