// Recording fakes for building whole graphs around the media library without the real network
// provider or decoders:
//   RecordingNetworkProvider  an output pin "Antenna Out" (BDA antenna data) and the provider's
//                             private interfaces: every slot call is logged with its arguments
//                             (records by address); any slot's result can be scripted with
//                             log().fail; the network type it reports is scripted; a 256-byte
//                             EEPROM serves the EEPROM slots; the I2C read fills its buffer with
//                             0xA5
//   FakeAudioDecoder          an input "Audio In" that takes audio types only and an output
//                             "Output Pin" offering audio, as the outside audio decoders have
// GraphFakes registers them under the network provider's and both audio decoders' class
// identifiers for its lifetime and keeps each one the library creates.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "filters/netprovider/iorrelnetworkprovider.h"
#include "platform/dshow/filter.h"
#include "platform/dshow/pin.h"
#include "tests/dshow_kit/ref.h"
#include "tests/medialib_kit/fake_input_pin.h"
#include "tests/medialib_kit/outside_contract_fakes.h"

namespace medialibkit {

class RecordingNetworkProvider;

class AntennaOutPin final : public CBaseOutputPin {
 public:
  AntennaOutPin(CBaseFilter* filter, CCritSec* lock);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override;
};

#define MEDIALIBKIT_SLOT0(n, name) \
  HRESULT name() override { return log_.record(n, {}); }

class RecordingNetworkProvider final : public CBaseFilter, public IOrrelNetworkProvider, public IOrrelDeviceFilterName {
 public:
  static dshowkit::Ref<RecordingNetworkProvider> create();

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &pin_ : nullptr; }

  HRESULT SetBDADeviceDriverCompanyType(DWORD companyType) override { return log_.record(3, {double(companyType)}); }
  HRESULT GetBDADeviceNetworkType(DWORD* networkType) override;
  HRESULT TuneChannel(const TuneChannelRequest* r) override { return log_.record(5, {at(r)}); }
  HRESULT SetModulationType(DWORD type) override { return log_.record(6, {double(type)}); }
  HRESULT GetTuneChannelRequest(TuneChannelRequest* r) override { return log_.record(7, {at(r)}); }
  HRESULT GetTuningChannelStatus(TuningChannelStatus* s) override { return log_.record(8, {at(s)}); }
  HRESULT SetBasebandInfo(const BasebandParameter* b) override { return log_.record(9, {at(b)}); }
  HRESULT GetBasebandInfo(BasebandParameter* b) override { return log_.record(10, {at(b)}); }
  HRESULT GetPrivateBasebandInfo2(BYTE*) override { return log_.record(11, {}); }
  HRESULT GetPrivateBasebandInfo3(BYTE*) override { return log_.record(12, {}); }
  HRESULT GetRemoteControlKey(DWORD kind, WORD* code, BYTE* key) override {
    return log_.record(13, {double(kind), at(code), at(key)});
  }
  HRESULT ReadEepromOperation(BYTE* destination) override;
  HRESULT ResetEepromAccessAddressAndLength(const EepromAccessRecord* access) override;
  HRESULT WriteEepromOperation(const BYTE* source) override;
  MEDIALIBKIT_SLOT0(17, ResetTransportStream)
  MEDIALIBKIT_SLOT0(18, DisconnectDevice)
  MEDIALIBKIT_SLOT0(19, ReconnectDevice)
  MEDIALIBKIT_SLOT0(20, ReEnumerateDevice)
  MEDIALIBKIT_SLOT0(21, SetHighGPIODevice)
  MEDIALIBKIT_SLOT0(22, SetLowGPIODevice)
  HRESULT CheckLNBPowerCircuit(DWORD* good) override { return log_.record(23, {at(good)}); }
  HRESULT SetLNBPower(DWORD on) override { return log_.record(24, {double(on)}); }
  HRESULT GetLNBPower(DWORD* on) override { return log_.record(25, {at(on)}); }
  HRESULT PresetDeviceI2CAccessInfo(const BYTE* preset) override {
    return log_.record(26, {double(preset[0]), double(preset[1]), double(preset[2])});
  }
  HRESULT TransferDataThroughDeviceI2C(const BYTE* data) override { return log_.record(27, {at(data)}); }
  HRESULT ReadDataThroughDeviceI2C(BYTE* data) override;
  MEDIALIBKIT_SLOT0(29, Reserved29)
  MEDIALIBKIT_SLOT0(30, Reserved30)
  MEDIALIBKIT_SLOT0(31, Reserved31)
  MEDIALIBKIT_SLOT0(32, Reserved32)
  MEDIALIBKIT_SLOT0(33, Reserved33)
  MEDIALIBKIT_SLOT0(34, Reserved34)
  MEDIALIBKIT_SLOT0(35, Reserved35)
  MEDIALIBKIT_SLOT0(36, Reserved36)
  MEDIALIBKIT_SLOT0(37, Reserved37)
  HRESULT SetDVBT2PlpId(DWORD fixedPlp, DWORD plpId) override { return log_.record(38, {double(fixedPlp), double(plpId)}); }
  HRESULT GetDVBT2PlpIdInfo(BYTE* info) override { return log_.record(39, {at(info)}); }
  HRESULT SetHardwarePidFiltering(DWORD on) override { return log_.record(40, {double(on)}); }
  HRESULT SetHardwarePidFilteringPidMap(DWORD count, const WORD* pids) override {
    return log_.record(41, {double(count), at(pids)});
  }
  HRESULT MultitunerDevicePrivateIOControl(DWORD code) override { return log_.record(42, {double(code)}); }
  HRESULT MultitunerDevicePrivateIOControlGetValue(DWORD code, DWORD* value) override {
    return log_.record(43, {double(code), at(value)});
  }
  HRESULT GetDeviceSerialNumber(BYTE*) override { return log_.record(44, {}); }
  HRESULT FactoryModeWriteManufacturerProductSerialNumber(const char*, const char*, const char*) override {
    return log_.record(45, {});
  }
  MEDIALIBKIT_SLOT0(46, Reserved46)

