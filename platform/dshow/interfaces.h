// The filter interfaces, in the platform's slot order, with their platform IIDs and the records
// they pass: IMediaFilter, IBaseFilter, IEnumPins, IEnumMediaTypes, IPin, IMemInputPin,
// IMemAllocator, IMediaSample, IReferenceClock, IQualityControl, IFilterGraph, IEnumFilters,
// IMediaEventSink, ISpecifyPropertyPages, IPropertyPage, IPropertyPageSite, and the small
// filter-side interfaces IAMFilterMiscFlags, IAMPushSource and IFileSinkFilter. IPersist comes
// with IUnknown.
#pragma once

#include "platform/com/memory.h"
#include "platform/com/unknown.h"
#include "platform/dshow/media_type.h"

// QueryInterface matches an IID bit for bit, so these must equal the platform's values; one
// changed digit and a filter built against the platform's own headers no longer recognises the
// interface.
DEFINE_GUID(IID_IPin, 0x56A86891, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IEnumPins, 0x56A86892, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IEnumFilters, 0x56A86893, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IBaseFilter, 0x56A86895, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IReferenceClock, 0x56A86897, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IMediaFilter, 0x56A86899, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IMediaSample, 0x56A8689A, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IMemAllocator, 0x56A8689C, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IMemInputPin, 0x56A8689D, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IFilterGraph, 0x56A8689F, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IQualityControl, 0x56A868A5, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IEnumMediaTypes, 0x89C31040, 0x846B, 0x11CE, 0x97, 0xD3, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);
DEFINE_GUID(IID_ISpecifyPropertyPages, 0xB196B28B, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);
DEFINE_GUID(IID_IPropertyPageSite, 0xB196B28C, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);
DEFINE_GUID(IID_IPropertyPage, 0xB196B28D, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);
DEFINE_GUID(IID_IMediaEventSink, 0x56A868A2, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IAMFilterMiscFlags, 0x2DD74950, 0xA890, 0x11D1, 0xAB, 0xE8, 0x00, 0xA0, 0xC9, 0x05, 0xF3, 0x75);
DEFINE_GUID(IID_IAMLatency, 0x62EA93BA, 0xEC62, 0x11D2, 0xB7, 0x70, 0x00, 0xC0, 0x4F, 0xB6, 0xBD, 0x3D);
DEFINE_GUID(IID_IAMPushSource, 0xF185FE76, 0xE64E, 0x11D2, 0xB7, 0x6E, 0x00, 0xC0, 0x4F, 0xB6, 0xBD, 0x3D);
DEFINE_GUID(IID_IFileSinkFilter, 0xA2104830, 0x7C70, 0x11CF, 0x8B, 0xCE, 0x00, 0xAA, 0x00, 0xA3, 0xF1, 0xA6);

// Handles the reference clock signals: an event for AdviseTime, a semaphore for AdvisePeriodic.
using HEVENT = DWORD_PTR;
using HSEMAPHORE = DWORD_PTR;

// Pin names and filter names in the info records hold up to 128 units with the terminator.
inline constexpr int MAX_PIN_NAME = 128;
inline constexpr int MAX_FILTER_NAME = 128;

// These numbers cross the binary boundary to filters built elsewhere, so they must not be
// renumbered.
enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };
// A graph goes between stopped and running by way of paused, so a filter sees Pause before Run.
enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };

// IMemAllocator::GetBuffer flags.
inline constexpr DWORD AM_GBF_PREVFRAMESKIPPED = 1;
inline constexpr DWORD AM_GBF_NOTASYNCPOINT = 2;
// Without this flag GetBuffer blocks until a sample is free; with it the call fails at once. The
// flags are single bits and can be combined.
inline constexpr DWORD AM_GBF_NOWAIT = 4;

struct ALLOCATOR_PROPERTIES {
  LONG cBuffers;
  // Does not count the prefix: cbBuffer 4096 with cbPrefix 4 takes at least 4100 bytes per sample.
  LONG cbBuffer;
  LONG cbAlign;
  LONG cbPrefix;
};

enum QualityMessageType { Famine = 0, Flood = 1 };
struct Quality {
  QualityMessageType Type;
  // In thousandths of the current rate: 1000 keeps it, 500 asks for half the data.
  LONG Proportion;
  // In units of 100 ns, so 10,000,000 is one second late; a negative value means early.
  REFERENCE_TIME Late;
  REFERENCE_TIME TimeStamp;
};

struct CAUUID {
  ULONG cElems;
  GUID* pElems;
};

