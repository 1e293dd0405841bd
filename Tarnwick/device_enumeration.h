// Lists the present device interfaces of one category through SetupAPI.
#pragma once

#include <cstdint>

#include "vidpid_record.h"

// The two kernel-streaming camera categories, enumerated in this order.
extern const GUID KSCATEGORY_VIDEO;
extern const GUID KSCATEGORY_SENSOR_CAMERA;

// Appends one record per interface of `category` whose manufacturer text could
// be read. Returns 0 when no device set can be had, otherwise the result of the
// last manufacturer read (1 when none was made).
std::int32_t GetDevArray(const GUID& category, VidPidList& list);

// The key of an interface path: the 23 characters after its first 8 (fewer for
// a shorter path, none for a path of 8 characters or fewer).
WideString CutVidPidKey(const WideString& path);
