// The network provider's own COM interfaces, their records and class identifiers, as the media
// graph library and the device support library see them. Methods stand in slot order (IUnknown's
// three first); reserved slots keep their places because callers reach later slots by position.
#pragma once

#include <cstddef>

#include "platform/com/unknown.h"

// {AA8B6354-7993-47F9-8773-7279CDF30F07}
DEFINE_GUID(CLSID_OrrelNetworkProvider, 0xAA8B6354, 0x7993, 0x47F9, 0x87, 0x73, 0x72, 0x79, 0xCD, 0xF3, 0x0F, 0x07);
// {02D7F7B9-1406-4384-87D3-8F69B9547C6E}
DEFINE_GUID(CLSID_OrrelNetworkProviderProperty, 0x02D7F7B9, 0x1406, 0x4384, 0x87, 0xD3, 0x8F, 0x69, 0xB9, 0x54, 0x7C,
            0x6E);
// {9365A8E3-08AC-44CD-8363-D88232B7B718}
DEFINE_GUID(IID_IOrrelNetworkProvider, 0x9365A8E3, 0x08AC, 0x44CD, 0x83, 0x63, 0xD8, 0x82, 0x32, 0xB7, 0xB7, 0x18);
// {9365A8E3-08AC-44CD-8363-D88232B7B719}
DEFINE_GUID(IID_IOrrelDeviceFilterName, 0x9365A8E3, 0x08AC, 0x44CD, 0x83, 0x63, 0xD8, 0x82, 0x32, 0xB7, 0xB7, 0x19);

// DTVNetworkType: what kind of network the tuner receives.
enum DTVNetworkType : DWORD {
  DTV_NETWORK_ATSC = 1,
  DTV_NETWORK_QPSK = 2,
  DTV_NETWORK_QAM = 3,
  DTV_NETWORK_COFDM = 4,
  DTV_NETWORK_COFDM_T2 = 6,  // terrestrial devices with DVB-T2 controls
  DTV_NETWORK_TERRESTRIAL_7 = 7,
  DTV_NETWORK_ISDB_S = 9,
  DTV_NETWORK_ISDB_T_MODE_11 = 11,
  DTV_NETWORK_ISDB_T_MODE_12 = 12,
  DTV_NETWORK_ISDB_T = 13,
  DTV_NETWORK_ISDB_T_S_14 = 14,  // ISDB-T tuners that also receive ISDB-S
  DTV_NETWORK_ISDB_T_S_15 = 15,
  DTV_NETWORK_ISDB_T_3WAY = 17,  // ISDB-T devices with a three-way standard selector
  DTV_NETWORK_UNKNOWN = 18,
};

// The driver family device controls go to.
enum BDADeviceDriverCompanyType : DWORD {
  BDA_COMPANY_PRIVATE_SET = 0,
  BDA_COMPANY_EMPIA = 1,
  BDA_COMPANY_NONE = 2,
  BDA_COMPANY_OWN_DRIVERS = 3,
  BDA_COMPANY_INFRARED = 4,
};

// A tune request: Frequency in units of Multiplier hertz (kHz with multiplier 1000); Bandwidth in
// MHz, 0xFFFFFFFF for none.
struct TuneChannelRequest {
  DWORD Frequency;
  DWORD Multiplier;
  DWORD Bandwidth;
};
static_assert(sizeof(TuneChannelRequest) == 12);
inline constexpr DWORD kNoBandwidth = 0xFFFFFFFF;

// The tuner's signal status as the driver reports it, passed through unchanged.
struct TuningChannelStatus {
  DWORD TunerLock;
  DWORD DemodulatorLock;
  DWORD Strength;
  DWORD Quality;
};
static_assert(sizeof(TuningChannelStatus) == 16);

// The baseband request (52 bytes, little-endian).
struct BasebandParameter {
  DWORD Mode;               // 1 one-segment, 2 the third ISDB-T standard, 3 and 4 ISDB-S, 5-7 vendor modes
  BYTE Private[40];         // offsets 4-43: for the private-set driver family only
  DWORD BasebandValue;      // offset 44: for the private-set driver family only
  DWORD TransportStreamId;  // offset 48: ISDB-S modes; 0xFFFFFFFF none
};
static_assert(sizeof(BasebandParameter) == 52);
static_assert(offsetof(BasebandParameter, BasebandValue) == 44 && offsetof(BasebandParameter, TransportStreamId) == 48);

