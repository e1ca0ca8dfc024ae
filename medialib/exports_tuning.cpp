// Tuning and device controls, forwarded to the network provider.
#include <array>

#include "filters/netprovider/iorrelnetworkprovider.h"
#include "medialib/export_frame.h"
#include "medialib/forwarding.h"

using medialib::Component;
using medialib::gatedCall;
using medialib::MyFilterGraph;
using medialib::runGated;

namespace {

// One call on the network provider's private interface.
template <typename Call>
HRESULT provider(const MyFilterGraph& gm, Call&& call) {
  // The status comes back as forwardTo gives it; exports that return data fill it through the
  // references their callable captures.
  return medialib::forwardTo<IOrrelNetworkProvider>(gm, Component::NetworkProvider, IID_IOrrelNetworkProvider,
                                                    std::forward<Call>(call));
}

// The export `Ordinal` forwarding one call to the provider.
template <WORD Ordinal, typename Call>
BOOL forwardToProvider(Call&& call) {
  return gatedCall<Ordinal>([&](MyFilterGraph& gm) { return provider(gm, call); });
}

// EEPROM transfers move at most one page of this many bytes.
constexpr DWORD kEepromTransferLimit = 256;

// The device identity header at the start of the EEPROM.
constexpr DWORD kIdentityHeaderBytes = 8;
// First byte of the identity header. The write export stores it and the read export refuses a
// header that does not start with it, so changing it makes headers already written unreadable.
constexpr BYTE kIdentityMarker = 0xC0;

// Points the provider's EEPROM access at {area 0, address, length}, then runs `transfer`.
template <typename Transfer>
HRESULT eepromTransfer(const MyFilterGraph& gm, DWORD address, DWORD length, Transfer&& transfer) {
  // Both steps run inside one provider call, on the same interface, so the transfer directly
  // follows the addressing it depends on. The transfer methods take only a buffer; where and how
  // much comes from this record.
  return provider(gm, [&](IOrrelNetworkProvider& p) {
    const EepromAccessRecord access{0, address, length};
    const HRESULT hr = p.ResetEepromAccessAddressAndLength(&access);
    // A refused address or length ends here, so the transfer never runs against whatever range was
    // set before.
    return FAILED(hr) ? hr : transfer(p);
  });
}

}  // namespace

// Uses the same network provider component but asks it for a different interface, which is why it
// calls forwardTo directly instead of going through forwardToProvider.
BOOL QLN_SetDigitalTVDeviceFilterFriendlyName(LPCWSTR friendlyName) {
  return gatedCall<13>([&](MyFilterGraph& gm) {
    return medialib::forwardTo<IOrrelDeviceFilterName>(
        gm, Component::NetworkProvider, IID_IOrrelDeviceFilterName,
        [&](IOrrelDeviceFilterName& names) { return names.SetDeviceFilterFriendlyName(friendlyName); });
  });
}

BOOL QLN_SetDigitalTVDriverProvider(DWORD driverFamily) {
  return forwardToProvider<14>([&](IOrrelNetworkProvider& p) { return p.SetBDADeviceDriverCompanyType(driverFamily); });
}

// Returns the network type itself instead of a success flag, so a failure can only show as
// DTV_NETWORK_UNKNOWN, the same answer as a device whose type is not known.
DWORD QLN_CheckDigitalTVNetworkType() {
  return runGated<15, DWORD>(DTV_NETWORK_UNKNOWN, DTV_NETWORK_UNKNOWN, [](MyFilterGraph& gm) -> DWORD {
    DWORD type = DTV_NETWORK_UNKNOWN;
    const HRESULT hr = provider(gm, [&](IOrrelNetworkProvider& p) { return p.GetBDADeviceNetworkType(&type); });
    // The status decides, not the variable: a value written by a call that then failed is
    // discarded.
    return SUCCEEDED(hr) ? type : DTV_NETWORK_UNKNOWN;
  });
}

BOOL QLN_DTVTuneChannel(TuneChannelRequest* request) {
  return forwardToProvider<72>([&](IOrrelNetworkProvider& p) { return p.TuneChannel(request); });
}

BOOL QLN_DTVGetTuneChannel(TuneChannelRequest* request) {
  return forwardToProvider<73>([&](IOrrelNetworkProvider& p) { return p.GetTuneChannelRequest(request); });
}

BOOL QLN_DTVSetModulationType(DWORD modulationType) {
  return forwardToProvider<74>([&](IOrrelNetworkProvider& p) { return p.SetModulationType(modulationType); });
}

BOOL QLN_DTVSetBasebandParameter(BasebandParameter* parameter) {
  return forwardToProvider<75>([&](IOrrelNetworkProvider& p) { return p.SetBasebandInfo(parameter); });
}

BOOL QLN_DTVObtainBasebandParameter(BasebandParameter* parameter) {
  return forwardToProvider<76>([&](IOrrelNetworkProvider& p) { return p.GetBasebandInfo(parameter); });
}

