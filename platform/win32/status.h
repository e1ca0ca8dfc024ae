// Result codes with the platform's exact values: HRESULTs for COM and DirectShow, NTSTATUS for the
// kernel side, Win32 error numbers for GetLastError.
#pragma once

#include "platform/win32/types.h"

// Sorts 32-bit result codes into success and failure by their sign alone: zero and positive values
// succeed, and values with the top bit set are negative and fail. The COM and kernel constants
// keep their published bit patterns by passing through small unsigned-to-signed helpers, while
// Win32 error numbers stay plain unsigned values outside that sign rule. A Win32 number therefore
// has to go through HRESULT_FROM_WIN32 before SUCCEEDED or FAILED can judge it;
// ERROR_ACCESS_DENIED, being 5, would otherwise count as a success. Everything here is constexpr
// and holds no state, so the values also serve as case labels and in static checks.
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
// Success here does not mean finished: STATUS_TIMEOUT (0x102) and STATUS_PENDING (0x103) are
// positive and pass. Code that needs completion must compare with the exact status.
constexpr bool NT_SUCCESS(NTSTATUS s) { return s >= 0; }

// The parameter is unsigned because a literal such as 0x80004005 does not fit a signed 32-bit
// integer. The cast keeps the bits and changes only their reading, giving -2147467259, which
// FAILED then recognises by its sign.
constexpr HRESULT hresult(std::uint32_t v) { return static_cast<HRESULT>(v); }
// Same bit-preserving conversion for kernel codes: 0xC0000001 becomes -1073741823. Small positive
// statuses below are written without it because they already fit.
constexpr NTSTATUS ntstatus(std::uint32_t v) { return static_cast<NTSTATUS>(v); }

