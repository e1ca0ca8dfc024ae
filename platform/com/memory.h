// Task memory (what one side allocates and the other frees across an interface call) and BSTR,
// the length-prefixed UTF-16 string of property bags and automation.
#pragma once

#include "platform/win32/types.h"

using OLECHAR = WCHAR;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
// A BSTR points at the first character; the 32-bit byte length (without the terminator) sits in
// the four bytes before it, and a terminating zero unit follows the text. A null BSTR is the
// empty string.
using BSTR = OLECHAR*;

// CoTaskMemAlloc(0) gives a valid, distinct pointer; CoTaskMemRealloc(p, 0) frees p and gives
// null; CoTaskMemFree(nullptr) does nothing.
LPVOID CoTaskMemAlloc(SIZE_T cb);
LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
void CoTaskMemFree(LPVOID pv);

// Null for a null source.
BSTR SysAllocString(const OLECHAR* psz);
// `ui` characters from `strIn` (which may hold zeros); with a null source the text is zeroed.
BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui);
void SysFreeString(BSTR bstrString);
// 0 for a null BSTR.
UINT SysStringLen(BSTR pbstr);
UINT SysStringByteLen(BSTR bstr);
