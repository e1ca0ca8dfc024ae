// RtlQueryRegistryValues over the machine registry, as the drivers read their switches.
//
// The machine registry is the registry stand-in's HKEY_LOCAL_MACHINE (platform/win32/registry.h),
// with an override table in front of it that tests (and the driver host) fill with
// setMachineValue: a key present in the table is served from the table alone.
#pragma once

#include <string>
#include <vector>

#include "platform/kernel/ntdef.h"
#include "platform/win32/registry.h"  // the value types


inline constexpr ULONG RTL_REGISTRY_ABSOLUTE = 0;
inline constexpr ULONG RTL_REGISTRY_SERVICES = 1;
inline constexpr ULONG RTL_REGISTRY_CONTROL = 2;
inline constexpr ULONG RTL_REGISTRY_OPTIONAL = 0x80000000;

inline constexpr ULONG RTL_QUERY_REGISTRY_SUBKEY = 0x00000001;
inline constexpr ULONG RTL_QUERY_REGISTRY_TOPKEY = 0x00000002;
inline constexpr ULONG RTL_QUERY_REGISTRY_REQUIRED = 0x00000004;
inline constexpr ULONG RTL_QUERY_REGISTRY_NOVALUE = 0x00000008;
inline constexpr ULONG RTL_QUERY_REGISTRY_NOEXPAND = 0x00000010;
inline constexpr ULONG RTL_QUERY_REGISTRY_DIRECT = 0x00000020;
inline constexpr ULONG RTL_QUERY_REGISTRY_DELETE = 0x00000040;
inline constexpr ULONG RTL_QUERY_REGISTRY_TYPECHECK = 0x00000100;

using RTL_QUERY_REGISTRY_ROUTINE = NTSTATUS(PWSTR valueName, ULONG valueType, PVOID valueData, ULONG valueLength,
                                           PVOID context, PVOID entryContext);
using PRTL_QUERY_REGISTRY_ROUTINE = RTL_QUERY_REGISTRY_ROUTINE*;

struct RTL_QUERY_REGISTRY_TABLE {
  PRTL_QUERY_REGISTRY_ROUTINE QueryRoutine;
  ULONG Flags;
  PWSTR Name;
  PVOID EntryContext;
  ULONG DefaultType;
  PVOID DefaultData;
  ULONG DefaultLength;
};
using PRTL_QUERY_REGISTRY_TABLE = RTL_QUERY_REGISTRY_TABLE*;

// Walks `queryTable` up to the entry with neither routine nor name. With RTL_QUERY_REGISTRY_DIRECT a
// REG_DWORD value is stored into the ULONG at EntryContext (another stored type gives
// STATUS_OBJECT_TYPE_MISMATCH, and nothing is written). A value that is absent takes the entry's
// default when it has one (DefaultType other than REG_NONE and DefaultData set); otherwise the
// query fails with STATUS_OBJECT_NAME_NOT_FOUND. An absent key fails the same way. Only
// RTL_REGISTRY_ABSOLUTE paths under \REGISTRY\Machine are served. Requires PASSIVE_LEVEL.
NTSTATUS RtlQueryRegistryValues(ULONG relativeTo, PCWSTR path, PRTL_QUERY_REGISTRY_TABLE queryTable, PVOID context,
                                PVOID environment);

namespace kernel {

// The override table. Paths are absolute kernel paths ("\REGISTRY\Machine\System\...") and
// both paths and value names match without regard to case.
void setMachineValue(std::u16string_view keyPath, std::u16string_view valueName, ULONG type,
                     std::vector<BYTE> data);
void setMachineDword(std::u16string_view keyPath, std::u16string_view valueName, DWORD value);
void deleteMachineValue(std::u16string_view keyPath, std::u16string_view valueName);
void clearMachineValues();

// The one place the kernel reads the machine registry (the table, else the registry stand-in):
// false when the key or value is absent.
bool readMachineValue(std::u16string_view keyPath, std::u16string_view valueName, ULONG* type,
                      std::vector<BYTE>* data);

}  // namespace kernel
