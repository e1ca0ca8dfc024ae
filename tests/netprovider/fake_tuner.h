// A user-mode BDA tuner filter for the network provider's tests: an antenna input pin (and, once
// created or from the start, a transport output pin), a BDA topology with scripted pin types, node
// types and node descriptors, a change control with a scripted CheckChanges, and control nodes
// whose frequency filter, demodulator and signal statistics answer scripted values or failures.
// Every call the provider makes lands in one request log, in order. The fake can be published in
// the BDA tuner category, where a program's device enumeration finds it.
//
// Device controls: the filter's IKsControl answers the system's own drivers' private sets (a small
// device: EEPROM, ids, LNB, standards, PLPs, PID map, infrared code), the filter's IKsPropertySet
// the private-set driver family's sets and the infrared receiver's, the transport pin's
// IKsPropertySet the Empia bridge's set, each with the support masks the script gives. The
// private set's EEPROM, I2C and GPIO ids are served by the attached Empia bridge model. Every
// property request lands in a second log (ksRequests).
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dshow/pin.h"
#include "platform/ks/bdatypes.h"
#include "platform/ks/ks.h"
#include "platform/ksproxy/bdaiface.h"
#include "platform/ksproxy/ksproxy.h"
#include "tests/dshow_kit/ref.h"

namespace nptest {

class EmpiaBridgeModel;

// A property the fake's IKsPropertySet reports, with its KSPROPERTY_SUPPORT_ bits.
struct PropertySupport {
  GUID set;
  ULONG id;
  ULONG mask;
};

// Requests of (set, id) fail with `result` once `after` of them have succeeded (`times` times). For the device
// tunnel (KSPROPSETID_DeviceIoctl id 1) `devCode` narrows the rule to one code (its set and the
// get that follows it).
struct FailRule {
  GUID set;
  ULONG id;
  int after = 0;
  HRESULT result = E_FAIL;
  ULONG devCode = ~0u;
  int times = -1;  // failures before the rule lets requests through again; -1: for good
};

// A property request as the fake saw it: the bytes a set carried or a get returned.
struct KsRequest {
  enum Route { Control, FilterSet, PinSet };
  Route route;
  GUID set;
  ULONG id;
  bool get;
  std::vector<BYTE> data;
  ULONG requestLength;  // KsProperty's request length, or the instance data's length
};

// The system's own driver as its private sets show it (and its state, which requests change).
struct OwnDriver {
  std::array<BYTE, 256> eeprom{};
  USHORT usbMode = 2;
  WORD vendorId = 0x0511;
  WORD productId = 80;
  BYTE tunerId = 3;
  ULONG tunerPathPower = 0;
  ULONG standard = 11;  // value 130
  ULONG selectedPlp = 0;
  ULONG plpCount = 0;  // value 144; PLP i's id is plpIds[i], or i's low byte past the list
  std::vector<BYTE> plpIds;
  std::vector<ULONG> privateControls;  // every control code, in order
  ULONG lnbGood = 1;
  ULONG lnbOn = 0;
  ULONG oneSegment = 0xFF;  // 0xFF: never set
  ULONG tsid = 0;
  ULONG pidFilter = 0xFF;
  std::vector<ULONG> pidMap;
  DWORD rawInfrared = 0;
  // Gets answer fewer bytes than the field the caller reads.
  bool shortReplies = false;
};

// What the fake answers; tests change it between calls.
struct TunerScript {
  ULONG pinTypeCount = 2;
  bool pinsExist = false;  // both pins from the start (else CreatePin makes them)
  std::vector<ULONG> nodeTypes = {0, 1};
  std::vector<GUID> descriptorFunctions;  // node descriptors, in order
  HRESULT checkChanges = S_OK;
  HRESULT commitChanges = S_OK;
  HRESULT getControlNode = S_OK;
  HRESULT putMultiplier = S_OK;
  HRESULT putFrequency = S_OK;
  HRESULT putBandwidth = S_OK;
  HRESULT putModulation = S_OK;
  HRESULT signalPresent = S_OK;
  HRESULT signalLocked = S_OK;
  HRESULT signalStrength = S_OK;
  HRESULT signalQuality = S_OK;
  BOOLEAN present = 1;
  BOOLEAN locked = 1;
  LONG strength = 0;
  LONG quality = 0;

