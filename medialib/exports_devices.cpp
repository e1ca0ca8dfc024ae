// Device counting, naming and matching, and the dedicated devices the graphs are built for.
#include "medialib/export_frame.h"
#include "medialib/filter_loading.h"
#include "platform/win32/wstring.h"

using medialib::gatedVoid;
using medialib::MyFilterGraph;
using medialib::runGated;

namespace {

// Device indices count from 1 and fit 16 bits; a larger one names no device, as 0 does.
WORD deviceIndex(DWORD index) { return index > 0xFFFF ? 0 : static_cast<WORD>(index); }

}  // namespace

// The three name queries differ in the device category they search. Each passes its index through
// deviceIndex, because a plain cast would turn 0x10001 into 1 and name the first device.
void QLN_QueryAnalogTVDeviceFriendlyNameAndDisplayName(DWORD index, LPWSTR friendlyName, LPWSTR displayName) {
  gatedVoid<7>([&](MyFilterGraph& gm) {
    gm.GetComponentFriendlyNameAndDisplayName(AM_KSCATEGORY_TVTUNER, deviceIndex(index), friendlyName, displayName);
  });
}

void QLN_QueryCaptureDeviceFriendlyNameAndDisplayName(DWORD index, LPWSTR friendlyName, LPWSTR displayName) {
  gatedVoid<8>([&](MyFilterGraph& gm) {
    gm.GetComponentFriendlyNameAndDisplayName(CLSID_VideoInputDeviceCategory, deviceIndex(index), friendlyName,
                                              displayName);
  });
}

BOOL QLN_CheckMediaDeviceDedicatedExist(DWORD category, LPCWSTR friendlyName, LPCWSTR displayName) {
  // Both fallback results are FALSE, so a call the gate turns away reads as no such device. The
  // body's BOOL is returned directly, not derived from an HRESULT.
  return runGated<12, BOOL>(FALSE, FALSE, [&](MyFilterGraph& gm) {
    return gm.CheckMediaDeviceDedicatedExist(category, friendlyName, displayName);
  });
}

// Counts are 0 until a device is found, and without a graph manager.
void QLN_QueryTotalDigitalTVDeviceAvailable(WORD* count) {
  // Has to stay outside the gated body, which needs a graph manager to run.
  if (count != nullptr) *count = 0;
  gatedVoid<3>([&](MyFilterGraph& gm) { gm.CountingAvailableComponent(KSCATEGORY_BDA_NETWORK_TUNER, count); });
}

void QLN_QueryTotalAnalogTVDeviceAvailable(WORD* count) {
  if (count != nullptr) *count = 0;
  gatedVoid<4>([&](MyFilterGraph& gm) { gm.CountingAvailableComponent(AM_KSCATEGORY_TVTUNER, count); });
}

void QLN_QueryDigitalTVDeviceFriendlyNameAndDisplayName(DWORD index, LPWSTR friendlyName, LPWSTR displayName) {
  // Only the friendly name gets the placeholder; the display name is not touched. The copy is
  // bounded by kDeviceNameUnits, so the caller's buffer must hold that many WCHARs.
  if (medialib::graphManager() == nullptr && friendlyName != nullptr) {
    win32::copyBounded(friendlyName, medialib::kDeviceNameUnits, medialib::kUnknownDeviceName);
  }
  gatedVoid<6>([&](MyFilterGraph& gm) {
    gm.GetComponentFriendlyNameAndDisplayName(KSCATEGORY_BDA_NETWORK_TUNER, deviceIndex(index), friendlyName,
                                              displayName);
  });
}

namespace {

// Both names are kept (cut to the name buffers) only when both are given.
void storeDeviceNames(WCHAR (&friendlyOut)[medialib::kDeviceNameUnits], WCHAR (&pathOut)[medialib::kDeviceNameUnits],
                      LPCWSTR friendlyName, LPCWSTR displayName) {
  // A single null leaves both stored names unchanged, so a name and a path from different calls
  // are never paired.
  if (friendlyName == nullptr || displayName == nullptr) return;
  win32::copyBounded(friendlyOut, medialib::kDeviceNameUnits, friendlyName);
  win32::copyBounded(pathOut, medialib::kDeviceNameUnits, displayName);
}

}  // namespace

// The names stay in the graph manager until they are set again or a full QLN_TearFilterGraph
// resets its state. The caller gets no sign when a null argument made the call do nothing.
void QLN_SetMediaDeviceDedicated(LPCWSTR friendlyName, LPCWSTR displayName) {
  gatedVoid<11>([&](MyFilterGraph& gm) {
    storeDeviceNames(gm.TunerFriendlyName, gm.TunerDevicePath, friendlyName, displayName);
  });
}

// Uses its own pair of buffers, so choosing a remote control leaves the tuner chosen by
// QLN_SetMediaDeviceDedicated in place.
void QLN_OrrelVaneSetRemoteControlDeviceDedicated(LPCWSTR friendlyName, LPCWSTR displayName) {
  gatedVoid<170>([&](MyFilterGraph& gm) {
    storeDeviceNames(gm.RemoteFriendlyName, gm.RemoteDevicePath, friendlyName, displayName);
  });
}
