// The network provider filter: CNetworkProvider, the aggregatable COM object callers hold, with
// its inner one-pin DirectShow filter and the "Antenna Pin" that connects to a tuner filter's
// antenna input and makes the tuner build its BDA topology. The provider keeps no pointer to the
// tuner: every tuning, status and network-type call finds it again by walking the filter graph.
//
// Locks: the inner filter's lock (graph calls on the filter and its pin) and the registration
// list's lock; neither is held while the other is taken. The custom interfaces take no lock:
// their callers serialise them.
#pragma once

#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "filters/netprovider/iorrelnetworkprovider.h"
#include "filters/netprovider/network_type.h"
#include "platform/dshow/filter.h"
#include "platform/dshow/pin.h"
#include "platform/dshow/propertypage.h"
#include "platform/ksproxy/bdaiface.h"

class CNetworkProvider;

class CNetworkProviderOutPutPIN final : public CBaseOutputPin {
 public:
  CNetworkProviderOutPutPIN(CBaseFilter* filter, CCritSec* lock, HRESULT* phr, CNetworkProvider* owner);

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
  HRESULT BeginFlush() override { return E_UNEXPECTED; }
  HRESULT EndFlush() override { return E_UNEXPECTED; }
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  // The pin counts its own references and never deletes itself: the provider owns it.
  ULONG NonDelegatingAddRef() override;
  ULONG NonDelegatingRelease() override;

  // Makes the downstream BDA filter create its pins (when it has none) and its topology.
  HRESULT CreateOutputPin(IPin* pReceivePin);

 private:
  CNetworkProvider* m_owner;
  std::atomic<LONG> m_cPinRef{0};
};

class CNetworkProviderBaseFilter final : public CBaseFilter {
 public:
  CNetworkProviderBaseFilter(CNetworkProvider* owner, CCritSec* lock, HRESULT* phr);
  void setPin(CNetworkProviderOutPutPIN* pin) { m_pin = pin; }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;
  // The filter is marked stopped first, so the pin (which never streams) stays as it is.
  HRESULT Stop() override;

 private:
  CNetworkProvider* m_owner;
  CNetworkProviderOutPutPIN* m_pin = nullptr;
};

