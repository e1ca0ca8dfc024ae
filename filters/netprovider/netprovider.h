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
#include <optional>
#include <string_view>
#include <vector>

#include "filters/netprovider/iorrelnetworkprovider.h"
#include "filters/netprovider/ir_receiver.h"
#include "filters/netprovider/network_type.h"
#include "platform/dshow/filter.h"
#include "platform/dshow/pin.h"
#include "platform/dshow/propertypage.h"
#include "platform/ksproxy/bdaiface.h"
#include "platform/ksproxy/ksproxy.h"
#include "platform/win32/registry.h"

class CBDA2800;

class CNetworkProvider;

class CNetworkProviderOutPutPIN final : public CBaseOutputPin {
 public:
  CNetworkProviderOutPutPIN(CBaseFilter* filter, CCritSec* lock, HRESULT* phr);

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

  // IOrrelNetworkProvider: the driver family and its device controls (device_controls.cpp,
  // families.cpp)
  HRESULT SetBDADeviceDriverCompanyType(DWORD companyType) override;
  HRESULT SetBasebandInfo(const BasebandParameter* parameter) override;
  HRESULT GetBasebandInfo(BasebandParameter* parameter) override;
  HRESULT GetPrivateBasebandInfo2(BYTE* info48) override;
  HRESULT GetPrivateBasebandInfo3(BYTE* info48) override;
  HRESULT GetRemoteControlKey(DWORD kind, WORD* code, BYTE* key) override;
  HRESULT ReadEepromOperation(BYTE* destination) override;
  HRESULT ResetEepromAccessAddressAndLength(const EepromAccessRecord* access) override;
  HRESULT WriteEepromOperation(const BYTE* source) override;
  HRESULT ResetTransportStream() override;
  HRESULT DisconnectDevice() override;
  HRESULT ReconnectDevice() override;
  HRESULT ReEnumerateDevice() override;
  HRESULT SetHighGPIODevice() override;
  HRESULT SetLowGPIODevice() override;
  HRESULT CheckLNBPowerCircuit(DWORD* circuitGood) override;
  HRESULT SetLNBPower(DWORD on) override;
  HRESULT GetLNBPower(DWORD* on) override;
  HRESULT PresetDeviceI2CAccessInfo(const BYTE* preset3) override;
  HRESULT TransferDataThroughDeviceI2C(const BYTE* data64) override;
  HRESULT ReadDataThroughDeviceI2C(BYTE* data64) override;
  HRESULT Reserved29() override { return E_NOTIMPL; }
  HRESULT Reserved30() override { return E_NOTIMPL; }
  HRESULT Reserved31() override { return E_NOTIMPL; }
  HRESULT Reserved32() override { return E_NOTIMPL; }
  HRESULT Reserved33() override { return E_NOTIMPL; }
  HRESULT Reserved34() override { return E_NOTIMPL; }
  HRESULT Reserved35() override { return E_NOTIMPL; }
  HRESULT Reserved36() override { return E_NOTIMPL; }
  HRESULT Reserved37() override { return E_NOTIMPL; }
  HRESULT SetDVBT2PlpId(DWORD fixedPlp, DWORD plpId) override;
  HRESULT GetDVBT2PlpIdInfo(BYTE* info257) override;
  HRESULT SetHardwarePidFiltering(DWORD on) override;
  HRESULT SetHardwarePidFilteringPidMap(DWORD count, const WORD* pids) override;
  HRESULT MultitunerDevicePrivateIOControl(DWORD controlCode) override;
  HRESULT MultitunerDevicePrivateIOControlGetValue(DWORD valueCode, DWORD* value) override;
  HRESULT GetDeviceSerialNumber(BYTE* serial8) override;
  HRESULT FactoryModeWriteManufacturerProductSerialNumber(const char* manufacturer, const char* product,
                                                          const char* serial) override;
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

  // ---- device-control routes (device_controls.cpp)
  // Family 0 and the generic slots: the first filter whose IKsPropertySet reports exactly `support`
  // (KSPROPERTY_SUPPORT_GET or _SET) for (set, id).
  HRESULT findPropertySet(REFGUID set, ULONG id, DWORD support, IKsPropertySet** found);
  HRESULT privateSet(REFGUID set, ULONG id, void* data, ULONG length);
  HRESULT privateGet(REFGUID set, ULONG id, void* data, ULONG length, ULONG* returned = nullptr);
  // Family 3: a property request on the IKsControl of the first filter that offers
  // IBDA_Topology. A get must return at least `needed` bytes.
  HRESULT tunerProperty(REFGUID set, ULONG id, ULONG flags, void* data, ULONG length, ULONG needed = 0,
                        ULONG propertyLength = sizeof(KSPROPERTY));
  HRESULT devRequest(ULONG code, ULONG parameter1, ULONG parameter2);
  HRESULT devOneSegment(bool on);
  HRESULT readEepromByte(ULONG address, BYTE* value);
  HRESULT privateIoControl(ULONG code);
  HRESULT privateIoValue(ULONG code, DWORD* value);
  // Family 1: each output pin of each BDA filter, through IKsPropertySet with 32 zero bytes of
  // instance data; the first pin that reports one of `support`'s bits and accepts ends the search.
  HRESULT empiaSet(ULONG id, DWORD support, void* data, ULONG length);
  HRESULT empiaGet(ULONG id, DWORD support, void* data, ULONG length);
  HRESULT eepromTransfer(BYTE* destination, const BYTE* source);
  HRESULT readSerialNumber(BYTE serial[8]);

  // ---- families (families.cpp)
  void selectOwnDriverFamily();
  void selectEmpiaFamily();
  HRESULT ownDriverBaseband(const BasebandParameter& parameter);
  HRESULT empiaBaseband(const BasebandParameter& parameter);
  // Switches the tuner to `standard` with `code` unless it already receives it.
  void switchStandard(ULONG standard, ULONG code);
  // The driver's current network type, or nullopt when the query failed.
  std::optional<DWORD> ownNetworkType();

  DWORD m_companyType = BDA_COMPANY_PRIVATE_SET;
  EepromAccessRecord m_eepromAccess{0, 0, 0};
  BYTE m_i2cPreset[3] = {};
  DWORD m_lnbPower = 0;
  // The device's serial-number group (all tuners of one device share it) and high part.
  DWORD m_serialGroup = 0;
  DWORD m_serialHigh = 0;
  HKEY m_deviceKey = nullptr;
  std::unique_ptr<CBDA2800> m_bridge;
  BYTE m_infraredToggle = 0;
  // Family 4: the infrared receiver and its receive thread, once opened (ir_receiver.h).
  std::unique_ptr<netprovider::CRemoteControlReceiver> m_receiver;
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
