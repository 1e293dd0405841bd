// Writes "vidpidlist.ini" beside the program.
#pragma once

#include "vidpid_record.h"

// Empties (or creates) the file and writes one entry per record into the
// section "vidpidlist". Takes its own copy of the list. Returns false when the
// path cannot be built, the file cannot be opened ("open file error" is
// printed) or an entry cannot be written.
bool WriteVidPidFile(VidPidList vidpidList);
