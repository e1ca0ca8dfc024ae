// The routes device controls travel by, and the controls every family shares: the private-set
// search (family 0 and the generic slots), the tuner filter's IKsControl (the system's own
// drivers), the Empia bridge's set on output pins, EEPROM chunks, device I2C, the hardware PID
// filter, the multi-tuner private I/O, the serial number and the factory rewrite of the USB
// strings.
#include <algorithm>
#include <array>
#include <cstring>

#include "filters/netprovider/eeprom_image.h"
#include "filters/netprovider/graph_walk.h"
#include "filters/netprovider/netprovider.h"
#include "filters/netprovider/private_sets.h"
#include "filters/netprovider/trace.h"
#include "platform/ks/bdamedia.h"
#include "platform/ks/ks.h"

using namespace netprovider;

namespace {

// Carries device requests out of the filter by routes that walk the graph afresh for each request.
// privateSet and privateGet use the first filter whose property set reports the wanted support,
// tunerProperty uses the IKsControl of the first filter with a BDA topology, and empiaSet and
// empiaGet try output pins until one accepts. The public controls check their pointers, build a
// fixed-size record and pick a route. Some state outlives a call: the EEPROM range and the I2C
// preset are stored by one control and used by a later one, so they must be set first.
void putU32(BYTE* at, ULONG value) { std::memcpy(at, &value, sizeof value); }

// A request that finds nowhere to go: the last error of the walk, E_FAIL when nothing was tried.
HRESULT failure(HRESULT last) { return FAILED(last) ? last : E_FAIL; }

}  // namespace

// ---- routes

HRESULT CNetworkProvider::findPropertySet(REFGUID set, ULONG id, DWORD support, IKsPropertySet** found) {
  *found = nullptr;
  // On success the caller owns the reference left in the result; on failure the result stays null
  // and the return value tells about the last filter that was tried, not the first.
  Held<IFilterGraph> g(graph());
  if (!g) return E_FAIL;
  FilterList list(g.p);
  HRESULT last = E_FAIL;
  for (IBaseFilter* f : list.filters) {
    Held<IKsPropertySet> properties;
    HRESULT hr = f->QueryInterface(IID_IKsPropertySet, properties.putVoid());
    if (FAILED(hr) || !properties) {
      // QueryInterface may succeed and still give no pointer; failure() turns that success code
      // into E_FAIL so the walk cannot end with a success and nothing found.
      last = failure(hr);
      continue;
    }
    ULONG supported = 0;
    hr = properties->QuerySupported(set, id, &supported);
    if (FAILED(hr)) {
      last = hr;
      continue;
    }
    // The support word must equal the wanted one exactly. A search for KSPROPERTY_SUPPORT_SET
    // passes over a filter that reports get and set together, unlike the bit test in eachEmpiaPin.
    if (supported != support) {
      last = E_FAIL;
      continue;
    }
    *found = std::exchange(properties.p, nullptr);
    return S_OK;
  }
  return last;
}

// The data pointer is writable, so callers holding const input pass a local copy. A null pointer
// with length 0 sends the bare id, which is how the reset and GPIO commands work.
HRESULT CNetworkProvider::privateSet(REFGUID set, ULONG id, void* data, ULONG length) {
  Held<IKsPropertySet> properties;
  const HRESULT hr = findPropertySet(set, id, KSPROPERTY_SUPPORT_SET, properties.put());
  if (FAILED(hr)) return hr;
  return properties->Set(set, id, nullptr, 0, data, length);
}

HRESULT CNetworkProvider::privateGet(REFGUID set, ULONG id, void* data, ULONG length, ULONG* returned) {
  Held<IKsPropertySet> properties;
  const HRESULT hr = findPropertySet(set, id, KSPROPERTY_SUPPORT_GET, properties.put());
  if (FAILED(hr)) return hr;
  ULONG got = 0;
  // The property set gets a place for the byte count even when the caller does not want it.
  return properties->Get(set, id, nullptr, 0, data, length, returned ? returned : &got);
}

