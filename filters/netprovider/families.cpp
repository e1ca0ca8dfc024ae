// The driver families: what selecting one does, and the controls whose requests differ by family
// (baseband, remote-control key, LNB power, DVB-T2 PLP).
//
//   0  a driver with the private sets KSPROPSETID_DevicePrivate and KSPROPSETID_BasebandInfo
//   1  a device on the Empia USB bridge: the vendor's library (CBDA2800) and its set on the
//      tuner filter's output pins
//   2  no device controls
//   3  the system's own drivers: their private sets through the tuner filter's IKsControl
//   4  the infrared receiver device
#include <cstdio>
#include <cstring>
#include <string>

#include "filters/netprovider/graph_walk.h"
#include "filters/netprovider/netprovider.h"
#include "filters/netprovider/private_sets.h"
#include "filters/netprovider/trace.h"
#include "outside/bda2800/bda2800.h"
#include "platform/ks/ks.h"

using namespace netprovider;

namespace {

// Selecting a family stores it in m_companyType and prepares what that family needs: the Empia
// bridge, the own drivers' identity and registry key, or the infrared receiver. The controls then
// branch on m_companyType, so selection has to come before them. Selection reports S_OK even when
// its preparation fails; the controls that need the bridge or the receiver test the pointer
// instead. Requests go out through the routes in device_controls.cpp or directly through the
// bridge.
constexpr char kDeviceKeyBase[] = "SOFTWARE\\Harrowgate\\OrrelVaneFilter\\OrrelVane Network Provider\\DGN_";
constexpr char16_t kLnbCounterValue[] = u"LNBPowerOnSettingCounter";
constexpr WCHAR kKeyClass[] = u"REG_SZ";
// With all bits set, TransportStreamId means that no id is to be sent.
constexpr DWORD kNoTransportStreamId = 0xFFFFFFFF;
constexpr ULONG kMaxPlpId = 0xFF;

// Family 1's GPIO word: switching the LNB supply sets bits 0x88 with it and bit 6 on or off;
// while the supply is on, bit 7 reads back whether the circuit is good.
constexpr DWORD kGpioLnbOutputs = 0x88;
constexpr DWORD kGpioLnbOn = 0x40;
constexpr DWORD kGpioLnbGood = 0x80;
// The same mask fits the bridge's infrared register and the first byte of an infrared frame, so
// the two can be compared directly.
constexpr BYTE kInfraredToggle = 0x80;

// Widens byte by byte, which is right for the ASCII key name. The step through unsigned char keeps
// a byte such as 0xE9 at 0x00E9 where a signed char would become 0xFFE9.
std::u16string widen(const char* text) {
  std::u16string out;
  for (; *text; ++text) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*text)));
  return out;
}

// These types need a switch between the terrestrial and the satellite standard; the three-way type
// is handled apart in ownDriverBaseband.
bool isIsdbTAndS(DWORD type) { return type == DTV_NETWORK_ISDB_T_S_14 || type == DTV_NETWORK_ISDB_T_S_15; }

}  // namespace

// ---- selection

HRESULT CNetworkProvider::SetBDADeviceDriverCompanyType(DWORD companyType) {
  // Any value is stored, even one without a case below; the controls then take their default
  // branch.
  m_companyType = companyType;
  switch (companyType) {
    case BDA_COMPANY_EMPIA: selectEmpiaFamily(); break;
    case BDA_COMPANY_OWN_DRIVERS: selectOwnDriverFamily(); break;
    case BDA_COMPANY_INFRARED:
      // An open receiver is kept when the family is selected again; while the pointer is null,
      // each selection tries once more.
      if (!m_receiver) m_receiver = netprovider::CRemoteControlReceiver::open();
      break;
    default: break;
  }
  return S_OK;
}

