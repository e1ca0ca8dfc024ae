// The demultiplexer filter's public face: its class identifiers and the control interface the
// media graph library drives it through. Callers include only this header.
#pragma once

#include "platform/dshow/interfaces.h"
#include "platform/dshow/media_type.h"

// {41FA48D6-8065-400F-B689-3E7C27A2D7DC}
DEFINE_GUID(CLSID_OrrelTSDecryptDemux, 0x41FA48D6, 0x8065, 0x400F, 0xB6, 0x89, 0x3E, 0x7C, 0x27, 0xA2, 0xD7, 0xDC);
// {72334139-1B7A-4F2C-B240-57C45AD508A9}
DEFINE_GUID(CLSID_OrrelTSDecryptDemuxProperty, 0x72334139, 0x1B7A, 0x4F2C, 0xB2, 0x40, 0x57, 0xC4, 0x5A, 0xD5, 0x08,
            0xA9);
// {F84C18AC-7382-4CA3-960C-EA390870B27A}
DEFINE_GUID(IID_IOrrelTSDecryptDemux, 0xF84C18AC, 0x7382, 0x4CA3, 0x96, 0x0C, 0xEA, 0x39, 0x08, 0x70, 0xB2, 0x7A);

// What the record output carries.
enum RecordOutputType : DWORD {
  RecordOutputWholeStream = 0,   // every input sample, whole
  RecordOutputPidFiltered = 1,   // the packets of the record PID list, one per sample
  RecordOutputWholeStreamAlt = 4 // every input sample, whole, as handed to the packet walk
};

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

// Slot order is part of the contract: callers reach the methods by position.
struct IOrrelTSDecryptDemux : IUnknown {
  virtual HRESULT SetDTVNetworkType(INT networkType) = 0;
  virtual HRESULT SetTransportStreamRecordOutputType(DWORD type) = 0;
  virtual HRESULT SetTransportStreamRecordOutputFilterPID(DWORD count, USHORT* pids) = 0;
  virtual HRESULT SetElementaryStreamSyncPCRPID(DWORD pid) = 0;
  virtual HRESULT SetProgramTuningFrequencyAndTSID(DWORD frequencyKhz, USHORT transportStreamId) = 0;
  virtual HRESULT SetProgramServiceID(USHORT serviceId) = 0;
  virtual HRESULT CreateDemuxDataOutputPin(LPWSTR pinName, AM_MEDIA_TYPE* mediaType, INT* pinId) = 0;
  virtual HRESULT DeleteDemuxDataOutputPin(INT pinId) = 0;
  virtual HRESULT MapPIDToDemuxDataOutputPin(INT pinId, DWORD count, DWORD* pids, DWORD contentKind) = 0;
  virtual HRESULT UnmapPIDFromDemuxDataOutputPin(INT pinId) = 0;
  virtual HRESULT GetDataSyncMissCounter(DWORD* counter) = 0;
  virtual HRESULT GetReceivingDataCounter(DWORD* counter) = 0;
  virtual HRESULT GetStreamDataErrorPackageContinuityCounter(DWORD* counter) = 0;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
