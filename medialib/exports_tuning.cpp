// Tuning and device controls, forwarded to the network provider.
#include "medialib/export_frame.h"

using medialib::gatedCall;
using medialib::gatedNotBuilt;
using medialib::gatedVoid;
using medialib::kNotBuilt;
using medialib::MyFilterGraph;
using medialib::runGated;

BOOL QLN_SetDigitalTVDeviceFilterFriendlyName(LPCWSTR friendlyName) { return gatedNotBuilt<13>(); }

BOOL QLN_SetDigitalTVDriverProvider(DWORD driverFamily) { return gatedNotBuilt<14>(); }

BOOL QLN_DTVTuneChannel(TuneChannelRequest* request) { return gatedNotBuilt<72>(); }

BOOL QLN_DTVGetTuneChannel(TuneChannelRequest* request) { return gatedNotBuilt<73>(); }

BOOL QLN_DTVSetModulationType(DWORD modulationType) { return gatedNotBuilt<74>(); }

BOOL QLN_DTVSetBasebandParameter(BasebandParameter* parameter) { return gatedNotBuilt<75>(); }

BOOL QLN_DTVObtainBasebandParameter(BasebandParameter* parameter) { return gatedNotBuilt<76>(); }

BOOL QLN_DTVObtainChannelStatus(TuningChannelStatus* status) { return gatedNotBuilt<77>(); }

BOOL QLN_GetRemoteControl(DWORD kind, WORD* code, BYTE* key) { return gatedNotBuilt<78>(); }

BOOL QLN_OrrelVaneReadMyDeviceDriverVIDPID(WORD* vendorId, WORD* productId, DWORD* value) {
  return gatedNotBuilt<103>();
}

BOOL QLN_OrrelVaneWriteMyDeviceDriverVIDPID(DWORD vendorId, DWORD productId, DWORD value) {
  return gatedNotBuilt<104>();
}

BOOL QLN_ResetDTVTransportStream() { return gatedNotBuilt<118>(); }

BOOL QLN_DigitalTelevisionDeviceDisconnect() { return gatedNotBuilt<119>(); }

BOOL QLN_DigitalTelevisionDeviceReconnect() { return gatedNotBuilt<120>(); }

BOOL QLN_DigitalTelevisionDeviceReEnumerate() { return gatedNotBuilt<121>(); }

BOOL QLN_DigitalTelevisionDeviceSetHighGPIO() { return gatedNotBuilt<122>(); }

BOOL QLN_DigitalTelevisionDeviceSetLowGPIO() { return gatedNotBuilt<123>(); }

BOOL QLN_DigitalTelevisionDeviceCheckLNBPowerCircuit(DWORD* status) { return gatedNotBuilt<124>(); }

BOOL QLN_DigitalTelevisionDeviceSetLNBPower(DWORD on) { return gatedNotBuilt<125>(); }

BOOL QLN_DigitalTelevisionDeviceGetLNBPower(DWORD* on) { return gatedNotBuilt<126>(); }

BOOL QLN_OrrelVaneTransferDataThroughDeviceI2C(BYTE* transfer64) { return gatedNotBuilt<168>(); }

BOOL QLN_OrrelVaneReadDataThroughDeviceI2C(DWORD access1, DWORD access2, BYTE* buffer64, DWORD access3) {
  return gatedNotBuilt<169>();
}

BOOL QLN_DVBT2SetPlpId(DWORD useGivenPlp, DWORD plpId) { return gatedNotBuilt<194>(); }

BOOL QLN_DVBT2GetPlpIdInfo(BYTE* info257) { return gatedNotBuilt<195>(); }

BOOL QLN_SetHardwarePidFiltering(DWORD on) { return gatedNotBuilt<196>(); }

BOOL QLN_SetHardwarePidFilteringPidMap(DWORD pidCount, const WORD* pids) { return gatedNotBuilt<197>(); }

BOOL QLN_MultiTunerDevicePrivateIOControl(DWORD controlCode) { return gatedNotBuilt<198>(); }

BOOL QLN_MultiTunerDevicePrivateIOControlGetValue(DWORD valueCode, DWORD* value) { return gatedNotBuilt<199>(); }

DWORD QLN_CheckDigitalTVNetworkType() {
  return runGated<15, DWORD>(kNetworkTypeNone, kNetworkTypeNone, [](MyFilterGraph&) { return kNetworkTypeNone; });
}

namespace {

// EEPROM transfers move at most one page of this many bytes.
constexpr DWORD kEepromTransferLimit = 256;

}  // namespace

BOOL QLN_OrrelVaneReadMyDeviceDriverEeprom(DWORD address, DWORD length, BYTE* buffer) {
  return gatedCall<140>([&](MyFilterGraph&) { return length > kEepromTransferLimit ? E_INVALIDARG : kNotBuilt; });
}

BOOL QLN_OrrelVaneWriteMyDeviceDriverEeprom(DWORD address, DWORD length, const BYTE* buffer) {
  return gatedCall<141>([&](MyFilterGraph&) { return length > kEepromTransferLimit ? E_INVALIDARG : kNotBuilt; });
}
