// The digital-TV (BDA) interfaces of device filters and network providers, in the platform's slot
// order, with their platform IIDs and the value types they pass. The control-node interfaces share
// their IIDs with the property sets they stand for (IBDA_FrequencyFilter is
// KSPROPSETID_BdaFrequencyFilter, and so on), which is how a node's property sets name the
// interfaces it offers.
#pragma once

#include "platform/com/unknown.h"
#include "platform/dshow/media_type.h"
#include "platform/ks/bdatypes.h"

DEFINE_GUID(IID_IBDA_NetworkProvider, 0xFD501041, 0x8EBE, 0x11CE, 0x81, 0x83, 0x00, 0xAA, 0x00, 0x57, 0x7D, 0xA2);
DEFINE_GUID(IID_IBDA_Topology, 0x79B56888, 0x7FEA, 0x4690, 0xB4, 0x5D, 0x38, 0xFD, 0x3C, 0x78, 0x49, 0xBE);
DEFINE_GUID(IID_IBDA_DeviceControl, 0xFD0A5AF3, 0xB41D, 0x11D2, 0x9C, 0x95, 0x00, 0xC0, 0x4F, 0x79, 0x71, 0xE0);
DEFINE_GUID(IID_IBDA_FrequencyFilter, 0x71985F47, 0x1CA1, 0x11D3, 0x9C, 0xC8, 0x00, 0xC0, 0x4F, 0x79, 0x71, 0xE0);
DEFINE_GUID(IID_IBDA_SignalStatistics, 0x1347D106, 0xCF3A, 0x428A, 0xA5, 0xCB, 0xAC, 0x0D, 0x9A, 0x2A, 0x43, 0x38);
DEFINE_GUID(IID_IBDA_DigitalDemodulator, 0xEF30F379, 0x985B, 0x4D10, 0xB6, 0x40, 0xA7, 0x9D, 0x5E, 0x04, 0xE1, 0xE0);
DEFINE_GUID(IID_IBDA_LNBInfo, 0x992CF102, 0x49F9, 0x4719, 0xA6, 0x64, 0xC4, 0xF2, 0x3E, 0x24, 0x08, 0xF4);

// The value types of the BDA interfaces (32-bit enumerations; -1 is "not set").
enum ModulationType : LONG {
  BDA_MOD_NOT_SET = -1,
  BDA_MOD_NOT_DEFINED = 0,
  BDA_MOD_16QAM = 1,
  BDA_MOD_32QAM = 2,
  BDA_MOD_64QAM = 3,
  BDA_MOD_80QAM = 4,
  BDA_MOD_96QAM = 5,
  BDA_MOD_112QAM = 6,
  BDA_MOD_128QAM = 7,
  BDA_MOD_160QAM = 8,
  BDA_MOD_192QAM = 9,
  BDA_MOD_224QAM = 10,
  BDA_MOD_256QAM = 11,
  BDA_MOD_320QAM = 12,
  BDA_MOD_384QAM = 13,
  BDA_MOD_448QAM = 14,
  BDA_MOD_512QAM = 15,
  BDA_MOD_640QAM = 16,
  BDA_MOD_768QAM = 17,
  BDA_MOD_896QAM = 18,
  BDA_MOD_1024QAM = 19,
  BDA_MOD_QPSK = 20,
  BDA_MOD_BPSK = 21,
  BDA_MOD_OQPSK = 22,
  BDA_MOD_8VSB = 23,
  BDA_MOD_16VSB = 24,
  BDA_MOD_ANALOG_AMPLITUDE = 25,
  BDA_MOD_ANALOG_FREQUENCY = 26,
  BDA_MOD_8PSK = 27,
  BDA_MOD_RF = 28,
  BDA_MOD_16APSK = 29,
  BDA_MOD_32APSK = 30,
  BDA_MOD_NBC_QPSK = 31,
  BDA_MOD_NBC_8PSK = 32,
  BDA_MOD_DIRECTV = 33,
  BDA_MOD_ISDB_T_TMCC = 34,
  BDA_MOD_ISDB_S_TMCC = 35,
};
enum FECMethod : LONG { BDA_FEC_METHOD_NOT_SET = -1, BDA_FEC_METHOD_NOT_DEFINED = 0, BDA_FEC_VITERBI = 1,
                        BDA_FEC_RS_204_188 = 2 };
