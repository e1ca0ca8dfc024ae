// The fake tuner's device controls: the own driver's private sets on IKsControl, the private-set
// family's and the infrared receiver's sets on the filter's IKsPropertySet, the Empia set on the
// transport pin's.
#include <algorithm>
#include <cstring>

#include "filters/netprovider/private_sets.h"
#include "platform/ks/bdamedia.h"
#include "tests/netprovider/empia_bridge.h"
#include "tests/netprovider/fake_tuner.h"

namespace nptest {

using namespace netprovider;

namespace {

// Reads four bytes in the machine's own byte order through memcpy, so the offset needs no
// alignment. The length isn't checked here; callers test it first.
ULONG u32(const BYTE* data, ULONG at) {
  ULONG v = 0;
  std::memcpy(&v, data + at, sizeof v);
  return v;
}

// Copies `n` bytes of `from` into the caller's buffer; a shorter buffer is too small.
HRESULT reply(const void* from, ULONG n, BYTE* data, ULONG length, ULONG* returned, bool shortReply = false) {
  if (!data || length < n) return HRESULT_FROM_WIN32(ERROR_MORE_DATA);
  std::memcpy(data, from, n);
  // shortReply copies all n bytes but reports half of them: a 4-byte value is reported as 2.
  if (returned) *returned = shortReply ? n / 2 : n;
  return S_OK;
}

// The first row for set and id decides; with none, *support isn't written. It takes no lock, so
// callers reading a table from the script hold the mutex.
HRESULT supportOf(const std::vector<PropertySupport>& table, REFGUID set, ULONG id, ULONG* support) {
  if (!support) return E_POINTER;
  for (const PropertySupport& s : table)
    if (s.set == set && s.id == id) {
      *support = s.mask;
      return S_OK;
    }
  return E_PROP_ID_UNSUPPORTED;
}

}  // namespace

// Each row allows one direction only, which privateProperty enforces: with just these rows in
// filterSupport, a Get on kPrivateEepromWrite ends in E_PROP_ID_UNSUPPORTED.
std::vector<PropertySupport> privateFamilySupport() {
  std::vector<PropertySupport> all = {
      {KSPROPSETID_BasebandInfo, kBasebandSet, KSPROPERTY_SUPPORT_SET},
      {KSPROPSETID_BasebandInfo, kBasebandGet, KSPROPERTY_SUPPORT_GET},
      {KSPROPSETID_IrDevicePrivate, kIrBasebandMode, KSPROPERTY_SUPPORT_SET},
  };
  for (ULONG id : {kPrivateRemoteKey, kPrivateBaseband2, kPrivateBaseband3, kPrivateEepromRead, kPrivateI2cRead})
    all.push_back({KSPROPSETID_DevicePrivate, id, KSPROPERTY_SUPPORT_GET});
  for (ULONG id : {kPrivateEepromSelect, kPrivateEepromWrite, kPrivateResetTransportStream, kPrivateDisconnect,
                   kPrivateReconnect, kPrivateReEnumerate, kPrivateGpioHigh, kPrivateGpioLow, kPrivateI2cPreset,
                   kPrivateI2cWrite})
    all.push_back({KSPROPSETID_DevicePrivate, id, KSPROPERTY_SUPPORT_SET});
  return all;
}

std::vector<PropertySupport> empiaPinSupport() {
  return {
      {KSPROPSETID_EmpiaBdaExtension, kEmpiaBaseband, KSPROPERTY_SUPPORT_SET | KSPROPERTY_SUPPORT_GET},
      {KSPROPSETID_EmpiaBdaExtension, kEmpiaNetworkMode, KSPROPERTY_SUPPORT_GET},
      {KSPROPSETID_EmpiaBdaExtension, kEmpiaVendorMode, KSPROPERTY_SUPPORT_SET},
      {KSPROPSETID_EmpiaBdaExtension, kEmpiaSetPlp, KSPROPERTY_SUPPORT_SET},
      {KSPROPSETID_EmpiaBdaExtension, kEmpiaPlpInfo, KSPROPERTY_SUPPORT_GET},
  };
}

std::vector<KsRequest> FakeBdaTuner::ksRequests() {
  std::lock_guard g(m_shared->mu);
  return m_shared->ksRequests;
}

void FakeBdaTuner::clearKsRequests() {
  std::lock_guard g(m_shared->mu);
  m_shared->ksRequests.clear();
}

// Looks for a scripted error for this request and returns S_OK when none applies. The caller holds
// the mutex. unplugged comes first: while it is a failure, every request that gets here receives
// it and no rule is counted.
HRESULT FakeBdaTuner::scriptedFailure(REFGUID set, ULONG id, ULONG devCode) {
  TunerScript& s = m_shared->script;
  if (FAILED(s.unplugged)) return s.unplugged;
  // Keeps one counter per rule, at the same index. Resizing preserves the counts so far and starts
  // added rules at zero.
  m_shared->ruleCounts.resize(s.failures.size());
  for (std::size_t i = 0; i < s.failures.size(); ++i) {
    const FailRule& r = s.failures[i];
    if (r.set != set || r.id != id || (r.devCode != ~0u && r.devCode != devCode)) continue;
    const int seen = m_shared->ruleCounts[i]++;
    // after is the number of matches let through, times the number failed after that, without end
    // if negative. With after 2 and times 1, matches one and two pass, the third fails and the
    // fourth passes. A rule outside its window lets the search go on to later rules.
    if (seen >= r.after && (r.times < 0 || seen < r.after + r.times)) return r.result;
  }
  return S_OK;
}

// ---- IKsControl: the system's own driver

HRESULT FakeBdaTuner::KsProperty(PKSPROPERTY Property, ULONG PropertyLength, LPVOID PropertyData, ULONG DataLength,
                                 ULONG* BytesReturned) {
  if (!Property || PropertyLength < sizeof(KSPROPERTY) || !BytesReturned) return E_POINTER;
  const bool get = Property->Flags & KSPROPERTY_TYPE_GET;
  auto* data = static_cast<BYTE*>(PropertyData);
  // Held to the end, so the scripted failure, the driver's state and the request log change as one
  // step.
  std::lock_guard g(m_shared->mu);
  *BytesReturned = 0;
  KsRequest r{KsRequest::Control, Property->Set, Property->Id, get, {}, PropertyLength};
  if (!get && data) r.data.assign(data, data + DataLength);
  // Failure rules can name a device code. A set carries it in its first four bytes; a get carries
  // none, so the code kept from the last selecting set is used. Other requests use ~0u.
  const ULONG devCode = Property->Set == KSPROPSETID_DeviceIoctl && Property->Id == kDeviceIoctlDevice
                            ? (get ? m_shared->devCode : (DataLength >= 4 ? u32(data, 0) : ~0u))
                            : ~0u;
  HRESULT hr = scriptedFailure(Property->Set, Property->Id, devCode);
  if (SUCCEEDED(hr)) hr = ownDriverProperty(Property->Set, Property->Id, get, data, DataLength, BytesReturned);
  // Logs as many bytes as were reported, so a shortened 4-byte reply appears with 2.
  if (get && SUCCEEDED(hr)) r.data.assign(data, data + *BytesReturned);
  m_shared->ksRequests.push_back(std::move(r));
  return hr;
}

// Plays the driver behind KsProperty, which holds the mutex. Several properties work in two steps:
// a set stores a code in the shared state, and the next get answers for that code. A set, id or
// direction that no branch takes falls through to E_PROP_SET_UNSUPPORTED.
HRESULT FakeBdaTuner::ownDriverProperty(REFGUID set, ULONG id, bool get, BYTE* data, ULONG length,
                                        ULONG* returned) {
  OwnDriver& d = m_shared->script.own;
  const bool shortReply = d.shortReplies;
  if (set == KSPROPSETID_DeviceIoctl && id == kDeviceIoctlDevice) {
    if (get) {
      if (m_shared->devCode == kDevEepromRead) {
        // An address past the end reads 0 rather than failing.
        const BYTE b = m_shared->devArgument < d.eeprom.size() ? d.eeprom[m_shared->devArgument] : 0;
        if (!data || length < 1) return HRESULT_FROM_WIN32(ERROR_MORE_DATA);
        // A short reply reports 0 bytes here, as half of one rounds down, yet the byte is written.
        data[0] = b;
        *returned = shortReply ? 0 : 1;
        return S_OK;
      }
      if (m_shared->devCode == kDevRawInfrared) return reply(&d.rawInfrared, 4, data, length, returned, shortReply);
      return E_FAIL;
    }
    if (length < kDevRecordSize) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    const ULONG code = u32(data, 0);
    switch (code) {
      case kDevTunerPathPower: d.tunerPathPower = u32(data, 4); return S_OK;
      case kDevRawInfrared:
      case kDevEepromRead:
        // Only these two codes replace the stored pair, so an EEPROM write between the selecting
        // set and its get doesn't disturb the read address.
        m_shared->devCode = code;
        m_shared->devArgument = u32(data, 4);
        return S_OK;
      case kDevEepromWrite:
        // Only the low byte of the value is stored, 0x1FF as 0xFF. A write past the end is dropped
        // and still succeeds.
        if (u32(data, 4) < d.eeprom.size()) d.eeprom[u32(data, 4)] = static_cast<BYTE>(u32(data, 8));
        return S_OK;
      case kDevOneSegment:
        if (length < kDevOneSegmentFlagAt + 1) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
        d.oneSegment = data[kDevOneSegmentFlagAt];
        return S_OK;
      default: return E_FAIL;
    }
  }
  if (set == KSPROPSETID_DeviceIoctl && id == kDeviceIoctlDriver) {
    if (!get) {
      m_shared->driverCode = length >= 4 ? u32(data, 0) : 0;
      return S_OK;
    }
    if (m_shared->driverCode != kDrvInfoCode) return E_FAIL;
    BYTE info[kDrvInfoSize] = {};
    info[kDrvInfoTunerIdAt] = d.tunerId;
    return reply(info, sizeof info, data, length, returned, shortReply);
  }
  if (set == KSPROPSETID_DeviceIoctl && id == kDeviceIoctlIsdbsTsid && !get) {
    if (length < 2) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    // Low byte first: 0x34, 0x12 gives 0x1234.
    d.tsid = data[0] | data[1] << 8;
    return S_OK;
  }
  if (set == KSPROPSETID_LnbControl && id == kLnbControlPower) {
    if (get) return reply(&d.lnbGood, 4, data, length, returned, shortReply);
    if (length < 16) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    // Only the value 1 switches it on; 2, for example, counts as off. The get on the same id
    // answers lnbGood, not this state.
    d.lnbOn = u32(data, 0) == 1 ? 1 : 0;
    return S_OK;
  }
  if (set == KSPROPSETID_TunerPrivateIOControl && id == kPrivateIoControl && !get) {
    if (length < 4) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    const ULONG code = u32(data, 0);
    d.privateControls.push_back(code);
    // The low byte picks the command and the bits above it carry its argument: kControlSelectPlp +
    // 0x500 selects PLP 5.
    switch (code & 0xFF) {
      case kControlSelectIsdbT: d.standard = kStandardIsdbT; break;
      case kControlSelectIsdbS: d.standard = kStandardIsdbS; break;
      case kControlSelectStandard13: d.standard = kStandard13; break;
      case kControlSelectPlp: d.selectedPlp = code >> 8; break;
      default: break;
    }
    return S_OK;
  }
  if (set == KSPROPSETID_TunerPrivateIOControl && id == kPrivateIoValue) {
    if (!get) {
      if (length < 4) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
      m_shared->valueCode = u32(data, 0);
      return S_OK;
    }
    const ULONG code = m_shared->valueCode;
    ULONG value = 0;
    if (code == kValueCurrentStandard)
      value = d.standard;
    else if (code == kValuePlpCount)
      value = d.plpCount;
    else if (code >= kValuePlpId && (code - kValuePlpId) % 256 == 0 && (code - kValuePlpId) / 256 < d.plpCount) {
      // Ids are asked for in steps of 256 from kValuePlpId, so kValuePlpId + 512 is index 2 and
      // needs a plpCount of at least 3.
      const ULONG i = (code - kValuePlpId) / 256;
      // An index with no scripted id gets its own low byte as id, so plpCount can be raised
      // without filling plpIds.
      value = i < d.plpIds.size() ? d.plpIds[i] : (i & 0xFF);
    } else
      return E_FAIL;
    return reply(&value, 4, data, length, returned, shortReply);
  }
  if (set == KSPROPSETID_VerozedPrivate && id == kVerozedPidFilterOnOff && !get) {
    if (length < 4) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    d.pidFilter = u32(data, 0);
    return S_OK;
  }
  if (set == KSPROPSETID_VerozedPrivate && id == kVerozedDeviceInfo && get) {
    BYTE info[kVerozedDeviceInfoSize];
    std::memcpy(info, &d.usbMode, 2);
    std::memcpy(info + 2, &d.vendorId, 2);
    std::memcpy(info + 4, &d.productId, 2);
    return reply(info, sizeof info, data, length, returned, shortReply);
  }
  if (set == KSPROPSETID_BdaPIDFilter && id == KSPROPERTY_BDA_PIDFILTER_MAP_PIDS && !get) {
    if (length < 8) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    const ULONG count = u32(data, 4);
    // The cap is tested first, so 4 * count can't wrap. Three PIDs need 8 + 12 = 20 bytes.
    if (count > 32 || length < 8 + 4 * count) return E_FAIL;
    // Each accepted map replaces the last one whole; a count of 0 leaves it empty.
    d.pidMap.clear();
    for (ULONG i = 0; i < count; ++i) d.pidMap.push_back(u32(data, 8 + 4 * i));
    return S_OK;
  }
  return E_PROP_SET_UNSUPPORTED;
}

// ---- IKsPropertySet on the filter: the private-set family and the infrared receiver

HRESULT FakeBdaTuner::QuerySupported(REFGUID set, ULONG id, ULONG* support) {
  std::lock_guard g(m_shared->mu);
  return supportOf(m_shared->script.filterSupport, set, id, support);
}

// The instance data is dropped, and privateProperty logs its length as 0.
HRESULT FakeBdaTuner::Set(REFGUID set, ULONG id, LPVOID, ULONG, LPVOID data, ULONG length) {
  return privateProperty(false, set, id, static_cast<BYTE*>(data), length, nullptr);
}

HRESULT FakeBdaTuner::Get(REFGUID set, ULONG id, LPVOID, ULONG, LPVOID data, ULONG length, ULONG* returned) {
  return privateProperty(true, set, id, static_cast<BYTE*>(data), length, returned);
}

// Serves Set and Get for the filter under one lock. Support is checked before scripted failures,
// so an unsupported request gets E_PROP_ID_UNSUPPORTED even when unplugged is set, and it uses up
// no rule. Whatever the outcome, the request is logged.
HRESULT FakeBdaTuner::privateProperty(bool get, REFGUID set, ULONG id, BYTE* data, ULONG length, ULONG* returned) {
  std::lock_guard g(m_shared->mu);
  TunerScript& s = m_shared->script;
  KsRequest r{KsRequest::FilterSet, set, id, get, {}, 0};
  if (!get && data) r.data.assign(data, data + length);
  ULONG support = 0;
  HRESULT hr = supportOf(s.filterSupport, set, id, &support);
  if (SUCCEEDED(hr) && !(support & (get ? KSPROPERTY_SUPPORT_GET : KSPROPERTY_SUPPORT_SET))) hr = E_PROP_ID_UNSUPPORTED;
  if (SUCCEEDED(hr)) hr = scriptedFailure(set, id, ~0u);
  ULONG got = 0;
  if (SUCCEEDED(hr)) {
    EmpiaBridgeModel* bridge = s.bridge;
    // ok is worked out before the lambda runs, so each call also tests bridge itself before
    // reaching through it.
    auto needBridge = [&](bool ok) { return bridge && ok ? S_OK : E_FAIL; };
    if (set == KSPROPSETID_DevicePrivate) {
      switch (id) {
        case 0:  // the power state
          if (get) hr = reply(&s.powerState, 4, data, length, &got);
          else if (length < 4) hr = E_INVALIDARG;
          else s.powerState = u32(data, 0);
          break;
        case kPrivateRemoteKey: hr = reply(&s.remoteKey, 4, data, length, &got); break;
        case kPrivateBaseband2:
        case kPrivateBaseband3: {
          BYTE info[kPrivateBasebandSize];
          // A pattern made from id and position, cut to a byte: an id of 2 would give 32, 33, 34
          // and so on.
          for (ULONG i = 0; i < sizeof info; ++i) info[i] = static_cast<BYTE>(id * 16 + i);
          hr = reply(info, sizeof info, data, length, &got);
          break;
        }
        case kPrivateEepromSelect:
          // The chunk's area, address and length, in that order. A window the bridge refuses comes
          // back as E_FAIL.
          hr = length < 12 ? E_INVALIDARG : needBridge(bridge && bridge->eepromSelect(u32(data, 0), u32(data, 4), u32(data, 8)));
          break;
        case kPrivateEepromRead:
          hr = length < kEepromChunk ? E_INVALIDARG : needBridge(bridge && bridge->eepromRead(data));
          got = kEepromChunk;
          break;
        case kPrivateEepromWrite:
          hr = length < kEepromChunk ? E_INVALIDARG : needBridge(bridge && bridge->eepromWrite(data));
          break;
        case kPrivateI2cPreset:
          if (length < 3 || !bridge) hr = E_FAIL; else bridge->i2cPreset(data);
          break;
        case kPrivateI2cWrite: hr = length < kI2cBlock ? E_INVALIDARG : needBridge(bridge && bridge->i2cBlockWrite(data)); break;
        case kPrivateI2cRead:
          hr = length < kI2cBlock ? E_INVALIDARG : needBridge(bridge && bridge->i2cBlockRead(data));
          got = kI2cBlock;
          break;
        case kPrivateGpioHigh:
        case kPrivateGpioLow:
          if (bridge) bridge->gpioLine(id == kPrivateGpioHigh); else hr = E_FAIL;
          break;
        default: break;  // 7-10: the driver acts; nothing to model
      }
    } else if (set == KSPROPSETID_BasebandInfo) {
      if (get) hr = reply(s.baseband.data(), 52, data, length, &got);
      else if (length < 52) hr = E_INVALIDARG;
      else std::memcpy(s.baseband.data(), data, 52);
    } else if (set == KSPROPSETID_IrDevicePrivate) {
      if (length < 4) hr = E_INVALIDARG; else s.infraredMode = u32(data, 0);
    }
  }
  if (returned) *returned = got;
  if (get && SUCCEEDED(hr) && data) r.data.assign(data, data + std::min(got, length));
  m_shared->ksRequests.push_back(std::move(r));
  return hr;
}

// ---- the Empia set on the transport pin

HRESULT FakeBdaTuner::pinSupport(REFGUID set, ULONG id, ULONG* support) {
  std::lock_guard g(m_shared->mu);
  return supportOf(m_shared->script.pinSupport, set, id, support);
}

HRESULT FakeBdaTuner::pinProperty(bool get, REFGUID set, ULONG id, ULONG instanceLength, BYTE* data, ULONG length,
                                  ULONG* returned) {
  std::lock_guard g(m_shared->mu);
  TunerScript& s = m_shared->script;
  KsRequest r{KsRequest::PinSet, set, id, get, {}, instanceLength};
  if (!get && data) r.data.assign(data, data + length);
  ULONG support = 0;
  HRESULT hr = supportOf(s.pinSupport, set, id, &support);
  // Only a zero mask is refused here; the direction isn't compared with it.
  if (SUCCEEDED(hr) && support == 0) hr = E_PROP_ID_UNSUPPORTED;
  if (SUCCEEDED(hr)) hr = scriptedFailure(set, id, ~0u);
  ULONG got = 0;
  // Sets are logged and change nothing in the script. A get for an id not handled below succeeds
  // with 0 bytes.
  if (SUCCEEDED(hr) && get) {
    if (id == kEmpiaNetworkMode)
      hr = reply(&s.empiaNetworkMode, 4, data, length, &got);
    else if (id == kEmpiaPlpInfo) {
      // Works on a copy, so that padding with zeros or cutting to kPlpInfoSize leaves the scripted
      // bytes alone.
      std::vector<BYTE> info = s.empiaPlpInfo;
      info.resize(kPlpInfoSize);
      hr = reply(info.data(), kPlpInfoSize, data, length, &got);
    }
  }
  if (returned) *returned = got;
  if (get && SUCCEEDED(hr) && data) r.data.assign(data, data + got);
  m_shared->ksRequests.push_back(std::move(r));
  return hr;
}

HRESULT FakeTransportPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IKsPropertySet) return GetInterface(static_cast<IKsPropertySet*>(this), ppv);
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

// Pin requests go to the tuner, so they share its log and failure rules with the filter's. The
// instance length is passed on and logged.
HRESULT FakeTransportPin::Set(REFGUID set, ULONG id, LPVOID, ULONG instanceLength, LPVOID data, ULONG length) {
  return m_tuner->pinProperty(false, set, id, instanceLength, static_cast<BYTE*>(data), length, nullptr);
}

HRESULT FakeTransportPin::Get(REFGUID set, ULONG id, LPVOID, ULONG instanceLength, LPVOID data, ULONG length,
                              ULONG* returned) {
  return m_tuner->pinProperty(true, set, id, instanceLength, static_cast<BYTE*>(data), length, returned);
}

HRESULT FakeTransportPin::QuerySupported(REFGUID set, ULONG id, ULONG* support) {
  return m_tuner->pinSupport(set, id, support);
}

}  // namespace nptest