BOOL QLN_DTVObtainChannelStatus(TuningChannelStatus* status) {
  return forwardToProvider<77>([&](IOrrelNetworkProvider& p) { return p.GetTuningChannelStatus(status); });
}

BOOL QLN_GetRemoteControl(DWORD kind, WORD* code, BYTE* key) {
  // Checked ahead of the gate, so a null key returns FALSE before the graph manager is involved.
  // The code pointer is not checked here and goes to the provider as given.
  if (key == nullptr) return FALSE;
  return forwardToProvider<78>([&](IOrrelNetworkProvider& p) { return p.GetRemoteControlKey(kind, code, key); });
}

// The header is {0xC0, vendor id, product id, 24-bit value}, little-endian. The read gives back all
// 24 bits of the value the write stored.
BOOL QLN_OrrelVaneReadMyDeviceDriverVIDPID(WORD* vendorId, WORD* productId, DWORD* value) {
  return gatedCall<103>([&](MyFilterGraph& gm) {
    // Zeroed first, so bytes the provider leaves unwritten read as 0 and an untouched header fails
    // the marker test.
    std::array<BYTE, kIdentityHeaderBytes> header{};
    const HRESULT hr = eepromTransfer(gm, 0, kIdentityHeaderBytes,
                                      [&](IOrrelNetworkProvider& p) { return p.ReadEepromOperation(header.data()); });
    if (FAILED(hr)) return hr;
    // Without the marker the other bytes are not taken as an identity, and none of the caller's
    // variables is written.
    if (header[0] != kIdentityMarker) return E_FAIL;
    // Each output is optional. Low byte first: header bytes 0x34, 0x12 give the vendor id 0x1234.
    if (vendorId != nullptr) *vendorId = static_cast<WORD>(header[1] | header[2] << 8);
    if (productId != nullptr) *productId = static_cast<WORD>(header[3] | header[4] << 8);
    // Each byte is widened to DWORD so that the shifts are unsigned. Bytes 0x56, 0x34, 0x12 give
    // 0x123456, and the top eight bits are always 0.
    if (value != nullptr) *value = DWORD{header[5]} | DWORD{header[6]} << 8 | DWORD{header[7]} << 16;
    return S_OK;
  });
}

// Replaces the eight bytes at address 0 in a single transfer, so all three values must be supplied
// even when only one changes.
BOOL QLN_OrrelVaneWriteMyDeviceDriverVIDPID(DWORD vendorId, DWORD productId, DWORD value) {
  return gatedCall<104>([&](MyFilterGraph& gm) {
    // The layout must match the offsets the read export uses. The BYTE casts drop what does not
    // fit: the ids keep 16 bits and the value 24, so 0xAB123456 is stored as 0x56, 0x34, 0x12 and
    // reads back as 0x123456.
    const std::array<BYTE, kIdentityHeaderBytes> header{
        kIdentityMarker,           BYTE(vendorId),        BYTE(vendorId >> 8),   BYTE(productId),
        BYTE(productId >> 8),      BYTE(value),           BYTE(value >> 8),      BYTE(value >> 16)};
    return eepromTransfer(gm, 0, kIdentityHeaderBytes,
                          [&](IOrrelNetworkProvider& p) { return p.WriteEepromOperation(header.data()); });
  });
}

BOOL QLN_ResetDTVTransportStream() {
  return forwardToProvider<118>([](IOrrelNetworkProvider& p) { return p.ResetTransportStream(); });
}

BOOL QLN_DigitalTelevisionDeviceDisconnect() {
  return forwardToProvider<119>([](IOrrelNetworkProvider& p) { return p.DisconnectDevice(); });
}

BOOL QLN_DigitalTelevisionDeviceReconnect() {
  return forwardToProvider<120>([](IOrrelNetworkProvider& p) { return p.ReconnectDevice(); });
}

BOOL QLN_DigitalTelevisionDeviceReEnumerate() {
  return forwardToProvider<121>([](IOrrelNetworkProvider& p) { return p.ReEnumerateDevice(); });
}

BOOL QLN_DigitalTelevisionDeviceSetHighGPIO() {
  return forwardToProvider<122>([](IOrrelNetworkProvider& p) { return p.SetHighGPIODevice(); });
}

BOOL QLN_DigitalTelevisionDeviceSetLowGPIO() {
  return forwardToProvider<123>([](IOrrelNetworkProvider& p) { return p.SetLowGPIODevice(); });
}

BOOL QLN_DigitalTelevisionDeviceCheckLNBPowerCircuit(DWORD* status) {
  return forwardToProvider<124>([&](IOrrelNetworkProvider& p) { return p.CheckLNBPowerCircuit(status); });
}

BOOL QLN_DigitalTelevisionDeviceSetLNBPower(DWORD on) {
  return forwardToProvider<125>([&](IOrrelNetworkProvider& p) { return p.SetLNBPower(on); });
}