void CNetworkProvider::selectEmpiaFamily() {
  // The old interface is closed before a new one is opened. If the open fails, m_bridge ends up
  // null, which the bridge users check for.
  if (m_bridge) m_bridge->CloseInterface();
  m_bridge = std::make_unique<CBDA2800>();
  if (!m_bridge->OpenInterface()) {
    NetworkProviderTrace("(CNetworkProvider::SetBDADeviceDriverCompanyType) Open Bridge Interface Failed !");
    m_bridge.reset();
    return;
  }
  BYTE reg = 0;
  // Takes the present toggle state as already seen, so a key pressed before selection is not
  // reported as new.
  if (m_bridge->RegRead(kEmpiaInfraredRegister, 1, &reg) == 0) m_infraredToggle = reg & kInfraredToggle;
}

void CNetworkProvider::selectOwnDriverFamily() {
  // A device whose serial cannot be read files under group 0.
  BYTE serial[8] = {};
  if (FAILED(readSerialNumber(serial)))
    NetworkProviderTrace("(CNetworkProvider::SetBDADeviceDriverCompanyType) Read Serial Number Failed !");
  DWORD low = 0;
  // Bytes 0 to 3 are the low half of the little-endian serial. Clearing the low four bits drops
  // the last digit, so sixteen neighbouring serials share one group: 123456789ABCDEF gives high
  // 0x01234567 and group 0x89ABCDE0.
  std::memcpy(&low, serial, sizeof low);
  std::memcpy(&m_serialHigh, serial + 4, sizeof m_serialHigh);
  m_serialGroup = low & ~DWORD{0xF};

  devRequest(kDevTunerPathPower, 1, 0);

  BYTE info[kVerozedDeviceInfoSize] = {};
  // The whole record is required as the reply, so the ids keep their former values rather than
  // being filled from a partial one.
  if (SUCCEEDED(tunerProperty(KSPROPSETID_VerozedPrivate, kVerozedDeviceInfo, KSPROPERTY_TYPE_GET, info, sizeof info,
                              sizeof info))) {
    std::memcpy(&m_vendorId, info + 2, sizeof m_vendorId);
    std::memcpy(&m_productId, info + 4, sizeof m_productId);
  }
  // The set names the record and the get fetches it, so the get is skipped if the set fails. The
  // reply need reach no further than the tuner id byte.
  BYTE driverCode[kDevRecordSize] = {static_cast<BYTE>(kDrvInfoCode)};
  BYTE drvInfo[kDrvInfoSize] = {};
  if (SUCCEEDED(tunerProperty(KSPROPSETID_DeviceIoctl, kDeviceIoctlDriver, KSPROPERTY_TYPE_SET, driverCode,
                              sizeof driverCode)) &&
      SUCCEEDED(tunerProperty(KSPROPSETID_DeviceIoctl, kDeviceIoctlDriver, KSPROPERTY_TYPE_GET, drvInfo,
                              sizeof drvInfo, kDrvInfoTunerIdAt + 1)))
    m_tunerId = drvInfo[kDrvInfoTunerIdAt];

  // The base's size counts its terminator, and 16 more characters hold two 32-bit numbers in
  // hexadecimal. The numbers are not padded: the serial above gives the suffix 123456789abcde0.
  char name[sizeof kDeviceKeyBase + 16];
  std::snprintf(name, sizeof name, "%s%x%x", kDeviceKeyBase, static_cast<unsigned>(m_serialHigh),
                static_cast<unsigned>(m_serialGroup));
  // Selecting the family again would otherwise overwrite the open handle and leak it.
  if (m_deviceKey) {
    RegCloseKey(m_deviceKey);
    m_deviceKey = nullptr;
  }
  // RegCreateKeyExW takes the class as a writable string, so the constant is copied first.
  WCHAR keyClass[sizeof kKeyClass / sizeof kKeyClass[0]];
  std::memcpy(keyClass, kKeyClass, sizeof keyClass);
  DWORD disposition = 0;
  // A volatile key does not survive a restart of the system, so the counter below begins again at
  // zero after one.
  if (RegCreateKeyExW(HKEY_CURRENT_USER, widen(name).c_str(), 0, keyClass, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                      nullptr, &m_deviceKey, &disposition) != ERROR_SUCCESS) {
    NetworkProviderTrace("(CNetworkProvider::SetBDADeviceDriverCompanyType) Registry Create Key Failed !");
    m_deviceKey = nullptr;
    return;
  }
  // An existing key keeps its counter; zeroing it here on each selection would lose the count.
  if (disposition == REG_CREATED_NEW_KEY) {
    const DWORD zero = 0;
    RegSetValueExW(m_deviceKey, kLnbCounterValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), sizeof zero);
  }
}

