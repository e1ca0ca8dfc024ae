// The classes of this folder that programs create by class identifier without a plug-in: the
// system reference clock, the memory allocator, the filter graph manager, the system device
// enumerator and the standard filters (infinite tee, file writer, file source, null renderer).
// They are entered when a program that links this library starts.
#pragma once

#include "platform/win32/guid.h"
#include "platform/win32/types.h"

namespace dshow {

// Enters CLSID_SystemClock and CLSID_MemoryAllocator into the COM layer's table of built-in
// classes, so CoCreateInstance finds them. Calling it again changes nothing.
void registerBuiltinClasses();

}  // namespace dshow
