// Tarnwick: lists the present camera interfaces and writes "vidpidlist.ini"
// beside the program. Takes no arguments.
#include "camera_list_run.h"

int main(int argc, char* argv[]) {
  (void)argc;
  (void)argv;
  return RunCameraListWriter();
}