struct PROPPAGEINFO {
  // Size of this structure in bytes. The strings below are task memory that the caller of
  // GetPageInfo frees.
  ULONG cb;
  LPWSTR pszTitle;
  SIZE size;
  LPWSTR pszDocString;
  LPWSTR pszHelpFile;
  DWORD dwHelpContext;
};
inline constexpr DWORD PROPPAGESTATUS_DIRTY = 0x1;
inline constexpr DWORD PROPPAGESTATUS_VALIDATE = 0x2;
inline constexpr DWORD PROPPAGESTATUS_CLEAN = 0x4;

// IAMFilterMiscFlags::GetMiscFlags.
inline constexpr ULONG AM_FILTER_MISC_FLAGS_IS_RENDERER = 0x1;
inline constexpr ULONG AM_FILTER_MISC_FLAGS_IS_SOURCE = 0x2;

// IAMPushSource flags.
inline constexpr ULONG AM_PUSHSOURCECAPS_INTERNAL_RM = 0x1;
inline constexpr ULONG AM_PUSHSOURCECAPS_NOT_LIVE = 0x2;
inline constexpr ULONG AM_PUSHSOURCECAPS_PRIVATE_CLOCK = 0x4;
// Requirements start at bit 16 and share one ULONG with the capabilities above: a source that is
// not live and needs the stream clock reports 0x2 | 0x10000 = 0x10002.
inline constexpr ULONG AM_PUSHSOURCEREQS_USE_STREAM_CLOCK = 0x10000;
inline constexpr ULONG AM_PUSHSOURCEREQS_USE_CLOCK_CHAIN = 0x20000;

// Event codes a filter sends its graph through IMediaEventSink.
inline constexpr LONG EC_COMPLETE = 0x01;
inline constexpr LONG EC_USERABORT = 0x02;
inline constexpr LONG EC_ERRORABORT = 0x03;

// Left incomplete on purpose of use: the interfaces here pass it by pointer, which needs no
// definition.
struct MSG;
using LPMSG = MSG*;

// The interfaces and records name one another in a circle, so the names must be known before the
// first definition.
struct IPin;
struct IBaseFilter;
struct IFilterGraph;
struct IMediaSample;
struct IMemAllocator;
struct IReferenceClock;

struct PIN_INFO {
  IBaseFilter* pFilter;  // referenced: the caller releases it
  PIN_DIRECTION dir;
  WCHAR achName[MAX_PIN_NAME];
};

struct FILTER_INFO {
  WCHAR achName[MAX_FILTER_NAME];
  IFilterGraph* pGraph;  // referenced when not NULL: the caller releases it
};

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

// In this and the following interfaces the order of declaration is the order of the vtable slots.
// Moving, inserting or overloading a method makes binary callers reach the wrong one.
struct IReferenceClock : IUnknown {
  virtual HRESULT GetTime(REFERENCE_TIME* pTime) = 0;
  // One signal, when the clock reaches baseTime + streamTime: 50,000,000 + 10,000,000 fires at
  // 60,000,000, six seconds on the clock.
  virtual HRESULT AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                             DWORD_PTR* pdwAdviseCookie) = 0;
  // A semaphore counts the periods, so a slow waiter does not lose ticks. Start 10,000,000 with
  // period 5,000,000 signals at 10,000,000, 15,000,000, 20,000,000 and so on until Unadvise.
  virtual HRESULT AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE hSemaphore,
                                 DWORD_PTR* pdwAdviseCookie) = 0;
  virtual HRESULT Unadvise(DWORD_PTR dwAdviseCookie) = 0;
};

struct IMediaFilter : IPersist {
  virtual HRESULT Stop() = 0;
  virtual HRESULT Pause() = 0;
  // A sample stamped t is due when the clock shows tStart + t: with tStart 100,000,000, stamp
  // 5,000,000 is due at 105,000,000.
  virtual HRESULT Run(REFERENCE_TIME tStart) = 0;
  // A change still under way is reported with a success code of its own, so testing with FAILED
  // alone does not show that the state has been reached.
  virtual HRESULT GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) = 0;
  // A null clock is valid and means running without one: samples are then handled as fast as they
  // arrive.
  virtual HRESULT SetSyncSource(IReferenceClock* pClock) = 0;
  virtual HRESULT GetSyncSource(IReferenceClock** pClock) = 0;
};

struct IEnumPins : IUnknown {
  // S_OK means the full count was delivered. Asking for 4 with 2 left gives S_FALSE and a fetched
  // count of 2, and those 2 pins still have to be released.
  virtual HRESULT Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) = 0;
  virtual HRESULT Skip(ULONG cPins) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumPins** ppEnum) = 0;
};

