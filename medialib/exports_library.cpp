// The exports whose work is the library's own: COM server registration, the library's life, the
// fixed capability record, the operating-system query, the stubs kept for old callers, and the
// text conversion.
#include <cstring>

#include "libs/charcode/jis2unicode.h"
#include "medialib/export_frame.h"
#include "medialib/trace.h"
#include "platform/win32/module.h"
#include "platform/win32/thread.h"
#include "platform/win32/version.h"

using medialib::gatedCall;
using medialib::gatedVoid;
using medialib::MyFilterGraph;
using medialib::runGated;

namespace {

// Registration tools give a freshly registered server a moment before its classes are used.
constexpr DWORD kRegistrationSettleMs = 100;

using ServerEntry = HRESULT (*)();

// Loads the server, calls `entry` when it has one (its result is not looked at), unloads it and
// settles. 0 when the file does not load; otherwise whether the entry existed.
bool callServerEntry(LPCWSTR fileName, const char* entry, const char* caller) {
  HMODULE module = LoadLibraryW(fileName);
  if (module == nullptr) {
    medialib::QuillonTrace(caller, "the file cannot be loaded; check the path");
    return false;
  }
  auto function = reinterpret_cast<ServerEntry>(GetProcAddress(module, entry));
  if (function != nullptr) function();
  FreeLibrary(module);
  if (function == nullptr) {
    medialib::QuillonTrace(caller, "the file is not a COM server");
    return false;
  }
  Sleep(kRegistrationSettleMs);
  return true;
}

}  // namespace

BOOL QLN_RegisterComponentToSystem(LPCWSTR fileName) {
  constexpr char kName[] = "QLN_RegisterComponentToSystem";
  return medialib::guarded<BOOL>(kName, FALSE, [&] {
    return callServerEntry(fileName, "DllRegisterServer", kName) ? TRUE : FALSE;
  });
}

// Reports 1 whenever the file loads: a file without an unregistration entry has nothing of its own
// in the registry to remove.
BOOL QLN_UnRegisterComponentFromSystem(LPCWSTR fileName) {
  constexpr char kName[] = "QLN_UnRegisterComponentFromSystem";
  return medialib::guarded<BOOL>(kName, FALSE, [&] {
    HMODULE module = LoadLibraryW(fileName);
    if (module == nullptr) {
      medialib::QuillonTrace(kName, "the file cannot be loaded; check the path");
      return FALSE;
    }
    if (auto function = reinterpret_cast<ServerEntry>(GetProcAddress(module, "DllUnregisterServer"))) function();
    FreeLibrary(module);
    Sleep(kRegistrationSettleMs);
    return TRUE;
  });
}

void QLN_QueryTotalCaptureDeviceAvailable(WORD* count) {
  if (count != nullptr) *count = 0;
}

void QLN_QuerySelectedTVDeviceCapability(SelectedTVDeviceCapability* capability) {
  if (capability != nullptr) {
    *capability = SelectedTVDeviceCapability{};
    capability->NetworkType = kNetworkTypeNone;
    capability->Value4 = 10;
  }
  gatedVoid<9>([](MyFilterGraph&) {});
}

void QLN_QuerySelectedTVDeviceNameString(DWORD) {
  gatedVoid<10>([](MyFilterGraph&) {});
}

BOOL QLN_InitializeComponent() {
  return medialib::guarded<BOOL>("QLN_InitializeComponent", FALSE,
                                 [] { return medialib::createGraphManager() ? TRUE : FALSE; });
}

void QLN_UninitializeComponent() {
  medialib::guardedVoid("QLN_UninitializeComponent", [] { medialib::destroyGraphManager(); });
}

// Builds nothing: the camera and VCR graph is only marked playable.
BOOL QLN_AutoConstructDvCameraAndVCRFilterGraph() {
  return runGated<25, BOOL>(FALSE, FALSE, [](MyFilterGraph& gm) {
    gm.PlayableGraphBuilt = 1;
    return TRUE;
  });
}

// Burning is not offered; the pair only marks a recording as running and ended.
BOOL QLN_StartBurningMpegStream() {
  return gatedCall<44>([](MyFilterGraph& gm) {
    gm.RecordingActive = 1;
    return S_OK;
  });
}

BOOL QLN_StopBurningMpegStream() {
  return gatedCall<45>([](MyFilterGraph& gm) {
    gm.RecordingActive = 0;
    return S_OK;
  });
}

BOOL QLN_GetLocalTime(LPVOID) {
  return gatedCall<101>([](MyFilterGraph&) { return E_NOTIMPL; });
}

BOOL QLN_SetPATInformationForSpecialISDBT1SegmentDeviceReceiver(DWORD) {
  return gatedCall<110>([](MyFilterGraph&) { return S_OK; });
}

BOOL QLN_IsOperationSystemVista(DWORD* isVistaOrLater, DWORD* major, DWORD* minor) {
  return gatedCall<191>([&](MyFilterGraph&) {
    if (isVistaOrLater == nullptr) return E_POINTER;
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (!GetVersionExW(&info)) {
      medialib::QuillonTrace("QLN_IsOperationSystemVista", "the system version cannot be read");
      info = OSVERSIONINFOW{};
    }
    *isVistaOrLater = info.dwPlatformId == VER_PLATFORM_WIN32_NT && info.dwMajorVersion >= 6 ? 1 : 0;
    if (major != nullptr) *major = info.dwMajorVersion;
    if (minor != nullptr) *minor = info.dwMinorVersion;
    return S_OK;
  });
}

BOOL QLN_StartRecordBitStream(DWORD) { return TRUE; }

BOOL QLN_StopRecordBitStream() { return TRUE; }

// ---- text conversion: no ApiLock; the conversion has its own lock.

BOOL QLN_ConvertStringJIS2Unicode(const BYTE* source, DWORD length, WCHAR** buffer, DWORD* byteCount) {
  return runGated<186, BOOL>(FALSE, FALSE, [&](MyFilterGraph&) -> BOOL {
    if (source == nullptr || length == 0 || buffer == nullptr || byteCount == nullptr) return FALSE;
    return charcode::ConvertStringJIS2UnicodeWithDecoder(medialib::jisConversionDecoder(), source, length, buffer,
                                                         byteCount)
               ? TRUE
               : FALSE;
  });
}

void QLN_ReleaseConvertedStringBuffer(WCHAR** buffer) {
  medialib::guardedVoid("QLN_ReleaseConvertedStringBuffer", [&] {
    if (buffer == nullptr || *buffer == nullptr) return;
    charcode::ReleaseConvertedStringBuffer(*buffer);
    *buffer = nullptr;
  });
}
