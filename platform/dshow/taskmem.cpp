#include "platform/dshow/taskmem.h"

#include "platform/com/memory.h"

namespace dshow {

void* taskAlloc(SIZE_T bytes) { return CoTaskMemAlloc(bytes); }
void taskFree(void* p) { CoTaskMemFree(p); }

}  // namespace dshow
