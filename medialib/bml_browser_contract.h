// What the library relies on of the outside data-broadcast (BML) browser it loads into the front
// graph by class identifier: an input pin that takes the "BML Section" sections directly, and one
// private interface driven by method position. Methods stand in slot order (0-2 are IUnknown's);
// no virtual destructor, so a caller reaching a method by position lands on the right slot.
#pragma once

#include "platform/com/unknown.h"
#include "platform/win32/types.h"

DEFINE_GUID(IID_IBmlBrowserControl, 0x0314A2C7, 0x0FA7, 0x48F0, 0xBB, 0xFB, 0x28, 0xA4, 0x2F, 0x09, 0x5B, 0x9F);

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

struct IBmlBrowserControl : IUnknown {
  virtual HRESULT Open(HWND window, DWORD value) = 0;  // slot 3
  virtual HRESULT Close() = 0;                         // 4
  // The part of the browser's window to repaint, in its client points.
  virtual HRESULT Refresh(const RECT* paint) = 0;      // 5
  virtual HRESULT ScrollUp() = 0;                      // 6
  virtual HRESULT ScrollDown() = 0;                    // 7
  virtual HRESULT Select() = 0;                        // 8
  virtual HRESULT MouseDown(DWORD x, DWORD y) = 0;     // 9
  virtual HRESULT ReturnToPrevious() = 0;              // 10
  virtual HRESULT MouseMove(DWORD x, DWORD y) = 0;     // 11
  virtual HRESULT PageUp() = 0;                        // 12
  virtual HRESULT PageDown() = 0;                      // 13
  // 1 while the browser's engine runs a data broadcast, else 0.
  virtual HRESULT GetKernelRunningStatus(DWORD* status) = 0;  // 14
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
