// The program and event records the library hands to the viewer: made here with name and text
// buffers of exactly the lengths the parser reports, filled by the parser, freed only here.
#pragma once

#include <cstddef>

#include "filters/siparser/records.h"

namespace medialib {

// Where the records and their buffers come from; null restores the library heap. Tests replace it
// to fail an allocation at a chosen step.
using RecordAllocator = void* (*)(std::size_t bytes);
void setRecordAllocator(RecordAllocator allocator);

// A fresh program record with a buffer per non-zero name length (transport stream, provider,
// service, in that order); null, with nothing left allocated, when any allocation fails.
MPEG2_PROGRAM_INFO* newProgramRecord(WORD transportStreamNameLength, WORD providerNameLength, WORD serviceNameLength);
// A fresh event record with its name and text buffers; null as above.
EPG_PROGRAM_INFO* newEpgRecord(WORD eventNameLength, WORD eventTextLength);

// Free the owned buffers, then the record; null does nothing.
void freeProgramRecord(MPEG2_PROGRAM_INFO* record);
void freeEpgRecord(EPG_PROGRAM_INFO* record);

}  // namespace medialib