// Generic COM results.
inline constexpr HRESULT S_OK = 0;
// Passes SUCCEEDED just as S_OK does, so a caller that cares about the difference must compare
// explicitly. Testing an HRESULT as a boolean would read S_OK, which is 0, as false.
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_UNEXPECTED = hresult(0x8000FFFF);
inline constexpr HRESULT E_NOTIMPL = hresult(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = hresult(0x80004002);
inline constexpr HRESULT E_POINTER = hresult(0x80004003);
inline constexpr HRESULT E_ABORT = hresult(0x80004004);
inline constexpr HRESULT E_FAIL = hresult(0x80004005);
// Equal to HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED): 5 in the low half, 7 in the facility bits and
// the top bit set. A wrapped Win32 error can thus be compared with this constant directly.
inline constexpr HRESULT E_ACCESSDENIED = hresult(0x80070005);
inline constexpr HRESULT E_HANDLE = hresult(0x80070006);
// Carries 14, the number of ERROR_OUTOFMEMORY. Wrapping ERROR_NOT_ENOUGH_MEMORY (8) gives
// 0x80070008 instead, so a comparison with this constant does not catch that one.
inline constexpr HRESULT E_OUTOFMEMORY = hresult(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = hresult(0x80070057);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = hresult(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = hresult(0x80040111);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = hresult(0x80040154);
inline constexpr HRESULT CO_E_NOTINITIALIZED = hresult(0x800401F0);
inline constexpr HRESULT CO_E_DLLNOTFOUND = hresult(0x800401F8);
inline constexpr HRESULT CO_E_ERRORINDLL = hresult(0x800401F9);
inline constexpr HRESULT RPC_E_CHANGED_MODE = hresult(0x80010106);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = hresult(0x80020005);
inline constexpr HRESULT DISP_E_BADVARTYPE = hresult(0x80020008);
inline constexpr HRESULT DISP_E_OVERFLOW = hresult(0x8002000A);
inline constexpr HRESULT CO_E_CLASSSTRING = hresult(0x800401F3);
// Shares the value 0x80040201 with VFW_E_INVALIDSUBTYPE. Only the call that returned it tells
// which is meant, and one switch cannot hold both as labels.
inline constexpr HRESULT SELFREG_E_CLASS = hresult(0x80040201);
// Kernel-streaming property requests answered "not supported" through the proxy.
inline constexpr HRESULT E_PROP_SET_UNSUPPORTED = hresult(0x80070492);
// The low half 0x490 is 1168, so this is also what HRESULT_FROM_WIN32(ERROR_NOT_FOUND) yields.
inline constexpr HRESULT E_PROP_ID_UNSUPPORTED = hresult(0x80070490);

// DirectShow results.
inline constexpr HRESULT VFW_S_NO_MORE_ITEMS = hresult(0x00040103);
// Positive, so SUCCEEDED accepts it; a caller waiting for a state change to complete has to test
// for this value by name.
inline constexpr HRESULT VFW_S_STATE_INTERMEDIATE = hresult(0x00040237);
inline constexpr HRESULT VFW_S_CANT_CUE = hresult(0x00040268);
inline constexpr HRESULT VFW_E_INVALIDMEDIATYPE = hresult(0x80040200);
inline constexpr HRESULT VFW_E_INVALIDSUBTYPE = hresult(0x80040201);
inline constexpr HRESULT VFW_E_NEED_OWNER = hresult(0x80040202);
inline constexpr HRESULT VFW_E_ENUM_OUT_OF_SYNC = hresult(0x80040203);
inline constexpr HRESULT VFW_E_ALREADY_CONNECTED = hresult(0x80040204);
inline constexpr HRESULT VFW_E_FILTER_ACTIVE = hresult(0x80040205);
inline constexpr HRESULT VFW_E_NO_TYPES = hresult(0x80040206);
inline constexpr HRESULT VFW_E_NO_ACCEPTABLE_TYPES = hresult(0x80040207);
inline constexpr HRESULT VFW_E_INVALID_DIRECTION = hresult(0x80040208);
inline constexpr HRESULT VFW_E_NOT_CONNECTED = hresult(0x80040209);
inline constexpr HRESULT VFW_E_NO_ALLOCATOR = hresult(0x8004020A);
inline constexpr HRESULT VFW_E_RUNTIME_ERROR = hresult(0x8004020B);
inline constexpr HRESULT VFW_E_BUFFER_NOTSET = hresult(0x8004020C);
inline constexpr HRESULT VFW_E_BUFFER_OVERFLOW = hresult(0x8004020D);
inline constexpr HRESULT VFW_E_BADALIGN = hresult(0x8004020E);
inline constexpr HRESULT VFW_E_ALREADY_COMMITTED = hresult(0x8004020F);
inline constexpr HRESULT VFW_E_BUFFERS_OUTSTANDING = hresult(0x80040210);
inline constexpr HRESULT VFW_E_NOT_COMMITTED = hresult(0x80040211);
inline constexpr HRESULT VFW_E_SIZENOTSET = hresult(0x80040212);
inline constexpr HRESULT VFW_E_NO_CLOCK = hresult(0x80040213);
inline constexpr HRESULT VFW_E_NO_SINK = hresult(0x80040214);
inline constexpr HRESULT VFW_E_NO_INTERFACE = hresult(0x80040215);
inline constexpr HRESULT VFW_E_NOT_FOUND = hresult(0x80040216);
inline constexpr HRESULT VFW_E_CANNOT_CONNECT = hresult(0x80040217);
inline constexpr HRESULT VFW_E_CANNOT_RENDER = hresult(0x80040218);
inline constexpr HRESULT VFW_E_CHANGING_FORMAT = hresult(0x80040219);
inline constexpr HRESULT VFW_E_NOT_STOPPED = hresult(0x80040224);
inline constexpr HRESULT VFW_E_NOT_PAUSED = hresult(0x80040225);
inline constexpr HRESULT VFW_E_NOT_RUNNING = hresult(0x80040226);
inline constexpr HRESULT VFW_E_WRONG_STATE = hresult(0x80040227);
inline constexpr HRESULT VFW_E_NOT_IN_GRAPH = hresult(0x8004025F);
inline constexpr HRESULT VFW_E_TYPE_NOT_ACCEPTED = hresult(0x8004022A);
inline constexpr HRESULT VFW_E_NO_TRANSPORT = hresult(0x8004022B);
inline constexpr HRESULT VFW_E_TIMEOUT = hresult(0x8004022E);
inline constexpr HRESULT VFW_E_SAMPLE_TIME_NOT_SET = hresult(0x80040249);
inline constexpr HRESULT VFW_E_MEDIA_TIME_NOT_SET = hresult(0x80040251);
inline constexpr HRESULT VFW_S_NO_STOP_TIME = hresult(0x00040270);
inline constexpr HRESULT VFW_S_DUPLICATE_NAME = hresult(0x0004022D);
inline constexpr HRESULT VFW_S_PARTIAL_RENDER = hresult(0x00040242);

// NTSTATUS values.
inline constexpr NTSTATUS STATUS_SUCCESS = 0;
// The same number as STATUS_SUCCESS: a wait satisfied by its first object cannot be told from
// plain success by value.
inline constexpr NTSTATUS STATUS_WAIT_0 = 0;
// Base of a range, to which the index of the abandoned object is added. With indexes up to 63 it
// ends at 0xBF, just below STATUS_USER_APC.
inline constexpr NTSTATUS STATUS_ABANDONED_WAIT_0 = 0x80;
inline constexpr NTSTATUS STATUS_USER_APC = 0xC0;
inline constexpr NTSTATUS STATUS_ALERTED = 0x101;
inline constexpr NTSTATUS STATUS_TIMEOUT = 0x102;
inline constexpr NTSTATUS STATUS_PENDING = 0x103;
inline constexpr NTSTATUS STATUS_MORE_ENTRIES = 0x105;
// The top bit is set, so NT_SUCCESS rejects it although it is a warning (0x8...) and not an error
// (0xC...). Callers that can use truncated output must check for it before the general failure
// test.
inline constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = ntstatus(0x80000005);
inline constexpr NTSTATUS STATUS_NO_MORE_ENTRIES = ntstatus(0x8000001A);
inline constexpr NTSTATUS STATUS_UNSUCCESSFUL = ntstatus(0xC0000001);
inline constexpr NTSTATUS STATUS_NOT_IMPLEMENTED = ntstatus(0xC0000002);
inline constexpr NTSTATUS STATUS_INVALID_HANDLE = ntstatus(0xC0000008);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = ntstatus(0xC000000D);
inline constexpr NTSTATUS STATUS_NO_SUCH_DEVICE = ntstatus(0xC000000E);
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_REQUEST = ntstatus(0xC0000010);
inline constexpr NTSTATUS STATUS_MORE_PROCESSING_REQUIRED = ntstatus(0xC0000016);
inline constexpr NTSTATUS STATUS_NO_MEMORY = ntstatus(0xC0000017);
inline constexpr NTSTATUS STATUS_ACCESS_DENIED = ntstatus(0xC0000022);
inline constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = ntstatus(0xC0000023);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = ntstatus(0xC0000034);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_COLLISION = ntstatus(0xC0000035);
inline constexpr NTSTATUS STATUS_MUTANT_NOT_OWNED = ntstatus(0xC0000046);
inline constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = ntstatus(0xC000009A);
inline constexpr NTSTATUS STATUS_DEVICE_NOT_READY = ntstatus(0xC00000A3);
inline constexpr NTSTATUS STATUS_IO_TIMEOUT = ntstatus(0xC00000B5);
inline constexpr NTSTATUS STATUS_NOT_SUPPORTED = ntstatus(0xC00000BB);
inline constexpr NTSTATUS STATUS_CANCELLED = ntstatus(0xC0000120);
inline constexpr NTSTATUS STATUS_DEVICE_NOT_CONNECTED = ntstatus(0xC000009D);
inline constexpr NTSTATUS STATUS_NOT_FOUND = ntstatus(0xC0000225);
inline constexpr NTSTATUS STATUS_DEVICE_CONFIGURATION_ERROR = ntstatus(0xC0000182);
inline constexpr NTSTATUS STATUS_POWER_STATE_INVALID = ntstatus(0xC00002D3);
inline constexpr NTSTATUS STATUS_DEVICE_REMOVED = ntstatus(0xC00002B6);
inline constexpr NTSTATUS STATUS_END_OF_FILE = ntstatus(0xC0000011);
inline constexpr NTSTATUS STATUS_OBJECT_TYPE_MISMATCH = ntstatus(0xC0000024);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_INVALID = ntstatus(0xC0000033);
inline constexpr NTSTATUS STATUS_OBJECT_PATH_NOT_FOUND = ntstatus(0xC000003A);
inline constexpr NTSTATUS STATUS_SEMAPHORE_LIMIT_EXCEEDED = ntstatus(0xC0000047);
inline constexpr NTSTATUS STATUS_DELETE_PENDING = ntstatus(0xC0000056);
inline constexpr NTSTATUS STATUS_WAIT_1 = 1;
inline constexpr NTSTATUS STATUS_WAIT_63 = 63;
inline constexpr NTSTATUS STATUS_DEVICE_BUSY = ntstatus(0x80000011);
inline constexpr NTSTATUS STATUS_NO_MATCH = ntstatus(0xC0000272);
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_STATE = ntstatus(0xC0000184);
inline constexpr NTSTATUS STATUS_PROPSET_NOT_FOUND = ntstatus(0xC0000230);

// Win32 error numbers (GetLastError) and the HRESULT that wraps them.
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_BAD_FORMAT = 11;
inline constexpr DWORD ERROR_OUTOFMEMORY = 14;
inline constexpr DWORD ERROR_NO_MORE_FILES = 18;
inline constexpr DWORD ERROR_SHARING_VIOLATION = 32;
inline constexpr DWORD ERROR_HANDLE_EOF = 38;
inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;
inline constexpr DWORD ERROR_FILE_EXISTS = 80;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_INVALID_NAME = 123;
inline constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
inline constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
// Can accompany a valid handle: createNamed sets it when it opens an existing object, and
// takeInitialOwnership reads it to decide whether to skip the initial acquisition. Nothing may
// overwrite the last error between those two steps.
inline constexpr DWORD ERROR_ALREADY_EXISTS = 183;
inline constexpr DWORD ERROR_MORE_DATA = 234;
// Marks the normal end of an enumeration, so a loop should tell it apart from real failures. It is
// numerically equal to STATUS_PENDING (259 is 0x103), which makes mixing the two code families
// misleading.
inline constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
inline constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;
inline constexpr DWORD ERROR_INVALID_FLAGS = 1004;
inline constexpr DWORD ERROR_BADDB = 1009;
inline constexpr DWORD ERROR_BADKEY = 1010;
inline constexpr DWORD ERROR_CANTOPEN = 1011;
inline constexpr DWORD ERROR_CANTREAD = 1012;
inline constexpr DWORD ERROR_CANTWRITE = 1013;
inline constexpr DWORD ERROR_KEY_DELETED = 1018;
inline constexpr DWORD ERROR_CHILD_MUST_BE_VOLATILE = 1021;
inline constexpr DWORD ERROR_IO_PENDING = 997;
// Distinct from WAIT_TIMEOUT (258), which waitObjects returns as its result without setting the
// last error.
inline constexpr DWORD ERROR_TIMEOUT = 1460;
inline constexpr DWORD ERROR_NOT_OWNER = 288;
// Base for the index of the object that satisfied a wait for any: the third handle gives 2. A
// successful wait for all returns the base itself unless a mutex was abandoned.
inline constexpr DWORD WAIT_OBJECT_0 = 0;
// waitObjects adds the handle's index, so an abandoned mutex at index 2 gives 0x82. The caller
// does own that mutex and must still release it; in a wait for all, the lowest abandoned index is
// reported.
inline constexpr DWORD WAIT_ABANDONED_0 = 0x80;
inline constexpr DWORD WAIT_TIMEOUT = 258;
// The largest DWORD, so a bare "at least WAIT_ABANDONED_0" test would include it. The reason for
// the failure is in GetLastError.
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
inline constexpr DWORD ERROR_DISK_FULL = 112;
inline constexpr DWORD ERROR_IO_DEVICE = 1117;
// Codes of device I/O (DeviceIoControl, overlapped requests, device-interface opens).
inline constexpr DWORD ERROR_INVALID_FUNCTION = 1;
inline constexpr DWORD ERROR_INVALID_DATA = 13;
inline constexpr DWORD ERROR_GEN_FAILURE = 31;
inline constexpr DWORD ERROR_OPERATION_ABORTED = 995;
inline constexpr DWORD ERROR_IO_INCOMPLETE = 996;
inline constexpr DWORD ERROR_DEVICE_NOT_CONNECTED = 1167;
inline constexpr DWORD ERROR_NOT_FOUND = 1168;

// Zero stays S_OK, and a value whose top bit is already set passes unchanged, so wrapping twice is
// harmless. Other numbers keep their low 16 bits and gain facility 7 and the failure bit: 122
// (0x7A) becomes 0x8007007A. Bits 16 to 30 of such an input are lost.
constexpr HRESULT HRESULT_FROM_WIN32(DWORD e) {
  return static_cast<HRESULT>(e) <= 0 ? static_cast<HRESULT>(e)
                                      : static_cast<HRESULT>((e & 0x0000FFFFu) | (7u << 16) | 0x80000000u);
}

// Codes of the synchronisation, string and code-page calls.
inline constexpr DWORD ERROR_TOO_MANY_POSTS = 298;
// The wrapped form of ERROR_INSUFFICIENT_BUFFER, since 122 is 0x7A.
inline constexpr HRESULT STRSAFE_E_INSUFFICIENT_BUFFER = hresult(0x8007007A);
// Identical to E_INVALIDARG, so a check for either matches both.
inline constexpr HRESULT STRSAFE_E_INVALID_PARAMETER = hresult(0x80070057);