// Sends one request to the first filter that has a BDA topology. `needed` is the shortest
// acceptable reply and counts for gets alone; `propertyLength` says how much of the KSP_NODE the
// driver is shown, so a plain property and a node property share this path.
HRESULT CNetworkProvider::tunerProperty(REFGUID set, ULONG id, ULONG flags, void* data, ULONG length, ULONG needed,
                                        ULONG propertyLength) {
  Held<IFilterGraph> g(graph());
  if (!g) return E_FAIL;
  FilterList list(g.p);
  for (IBaseFilter* f : list.filters) {
    Held<IBDA_Topology> topology;
    if (FAILED(f->QueryInterface(IID_IBDA_Topology, topology.putVoid())) || !topology) continue;
    Held<IKsControl> control;
    HRESULT hr = f->QueryInterface(IID_IKsControl, control.putVoid());
    // The walk ends here: a topology filter without IKsControl fails the request, and later
    // filters are not asked.
    if (FAILED(hr) || !control) return failure(hr);
    // A KSP_NODE carries node id and reserved word as zeros after the request.
    KSP_NODE request{{set, id, flags}, 0, 0};
    ULONG returned = 0;
    hr = control->KsProperty(&request.Property, propertyLength, data, length, &returned);
    if (FAILED(hr)) return hr;
    // A reply shorter than the field read from it is no answer.
    if ((flags & KSPROPERTY_TYPE_GET) && returned < needed) return E_FAIL;
    return hr;
  }
  return E_FAIL;
}

// Lays out code, first and second parameter at byte offsets 0, 4 and 8 of a zeroed record. The
// request for EEPROM byte 25, for example, has 25 at offset 4 and 0 at offset 8.
HRESULT CNetworkProvider::devRequest(ULONG code, ULONG parameter1, ULONG parameter2) {
  BYTE record[kDevRecordSize] = {};
  putU32(record, code);
  putU32(record + 4, parameter1);
  putU32(record + 8, parameter2);
  return tunerProperty(KSPROPSETID_DeviceIoctl, kDeviceIoctlDevice, KSPROPERTY_TYPE_SET, record, sizeof record);
}

// This request has its own record size, and its flag is a single byte at its own offset, so
// devRequest cannot build it.
HRESULT CNetworkProvider::devOneSegment(bool on) {
  BYTE record[kDevOneSegmentRecordSize] = {};
  putU32(record, kDevOneSegment);
  record[kDevOneSegmentFlagAt] = on ? 1 : 0;
  return tunerProperty(KSPROPSETID_DeviceIoctl, kDeviceIoctlDevice, KSPROPERTY_TYPE_SET, record, sizeof record);
}

// Takes two requests: the set names the address, and the get then fetches the byte. The get
// carries no address, so no other request to this property may come between them.
HRESULT CNetworkProvider::readEepromByte(ULONG address, BYTE* value) {
  HRESULT hr = devRequest(kDevEepromRead, address, 0);
  if (FAILED(hr)) return hr;
  BYTE byte = 0;
  hr = tunerProperty(KSPROPSETID_DeviceIoctl, kDeviceIoctlDevice, KSPROPERTY_TYPE_GET, &byte, 1, 1);
  // The caller's byte changes on success alone.
  if (SUCCEEDED(hr)) *value = byte;
  return hr;
}

HRESULT CNetworkProvider::privateIoControl(ULONG code) {
  ULONG value = code;
  return tunerProperty(KSPROPSETID_TunerPrivateIOControl, kPrivateIoControl, KSPROPERTY_TYPE_SET, &value,
                       sizeof value);
}

// The set names the value wanted and the get on the same id fetches it. As in readEepromByte the
// two belong together, and `value` is left alone when either fails.
HRESULT CNetworkProvider::privateIoValue(ULONG code, DWORD* value) {
  ULONG request = code;
  HRESULT hr = tunerProperty(KSPROPSETID_TunerPrivateIOControl, kPrivateIoValue, KSPROPERTY_TYPE_SET, &request,
                             sizeof request);
  if (FAILED(hr)) return hr;
  ULONG answer = 0;
  hr = tunerProperty(KSPROPSETID_TunerPrivateIOControl, kPrivateIoValue, KSPROPERTY_TYPE_GET, &answer,
                     sizeof answer, sizeof answer);
  if (SUCCEEDED(hr)) *value = answer;
  return hr;
}