// An empty result means the type could not be read; ownDriverBaseband then treats the device as
// neither combined nor three-way.
std::optional<DWORD> CNetworkProvider::ownNetworkType() {
  DWORD type = DTV_NETWORK_UNKNOWN;
  if (FAILED(GetBDADeviceNetworkType(&type))) return std::nullopt;
  return type;
}

// ---- baseband

HRESULT CNetworkProvider::SetBasebandInfo(const BasebandParameter* parameter) {
  if (!parameter) return E_POINTER;
  switch (m_companyType) {
    case BDA_COMPANY_PRIVATE_SET: {
      // The route takes a writable pointer, and the caller's structure is const.
      BasebandParameter copy = *parameter;
      return privateSet(KSPROPSETID_BasebandInfo, kBasebandSet, &copy, sizeof copy);
    }
    case BDA_COMPANY_EMPIA: return empiaBaseband(*parameter);
    case BDA_COMPANY_OWN_DRIVERS: return ownDriverBaseband(*parameter);
    case BDA_COMPANY_INFRARED: {
      Held<IFilterGraph> g(graph());
      if (!g) return E_FAIL;
      FilterList list(g.p);
      HRESULT last = E_FAIL;
      for (IBaseFilter* f : list.filters) {
        Held<IBDA_Topology> topology;
        Held<IKsPropertySet> properties;
        // Filters lacking either interface are passed over without changing `last`, so the error
        // returned comes from a filter that had both.
        if (FAILED(f->QueryInterface(IID_IBDA_Topology, topology.putVoid())) ||
            FAILED(f->QueryInterface(IID_IKsPropertySet, properties.putVoid())) || !properties)
          continue;
        ULONG supported = 0;
        HRESULT hr = properties->QuerySupported(KSPROPSETID_IrDevicePrivate, kIrBasebandMode, &supported);
        // Either support bit will do here, and a filter that refuses the set does not end the
        // walk.
        if (FAILED(hr) || (supported & (KSPROPERTY_SUPPORT_GET | KSPROPERTY_SUPPORT_SET)) == 0) {
          last = FAILED(hr) ? hr : E_FAIL;
          continue;
        }
        DWORD mode = parameter->Mode;
        hr = properties->Set(KSPROPSETID_IrDevicePrivate, kIrBasebandMode, nullptr, 0, &mode, sizeof mode);
        if (SUCCEEDED(hr)) return hr;
        last = hr;
      }
      return last;
    }
    default: return E_FAIL;
  }
}

HRESULT CNetworkProvider::empiaBaseband(const BasebandParameter& parameter) {
  const DWORD mode = parameter.Mode;
  // Modes 5, 6 and 7 travel under their own property id. The rest share the baseband id, and of
  // these modes 3 and 4 may also carry a transport stream id.
  const bool vendorMode = mode == 5 || mode == 6 || mode == 7;
  const ULONG id = vendorMode ? kEmpiaVendorMode : kEmpiaBaseband;
  const bool satellite = (mode == 3 || mode == 4) && parameter.TransportStreamId != kNoTransportStreamId;
  DWORD data = mode;
  const HRESULT hr = empiaSet(id, KSPROPERTY_SUPPORT_GET | KSPROPERTY_SUPPORT_SET, &data, sizeof data);
  // The mode goes first, and the registers are written after it has been accepted. Without a
  // bridge the mode's result is the answer.
  if (FAILED(hr) || vendorMode || !satellite || !m_bridge) return hr;
  // The bridge's demodulator takes the transport stream id in two registers, high byte first.
  const WORD tsid = static_cast<WORD>(parameter.TransportStreamId);
  // An id of 0x1234 is sent as 0x12 and then 0x34. If the high byte fails, the low one is not
  // written and the bridge's code is returned as it is.
  const BYTE high = static_cast<BYTE>(tsid >> 8);
  const BYTE low = static_cast<BYTE>(tsid);
  if (const LONG r = m_bridge->SetI2C(kEmpiaDemodulatorAddress, kEmpiaTsidHighRegister, 1, &high); r != 0)
    return static_cast<HRESULT>(r);
  return static_cast<HRESULT>(m_bridge->SetI2C(kEmpiaDemodulatorAddress, kEmpiaTsidLowRegister, 1, &low));
}