  // Device controls.
  bool ksControl = true;         // the filter offers IKsControl
  HRESULT unplugged = S_OK;      // when failed, every property request answers it
  OwnDriver own;
  std::vector<PropertySupport> filterSupport;  // the filter's IKsPropertySet
  std::vector<PropertySupport> pinSupport;     // the transport pin's IKsPropertySet
  std::vector<FailRule> failures;
  EmpiaBridgeModel* bridge = nullptr;  // serves the private set's EEPROM, I2C and GPIO ids
  DWORD powerState = 0;                // private set id 0 (the device's power DWORD)
  DWORD remoteKey = 0;                 // private set id 1
  std::array<BYTE, 52> baseband{};     // the baseband set's record
  DWORD infraredMode = 0;              // the infrared receiver's id 8
  DWORD empiaNetworkMode = 0;          // the Empia set's id 1026
  std::vector<BYTE> empiaPlpInfo;      // its id 1793 (257 bytes)
};

// The private-set driver family's sets as such a driver reports them (gets 1, sets 2), and the
// infrared receiver's id 8.
std::vector<PropertySupport> privateFamilySupport();
// The Empia bridge's set on an output pin.
std::vector<PropertySupport> empiaPinSupport();

class FakeBdaTuner;

class FakeAntennaPin final : public CBaseInputPin {
 public:
  FakeAntennaPin(FakeBdaTuner* filter, CCritSec* lock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
};

class FakeTransportPin final : public CBaseOutputPin, public IKsPropertySet {
 public:
  FakeTransportPin(FakeBdaTuner* filter, CCritSec* lock, HRESULT* phr);
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT Set(REFGUID set, ULONG id, LPVOID instance, ULONG instanceLength, LPVOID data, ULONG length) override;
  HRESULT Get(REFGUID set, ULONG id, LPVOID instance, ULONG instanceLength, LPVOID data, ULONG length,
              ULONG* returned) override;
  HRESULT QuerySupported(REFGUID set, ULONG id, ULONG* support) override;
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;