BOOL QLN_DigitalTelevisionDeviceGetLNBPower(DWORD* on) {
  return forwardToProvider<126>([&](IOrrelNetworkProvider& p) { return p.GetLNBPower(on); });
}

BOOL QLN_OrrelVaneTransferDataThroughDeviceI2C(BYTE* transfer64) {
  // Tested before the gate, as in the read export below, so a null buffer fails the same way
  // whatever state the library is in.
  if (transfer64 == nullptr) return FALSE;
  return forwardToProvider<168>([&](IOrrelNetworkProvider& p) { return p.TransferDataThroughDeviceI2C(transfer64); });
}

// The read is preset with the low bytes of the first, second and fourth argument; the data is
// read only when the preset was taken.
BOOL QLN_OrrelVaneReadDataThroughDeviceI2C(DWORD access1, DWORD access2, BYTE* buffer64, DWORD access3) {
  if (buffer64 == nullptr) return FALSE;
  return forwardToProvider<169>([&](IOrrelNetworkProvider& p) {
    // The third preset byte is the export's fourth argument, because the buffer sits between them
    // in the signature. Only the low byte of each survives: 0x1A0 is sent as 0xA0.
    const std::array<BYTE, 3> preset{BYTE(access1), BYTE(access2), BYTE(access3)};
    const HRESULT hr = p.PresetDeviceI2CAccessInfo(preset.data());
    return FAILED(hr) ? hr : p.ReadDataThroughDeviceI2C(buffer64);
  });
}

// The provider takes "fixed PLP" as 1 when the caller asks for automatic selection (0).
BOOL QLN_DVBT2SetPlpId(DWORD useGivenPlp, DWORD plpId) {
  // Inverts the flag and reduces it to 0 or 1: 0 becomes 1, while 1 or any other nonzero value
  // becomes 0. The PLP id is passed along in both cases.
  return forwardToProvider<194>([&](IOrrelNetworkProvider& p) { return p.SetDVBT2PlpId(useGivenPlp == 0 ? 1 : 0, plpId); });
}

BOOL QLN_DVBT2GetPlpIdInfo(BYTE* info257) {
  return forwardToProvider<195>([&](IOrrelNetworkProvider& p) { return p.GetDVBT2PlpIdInfo(info257); });
}

BOOL QLN_SetHardwarePidFiltering(DWORD on) {
  return forwardToProvider<196>([&](IOrrelNetworkProvider& p) { return p.SetHardwarePidFiltering(on); });
}

// Count and array go to the provider unchecked, so the caller must keep the two consistent.
BOOL QLN_SetHardwarePidFilteringPidMap(DWORD pidCount, const WORD* pids) {
  return forwardToProvider<197>([&](IOrrelNetworkProvider& p) { return p.SetHardwarePidFilteringPidMap(pidCount, pids); });
}

BOOL QLN_MultiTunerDevicePrivateIOControl(DWORD controlCode) {
  return forwardToProvider<198>([&](IOrrelNetworkProvider& p) { return p.MultitunerDevicePrivateIOControl(controlCode); });
}

BOOL QLN_MultiTunerDevicePrivateIOControlGetValue(DWORD valueCode, DWORD* value) {
  return forwardToProvider<199>([&](IOrrelNetworkProvider& p) { return p.MultitunerDevicePrivateIOControlGetValue(valueCode, value); });
}

BOOL QLN_OrrelVaneReadMyDeviceDriverEeprom(DWORD address, DWORD length, BYTE* buffer) {
  return gatedCall<140>([&](MyFilterGraph& gm) -> HRESULT {
    // The length is tested before the buffer: 256 is accepted, while 257 gives E_INVALIDARG even
    // when the buffer is null too.
    if (length > kEepromTransferLimit) return E_INVALIDARG;
    // A null buffer is allowed only with length 0. Such a request is not cut short here; it still
    // sets the address and calls the provider's read with the null pointer.
    if (buffer == nullptr && length != 0) return E_POINTER;
    return eepromTransfer(gm, address, length, [&](IOrrelNetworkProvider& p) { return p.ReadEepromOperation(buffer); });
  });
}

// Takes the same limits as the read, so longer data has to be split by the caller, with the
// address advanced for each piece. It works on the same area as the identity header: a write
// covering address 0 replaces the marker that QLN_OrrelVaneReadMyDeviceDriverVIDPID looks for.
BOOL QLN_OrrelVaneWriteMyDeviceDriverEeprom(DWORD address, DWORD length, const BYTE* buffer) {
  return gatedCall<141>([&](MyFilterGraph& gm) -> HRESULT {
    if (length > kEepromTransferLimit) return E_INVALIDARG;
    if (buffer == nullptr && length != 0) return E_POINTER;
    return eepromTransfer(gm, address, length, [&](IOrrelNetworkProvider& p) { return p.WriteEepromOperation(buffer); });
  });
}
