// Task memory for what the base classes hand to callers who free it with CoTaskMemFree (media
// types from enumerators, pin ids, property-page lists). One place, so the whole folder uses the
// allocator of the COM layer.
#pragma once

#include "platform/win32/types.h"

namespace dshow {

void* taskAlloc(SIZE_T bytes);
void taskFree(void* p);

}  // namespace dshow
