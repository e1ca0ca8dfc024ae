// Device counting, naming and matching, and the dedicated devices the graphs are built for.
#include "medialib/export_frame.h"
#include "platform/win32/wstring.h"

using medialib::gatedNotBuilt;
using medialib::gatedVoid;
using medialib::MyFilterGraph;
using medialib::runGated;

void QLN_QueryAnalogTVDeviceFriendlyNameAndDisplayName(DWORD index, LPWSTR friendlyName, LPWSTR displayName) {
  gatedVoid<7>([](MyFilterGraph&) {});
}

void QLN_QueryCaptureDeviceFriendlyNameAndDisplayName(DWORD index, LPWSTR friendlyName, LPWSTR displayName) {
  gatedVoid<8>([](MyFilterGraph&) {});
}

BOOL QLN_CheckMediaDeviceDedicatedExist(DWORD category, LPCWSTR friendlyName, LPCWSTR displayName) {
  return gatedNotBuilt<12>();
}

// Counts are 0 until a device is found, and without a graph manager.
void QLN_QueryTotalDigitalTVDeviceAvailable(WORD* count) {
  if (count != nullptr) *count = 0;
  gatedVoid<3>([](MyFilterGraph&) {});
}

void QLN_QueryTotalAnalogTVDeviceAvailable(WORD* count) {
  if (count != nullptr) *count = 0;
  gatedVoid<4>([](MyFilterGraph&) {});
}

void QLN_QueryDigitalTVDeviceFriendlyNameAndDisplayName(DWORD index, LPWSTR friendlyName, LPWSTR displayName) {
  if (medialib::graphManager() == nullptr && friendlyName != nullptr) {
    win32::copyBounded(friendlyName, medialib::kDeviceNameUnits, medialib::kUnknownDeviceName);
  }
  gatedVoid<6>([](MyFilterGraph&) {});
}

namespace {

// Both names are kept (cut to the name buffers) only when both are given.
void storeDeviceNames(WCHAR (&friendlyOut)[medialib::kDeviceNameUnits], WCHAR (&pathOut)[medialib::kDeviceNameUnits],
                      LPCWSTR friendlyName, LPCWSTR displayName) {
  if (friendlyName == nullptr || displayName == nullptr) return;
  win32::copyBounded(friendlyOut, medialib::kDeviceNameUnits, friendlyName);
  win32::copyBounded(pathOut, medialib::kDeviceNameUnits, displayName);
}

}  // namespace

void QLN_SetMediaDeviceDedicated(LPCWSTR friendlyName, LPCWSTR displayName) {
  gatedVoid<11>([&](MyFilterGraph& gm) {
    storeDeviceNames(gm.TunerFriendlyName, gm.TunerDevicePath, friendlyName, displayName);
  });
}

void QLN_OrrelVaneSetRemoteControlDeviceDedicated(LPCWSTR friendlyName, LPCWSTR displayName) {
  gatedVoid<170>([&](MyFilterGraph& gm) {
    storeDeviceNames(gm.RemoteFriendlyName, gm.RemoteDevicePath, friendlyName, displayName);
  });
}
