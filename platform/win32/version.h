// GetVersionExW: the operating-system version a program is told. This platform answers as an NT
// system of version 6.2 (what the original platform reports to programs that declare no newer
// version), so every "NT 6 or later" check holds. Tests may set another answer or a failure.
#pragma once

#include <optional>

#include "platform/win32/types.h"

inline constexpr DWORD VER_PLATFORM_WIN32s = 0;
inline constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

struct OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
};
using LPOSVERSIONINFOW = OSVERSIONINFOW*;

struct OSVERSIONINFOEXW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};

// dwOSVersionInfoSize must be the size of one of the two records (else FALSE with
// ERROR_INSUFFICIENT_BUFFER); the extended fields are written only for the larger one.
BOOL GetVersionExW(LPOSVERSIONINFOW lpVersionInformation);
// The same answer packed as the platform packs it: major version in the low byte, minor in the
// next, the build in the high word (bit 31 clear for the NT family). 0 when the answer is set to
// fail.
DWORD GetVersion();

namespace win32 {

struct ReportedVersion {
  DWORD platformId;
  DWORD major;
  DWORD minor;
  DWORD build;
};

inline constexpr ReportedVersion kDefaultReportedVersion{VER_PLATFORM_WIN32_NT, 6, 2, 9200};

// Test hook: what GetVersionExW answers; std::nullopt makes it fail (ERROR_NOT_SUPPORTED).
void setReportedVersion(std::optional<ReportedVersion> version);
void resetReportedVersion();

}  // namespace win32
