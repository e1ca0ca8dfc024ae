// A user-mode BDA tuner filter for the network provider's tests: an antenna input pin (and, once
// created or from the start, a transport output pin), a BDA topology with scripted pin types, node
// types and node descriptors, a change control with a scripted CheckChanges, and control nodes
// whose frequency filter, demodulator and signal statistics answer scripted values or failures.
// Every call the provider makes lands in one request log, in order. The fake can be published in
// the BDA tuner category, where a program's device enumeration finds it.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dshow/pin.h"
#include "platform/ks/bdatypes.h"
#include "platform/ks/ks.h"
#include "platform/ksproxy/bdaiface.h"
#include "tests/dshow_kit/ref.h"

namespace nptest {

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
};

class FakeBdaTuner;

class FakeAntennaPin final : public CBaseInputPin {
 public:
  FakeAntennaPin(FakeBdaTuner* filter, CCritSec* lock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
};

class FakeTransportPin final : public CBaseOutputPin {
 public:
  FakeTransportPin(FakeBdaTuner* filter, CCritSec* lock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
};

class FakeBdaTuner final : public CBaseFilter, public IBDA_Topology, public IBDA_DeviceControl {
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

  TunerScript& script() { return m_shared->script; }
  // The calls so far ("StartChanges", "put_Frequency 557143", ...), and forgetting them.
  std::vector<std::string> log();
  void clearLog();
  void record(std::string entry);

  // The state nodes share with their filter.
  struct Shared {
    std::mutex mu;
    TunerScript script;
    std::vector<std::string> log;
  };

 private:
  explicit FakeBdaTuner(TunerScript script);

  CCritSec m_lock;
  std::shared_ptr<Shared> m_shared;
  FakeAntennaPin m_antenna;
  std::unique_ptr<FakeTransportPin> m_transport;
};

// Publishes `tuner` in the BDA tuner category under `friendlyName`; returns the provider cookie
// (dshow::unregisterDeviceProvider).
std::uint32_t publishFakeTuner(FakeBdaTuner* tuner, const std::u16string& friendlyName);

}  // namespace nptest