void CNetworkProvider::switchStandard(ULONG standard, ULONG code) {
  DWORD current = 0;
  // Skips the switch when the device already runs the standard. If the current one cannot be read,
  // the switch is sent to be sure.
  if (FAILED(privateIoValue(kValueCurrentStandard, &current)) || current != standard) privateIoControl(code);
}

HRESULT CNetworkProvider::ownDriverBaseband(const BasebandParameter& parameter) {
  // The network type decides which requests make sense, so it is asked for on each call. The
  // results of the requests below are not passed on: the method returns S_OK throughout.
  const std::optional<DWORD> type = ownNetworkType();
  const bool tAndS = type && isIsdbTAndS(*type);
  const bool threeWay = type && *type == DTV_NETWORK_ISDB_T_3WAY;
  switch (parameter.Mode) {
    case 1:
      if (tAndS) switchStandard(kStandardIsdbT, kControlSelectIsdbT);
      devOneSegment(true);
      break;
    case 3:
    case 4:
      // The standard is selected before the stream id is sent.
      if (tAndS) switchStandard(kStandardIsdbS, kControlSelectIsdbS);
      if (parameter.TransportStreamId != kNoTransportStreamId) {
        WORD tsid = static_cast<WORD>(parameter.TransportStreamId);
        tunerProperty(KSPROPSETID_DeviceIoctl, kDeviceIoctlIsdbsTsid, KSPROPERTY_TYPE_SET, &tsid, sizeof tsid);
      }
      break;
    case 2:
      // A three-way device selects its standard here by the same rule as switchStandard; the
      // others just leave one-segment reception.
      if (threeWay) {
        DWORD current = 0;
        if (FAILED(privateIoValue(kValueCurrentStandard, &current)) || current != kStandard13)
          privateIoControl(kControlSelectStandard13);
      } else {
        devOneSegment(false);
      }
      break;
    default:
      if (tAndS) {
        switchStandard(kStandardIsdbT, kControlSelectIsdbT);
        devOneSegment(false);
      } else if (threeWay) {
        DWORD current = 0;
        // There are three outcomes: an unreadable standard sends both requests, kStandardIsdbT
        // sends just the one-segment switch, and another standard sends just the selection.
        const bool known = SUCCEEDED(privateIoValue(kValueCurrentStandard, &current));
        if (!known || current != kStandardIsdbT) privateIoControl(kControlSelectIsdbT);
        if (!known || current == kStandardIsdbT) devOneSegment(false);
      } else {
        devOneSegment(false);
      }
      break;
  }
  return S_OK;
}

HRESULT CNetworkProvider::GetBasebandInfo(BasebandParameter* parameter) {
  if (!parameter) return E_POINTER;
  // Reading the parameters back is supported for the private-set family alone.
  if (m_companyType != BDA_COMPANY_PRIVATE_SET) return E_FAIL;
  return privateGet(KSPROPSETID_BasebandInfo, kBasebandGet, parameter, sizeof *parameter);
}

// ---- remote-control key

