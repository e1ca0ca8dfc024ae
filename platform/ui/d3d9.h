// The part of Direct3D 9 that finds the graphics adapter behind a monitor: Direct3DCreate9 and
// IDirect3D9 (in the platform's slot order) with the adapter count, each adapter's monitor and its
// identifier. Adapters are the displays of monitor.h as they were when the object was made, the
// primary first (D3DADAPTER_DEFAULT). Device creation and the mode and format queries are not
// available here (D3DERR_NOTAVAILABLE).
#pragma once

#include <cstddef>

#include "platform/com/unknown.h"

DEFINE_GUID(IID_IDirect3D9, 0x81BDCBCA, 0x64D4, 0x426D, 0xAE, 0x8D, 0xAD, 0x01, 0x47, 0xF4, 0x27, 0x5C);

inline constexpr UINT D3D_SDK_VERSION = 32;
inline constexpr UINT D3DADAPTER_DEFAULT = 0;
inline constexpr DWORD D3DENUM_WHQL_LEVEL = 0x00000002;
inline constexpr HRESULT D3D_OK = S_OK;
inline constexpr HRESULT D3DERR_NOTAVAILABLE = hresult(0x8876086A);
inline constexpr HRESULT D3DERR_INVALIDCALL = hresult(0x8876086C);
inline constexpr int MAX_DEVICE_IDENTIFIER_STRING = 512;

using D3DDEVTYPE = int;
using D3DFORMAT = int;
using D3DRESOURCETYPE = int;
using D3DMULTISAMPLE_TYPE = int;
struct D3DDISPLAYMODE {
  UINT Width;
  UINT Height;
  UINT RefreshRate;
  D3DFORMAT Format;
};
struct D3DCAPS9;
struct D3DPRESENT_PARAMETERS;
struct IDirect3DDevice9;

struct D3DADAPTER_IDENTIFIER9 {
  char Driver[MAX_DEVICE_IDENTIFIER_STRING];
  char Description[MAX_DEVICE_IDENTIFIER_STRING];
  char DeviceName[32];
  LARGE_INTEGER DriverVersion;
  DWORD VendorId;
  DWORD DeviceId;
  DWORD SubSysId;
  DWORD Revision;
  GUID DeviceIdentifier;
  DWORD WHQLLevel;
};
static_assert(sizeof(D3DADAPTER_IDENTIFIER9) == 1104 && offsetof(D3DADAPTER_IDENTIFIER9, VendorId) == 1064);

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

struct IDirect3D9 : IUnknown {
  virtual HRESULT RegisterSoftwareDevice(void* pInitializeFunction) = 0;
  virtual UINT GetAdapterCount() = 0;
  virtual HRESULT GetAdapterIdentifier(UINT Adapter, DWORD Flags, D3DADAPTER_IDENTIFIER9* pIdentifier) = 0;
  virtual UINT GetAdapterModeCount(UINT Adapter, D3DFORMAT Format) = 0;
  virtual HRESULT EnumAdapterModes(UINT Adapter, D3DFORMAT Format, UINT Mode, D3DDISPLAYMODE* pMode) = 0;
  virtual HRESULT GetAdapterDisplayMode(UINT Adapter, D3DDISPLAYMODE* pMode) = 0;
  virtual HRESULT CheckDeviceType(UINT Adapter, D3DDEVTYPE DevType, D3DFORMAT AdapterFormat, D3DFORMAT BackBufferFormat,
                                  BOOL bWindowed) = 0;
  virtual HRESULT CheckDeviceFormat(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat, DWORD Usage,
                                    D3DRESOURCETYPE RType, D3DFORMAT CheckFormat) = 0;
  virtual HRESULT CheckDeviceMultiSampleType(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT SurfaceFormat,
                                             BOOL Windowed, D3DMULTISAMPLE_TYPE MultiSampleType,
                                             DWORD* pQualityLevels) = 0;
  virtual HRESULT CheckDepthStencilMatch(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat,
                                         D3DFORMAT RenderTargetFormat, D3DFORMAT DepthStencilFormat) = 0;
  virtual HRESULT CheckDeviceFormatConversion(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT SourceFormat,
                                              D3DFORMAT TargetFormat) = 0;
  virtual HRESULT GetDeviceCaps(UINT Adapter, D3DDEVTYPE DeviceType, D3DCAPS9* pCaps) = 0;
  virtual HMONITOR GetAdapterMonitor(UINT Adapter) = 0;
  virtual HRESULT CreateDevice(UINT Adapter, D3DDEVTYPE DeviceType, HWND hFocusWindow, DWORD BehaviorFlags,
                               D3DPRESENT_PARAMETERS* pPresentationParameters,
                               IDirect3DDevice9** ppReturnedDeviceInterface) = 0;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// NULL when `SDKVersion` is not D3D_SDK_VERSION or Direct3D is made unavailable.
IDirect3D9* Direct3DCreate9(UINT SDKVersion);

namespace ui {

// Test hook: Direct3DCreate9 fails (as on a system without Direct3D) until made available again.
void setDirect3DAvailable(bool available);
// Objects made by Direct3DCreate9 and not yet released.
int direct3DObjectCount();

}  // namespace ui
