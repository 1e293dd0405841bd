// The platform calls the camera list writer makes. On Windows these are the
// real SetupAPI, kernel32 and C runtime; on the Linux host they come from the
// scriptable stand-in in host_platform.h, which the unit tests drive.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <setupapi.h>
#include <wchar.h>
#include <stdio.h>
#include <stdlib.h>
#define WIDE(text) L##text
#else
#include "host_platform.h"
#define WIDE(text) u##text
#endif

#include <string>

// The wide string type of the platform (UTF-16 code units).
using WideString = std::basic_string<WCHAR>;