  // IOrrelDeviceFilterName, logged apart as its slot 3 with the name's address.
  HRESULT SetDeviceFilterFriendlyName(LPCWSTR name) override { return nameLog_.record(3, {at(name)}); }

  SlotLog& log() { return log_; }
  SlotLog& nameLog() { return nameLog_; }
  static double at(const void* p) { return static_cast<double>(reinterpret_cast<std::uintptr_t>(p)); }
  // The device EEPROM and the access the last slot 15 set.
  std::array<BYTE, 256> eeprom() const;
  void setEeprom(const std::array<BYTE, 256>& bytes);
  EepromAccessRecord eepromAccess() const;
  // What slot 4 reports (GetBDADeviceNetworkType); a failure is made with log().fail(4, hr).
  void setNetworkType(DWORD type);
  IPin* outputPin() { return &pin_; }

 private:
  RecordingNetworkProvider();

  CCritSec lock_;
  AntennaOutPin pin_;
  SlotLog log_;
  SlotLog nameLog_;
  mutable std::mutex mu_;
  std::array<BYTE, 256> eeprom_{};
  EepromAccessRecord access_{};
  DWORD networkType_ = DTV_NETWORK_ISDB_T;
};

#undef MEDIALIBKIT_SLOT0

class FakeAudioDecoder;

class FakeAudioOutputPin final : public CBaseOutputPin {
 public:
  FakeAudioOutputPin(CBaseFilter* filter, CCritSec* lock);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override;
};

class FakeAudioDecoder final : public CBaseFilter {
 public:
  static dshowkit::Ref<FakeAudioDecoder> create(REFCLSID clsid);
  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int n) override;
  IPin* inputPin() { return &input_; }
  IPin* outputPin() { return &output_; }

 private:
  explicit FakeAudioDecoder(REFCLSID clsid);
  CCritSec lock_;
  FakeInputPin input_;
  FakeAudioOutputPin output_;
};

class GraphFakes {
 public:
  GraphFakes();
  ~GraphFakes();
  GraphFakes(const GraphFakes&) = delete;
  GraphFakes& operator=(const GraphFakes&) = delete;

  // The network type every provider made from now on reports.
  void setNetworkType(DWORD type);
  std::vector<dshowkit::Ref<RecordingNetworkProvider>> providers() const;
  std::vector<dshowkit::Ref<FakeAudioDecoder>> audioDecoders() const;

 private:
  mutable std::mutex mu_;
  DWORD networkType_ = DTV_NETWORK_ISDB_T;
  std::vector<dshowkit::Ref<RecordingNetworkProvider>> providers_;
  std::vector<dshowkit::Ref<FakeAudioDecoder>> audioDecoders_;
};

}  // namespace medialibkit
