/*
 * Chains the two steps of a run: both camera categories are enumerated into one list, video first,
 * and the file is written only after both succeeded. Either failure prints its own line and yields
 * -1.
 */
#include "camera_list_run.h"

#include "camera_list_file.h"
#include "device_enumeration.h"

bool GetVidPidList(VidPidList& vidpidList) {
  if (GetDevArray(KSCATEGORY_VIDEO, vidpidList) == 0) return false;
  if (GetDevArray(KSCATEGORY_SENSOR_CAMERA, vidpidList) == 0) return false;
  return true;
}

int RunCameraListWriter() {
  VidPidList vidpidList;
  if (!GetVidPidList(vidpidList)) {
    printf("get vid pid list failed!\n");
    return -1;
  }
  if (!WriteVidPidFile(vidpidList)) {
    printf("write file failed!\n");
    return -1;
  }
  return 0;
}
