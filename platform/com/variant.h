// VARIANT: the tagged value property bags carry. Supported kinds: empty, null, the integer and
// floating types, BOOL, error codes, BSTR and IUnknown; arrays and by-reference values are not
// (VariantClear and VariantCopy answer DISP_E_BADVARTYPE for them).
#pragma once

#include "platform/com/memory.h"
#include "platform/com/unknown.h"
#include "platform/win32/status.h"
#include "platform/win32/types.h"

using VARTYPE = USHORT;
using VARIANT_BOOL = SHORT;
using SCODE = LONG;
using DATE = double;

inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_DECIMAL = 14,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_VECTOR = 0x1000,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
};

struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    LONG lVal;
    BYTE bVal;
    SHORT iVal;
    FLOAT fltVal;
    DOUBLE dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    DATE date;
    BSTR bstrVal;
    IUnknown* punkVal;
    CHAR cVal;
    USHORT uiVal;
    ULONG ulVal;
    ULONGLONG ullVal;
    INT intVal;
    UINT uintVal;
    PVOID byref;
    struct {
      PVOID pvRecord;
      IUnknown* pRecInfo;
    } brecord;
  };
};
using VARIANTARG = VARIANT;
using LPVARIANT = VARIANT*;

// Sets VT_EMPTY.
void VariantInit(VARIANT* pvarg);
// Frees what the variant owns (a BSTR, a reference) and leaves it VT_EMPTY.
HRESULT VariantClear(VARIANT* pvarg);
// Clears the destination, then copies: a BSTR is duplicated, an interface gains a reference.
HRESULT VariantCopy(VARIANT* pvargDest, const VARIANT* pvargSrc);
// Conversions among the integer types and BOOL (DISP_E_OVERFLOW when the value does not fit),
// and to the same type; anything else is DISP_E_TYPEMISMATCH. Destination and source may be
// the same variant.
HRESULT VariantChangeType(VARIANT* pvargDest, const VARIANT* pvarSrc, USHORT wFlags, VARTYPE vt);