struct IEnumMediaTypes : IUnknown {
  // Each type returned is a separate task memory block with its own format block, to be freed with
  // DeleteMediaType.
  virtual HRESULT Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) = 0;
  virtual HRESULT Skip(ULONG cMediaTypes) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumMediaTypes** ppEnum) = 0;
};

struct IBaseFilter : IMediaFilter {
  virtual HRESULT EnumPins(IEnumPins** ppEnum) = 0;
  // Takes the identifier that QueryId returns, which need not be the name in PIN_INFO.
  virtual HRESULT FindPin(LPCWSTR Id, IPin** ppPin) = 0;
  virtual HRESULT QueryFilterInfo(FILTER_INFO* pInfo) = 0;
  // A null graph tells the filter it has been removed. The filter keeps the graph pointer without
  // a reference, because the graph already references its filters and a cycle would keep both
  // alive.
  virtual HRESULT JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) = 0;
  virtual HRESULT QueryVendorInfo(LPWSTR* pVendorInfo) = 0;
};

struct IPin : IUnknown {
  // Called on the output pin. `pmt` may be null or partly specified; the pin settles on a full
  // type and offers it to the other side through ReceiveConnection.
  virtual HRESULT Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) = 0;
  // Breaks just this pin's side, so the graph has to call it on both pins of a connection.
  virtual HRESULT Disconnect() = 0;
  virtual HRESULT ConnectedTo(IPin** pPin) = 0;
  // Fills a structure the caller owns, so the caller cleans it with FreeMediaType and not
  // DeleteMediaType.
  virtual HRESULT ConnectionMediaType(AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT QueryPinInfo(PIN_INFO* pInfo) = 0;
  virtual HRESULT QueryDirection(PIN_DIRECTION* pPinDir) = 0;
  virtual HRESULT QueryId(LPWSTR* Id) = 0;
  virtual HRESULT QueryAccept(const AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT EnumMediaTypes(IEnumMediaTypes** ppEnum) = 0;
  // `nPin` goes in as the capacity of `apPin` and comes back as the number of pins.
  virtual HRESULT QueryInternalConnections(IPin** apPin, ULONG* nPin) = 0;
  virtual HRESULT EndOfStream() = 0;
  // Arrives while a streaming thread may be blocked in Receive, so it must not wait for that
  // thread; its job is to make the blocked call return. Samples are refused until EndFlush.
  virtual HRESULT BeginFlush() = 0;
  virtual HRESULT EndFlush() = 0;
  // Stamps of the samples that follow count from tStart, so it has to come before the first of
  // them.
  virtual HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) = 0;
};

struct IEnumFilters : IUnknown {
  virtual HRESULT Next(ULONG cFilters, IBaseFilter** ppFilter, ULONG* pcFetched) = 0;
  virtual HRESULT Skip(ULONG cFilters) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumFilters** ppEnum) = 0;
};

struct IFilterGraph : IUnknown {
  virtual HRESULT AddFilter(IBaseFilter* pFilter, LPCWSTR pName) = 0;
  virtual HRESULT RemoveFilter(IBaseFilter* pFilter) = 0;
  virtual HRESULT EnumFilters(IEnumFilters** ppEnum) = 0;
  virtual HRESULT FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) = 0;
  // Joins the two pins as they are, without inserting filters between them.
  virtual HRESULT ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT Reconnect(IPin* ppin) = 0;
  virtual HRESULT Disconnect(IPin* ppin) = 0;
  virtual HRESULT SetDefaultSyncSource() = 0;
};

struct IMediaSample : IUnknown {
  virtual HRESULT GetPointer(BYTE** ppBuffer) = 0;
  // Returns the capacity of the buffer itself, not an HRESULT; GetActualDataLength tells how many
  // of those bytes hold data.
  virtual LONG GetSize() = 0;
  virtual HRESULT GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) = 0;
  virtual HRESULT SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) = 0;
  // Answers S_OK or S_FALSE, both success codes, so compare with S_OK instead of using SUCCEEDED.
  // IsPreroll and IsDiscontinuity work the same way.
  virtual HRESULT IsSyncPoint() = 0;
  virtual HRESULT SetSyncPoint(BOOL bIsSyncPoint) = 0;
  virtual HRESULT IsPreroll() = 0;
  virtual HRESULT SetPreroll(BOOL bIsPreroll) = 0;
  virtual LONG GetActualDataLength() = 0;
  virtual HRESULT SetActualDataLength(LONG length) = 0;
  // Gives S_FALSE and a null type when the format has not changed since the previous sample;
  // otherwise the caller frees the copy with DeleteMediaType.
  virtual HRESULT GetMediaType(AM_MEDIA_TYPE** ppMediaType) = 0;
  virtual HRESULT SetMediaType(AM_MEDIA_TYPE* pMediaType) = 0;
  virtual HRESULT IsDiscontinuity() = 0;
  virtual HRESULT SetDiscontinuity(BOOL bDiscontinuity) = 0;
  virtual HRESULT GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) = 0;
  virtual HRESULT SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) = 0;
};

