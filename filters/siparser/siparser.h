// The PSI/SI parser filter: CSIParser, the COM object callers hold, with its inner one-pin
// DirectShow filter, its input pin, its supervisor thread and at most one job thread.
//
// Locks, in the order they may be taken: the filter object's lock m_Lock (job state and every
// interface method), the pin's receive lock, the inner filter's lock, the channel data store's
// lock, the section request lock, the section table's lock. The job thread never takes m_Lock, so
// a method that waits for the job to finish while holding it cannot deadlock.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "filters/siparser/channel_data.h"
#include "filters/siparser/iorrelsiparser.h"
#include "filters/siparser/mpeg2_data_parser.h"
#include "filters/siparser/section_input.h"
#include "filters/siparser/section_table.h"
#include "platform/dshow/filter.h"
#include "platform/dshow/pin.h"
#include "platform/dshow/propertypage.h"


class CSIParserInputPIN final : public CBaseInputPin {
 public:
  // `jobRunning` says when a job thread runs (the pin reads the stream only then).
  CSIParserInputPIN(CBaseFilter* filter, CCritSec* lock, HRESULT* phr, const std::atomic<bool>* jobRunning,
                    siparser::CMPEG2DataParser* parser, siparser::CStreamDataQueue* queue);

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT Receive(IMediaSample* pSample) override;
  HRESULT EndOfStream() override;
  HRESULT QueryInternalConnections(IPin** apPin, ULONG* nPin) override { return E_NOTIMPL; }

  // Forgets the packet walk and pending sections (a new job).
  void ResetInput();
  siparser::CSectionInput& input() { return m_input; }

 private:
  const std::atomic<bool>* m_jobRunning;
  CCritSec m_ReceiveLock;
  siparser::CSectionInput m_input;
};

class CSIParserBaseFilter final : public CBaseFilter {
 public:
  CSIParserBaseFilter(LPUNKNOWN owner, CCritSec* lock, HRESULT* phr);
  void setPin(CSIParserInputPIN* pin) { m_pin = pin; }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? m_pin : nullptr; }

 private:
  CSIParserInputPIN* m_pin = nullptr;
};

class CSIParser final : public CUnknown, public IOrrelSIParser, public ISpecifyPropertyPages {
 public:
  // The class factory's entry: the object, or null with *phr set.
  static CUnknown* OrrelSIParserCreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  ~CSIParser() override;

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IOrrelSIParser
  HRESULT SetSIParsingType(DWORD SIParsingType, DWORD LCNFlag) override;
  HRESULT GetParserStatus(DWORD* pStatus) override;
  HRESULT StopParserEngine() override;
  HRESULT TrigerChannelParser() override;
  HRESULT GetChannelProgramNumber(DWORD* pCount) override;
  HRESULT GetTransportProgramProviderServiceNameLength(DWORD Index, WORD* pTransportNameLength,
                                                       WORD* pProviderNameLength, WORD* pServiceNameLength) override;
  HRESULT GetProgramInfo(DWORD Index, MPEG2_PROGRAM_INFO* pInfo) override;
  HRESULT TrigerEPGParser(DWORD ServiceID, DWORD PMTPID, DWORD VideoPID, DWORD AudioPID, DWORD PCRPID) override;
  HRESULT GetTotalEPGItem(DWORD* pCount) override;
  HRESULT GetEPGEventNameAndTextLength(DWORD Index, WORD* pNameLength, WORD* pTextLength) override;
  HRESULT GetInfomationEPG(DWORD Index, EPG_PROGRAM_INFO* pInfo) override;
  HRESULT GetProgramTimeAndDateInfo(void* pInfo) override;
  HRESULT GetTotalPayloadPMT(WORD* pCount) override;
  HRESULT GetPayloadPMTPIDMap(WORD* pPIDs) override;
  HRESULT GetPayloadPMTProgramNumberMap(WORD* pProgramNumbers) override;
  HRESULT TrigerRunTimeParser(DWORD ServiceID, DWORD PMTPID, DWORD VideoPID, DWORD AudioPID, DWORD PCRPID) override;
  HRESULT SetLastSystemTimeForScheduleEPGReference(SYSTEMTIME LastTime) override;
  HRESULT GetParserProgramHasBeenChangedFlag(DWORD* pFlag) override;

  // ISpecifyPropertyPages
  HRESULT GetPages(CAUUID* pPages) override;

  // The input pin looks at the stream only while a job thread runs.
  bool JobRunning() const { return m_running.load(); }
  siparser::CMPEG2DataParser& parser() { return *m_parser; }
  CSIParserBaseFilter* filter() { return m_filter.get(); }

 private:
  enum Job { kChannelJob = 0, kEPGJob = 1, kRunTimeJob = 2, kNoJob = -1 };

  CSIParser(LPUNKNOWN pUnk, HRESULT* phr);
  bool StartSupervisor();

  static unsigned ProcessWorkThread(void* self);
  static unsigned JobThread(void* self);
  void SupervisorCycle();
  bool ReadGraphClock(REFERENCE_TIME* now);
  int FirstRequestedJob() const;
  void CancelRunningJob();   // m_Lock held
  void JoinJobThread();      // m_Lock held
  void CopyPayloadMap(const std::vector<WORD>& map, WORD* out);  // m_Lock held
  void ResetParserForNewScan();
  HRESULT Trigger(Job job, const siparser::WatchedProgram& watched, bool referenceSearch, WORD serviceId);

  CCritSec m_Lock;
  WORD m_reportedPayloadCount = 0;  // what GetTotalPayloadPMT last told a caller (m_Lock)
  CCritSec m_FilterLock;
  HANDLE m_hFinish = nullptr;
  HANDLE m_hCancel = nullptr;
  HANDLE m_hTerminate = nullptr;
  HANDLE m_hTerminated = nullptr;

  std::unique_ptr<CSIParserBaseFilter> m_filter;
  std::unique_ptr<CSIParserInputPIN> m_pin;
  std::unique_ptr<siparser::CMyChannelDataInformation> m_store;
  std::unique_ptr<siparser::CStreamDataQueue> m_queue;
  std::unique_ptr<siparser::CMPEG2DataParser> m_parser;

  // Job state (m_Lock).
  DWORD m_request[3] = {0, 0, 0};
  std::atomic<bool> m_running{false};
  DWORD m_finished = 0;
  DWORD m_status = STOP_PARSER_SCAN;
  int m_runningJob = kNoJob;
  REFERENCE_TIME m_jobStartTime = 0;
  REFERENCE_TIME m_jobDeadline = 0;
  bool m_deadlineSet = false;
  HANDLE m_jobThread = nullptr;
  HANDLE m_supervisorThread = nullptr;
};

// The version-only property page.
class CSIParserProperty final : public CBasePropertyPage {
 public:
  static CUnknown* OrrelSIParserPropertyCreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  static constexpr int kDialogId = 103;
  static constexpr int kTitleId = 1;
  static constexpr int kListView = 1001;
  static constexpr int kTreeView = 1002;

 private:
  explicit CSIParserProperty(LPUNKNOWN pUnk);
};