enum BinaryConvolutionCodeRate : LONG { BDA_BCC_RATE_NOT_SET = -1, BDA_BCC_RATE_NOT_DEFINED = 0 };
enum SpectralInversion : LONG { BDA_SPECTRAL_INVERSION_NOT_SET = -1, BDA_SPECTRAL_INVERSION_NOT_DEFINED = 0 };
enum Polarisation : LONG { BDA_POLARISATION_NOT_SET = -1, BDA_POLARISATION_NOT_DEFINED = 0 };

struct REGPINMEDIUM {
  CLSID clsMedium;
  DWORD dw1;
  DWORD dw2;
};

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

// Implemented by network providers: device filters register with the provider upstream of them.
struct IBDA_NetworkProvider : IUnknown {
  virtual HRESULT PutSignalSource(ULONG ulSignalSource) = 0;
  virtual HRESULT GetSignalSource(ULONG* pulSignalSource) = 0;
  virtual HRESULT GetNetworkType(GUID* pguidNetworkType) = 0;
  virtual HRESULT PutTuningSpace(REFGUID guidTuningSpace) = 0;
  virtual HRESULT GetTuningSpace(GUID* pguidTuingSpace) = 0;
  virtual HRESULT RegisterDeviceFilter(IUnknown* pUnkFilterControl, ULONG* ppvRegisitrationContext) = 0;
  virtual HRESULT UnRegisterDeviceFilter(ULONG pvRegistrationContext) = 0;
};

// Array getters report the full count in their count argument and fill at most the room given.
struct IBDA_Topology : IUnknown {
  virtual HRESULT GetNodeTypes(ULONG* pulcNodeTypes, ULONG ulcNodeTypesMax, ULONG rgulNodeTypes[]) = 0;
  virtual HRESULT GetNodeDescriptors(ULONG* ulcNodeDescriptors, ULONG ulcNodeDescriptorsMax,
                                     BDANODE_DESCRIPTOR rgNodeDescriptors[]) = 0;
  virtual HRESULT GetNodeInterfaces(ULONG ulNodeType, ULONG* pulcInterfaces, ULONG ulcInterfacesMax,
                                    GUID rgguidInterfaces[]) = 0;
  virtual HRESULT GetPinTypes(ULONG* pulcPinTypes, ULONG ulcPinTypesMax, ULONG rgulPinTypes[]) = 0;
  virtual HRESULT GetTemplateConnections(ULONG* pulcConnections, ULONG ulcConnectionsMax,
                                         BDA_TEMPLATE_CONNECTION rgConnections[]) = 0;
  virtual HRESULT CreatePin(ULONG ulPinType, ULONG* pulPinId) = 0;
  virtual HRESULT DeletePin(ULONG ulPinId) = 0;
  virtual HRESULT SetMediaType(ULONG ulPinId, AM_MEDIA_TYPE* pMediaType) = 0;
  virtual HRESULT SetMedium(ULONG ulPinId, REGPINMEDIUM* pMedium) = 0;
  virtual HRESULT CreateTopology(ULONG ulInputPinId, ULONG ulOutputPinId) = 0;
  virtual HRESULT GetControlNode(ULONG ulInputPinId, ULONG ulOutputPinId, ULONG ulNodeType,
                                 IUnknown** ppControlNode) = 0;
};

struct IBDA_DeviceControl : IUnknown {
  virtual HRESULT StartChanges() = 0;
  virtual HRESULT CheckChanges() = 0;
  virtual HRESULT CommitChanges() = 0;
  virtual HRESULT GetChangeState(ULONG* pState) = 0;
};