HRESULT CNetworkProvider::GetRemoteControlKey(DWORD kind, WORD* code, BYTE* key) {
  // `kind` must name the selected family; a caller polling for another family's remote gets E_FAIL
  // before the device is asked.
  if (kind != m_companyType) return E_FAIL;
  switch (m_companyType) {
    case BDA_COMPANY_PRIVATE_SET: {
      // The key is reported even when the get fails: zero then, not whatever the stack held.
      DWORD value = 0;
      const HRESULT hr = privateGet(KSPROPSETID_DevicePrivate, kPrivateRemoteKey, &value, sizeof value);
      // The reply supplies just a key in its low byte, so the code is a constant for this family.
      if (code) *code = 0x7F;
      if (key) *key = static_cast<BYTE>(value);
      return hr;
    }
    case BDA_COMPANY_EMPIA: {
      if (!m_bridge) return E_FAIL;
      BYTE b[5] = {};
      // The frame is toggle, two code bytes, key and the key's complement. Without a new key the
      // call still returns the bridge's result, 0, and leaves `code` and `key` alone, so callers
      // must preset them to notice.
      const LONG result = m_bridge->GetIRData5(b);
      // A new key flips the toggle bit; a frame whose key byte and its complement disagree is
      // taken as noise.
      if (result == 0 && (b[0] & kInfraredToggle) != m_infraredToggle) {
        // The toggle is stored before the complement check, so a noisy frame is used up and not
        // looked at again on the next poll.
        m_infraredToggle = b[0] & kInfraredToggle;
        // The cast matters because ~ works on int: for 0xEA it gives 0xFFFFFF15, which matches a
        // key of 0x15 only once cut to a byte.
        if (b[3] == static_cast<BYTE>(~b[4])) {
          if (code) *code = static_cast<WORD>(b[1] << 8 | b[2]);
          if (key) *key = b[3];
        }
      }
      return static_cast<HRESULT>(result);
    }
    case BDA_COMPANY_OWN_DRIVERS: {
      HRESULT hr = devRequest(kDevRawInfrared, 0, 0);
      if (FAILED(hr)) return hr;
      DWORD value = 0;
      hr = tunerProperty(KSPROPSETID_DeviceIoctl, kDeviceIoctlDevice, KSPROPERTY_TYPE_GET, &value, sizeof value,
                         sizeof value);
      if (FAILED(hr)) return hr;
      // The code is the high word and the key the low byte; bits 8 to 15 are dropped. 0x00120034
      // gives code 0x12 and key 0x34.
      if (code) *code = static_cast<WORD>(value >> 16);
      if (key) *key = static_cast<BYTE>(value);
      return hr;
    }
    case BDA_COMPANY_INFRARED: {
      const DWORD value = m_receiver ? m_receiver->takeKey() : 0;
      // Zero stands for no key, and also covers a receiver that was not opened.
      if (value == 0) return E_FAIL;
      if (code) *code = static_cast<WORD>(value >> 16);
      if (key) *key = static_cast<BYTE>(value);
      return S_OK;
    }
    default: return E_FAIL;
  }
}

// ---- LNB power

HRESULT CNetworkProvider::CheckLNBPowerCircuit(DWORD* circuitGood) {
  if (!circuitGood) return E_POINTER;
  if (m_companyType == BDA_COMPANY_EMPIA) {
    // Bit 7 is meaningful while the supply is on. 0xC0 gives good and 0x40 gives bad, while 0x00
    // counts as good because an unpowered circuit shows no fault.
    DWORD word = 0;
    if (!m_bridge || m_bridge->GetPIO(&word) != 0) return E_FAIL;
    *circuitGood = (word & kGpioLnbOn) ? ((word & kGpioLnbGood) ? 1 : 0) : 1;
    return S_OK;
  }
  if (m_companyType == BDA_COMPANY_OWN_DRIVERS) {
    DWORD value = 0;
    const HRESULT hr = tunerProperty(KSPROPSETID_LnbControl, kLnbControlPower, KSPROPERTY_TYPE_GET, &value,
                                     sizeof value, sizeof value);
    if (FAILED(hr)) return hr;
    *circuitGood = value == 1 ? 1 : 0;
    return hr;
  }
  return E_FAIL;
}

