// A recording's failed write, reported upward. The file writers stop at the first write the disk
// refuses, or tell a close that could not put their last bytes on the disk, by EC_ERRORABORT with
// the result in the graph's event queue; nothing else in the library reads that queue, so the
// viewer's request drains it here and hands on the first file error it finds (a close refused at
// a recording's stop is found by the request after the stop). An abort with a result that is no
// file error (a decoder's, a renderer's, a source whose device has gone) is not a recording's and is passed over.
#include <algorithm>
#include <iterator>

#include "medialib/graph_manager.h"
#include "platform/dshow/com_ptr.h"
#include "platform/dshow/control.h"
#include "platform/dshow/filter_graph.h"
#include "platform/win32/status.h"

namespace medialib {
namespace {

// The errors a file's write or close gives (what the platform's file layer makes of errno). A
// source whose device has gone aborts with a Win32 error too (the device no longer exists): that
// is no recording's, and the device's own loss is told apart.
constexpr DWORD kFileErrors[] = {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND,    ERROR_ACCESS_DENIED,
                                 ERROR_INVALID_HANDLE, ERROR_SHARING_VIOLATION, ERROR_FILE_EXISTS,
                                 ERROR_DISK_FULL,      ERROR_INVALID_NAME};

// The file error a file writer's result wraps (HRESULT_FROM_WIN32), 0 for any other result.
DWORD win32ErrorOf(HRESULT hr) {
  constexpr HRESULT kWin32Facility = HRESULT_FROM_WIN32(1) & 0x7FFF0000;
  if (!FAILED(hr) || (hr & 0x7FFF0000) != kWin32Facility) return 0;
  const DWORD error = static_cast<DWORD>(hr) & 0xFFFFu;
  return std::find(std::begin(kFileErrors), std::end(kFileErrors), error) != std::end(kFileErrors) ? error : 0;
}

}  // namespace

HRESULT MyFilterGraph::TakeRecordingWriteError(DWORD* error) {
  if (error == nullptr) return E_POINTER;
  *error = 0;
  auto events = dshow::queryInterface<IMediaEventEx>(Components[indexOf(Component::FilterGraph)], IID_IMediaEventEx);
  if (!events) return E_NOINTERFACE;
  LONG code = 0;
  LONG_PTR param1 = 0, param2 = 0;
  while (SUCCEEDED(events->GetEvent(&code, &param1, &param2, 0))) {
    events->FreeEventParams(code, param1, param2);
    if (code != EC_ERRORABORT || *error != 0) continue;
    *error = win32ErrorOf(static_cast<HRESULT>(param1));
  }
  return S_OK;
}

}  // namespace medialib