struct IBDA_FrequencyFilter : IUnknown {
  virtual HRESULT put_Autotune(ULONG ulTransponder) = 0;
  virtual HRESULT get_Autotune(ULONG* pulTransponder) = 0;
  virtual HRESULT put_Frequency(ULONG ulFrequency) = 0;
  virtual HRESULT get_Frequency(ULONG* pulFrequency) = 0;
  virtual HRESULT put_Polarity(Polarisation Polarity) = 0;
  virtual HRESULT get_Polarity(Polarisation* pPolarity) = 0;
  virtual HRESULT put_Range(ULONG ulRange) = 0;
  virtual HRESULT get_Range(ULONG* pulRange) = 0;
  virtual HRESULT put_Bandwidth(ULONG ulBandwidth) = 0;
  virtual HRESULT get_Bandwidth(ULONG* pulBandwidth) = 0;
  virtual HRESULT put_FrequencyMultiplier(ULONG ulMultiplier) = 0;
  virtual HRESULT get_FrequencyMultiplier(ULONG* pulMultiplier) = 0;
};

struct IBDA_LNBInfo : IUnknown {
  virtual HRESULT put_LocalOscilatorFrequencyLowBand(ULONG ulLOFLow) = 0;
  virtual HRESULT get_LocalOscilatorFrequencyLowBand(ULONG* pulLOFLow) = 0;
  virtual HRESULT put_LocalOscilatorFrequencyHighBand(ULONG ulLOFHigh) = 0;
  virtual HRESULT get_LocalOscilatorFrequencyHighBand(ULONG* pulLOFHigh) = 0;
  virtual HRESULT put_HighLowSwitchFrequency(ULONG ulSwitchFrequency) = 0;
  virtual HRESULT get_HighLowSwitchFrequency(ULONG* pulSwitchFrequency) = 0;
};

struct IBDA_DigitalDemodulator : IUnknown {
  virtual HRESULT put_ModulationType(ModulationType* pModulationType) = 0;
  virtual HRESULT get_ModulationType(ModulationType* pModulationType) = 0;
  virtual HRESULT put_InnerFECMethod(FECMethod* pFECMethod) = 0;
  virtual HRESULT get_InnerFECMethod(FECMethod* pFECMethod) = 0;
  virtual HRESULT put_InnerFECRate(BinaryConvolutionCodeRate* pFECRate) = 0;
  virtual HRESULT get_InnerFECRate(BinaryConvolutionCodeRate* pFECRate) = 0;
  virtual HRESULT put_OuterFECMethod(FECMethod* pFECMethod) = 0;
  virtual HRESULT get_OuterFECMethod(FECMethod* pFECMethod) = 0;
  virtual HRESULT put_OuterFECRate(BinaryConvolutionCodeRate* pFECRate) = 0;
  virtual HRESULT get_OuterFECRate(BinaryConvolutionCodeRate* pFECRate) = 0;
  virtual HRESULT put_SymbolRate(ULONG* pSymbolRate) = 0;
  virtual HRESULT get_SymbolRate(ULONG* pSymbolRate) = 0;
  virtual HRESULT put_SpectralInversion(SpectralInversion* pSpectralInversion) = 0;
  virtual HRESULT get_SpectralInversion(SpectralInversion* pSpectralInversion) = 0;
};

// Presence and lock are BOOLEANs (one byte); strength and quality are LONGs.
struct IBDA_SignalStatistics : IUnknown {
  virtual HRESULT put_SignalStrength(LONG lDbStrength) = 0;
  virtual HRESULT get_SignalStrength(LONG* plDbStrength) = 0;
  virtual HRESULT put_SignalQuality(LONG lPercentQuality) = 0;
  virtual HRESULT get_SignalQuality(LONG* plPercentQuality) = 0;
  virtual HRESULT put_SignalPresent(BOOLEAN fPresent) = 0;
  virtual HRESULT get_SignalPresent(BOOLEAN* pfPresent) = 0;
  virtual HRESULT put_SignalLocked(BOOLEAN fLocked) = 0;
  virtual HRESULT get_SignalLocked(BOOLEAN* pfLocked) = 0;
  virtual HRESULT put_SampleTime(LONG lmsSampleTime) = 0;
  virtual HRESULT get_SampleTime(LONG* plmsSampleTime) = 0;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