 private:
  FakeBdaTuner* m_tuner;
};

// A script for a tuner on our own driver: RF tuner and ISDB-T demodulator nodes, and the product id
// its private property set reports.
inline TunerScript ownDriverScript(WORD product) {
  TunerScript s;
  s.descriptorFunctions = {KSNODE_BDA_RF_TUNER, KSNODE_BDA_ISDB_T_DEMODULATOR};
  s.own.productId = product;
  return s;
}

class FakeBdaTuner final : public CBaseFilter,
                           public IBDA_Topology,
                           public IBDA_DeviceControl,
                           public IKsControl,
                           public IKsPropertySet {
 public:
  static dshowkit::Ref<FakeBdaTuner> create(TunerScript script = {});
  ~FakeBdaTuner() override;

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  IPin* antennaPin() { return &m_antenna; }

  // IBDA_Topology
  HRESULT GetNodeTypes(ULONG* pulcNodeTypes, ULONG ulcNodeTypesMax, ULONG rgulNodeTypes[]) override;
  HRESULT GetNodeDescriptors(ULONG* ulcNodeDescriptors, ULONG ulcNodeDescriptorsMax,
                             BDANODE_DESCRIPTOR rgNodeDescriptors[]) override;
  HRESULT GetNodeInterfaces(ULONG ulNodeType, ULONG* pulcInterfaces, ULONG ulcInterfacesMax,
                            GUID rgguidInterfaces[]) override;
  HRESULT GetPinTypes(ULONG* pulcPinTypes, ULONG ulcPinTypesMax, ULONG rgulPinTypes[]) override;
  HRESULT GetTemplateConnections(ULONG*, ULONG, BDA_TEMPLATE_CONNECTION[]) override { return E_NOTIMPL; }
  HRESULT CreatePin(ULONG ulPinType, ULONG* pulPinId) override;
  HRESULT DeletePin(ULONG) override { return E_NOTIMPL; }
  HRESULT SetMediaType(ULONG, AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT SetMedium(ULONG, REGPINMEDIUM*) override { return E_NOTIMPL; }
  HRESULT CreateTopology(ULONG ulInputPinId, ULONG ulOutputPinId) override;
  HRESULT GetControlNode(ULONG ulInputPinId, ULONG ulOutputPinId, ULONG ulNodeType,
                         IUnknown** ppControlNode) override;

  // IBDA_DeviceControl
  HRESULT StartChanges() override;
  HRESULT CheckChanges() override;
  HRESULT CommitChanges() override;
  HRESULT GetChangeState(ULONG* pState) override;

  // IKsControl: the system's own driver
  HRESULT KsProperty(PKSPROPERTY Property, ULONG PropertyLength, LPVOID PropertyData, ULONG DataLength,
                     ULONG* BytesReturned) override;
  HRESULT KsMethod(PKSMETHOD, ULONG, LPVOID, ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT KsEvent(KSEVENT*, ULONG, LPVOID, ULONG, ULONG*) override { return E_NOTIMPL; }
  // IKsPropertySet: the private-set driver family and the infrared receiver
  HRESULT Set(REFGUID set, ULONG id, LPVOID instance, ULONG instanceLength, LPVOID data, ULONG length) override;
  HRESULT Get(REFGUID set, ULONG id, LPVOID instance, ULONG instanceLength, LPVOID data, ULONG length,
              ULONG* returned) override;
  HRESULT QuerySupported(REFGUID set, ULONG id, ULONG* support) override;

  // The Empia set on the transport pin (the pin forwards here).
  HRESULT pinProperty(bool get, REFGUID set, ULONG id, ULONG instanceLength, BYTE* data, ULONG length,
                      ULONG* returned);
  HRESULT pinSupport(REFGUID set, ULONG id, ULONG* support);

  TunerScript& script() { return m_shared->script; }
  std::vector<KsRequest> ksRequests();
  void clearKsRequests();
  // The calls so far ("StartChanges", "put_Frequency 557143", ...), and forgetting them.
  std::vector<std::string> log();
  void clearLog();
  void record(std::string entry);

  // The state nodes share with their filter.
  struct Shared {
    std::mutex mu;
    TunerScript script;
    std::vector<std::string> log;
    std::vector<KsRequest> ksRequests;
    // Requests per fail rule so far.
    std::vector<int> ruleCounts;
    // The device tunnel's stored codes.
    ULONG devCode = 0;
    ULONG devArgument = 0;
    ULONG driverCode = 0;
    ULONG valueCode = 0;
  };

 private:
  explicit FakeBdaTuner(TunerScript script);
  // The result a fail rule or the unplug gives this request, S_OK when none applies. Call with
  // the shared lock held.
  HRESULT scriptedFailure(REFGUID set, ULONG id, ULONG devCode);
  HRESULT ownDriverProperty(REFGUID set, ULONG id, bool get, BYTE* data, ULONG length, ULONG* returned);
  HRESULT privateProperty(bool get, REFGUID set, ULONG id, BYTE* data, ULONG length, ULONG* returned);

  CCritSec m_lock;
  std::shared_ptr<Shared> m_shared;
  FakeAntennaPin m_antenna;
  std::unique_ptr<FakeTransportPin> m_transport;
};

// Publishes `tuner` in the BDA tuner category under `friendlyName`; returns the provider cookie
// (dshow::unregisterDeviceProvider).
std::uint32_t publishFakeTuner(FakeBdaTuner* tuner, const std::u16string& friendlyName);

}  // namespace nptest