struct EepromAccessRecord {
  DWORD Area;
  DWORD Address;
  DWORD Length;
};

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

struct IOrrelNetworkProvider : IUnknown {
  virtual HRESULT SetBDADeviceDriverCompanyType(DWORD companyType) = 0;                  // 3
  virtual HRESULT GetBDADeviceNetworkType(DWORD* networkType) = 0;                       // 4
  virtual HRESULT TuneChannel(const TuneChannelRequest* request) = 0;                    // 5
  virtual HRESULT SetModulationType(DWORD modulationType) = 0;                           // 6
  virtual HRESULT GetTuneChannelRequest(TuneChannelRequest* request) = 0;                // 7
  virtual HRESULT GetTuningChannelStatus(TuningChannelStatus* status) = 0;               // 8
  virtual HRESULT SetBasebandInfo(const BasebandParameter* parameter) = 0;               // 9
  virtual HRESULT GetBasebandInfo(BasebandParameter* parameter) = 0;                     // 10
  virtual HRESULT GetPrivateBasebandInfo2(BYTE* info48) = 0;                             // 11
  virtual HRESULT GetPrivateBasebandInfo3(BYTE* info48) = 0;                             // 12
  virtual HRESULT GetRemoteControlKey(DWORD kind, WORD* code, BYTE* key) = 0;            // 13
  virtual HRESULT ReadEepromOperation(BYTE* destination) = 0;                            // 14
  virtual HRESULT ResetEepromAccessAddressAndLength(const EepromAccessRecord* access) = 0;  // 15
  virtual HRESULT WriteEepromOperation(const BYTE* source) = 0;                          // 16
  virtual HRESULT ResetTransportStream() = 0;                                            // 17
  virtual HRESULT DisconnectDevice() = 0;                                                // 18
  virtual HRESULT ReconnectDevice() = 0;                                                 // 19
  virtual HRESULT ReEnumerateDevice() = 0;                                               // 20
  virtual HRESULT SetHighGPIODevice() = 0;                                               // 21
  virtual HRESULT SetLowGPIODevice() = 0;                                                // 22
  virtual HRESULT CheckLNBPowerCircuit(DWORD* circuitGood) = 0;                          // 23
  virtual HRESULT SetLNBPower(DWORD on) = 0;                                             // 24
  virtual HRESULT GetLNBPower(DWORD* on) = 0;                                            // 25
  virtual HRESULT PresetDeviceI2CAccessInfo(const BYTE* preset3) = 0;                    // 26
  virtual HRESULT TransferDataThroughDeviceI2C(const BYTE* data64) = 0;                  // 27
  virtual HRESULT ReadDataThroughDeviceI2C(BYTE* data64) = 0;                            // 28
  virtual HRESULT Reserved29() = 0;
  virtual HRESULT Reserved30() = 0;
  virtual HRESULT Reserved31() = 0;
  virtual HRESULT Reserved32() = 0;
  virtual HRESULT Reserved33() = 0;
  virtual HRESULT Reserved34() = 0;
  virtual HRESULT Reserved35() = 0;
  virtual HRESULT Reserved36() = 0;
  virtual HRESULT Reserved37() = 0;
  virtual HRESULT SetDVBT2PlpId(DWORD fixedPlp, DWORD plpId) = 0;                         // 38
  virtual HRESULT GetDVBT2PlpIdInfo(BYTE* info257) = 0;                                  // 39
  virtual HRESULT SetHardwarePidFiltering(DWORD on) = 0;                                 // 40
  virtual HRESULT SetHardwarePidFilteringPidMap(DWORD count, const WORD* pids) = 0;      // 41
  virtual HRESULT MultitunerDevicePrivateIOControl(DWORD controlCode) = 0;               // 42
  virtual HRESULT MultitunerDevicePrivateIOControlGetValue(DWORD valueCode, DWORD* value) = 0;  // 43
  virtual HRESULT GetDeviceSerialNumber(BYTE* serial8) = 0;                              // 44
  virtual HRESULT FactoryModeWriteManufacturerProductSerialNumber(const char* manufacturer, const char* product,
                                                                  const char* serial) = 0;  // 45
  virtual HRESULT Reserved46() = 0;
};

struct IOrrelDeviceFilterName : IUnknown {
  // A null or empty name keeps the stored one; otherwise up to 256 units are kept.
  virtual HRESULT SetDeviceFilterFriendlyName(LPCWSTR name) = 0;  // 3
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

inline constexpr int kOrrelNetworkProviderSlots = 47;