namespace {

// Calls `request` on each output pin's IKsPropertySet of each BDA filter that reports one of
// `support`'s bits for (set, id), until one accepts.
template <typename Request>
HRESULT eachEmpiaPin(IFilterGraph* graph, ULONG id, DWORD support, Request request) {
  FilterList list(graph);
  HRESULT last = E_FAIL;
  for (IBaseFilter* f : list.filters) {
    Held<IBDA_Topology> topology;
    if (FAILED(f->QueryInterface(IID_IBDA_Topology, topology.putVoid())) || !topology) continue;
    Held<IEnumPins> pins;
    if (FAILED(f->EnumPins(pins.put())) || !pins) continue;
    IPin* raw = nullptr;
    ULONG fetched = 0;
    while (pins->Next(1, &raw, &fetched) == S_OK && raw) {
      // Moving the pointer into Held releases the pin at the end of each pass, whichever
      // `continue` is taken, and leaves `raw` null for the next call.
      Held<IPin> pin(std::exchange(raw, nullptr));
      PIN_DIRECTION dir{};
      if (FAILED(pin->QueryDirection(&dir)) || dir != PINDIR_OUTPUT) continue;
      Held<IKsPropertySet> properties;
      HRESULT hr = pin->QueryInterface(IID_IKsPropertySet, properties.putVoid());
      if (FAILED(hr) || !properties) {
        last = failure(hr);
        continue;
      }
      ULONG supported = 0;
      hr = properties->QuerySupported(KSPROPSETID_EmpiaBdaExtension, id, &supported);
      // One common bit is enough: with get and set wanted (3), a pin that reports set alone (2)
      // passes. A pin that answers the query but lacks the bits counts as E_FAIL.
      if (FAILED(hr) || (supported & support) == 0) {
        last = failure(hr);
        continue;
      }
      // Each pin starts with a zeroed instance block, so nothing a previous pin wrote into it is
      // passed on.
      BYTE instance[kEmpiaInstanceBytes] = {};
      hr = request(properties.p, instance);
      if (SUCCEEDED(hr)) return hr;
      last = hr;
    }
  }
  return last;
}

}  // namespace

// `support` filters the pins and does not choose the direction: empiaBaseband asks for get or set
// support and then sets.
HRESULT CNetworkProvider::empiaSet(ULONG id, DWORD support, void* data, ULONG length) {
  Held<IFilterGraph> g(graph());
  if (!g) return E_FAIL;
  return eachEmpiaPin(g.p, id, support, [&](IKsPropertySet* p, BYTE* instance) {
    return p->Set(KSPROPSETID_EmpiaBdaExtension, id, instance, kEmpiaInstanceBytes, data, length);
  });
}

HRESULT CNetworkProvider::empiaGet(ULONG id, DWORD support, void* data, ULONG length) {
  Held<IFilterGraph> g(graph());
  if (!g) return E_FAIL;
  return eachEmpiaPin(g.p, id, support, [&](IKsPropertySet* p, BYTE* instance) {
    // The returned length is dropped, so a caller that must tell a short reply apart has to clear
    // its buffer beforehand, as GetDVBT2PlpIdInfo does.
    ULONG returned = 0;
    return p->Get(KSPROPSETID_EmpiaBdaExtension, id, instance, kEmpiaInstanceBytes, data, length, &returned);
  });
}

// ---- private-set slots, sent whatever the family

HRESULT CNetworkProvider::GetPrivateBasebandInfo2(BYTE* info48) {
  if (!info48) return E_POINTER;
  return privateGet(KSPROPSETID_DevicePrivate, kPrivateBaseband2, info48, kPrivateBasebandSize);
}

HRESULT CNetworkProvider::GetPrivateBasebandInfo3(BYTE* info48) {
  if (!info48) return E_POINTER;
  return privateGet(KSPROPSETID_DevicePrivate, kPrivateBaseband3, info48, kPrivateBasebandSize);
}

HRESULT CNetworkProvider::ResetEepromAccessAddressAndLength(const EepromAccessRecord* access) {
  if (!access) return E_POINTER;
  // Stores the range without touching the device; the next ReadEepromOperation or
  // WriteEepromOperation applies it.
  m_eepromAccess = *access;
  return S_OK;
}

