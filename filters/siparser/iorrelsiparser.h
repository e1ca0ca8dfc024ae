// The PSI/SI parser's own COM interface and class identifiers, as the media graph library sees
// them. Methods stand in slot order (IUnknown's three first). Programs and events are addressed
// by their 1-based index.
#pragma once

#include "filters/siparser/records.h"
#include "platform/com/unknown.h"
#include "platform/win32/systime.h"

// {9C95ED50-D2F7-441A-83AB-CDE84F7ED317}
DEFINE_GUID(CLSID_OrrelSIParser, 0x9C95ED50, 0xD2F7, 0x441A, 0x83, 0xAB, 0xCD, 0xE8, 0x4F, 0x7E, 0xD3, 0x17);
// {A86B350A-0446-4E80-86EE-0A8100BB8246}
DEFINE_GUID(CLSID_OrrelSIParserProperty, 0xA86B350A, 0x0446, 0x4E80, 0x86, 0xEE, 0x0A, 0x81, 0x00, 0xBB, 0x82, 0x46);
// {58FE06B2-3390-4B43-8553-9DDDD6ECC829}
DEFINE_GUID(IID_IOrrelSIParser, 0x58FE06B2, 0x3390, 0x4B43, 0x85, 0x53, 0x9D, 0xDD, 0xD6, 0xEC, 0xC8, 0x29);

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

struct IOrrelSIParser : IUnknown {
  // 3: the parsing type (a DTVNetworkType code) and whether DVB logical channel numbers count.
  virtual HRESULT SetSIParsingType(DWORD SIParsingType, DWORD LCNFlag) = 0;
  // 4
  virtual HRESULT GetParserStatus(DWORD* pStatus) = 0;
  // 5: cancels and waits for a running job.
  virtual HRESULT StopParserEngine() = 0;
  // 6
  virtual HRESULT TrigerChannelParser() = 0;
  // 7: 0 while a job runs.
  virtual HRESULT GetChannelProgramNumber(DWORD* pCount) = 0;
  // 8: E_FAIL with zeros while a job runs or for an index that names no program.
  virtual HRESULT GetTransportProgramProviderServiceNameLength(DWORD Index, WORD* pTransportNameLength,
                                                               WORD* pProviderNameLength,
                                                               WORD* pServiceNameLength) = 0;
  // 9: the copy-out rule of records.h; E_FAIL (record untouched) while running or for a bad index.
  virtual HRESULT GetProgramInfo(DWORD Index, MPEG2_PROGRAM_INFO* pInfo) = 0;
  // 10: an EPG scan of one service (the low 16 bits of each argument count).
  virtual HRESULT TrigerEPGParser(DWORD ServiceID, DWORD PMTPID, DWORD VideoPID, DWORD AudioPID, DWORD PCRPID) = 0;
  // 11
  virtual HRESULT GetTotalEPGItem(DWORD* pCount) = 0;
  // 12: zeros (S_OK) for an index that names no event.
  virtual HRESULT GetEPGEventNameAndTextLength(DWORD Index, WORD* pNameLength, WORD* pTextLength) = 0;
  // 13: an index that names no event leaves the record untouched (S_OK).
  virtual HRESULT GetInfomationEPG(DWORD Index, EPG_PROGRAM_INFO* pInfo) = 0;
  // 14: the broadcast's clock into a BROADCAST_TIME_INFO (Valid 0 until a time and date or time
  // offset table came in while a job ran); a null pointer is left alone.
  virtual HRESULT GetProgramTimeAndDateInfo(void* pInfo) = 0;
  // 15
  virtual HRESULT GetTotalPayloadPMT(WORD* pCount) = 0;
  // 16, 17: as many entries as GetTotalPayloadPMT last reported to a caller (the caller sized its
  // array by it), however many the maps hold by now: entries past the maps' end are 0.
  virtual HRESULT GetPayloadPMTPIDMap(WORD* pPIDs) = 0;
  virtual HRESULT GetPayloadPMTProgramNumberMap(WORD* pProgramNumbers) = 0;
  // 18: present and following events of one service.
  virtual HRESULT TrigerRunTimeParser(DWORD ServiceID, DWORD PMTPID, DWORD VideoPID, DWORD AudioPID,
                                      DWORD PCRPID) = 0;
  // 19
  virtual HRESULT SetLastSystemTimeForScheduleEPGReference(SYSTEMTIME LastTime) = 0;
  // 20
  virtual HRESULT GetParserProgramHasBeenChangedFlag(DWORD* pFlag) = 0;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
