/*
 * Answers questions about graphics adapters from a list of displays, with no rendering behind it.
 * Direct3DCreate9 checks the version and the availability flag, then moves the list from
 * ui::displays() into a new Direct3D, which keeps it unchanged until its last reference goes; an
 * adapter number is an index into that list. Queries that would need a device or a table of modes
 * fail or count zero.
 */
#include "platform/ui/d3d9.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "platform/ui/monitor.h"

namespace ui {
namespace {

std::atomic<bool> g_available{true};
std::atomic<int> g_objects{0};

class Direct3D final : public IDirect3D9 {
 public:
  explicit Direct3D(std::vector<Display> adapters) : adapters_(std::move(adapters)) { ++g_objects; }
  ~Direct3D() { --g_objects; }

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IDirect3D9) return E_NOINTERFACE;
    AddRef();
    *ppv = static_cast<IDirect3D9*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  // The count starts at 1 for the caller of Direct3DCreate9, so one QueryInterface makes it 2 and
  // two releases end the object. The result is kept in a local because refs_ is gone after the
  // delete.
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT RegisterSoftwareDevice(void*) override { return D3DERR_NOTAVAILABLE; }
  UINT GetAdapterCount() override { return static_cast<UINT>(adapters_.size()); }
  HRESULT GetAdapterIdentifier(UINT Adapter, DWORD Flags, D3DADAPTER_IDENTIFIER9* pIdentifier) override {
    if (!pIdentifier || (Flags & ~D3DENUM_WHQL_LEVEL) != 0) return D3DERR_INVALIDCALL;
    // Cleared before the adapter number is checked, so a number out of range leaves a zeroed
    // struct, while a null pointer or an unknown flag returns earlier. The zeros also end the
    // strings below, which are copied to one byte short of their arrays.
    std::memset(pIdentifier, 0, sizeof(*pIdentifier));
    if (Adapter >= adapters_.size()) return D3DERR_INVALIDCALL;
    const Display& d = adapters_[Adapter];
    std::strncpy(pIdentifier->Driver, "dtv-display", sizeof(pIdentifier->Driver) - 1);
    std::strncpy(pIdentifier->Description, d.adapter.description.c_str(), sizeof(pIdentifier->Description) - 1);
    for (std::size_t i = 0; i < d.name.size() && i < sizeof(pIdentifier->DeviceName) - 1; ++i)
      pIdentifier->DeviceName[i] = static_cast<char>(d.name[i]);
    pIdentifier->VendorId = d.adapter.vendorId;
    pIdentifier->DeviceId = d.adapter.deviceId;
    return D3D_OK;
  }
  UINT GetAdapterModeCount(UINT, D3DFORMAT) override { return 0; }
  HRESULT EnumAdapterModes(UINT, D3DFORMAT, UINT, D3DDISPLAYMODE*) override { return D3DERR_NOTAVAILABLE; }
  HRESULT GetAdapterDisplayMode(UINT Adapter, D3DDISPLAYMODE* pMode) override {
    if (!pMode || Adapter >= adapters_.size()) return D3DERR_INVALIDCALL;
    // The size comes from the display's rectangle: left 1920 and right 4480 give a width of 2560.
    // The last two values are fixed, not read from the display.
    const RECT& r = adapters_[Adapter].rect;
    *pMode = D3DDISPLAYMODE{static_cast<UINT>(r.right - r.left), static_cast<UINT>(r.bottom - r.top), 60, 22};
    return D3D_OK;
  }
  HRESULT CheckDeviceType(UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT, BOOL) override { return D3DERR_NOTAVAILABLE; }
  HRESULT CheckDeviceFormat(UINT, D3DDEVTYPE, D3DFORMAT, DWORD, D3DRESOURCETYPE, D3DFORMAT) override {
    return D3DERR_NOTAVAILABLE;
  }
  HRESULT CheckDeviceMultiSampleType(UINT, D3DDEVTYPE, D3DFORMAT, BOOL, D3DMULTISAMPLE_TYPE, DWORD*) override {
    return D3DERR_NOTAVAILABLE;
  }
  HRESULT CheckDepthStencilMatch(UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT, D3DFORMAT) override {
    return D3DERR_NOTAVAILABLE;
  }
  HRESULT CheckDeviceFormatConversion(UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT) override { return D3DERR_NOTAVAILABLE; }
  HRESULT GetDeviceCaps(UINT, D3DDEVTYPE, D3DCAPS9*) override { return D3DERR_NOTAVAILABLE; }
  HMONITOR GetAdapterMonitor(UINT Adapter) override {
    return Adapter < adapters_.size() ? monitorOfDisplay(static_cast<int>(Adapter)) : nullptr;
  }
  HRESULT CreateDevice(UINT, D3DDEVTYPE, HWND, DWORD, D3DPRESENT_PARAMETERS*, IDirect3DDevice9** ppDevice) override {
    if (ppDevice) *ppDevice = nullptr;
    return D3DERR_NOTAVAILABLE;
  }

 private:
  std::atomic<ULONG> refs_{1};
  std::vector<Display> adapters_;
};

}  // namespace

void setDirect3DAvailable(bool available) { g_available = available; }
int direct3DObjectCount() { return g_objects; }

}  // namespace ui

IDirect3D9* Direct3DCreate9(UINT SDKVersion) {
  // The flag is read only here, so objects already made keep working after it is turned off.
  if (SDKVersion != D3D_SDK_VERSION || !ui::g_available) return nullptr;
  return new ui::Direct3D(ui::displays());
}
