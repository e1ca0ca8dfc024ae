// Kernel file access for the drivers' debug captures: ZwCreateFile, ZwWriteFile, ZwReadFile,
// ZwClose, with the counted-string helpers.
//
// DOS-device paths ("\??\C:\dir\file", "\DosDevices\c:\dir\file") map to <root>/<drive>/dir/file
// under a configurable data root. A path that would leave the root ("..", a second drive colon,
// an empty name) is refused with STATUS_OBJECT_NAME_INVALID, and the last component is never
// followed as a symbolic link.
#pragma once

#include <string>

#include "platform/kernel/ntdef.h"
#include "platform/kernel/sync.h"
#include "platform/win32/access.h"

VOID RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source);

inline constexpr ULONG FILE_SUPERSEDE = 0;
inline constexpr ULONG FILE_OPEN = 1;
inline constexpr ULONG FILE_CREATE = 2;
inline constexpr ULONG FILE_OPEN_IF = 3;
inline constexpr ULONG FILE_OVERWRITE = 4;
inline constexpr ULONG FILE_OVERWRITE_IF = 5;

inline constexpr ULONG FILE_SYNCHRONOUS_IO_ALERT = 0x00000010;
inline constexpr ULONG FILE_SYNCHRONOUS_IO_NONALERT = 0x00000020;
inline constexpr ULONG FILE_NON_DIRECTORY_FILE = 0x00000040;

// IoStatusBlock->Information after a create.
inline constexpr ULONG_PTR FILE_SUPERSEDED = 0;
inline constexpr ULONG_PTR FILE_OPENED = 1;
inline constexpr ULONG_PTR FILE_CREATED = 2;
inline constexpr ULONG_PTR FILE_OVERWRITTEN = 3;

using PIO_APC_ROUTINE = VOID (*)(PVOID apcContext, PIO_STATUS_BLOCK ioStatusBlock, ULONG reserved);

NTSTATUS ZwCreateFile(PHANDLE fileHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes,
                      PIO_STATUS_BLOCK ioStatusBlock, PLARGE_INTEGER allocationSize, ULONG fileAttributes,
                      ULONG shareAccess, ULONG createDisposition, ULONG createOptions, PVOID eaBuffer,
                      ULONG eaLength);
// Writes at the current position (or at *byteOffset when given); Information = bytes written.
NTSTATUS ZwWriteFile(HANDLE fileHandle, HANDLE event, PIO_APC_ROUTINE apcRoutine, PVOID apcContext,
                     PIO_STATUS_BLOCK ioStatusBlock, PVOID buffer, ULONG length, PLARGE_INTEGER byteOffset,
                     PULONG key);
NTSTATUS ZwReadFile(HANDLE fileHandle, HANDLE event, PIO_APC_ROUTINE apcRoutine, PVOID apcContext,
                    PIO_STATUS_BLOCK ioStatusBlock, PVOID buffer, ULONG length, PLARGE_INTEGER byteOffset,
                    PULONG key);
NTSTATUS ZwClose(HANDLE handle);

namespace kernel {

// The folder DOS-device paths map under. Default: $DTV_KERNEL_FILE_ROOT, else
// $XDG_DATA_HOME/solvane_dtv/drives (~/.local/share/solvane_dtv/drives).
void setFileRoot(std::string root);
std::string fileRoot();
// The host path a kernel path maps to, or "" when the path is refused.
std::string mapKernelPath(std::u16string_view kernelPath);

}  // namespace kernel
