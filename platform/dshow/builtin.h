// The classes of this folder that programs create by class identifier without a plug-in: the
// system reference clock and the memory allocator.
#pragma once

#include "platform/win32/guid.h"
#include "platform/win32/types.h"

namespace dshow {

// Enters CLSID_SystemClock and CLSID_MemoryAllocator into the COM layer's table of built-in
// classes, so CoCreateInstance finds them. Calling it again changes nothing.
void registerBuiltinClasses();

}  // namespace dshow
