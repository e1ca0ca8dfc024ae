/*
 * Routes task memory through the COM allocator and builds file-name copies on top of it.
 */
#include "platform/dshow/taskmem.h"

#include <algorithm>

#include "platform/com/memory.h"
#include "platform/win32/status.h"

namespace dshow {

void* taskAlloc(SIZE_T bytes) { return CoTaskMemAlloc(bytes); }
void taskFree(void* p) { CoTaskMemFree(p); }

HRESULT taskCopyFileName(const std::u16string& name, LPOLESTR* copy) {
  *copy = nullptr;
  if (name.empty()) return E_FAIL;
  auto* text = static_cast<LPOLESTR>(taskAlloc((name.size() + 1) * sizeof(WCHAR)));
  if (text == nullptr) return E_OUTOFMEMORY;
  // The extra unit copies the terminator: a 3-unit name fills 4.
  std::copy(name.c_str(), name.c_str() + name.size() + 1, text);
  *copy = text;
  return S_OK;
}

}  // namespace dshow
