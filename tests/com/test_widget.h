// The class the test plug-in serves.
#pragma once

#include "platform/com/unknown.h"

// {5E0A7C31-6B2D-4F8E-9A41-2C7D0B93E611}
DEFINE_GUID(CLSID_TestWidget, 0x5E0A7C31, 0x6B2D, 0x4F8E, 0x9A, 0x41, 0x2C, 0x7D, 0x0B, 0x93, 0xE6, 0x11);
// {5E0A7C32-6B2D-4F8E-9A41-2C7D0B93E611}
DEFINE_GUID(IID_ITestWidget, 0x5E0A7C32, 0x6B2D, 0x4F8E, 0x9A, 0x41, 0x2C, 0x7D, 0x0B, 0x93, 0xE6, 0x11);

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif
// Add follows IUnknown's three methods in the vtable, and callers and plug-in rely on that order.
// There is no virtual destructor, since objects end through Release; hence the silenced warning.
struct ITestWidget : IUnknown {
  virtual HRESULT Add(LONG a, LONG b, LONG* sum) = 0;
};
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