HRESULT CNetworkProvider::SetLNBPower(DWORD on) {
  if (m_companyType == BDA_COMPANY_EMPIA) {
    DWORD word = 0;
    if (!m_bridge || m_bridge->GetPIO(&word) != 0) return E_FAIL;
    // The word is read, changed and written back so that the other lines keep their state. From
    // 0x03, switching on writes 0xCB and switching off writes 0x8B.
    word |= kGpioLnbOutputs;
    word = on ? (word | kGpioLnbOn) : (word & ~kGpioLnbOn);
    return m_bridge->SetPIO(word) == 0 ? S_OK : E_FAIL;
  }
  if (m_companyType == BDA_COMPANY_OWN_DRIVERS) {
    DWORD request[4] = {on, 0, 0, 0};
    const HRESULT hr =
        tunerProperty(KSPROPSETID_LnbControl, kLnbControlPower, KSPROPERTY_TYPE_SET, request, sizeof request);
    // Keeps the value asked for, which GetLNBPower returns for this family without querying the
    // device; the Empia family reads its GPIO word instead.
    m_lnbPower = on;
    return hr;
  }
  return E_FAIL;
}

HRESULT CNetworkProvider::GetLNBPower(DWORD* on) {
  if (!on) return E_POINTER;
  if (m_companyType == BDA_COMPANY_EMPIA) {
    DWORD word = 0;
    if (!m_bridge || m_bridge->GetPIO(&word) != 0) return E_FAIL;
    *on = (word & kGpioLnbOn) ? 1 : 0;
    return S_OK;
  }
  if (m_companyType == BDA_COMPANY_OWN_DRIVERS) {
    *on = m_lnbPower;
    return S_OK;
  }
  return E_FAIL;
}

// ---- DVB-T2 PLP

HRESULT CNetworkProvider::SetDVBT2PlpId(DWORD fixedPlp, DWORD plpId) {
  // PLP ids are eight bits: a larger one would select another PLP once cut to its low byte.
  if (plpId > kMaxPlpId) return E_INVALIDARG;
  if (m_companyType == BDA_COMPANY_EMPIA) {
    BYTE data[2] = {static_cast<BYTE>(fixedPlp), static_cast<BYTE>(plpId)};
    empiaSet(kEmpiaSetPlp, KSPROPERTY_SUPPORT_SET, data, sizeof data);
  } else if (m_companyType == BDA_COMPANY_OWN_DRIVERS) {
    // The id travels in bits 8 to 15 of the control code: PLP 5 adds 0x500. The limit above keeps
    // it from spilling into higher bits.
    privateIoControl(kControlSelectPlp + plpId * 256);
  }
  return S_OK;
}

HRESULT CNetworkProvider::GetDVBT2PlpIdInfo(BYTE* info257) {
  if (!info257) return E_POINTER;
  if (m_companyType == BDA_COMPANY_EMPIA) {
    // The reply lands in a local buffer, so a failed get leaves the caller with zeros. Byte 0 is
    // the count: a count of 3 copies 4 bytes.
    BYTE buffer[kPlpInfoSize] = {};
    std::memset(info257, 0, kPlpInfoSize);
    if (SUCCEEDED(empiaGet(kEmpiaPlpInfo, KSPROPERTY_SUPPORT_GET, buffer, sizeof buffer)))
      std::memcpy(info257, buffer, 1 + buffer[0]);
  } else if (m_companyType == BDA_COMPANY_OWN_DRIVERS) {
    // Set first, so an unreadable count leaves an empty list. Bytes past the last id are not
    // cleared on this path.
    info257[0] = 0;
    DWORD count = 0;
    if (FAILED(privateIoValue(kValuePlpCount, &count))) return S_OK;
    // The count byte holds at most 255 ids, whatever the device reports.
    if (count > kMaxPlpId) count = kMaxPlpId;
    // The index is carried in the value code above its low byte: the third id is asked for with
    // kValuePlpId + 512.
    for (DWORD i = 0; i < count; ++i) {
      DWORD id = 0;
      if (FAILED(privateIoValue(kValuePlpId + 256 * i, &id))) {
        // Ends the list at the first unreadable id, so the count covers just the ids stored.
        count = i;
        break;
      }
      info257[1 + i] = static_cast<BYTE>(id);
    }
    info257[0] = static_cast<BYTE>(count);
  }
  return S_OK;
}