struct IMemAllocator : IUnknown {
  virtual HRESULT SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) = 0;
  virtual HRESULT GetProperties(ALLOCATOR_PROPERTIES* pProps) = 0;
  virtual HRESULT Commit() = 0;
  // Makes a GetBuffer that is waiting return with an error, which is how a blocked streaming
  // thread is freed on stop.
  virtual HRESULT Decommit() = 0;
  virtual HRESULT GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                            DWORD dwFlags) = 0;
  virtual HRESULT ReleaseBuffer(IMediaSample* pBuffer) = 0;
};

struct IMemInputPin : IUnknown {
  virtual HRESULT GetAllocator(IMemAllocator** ppAllocator) = 0;
  // With bReadOnly set, the receiving filter must not change samples in place.
  virtual HRESULT NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) = 0;
  virtual HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) = 0;
  // S_FALSE asks the sender to stop delivering although it is no error. A pin that keeps the
  // sample after returning has to take its own reference.
  virtual HRESULT Receive(IMediaSample* pSample) = 0;
  virtual HRESULT ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) = 0;
  virtual HRESULT ReceiveCanBlock() = 0;
};

struct IQualityControl : IUnknown {
  virtual HRESULT Notify(IBaseFilter* pSelf, Quality q) = 0;
  virtual HRESULT SetSink(IQualityControl* piqc) = 0;
};

struct ISpecifyPropertyPages : IUnknown {
  // The caller frees pPages->pElems with CoTaskMemFree.
  virtual HRESULT GetPages(CAUUID* pPages) = 0;
};

struct IPropertyPageSite : IUnknown {
  virtual HRESULT OnStatusChange(DWORD dwFlags) = 0;
  virtual HRESULT GetLocaleID(LCID* pLocaleID) = 0;
  virtual HRESULT GetPageContainer(IUnknown** ppUnk) = 0;
  virtual HRESULT TranslateAccelerator(LPMSG pMsg) = 0;
};

struct IPropertyPage : IUnknown {
  virtual HRESULT SetPageSite(IPropertyPageSite* pPageSite) = 0;
  virtual HRESULT Activate(HWND hWndParent, LPCRECT pRect, BOOL bModal) = 0;
  virtual HRESULT Deactivate() = 0;
  virtual HRESULT GetPageInfo(PROPPAGEINFO* pPageInfo) = 0;
  // A count of 0 tells the page to release the objects it was given before.
  virtual HRESULT SetObjects(ULONG cObjects, IUnknown** ppUnk) = 0;
  virtual HRESULT Show(UINT nCmdShow) = 0;
  virtual HRESULT Move(LPCRECT pRect) = 0;
  virtual HRESULT IsPageDirty() = 0;
  virtual HRESULT Apply() = 0;
  virtual HRESULT Help(LPCWSTR pszHelpDir) = 0;
  virtual HRESULT TranslateAccelerator(LPMSG pMsg) = 0;
};

struct IMediaEventSink : IUnknown {
  // The meaning of the parameters depends on the code; for EC_COMPLETE and EC_ERRORABORT the first
  // one carries an HRESULT.
  virtual HRESULT Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) = 0;
};

struct IAMFilterMiscFlags : IUnknown {
  virtual ULONG GetMiscFlags() = 0;
};

struct IAMLatency : IUnknown {
  virtual HRESULT GetLatency(REFERENCE_TIME* prtLatency) = 0;
};

// Inherits from IAMLatency, so GetLatency comes before the slots below.
struct IAMPushSource : IAMLatency {
  virtual HRESULT GetPushSourceFlags(ULONG* pFlags) = 0;
  virtual HRESULT SetPushSourceFlags(ULONG Flags) = 0;
  virtual HRESULT SetStreamOffset(REFERENCE_TIME rtOffset) = 0;
  virtual HRESULT GetStreamOffset(REFERENCE_TIME* prtOffset) = 0;
  virtual HRESULT GetMaxStreamOffset(REFERENCE_TIME* prtMaxOffset) = 0;
  virtual HRESULT SetMaxStreamOffset(REFERENCE_TIME rtMaxOffset) = 0;
};

struct IFileSinkFilter : IUnknown {
  virtual HRESULT SetFileName(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) = 0;
  // The name in task memory (the caller frees it with CoTaskMemFree).
  virtual HRESULT GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) = 0;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
