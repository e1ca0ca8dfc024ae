// Task memory for what the base classes hand to callers who free it with CoTaskMemFree (media
// types from enumerators, pin ids, property-page lists). One place, so the whole folder uses the
// allocator of the COM layer.
#pragma once

#include <string>

#include "platform/com/memory.h"
#include "platform/win32/types.h"

namespace dshow {

void* taskAlloc(SIZE_T bytes);
void taskFree(void* p);

// A task-memory copy of a filter's file name, as GetCurFile hands it out (the caller frees it):
// E_FAIL while no name is set, E_OUTOFMEMORY when the copy cannot be made; *copy is null then.
HRESULT taskCopyFileName(const std::u16string& name, LPOLESTR* copy);

}  // namespace dshow
