// Property bags: named VARIANT values an object reads its settings from (a device's
// "FriendlyName" and "DevicePath", for instance).
#pragma once

#include "platform/com/unknown.h"
#include "platform/com/variant.h"

DEFINE_GUID(IID_IPropertyBag, 0x55272A00, 0x42CB, 0x11CE, 0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51);
DEFINE_GUID(IID_IErrorLog, 0x3127CA40, 0x446E, 0x11CE, 0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51);

struct EXCEPINFO;  // error details; nothing here fills them

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

struct IErrorLog : IUnknown {
  virtual HRESULT AddError(LPCOLESTR pszPropName, EXCEPINFO* pExcepInfo) = 0;
};

struct IPropertyBag : IUnknown {
  // pVar->vt on entry asks for a type (VT_EMPTY: the stored one). S_OK, E_POINTER,
  // E_INVALIDARG when the property does not exist, E_FAIL when it cannot be given in that type.
  // The caller owns what the variant holds afterwards.
  virtual HRESULT Read(LPCOLESTR pszPropName, VARIANT* pVar, IErrorLog* pErrorLog) = 0;
  virtual HRESULT Write(LPCOLESTR pszPropName, VARIANT* pVar) = 0;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace win32 {

// A property bag held in memory (names compare without regard to case, as registry-backed bags
// do). Thread-safe. The new bag has one reference.
HRESULT createMemoryPropertyBag(IPropertyBag** bag);

}  // namespace win32