// Length / 64 full chunks, then the remainder: each chunk selects {area, address, bytes} and then
// reads (id 4, always 64 bytes) or writes (id 6, padded to 64 bytes with zeros).
HRESULT CNetworkProvider::eepromTransfer(BYTE* destination, const BYTE* source) {
  // Works on a copy of the address, so a repeated transfer starts at the same place. With Length
  // 150 the chunks are 64, 64 and 22 bytes at offsets 0, 64 and 128; with Length 0 nothing is sent
  // and S_OK comes back. A failure leaves the chunks before it already transferred.
  ULONG address = m_eepromAccess.Address;
  ULONG done = 0;
  HRESULT hr = S_OK;
  while (done < m_eepromAccess.Length) {
    const ULONG bytes = std::min<ULONG>(kEepromChunk, m_eepromAccess.Length - done);
    ULONG select[3] = {m_eepromAccess.Area, address, bytes};
    hr = privateSet(KSPROPSETID_DevicePrivate, kPrivateEepromSelect, select, sizeof select);
    // A chunk that could not be selected would leave a hole in the caller's data.
    if (FAILED(hr)) return hr;
    BYTE chunk[kEepromChunk] = {};
    // Exactly one of `destination` and `source` is set, and it decides the direction.
    if (destination) {
      hr = privateGet(KSPROPSETID_DevicePrivate, kPrivateEepromRead, chunk, sizeof chunk);
      if (FAILED(hr)) return hr;
      // The device hands over a whole chunk, but just `bytes` of it are copied, so a short last
      // chunk does not run past the caller's buffer.
      std::memcpy(destination + done, chunk, bytes);
    } else {
      std::memcpy(chunk, source + done, bytes);
      hr = privateSet(KSPROPSETID_DevicePrivate, kPrivateEepromWrite, chunk, sizeof chunk);
      if (FAILED(hr)) return hr;
    }
    address += bytes;
    done += bytes;
  }
  return hr;
}

HRESULT CNetworkProvider::ReadEepromOperation(BYTE* destination) {
  // The buffer must hold the Length given earlier to ResetEepromAccessAddressAndLength; no size is
  // passed here to check it against.
  if (!destination) return E_POINTER;
  return eepromTransfer(destination, nullptr);
}

HRESULT CNetworkProvider::WriteEepromOperation(const BYTE* source) {
  if (!source) return E_POINTER;
  return eepromTransfer(nullptr, source);
}

HRESULT CNetworkProvider::ResetTransportStream() {
  return privateSet(KSPROPSETID_DevicePrivate, kPrivateResetTransportStream, nullptr, 0);
}
HRESULT CNetworkProvider::DisconnectDevice() { return privateSet(KSPROPSETID_DevicePrivate, kPrivateDisconnect, nullptr, 0); }
HRESULT CNetworkProvider::ReconnectDevice() { return privateSet(KSPROPSETID_DevicePrivate, kPrivateReconnect, nullptr, 0); }
HRESULT CNetworkProvider::ReEnumerateDevice() {
  return privateSet(KSPROPSETID_DevicePrivate, kPrivateReEnumerate, nullptr, 0);
}
HRESULT CNetworkProvider::SetHighGPIODevice() { return privateSet(KSPROPSETID_DevicePrivate, kPrivateGpioHigh, nullptr, 0); }
HRESULT CNetworkProvider::SetLowGPIODevice() { return privateSet(KSPROPSETID_DevicePrivate, kPrivateGpioLow, nullptr, 0); }

HRESULT CNetworkProvider::PresetDeviceI2CAccessInfo(const BYTE* preset3) {
  if (!preset3) return E_POINTER;
  // Nothing is sent yet: ReadDataThroughDeviceI2C sends the preset before each read.
  std::memcpy(m_i2cPreset, preset3, sizeof m_i2cPreset);
  return S_OK;
}

HRESULT CNetworkProvider::TransferDataThroughDeviceI2C(const BYTE* data64) {
  if (!data64) return E_POINTER;
  BYTE block[kI2cBlock];
  std::memcpy(block, data64, sizeof block);
  return privateSet(KSPROPSETID_DevicePrivate, kPrivateI2cWrite, block, sizeof block);
}

HRESULT CNetworkProvider::ReadDataThroughDeviceI2C(BYTE* data64) {
  if (!data64) return E_POINTER;
  // The preset must reach the device before the get, which itself says nothing about what to read.
  BYTE preset[sizeof m_i2cPreset];
  std::memcpy(preset, m_i2cPreset, sizeof preset);
  const HRESULT hr = privateSet(KSPROPSETID_DevicePrivate, kPrivateI2cPreset, preset, sizeof preset);
  if (FAILED(hr)) return hr;
  return privateGet(KSPROPSETID_DevicePrivate, kPrivateI2cRead, data64, kI2cBlock);
}

// ---- the system's own drivers: PID filter, private I/O, serial number, factory rewrite

HRESULT CNetworkProvider::SetHardwarePidFiltering(DWORD on) {
  // Other families get S_OK without a request, so callers need not know which family is selected.
  // The device's own answer is not passed on either.
  if (m_companyType != BDA_COMPANY_OWN_DRIVERS) return S_OK;
  ULONG value = on != 0 ? 1 : 0;
  tunerProperty(KSPROPSETID_VerozedPrivate, kVerozedPidFilterOnOff, KSPROPERTY_TYPE_SET, &value, sizeof value);
  return S_OK;
}

