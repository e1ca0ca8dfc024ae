/*
 * Answers version queries from one record kept under a mutex, which setReportedVersion can replace
 * or empty. GetVersion asks GetVersionExW and packs the result, so the two agree on the answer and
 * on failure.
 */
#include "platform/win32/version.h"

#include <algorithm>
#include <mutex>

#include "platform/win32/handle.h"

namespace {

std::mutex g_versionLock;
std::optional<win32::ReportedVersion> g_version = win32::kDefaultReportedVersion;

}  // namespace

BOOL GetVersionExW(LPOSVERSIONINFOW info) {
  if (info == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const DWORD size = info->dwOSVersionInfoSize;
  if (size != sizeof(OSVERSIONINFOW) && size != sizeof(OSVERSIONINFOEXW)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::optional<win32::ReportedVersion> version;
  {
    std::lock_guard<std::mutex> hold(g_versionLock);
    // Copied under the lock, so the four numbers come from one setting even if another thread
    // changes it meanwhile.
    version = g_version;
  }
  if (!version) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  info->dwMajorVersion = version->major;
  info->dwMinorVersion = version->minor;
  info->dwBuildNumber = version->build;
  info->dwPlatformId = version->platformId;
  std::fill(std::begin(info->szCSDVersion), std::end(info->szCSDVersion), u'\0');
  if (size == sizeof(OSVERSIONINFOEXW)) {
    // The caller's size field vouches for the larger record, whose leading fields match the
    // smaller one's.
    auto* ex = reinterpret_cast<OSVERSIONINFOEXW*>(info);
    ex->wServicePackMajor = 0;
    ex->wServicePackMinor = 0;
    ex->wSuiteMask = 0;
    ex->wProductType = 1;  // workstation
    ex->wReserved = 0;
  }
  return TRUE;
}

DWORD GetVersion() {
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  if (!GetVersionExW(&info)) return 0;
  // Fifteen bits of build leave the top bit for the family flag. The default 6.2 build 9200
  // (0x23F0) packs to 0x23F00206.
  DWORD build = info.dwBuildNumber & 0x7FFF;
  if (info.dwPlatformId != VER_PLATFORM_WIN32_NT) build |= 0x8000;
  return (info.dwMajorVersion & 0xFF) | ((info.dwMinorVersion & 0xFF) << 8) | (build << 16);
}

namespace win32 {

void setReportedVersion(std::optional<ReportedVersion> version) {
  std::lock_guard<std::mutex> hold(g_versionLock);
  g_version = version;
}

void resetReportedVersion() { setReportedVersion(kDefaultReportedVersion); }

}  // namespace win32
