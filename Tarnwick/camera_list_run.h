// One run of the camera list writer.
#pragma once

#include "vidpid_record.h"

// Fills the list from the video category and then, only if that succeeded,
// the sensor-camera category. True when both succeeded.
bool GetVidPidList(VidPidList& vidpidList);

// The whole run, as the program's entry performs it: returns the exit code,
// 0 on success and -1 after printing what failed.
int RunCameraListWriter();