HRESULT CNetworkProvider::SetHardwarePidFilteringPidMap(DWORD count, const WORD* pids) {
  if (count > 0 && !pids) return E_POINTER;
  if (m_companyType != BDA_COMPANY_OWN_DRIVERS || count == 0) return S_OK;
  // PIDs past kMaxMappedPids are dropped. A count of 0 has already returned, so an empty list does
  // not clear a map sent before.
  const ULONG n = std::min<ULONG>(count, kMaxMappedPids);
  // The layout is packet type, count, then each 16-bit PID widened to a ULONG. Three PIDs make 5
  // words, and 20 bytes are sent, not the whole array.
  ULONG map[2 + kMaxMappedPids] = {MEDIA_TRANSPORT_PACKET, n};
  for (ULONG i = 0; i < n; ++i) map[2 + i] = pids[i];
  tunerProperty(KSPROPSETID_BdaPIDFilter, KSPROPERTY_BDA_PIDFILTER_MAP_PIDS, KSPROPERTY_TYPE_SET, map,
                static_cast<ULONG>((2 + n) * sizeof(ULONG)), 0, sizeof(KSP_NODE));
  return S_OK;
}

HRESULT CNetworkProvider::MultitunerDevicePrivateIOControl(DWORD controlCode) {
  if (m_companyType == BDA_COMPANY_OWN_DRIVERS) privateIoControl(controlCode);
  return S_OK;
}

HRESULT CNetworkProvider::MultitunerDevicePrivateIOControlGetValue(DWORD valueCode, DWORD* value) {
  if (!value) return E_POINTER;
  // S_OK comes back even if the device gave nothing, and `value` is then unchanged, so the caller
  // should preset it.
  if (m_companyType == BDA_COMPANY_OWN_DRIVERS) privateIoValue(valueCode, value);
  return S_OK;
}

HRESULT CNetworkProvider::readSerialNumber(BYTE serial[8]) {
  // Digits are gathered locally and the caller's array is written after the last one is read, so a
  // failure leaves it as it was. Digits 123456789ABCDEF give the bytes EF CD AB 89 67 45 23 01.
  std::array<BYTE, kSerialDigits> digits{};
  for (ULONG i = 0; i < kSerialDigits; ++i) {
    const HRESULT hr = readEepromByte(kSerialDigitsAt + i, &digits[i]);
    if (FAILED(hr)) return hr;
  }
  const auto number = serialNumberOfDigits(digits);
  std::memcpy(serial, number.data(), number.size());
  return S_OK;
}

HRESULT CNetworkProvider::GetDeviceSerialNumber(BYTE* serial8) {
  if (!serial8) return E_POINTER;
  if (m_companyType == BDA_COMPANY_OWN_DRIVERS) readSerialNumber(serial8);
  return S_OK;
}

HRESULT CNetworkProvider::FactoryModeWriteManufacturerProductSerialNumber(const char* manufacturer,
                                                                          const char* product, const char* serial) {
  if (!manufacturer || !product || !serial) return E_POINTER;
  if (m_companyType != BDA_COMPANY_OWN_DRIVERS) return S_OK;
  std::array<BYTE, kEepromImageSize> image{};
  // The image is read whole before anything is written, because the rewrite keeps the bytes
  // between its own fields and sums them into the checksum. One failed read ends the call with the
  // device unchanged.
  for (ULONG address = 0; address < kEepromImageWritten; ++address)
    if (FAILED(readEepromByte(address, &image[address]))) return S_OK;
  // The descriptors take 4 + 3 * 32 = 100 bytes. A table position byte of 16 puts them at 128 to
  // 227, which fits; 20 would start them at 160 and is refused before any write.
  if (!rewriteUsbStrings(image, manufacturer, product, serial)) {
    NetworkProviderTrace(
        "(CNetworkProvider::FactoryModeWriteManufacturerProductSerialNumber) String Table Beyond EEPROM !");
    return S_OK;
  }
  // Writes run upward from byte 0 and stop at the first failure; the bytes after it keep their old
  // contents.
  for (ULONG address = 0; address < kEepromImageWritten; ++address)
    if (FAILED(devRequest(kDevEepromWrite, address, image[address]))) break;
  return S_OK;
}