class CNetworkProvider final : public CUnknown,
                               public IBDA_NetworkProvider,
                               public IPersist,
                               public ISpecifyPropertyPages,
                               public IOrrelNetworkProvider,
                               public IOrrelDeviceFilterName {
 public:
  // The class factory's entry: the object, or null with *phr set (no object without phr).
  static CUnknown* OrrelNetworkProviderCreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  ~CNetworkProvider() override;

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IPersist
  HRESULT GetClassID(CLSID* pClassID) override;
  // ISpecifyPropertyPages
  HRESULT GetPages(CAUUID* pPages) override;

  // IBDA_NetworkProvider
  HRESULT PutSignalSource(ULONG) override { return S_OK; }
  HRESULT GetSignalSource(ULONG*) override { return S_OK; }
  HRESULT GetNetworkType(GUID*) override { return S_OK; }
  HRESULT PutTuningSpace(REFGUID) override { return S_OK; }
  HRESULT GetTuningSpace(GUID*) override { return S_OK; }
  HRESULT RegisterDeviceFilter(IUnknown* pUnkFilterControl, ULONG* ppvRegisitrationContext) override;
  HRESULT UnRegisterDeviceFilter(ULONG pvRegistrationContext) override;

  // IOrrelNetworkProvider: tuning, status and network type
  HRESULT GetBDADeviceNetworkType(DWORD* networkType) override;
  HRESULT TuneChannel(const TuneChannelRequest* request) override;
  HRESULT SetModulationType(DWORD modulationType) override;
  HRESULT GetTuneChannelRequest(TuneChannelRequest* request) override;
  HRESULT GetTuningChannelStatus(TuningChannelStatus* status) override;

  // IOrrelNetworkProvider: the driver families' device controls and the infrared receiver are
  // not built yet (E_NOTIMPL); the reserved slots answer E_NOTIMPL for good.
  HRESULT SetBDADeviceDriverCompanyType(DWORD) override { return E_NOTIMPL; }
  HRESULT SetBasebandInfo(const BasebandParameter*) override { return E_NOTIMPL; }
  HRESULT GetBasebandInfo(BasebandParameter*) override { return E_NOTIMPL; }
  HRESULT GetPrivateBasebandInfo2(BYTE*) override { return E_NOTIMPL; }
  HRESULT GetPrivateBasebandInfo3(BYTE*) override { return E_NOTIMPL; }
  HRESULT GetRemoteControlKey(DWORD, WORD*, BYTE*) override { return E_NOTIMPL; }
  HRESULT ReadEepromOperation(BYTE*) override { return E_NOTIMPL; }
  HRESULT ResetEepromAccessAddressAndLength(const EepromAccessRecord*) override { return E_NOTIMPL; }
  HRESULT WriteEepromOperation(const BYTE*) override { return E_NOTIMPL; }
  HRESULT ResetTransportStream() override { return E_NOTIMPL; }
  HRESULT DisconnectDevice() override { return E_NOTIMPL; }
  HRESULT ReconnectDevice() override { return E_NOTIMPL; }
  HRESULT ReEnumerateDevice() override { return E_NOTIMPL; }
  HRESULT SetHighGPIODevice() override { return E_NOTIMPL; }
  HRESULT SetLowGPIODevice() override { return E_NOTIMPL; }
  HRESULT CheckLNBPowerCircuit(DWORD*) override { return E_NOTIMPL; }
  HRESULT SetLNBPower(DWORD) override { return E_NOTIMPL; }
  HRESULT GetLNBPower(DWORD*) override { return E_NOTIMPL; }
  HRESULT PresetDeviceI2CAccessInfo(const BYTE*) override { return E_NOTIMPL; }
  HRESULT TransferDataThroughDeviceI2C(const BYTE*) override { return E_NOTIMPL; }
  HRESULT ReadDataThroughDeviceI2C(BYTE*) override { return E_NOTIMPL; }
  HRESULT Reserved29() override { return E_NOTIMPL; }
  HRESULT Reserved30() override { return E_NOTIMPL; }
  HRESULT Reserved31() override { return E_NOTIMPL; }
  HRESULT Reserved32() override { return E_NOTIMPL; }
  HRESULT Reserved33() override { return E_NOTIMPL; }
  HRESULT Reserved34() override { return E_NOTIMPL; }
  HRESULT Reserved35() override { return E_NOTIMPL; }
  HRESULT Reserved36() override { return E_NOTIMPL; }
  HRESULT Reserved37() override { return E_NOTIMPL; }
  HRESULT SetDVBT2PlpId(DWORD, DWORD) override { return E_NOTIMPL; }
  HRESULT GetDVBT2PlpIdInfo(BYTE*) override { return E_NOTIMPL; }
  HRESULT SetHardwarePidFiltering(DWORD) override { return E_NOTIMPL; }
  HRESULT SetHardwarePidFilteringPidMap(DWORD, const WORD*) override { return E_NOTIMPL; }
  HRESULT MultitunerDevicePrivateIOControl(DWORD) override { return E_NOTIMPL; }
  HRESULT MultitunerDevicePrivateIOControlGetValue(DWORD, DWORD*) override { return E_NOTIMPL; }
  HRESULT GetDeviceSerialNumber(BYTE*) override { return E_NOTIMPL; }
  HRESULT FactoryModeWriteManufacturerProductSerialNumber(const char*, const char*, const char*) override {
    return E_NOTIMPL;
  }
  HRESULT Reserved46() override { return E_NOTIMPL; }

  // IOrrelDeviceFilterName
  HRESULT SetDeviceFilterFriendlyName(LPCWSTR name) override;

  CNetworkProviderBaseFilter* filter() { return m_filter.get(); }
  // The stored friendly name, never longer than the 256-unit field.
  std::u16string_view friendlyName() const;
  // Registrations alive now (context ids in list order).
  std::vector<ULONG> registrations();

  static constexpr std::size_t kFriendlyNameUnits = 256;

 private:
  CNetworkProvider(LPUNKNOWN pUnk, HRESULT* phr);

  // The graph the inner filter belongs to (a reference), or null.
  IFilterGraph* graph();
  // The first filter of the graph whose IBDA_DeviceControl accepts CheckChanges with S_OK.
  HRESULT findChangeControl(IBDA_DeviceControl** control);
  // The control interface `iid` of node `nodeType` (reduced to 0 when the filter has fewer
  // node types than nodeType + 1) of the first BDA filter that gives it.
  HRESULT findControlNode(ULONG nodeType, REFIID iid, void** node);
  netprovider::DeviceIdentity deviceIdentity() const;

  DWORD m_companyType = BDA_COMPANY_PRIVATE_SET;
  WCHAR m_friendlyName[kFriendlyNameUnits] = {};
  WORD m_vendorId = 0;
  WORD m_productId = 0;
  BYTE m_tunerId = 0;

  struct DeviceFilterRegistration {
    IUnknown* filter;
    ULONG context;
  };
  std::mutex m_registrationLock;
  std::vector<DeviceFilterRegistration> m_registrations;
  ULONG m_nextContext = 0;

  TuneChannelRequest m_request{0, 1000, 6};
  TuningChannelStatus m_status{0, 0, 0, 0};

  CCritSec m_FilterLock;
  std::unique_ptr<CNetworkProviderBaseFilter> m_filter;
  std::unique_ptr<CNetworkProviderOutPutPIN> m_pin;
};

// The "Tuning Setting" page: the tune request's three values, a button that tunes, and the lock
// status with strength and quality, refreshed every 500 ms while the page is shown.
class CNetworkProviderProperty final : public CBasePropertyPage {
 public:
  static CUnknown* OrrelNetworkProviderPropertyCreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  static constexpr int kDialogId = 103;
  static constexpr int kTitleId = 1;
  // Controls of the dialog.
  static constexpr int kFrequencyEdit = 1007;
  static constexpr int kMultiplierEdit = 1008;
  static constexpr int kBandwidthEdit = 1009;
  static constexpr int kTunerLockCheck = 1012;
  static constexpr int kDemodulatorLockCheck = 1013;
  static constexpr int kTuneButton = 1015;
  static constexpr int kStrengthEdit = 1025;
  static constexpr int kQualityEdit = 1026;
  static constexpr UINT_PTR kStatusTimer = 333;
  static constexpr UINT kStatusPeriodMs = 500;

  HRESULT OnConnect(IUnknown* pUnknown) override;
  HRESULT OnDisconnect() override;
  HRESULT OnActivate() override;
  HRESULT OnDeactivate() override;
  LONG_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

 private:
  explicit CNetworkProviderProperty(LPUNKNOWN pUnk);
  void refreshStatus();
  void showStatus();
  void tuneFromDialog();
  DWORD readEdit(int id);

  IOrrelNetworkProvider* m_provider = nullptr;
  TuneChannelRequest m_request{0, 1000, 6};
  TuningChannelStatus m_status{0, 0, 0, 0};
  BasebandParameter m_baseband{};
};
