// The kernel-streaming proxy: each filter the driver host publishes shows in user mode as a
// DirectShow filter (class CLSID_Proxy) that forwards property, method and stream requests to the
// driver as bytes through the host's one request entry.
//
// What the proxy filter answers:
//   IBaseFilter        one pin per pin factory of the driver filter: input factories become
//                      input pins (the antenna pin a network provider connects to), output
//                      factories output pins that deliver the driver's completed frames as media
//                      samples from a thread of the pin's own; a pin's kernel-streaming instance
//                      is created when the pin connects and closed when it disconnects, and its
//                      state follows the filter's (stopped, paused, running)
//   IKsControl, IKsPropertySet   requests to the driver filter (and, on a connected pin, to its
//                      pin instance); results as the platform maps them (ntStatusToHresult)
//   IBDA_Topology, IBDA_DeviceControl   the standard BDA topology and change-sync sets
// GetControlNode hands out a node object with IKsControl (requests addressed to that node) and
// the BDA control interfaces whose property sets the node answers (IBDA_FrequencyFilter,
// IBDA_DigitalDemodulator, IBDA_SignalStatistics, IBDA_LNBInfo).
//
// Instance data of IKsPropertySet travels right after the 24-byte KSPROPERTY header, so a
// caller's 8-byte {node id, reserved} makes the request a KSP_NODE.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/com/unknown.h"
#include "platform/dshow/interfaces.h"
#include "platform/ks/device_provider.h"
#include "platform/ks/host.h"

DEFINE_GUID(IID_IKsControl, 0x28F54685, 0x06FD, 0x11D2, 0xB2, 0x7A, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96);
DEFINE_GUID(IID_IKsPropertySet, 0x31EFAC30, 0x515C, 0x11D0, 0xA9, 0xAA, 0x00, 0xAA, 0x00, 0x61, 0xBE, 0x93);

// IKsPropertySet::QuerySupported bits.
inline constexpr DWORD KSPROPERTY_SUPPORT_GET = 1;
inline constexpr DWORD KSPROPERTY_SUPPORT_SET = 2;

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

struct IKsControl : IUnknown {
  // Property: the request (KSPROPERTY, KSP_NODE, ... as it travels) and the data buffer, read by a
  // set and written by a get. A get with no buffer asks for the size: it answers
  // HRESULT_FROM_WIN32(ERROR_MORE_DATA) with the size in *BytesReturned.
  virtual HRESULT KsProperty(PKSPROPERTY Property, ULONG PropertyLength, LPVOID PropertyData, ULONG DataLength,
                             ULONG* BytesReturned) = 0;
  virtual HRESULT KsMethod(PKSMETHOD Method, ULONG MethodLength, LPVOID MethodData, ULONG DataLength,
                           ULONG* BytesReturned) = 0;
  virtual HRESULT KsEvent(KSEVENT* Event, ULONG EventLength, LPVOID EventData, ULONG DataLength,
                          ULONG* BytesReturned) = 0;
};

struct IKsPropertySet : IUnknown {
  virtual HRESULT Set(REFGUID PropSet, ULONG Id, LPVOID InstanceData, ULONG InstanceLength, LPVOID PropertyData,
                      ULONG DataLength) = 0;
  virtual HRESULT Get(REFGUID PropSet, ULONG Id, LPVOID InstanceData, ULONG InstanceLength, LPVOID PropertyData,
                      ULONG DataLength, ULONG* BytesReturned) = 0;
  // *TypeSupport: KSPROPERTY_SUPPORT_GET and/or KSPROPERTY_SUPPORT_SET.
  virtual HRESULT QuerySupported(REFGUID PropSet, ULONG Id, ULONG* TypeSupport) = 0;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace ksproxy {

// The host's request entry as the proxy sees it: bytes in, bytes out, an NTSTATUS back. Today the
// host lives in the process; another transport can carry the same calls to a host elsewhere.
class KsTransport {
 public:
  virtual ~KsTransport() = default;
  virtual NTSTATUS deviceIoControl(ULONG handle, ULONG ioControlCode, const void* input, ULONG inputLength,
                                   void* output, ULONG outputLength, ULONG* bytesReturned) = 0;
};

// The transport to a driver host in this process. The host must outlive every proxy made on it.
std::shared_ptr<KsTransport> inProcessTransport(ks::DriverHost& host);

// The result a program sees for a driver status: S_OK for success statuses, else
// HRESULT_FROM_WIN32 of the status's system error code (ERROR_MR_MID_NOT_FOUND when it has none).
DWORD ntStatusToWin32Error(NTSTATUS status);
HRESULT ntStatusToHresult(NTSTATUS status);

// Opens the host filter `filter` and hands out interface `riid` of a new proxy filter for it.
HRESULT createProxyFilter(std::shared_ptr<KsTransport> transport, const ks::FilterInfo& filter, REFIID riid,
                          void** ppv);

// Publishes the host's filters to the system device enumerator with the proxy as their filter:
// after this, ICreateDevEnum::CreateClassEnumerator(KSCATEGORY_BDA_NETWORK_TUNER, ...) lists them
// with "FriendlyName" and "DevicePath", and IMoniker::BindToObject gives a proxy filter. Returns the
// provider's cookie for dshow::unregisterDeviceProvider. The host must outlive the registration
// and every proxy filter made through it.
std::uint32_t publishHostFilters(ks::DriverHost& host);
// The same with the proxies' requests carried by `transport` (a test's, which looks at the requests
// on their way to `host`).
std::uint32_t publishHostFilters(ks::DriverHost& host, std::shared_ptr<KsTransport> transport);

// What a program does to reach a device: asks the system device enumerator for `category`, takes
// the first device whose "FriendlyName" is `friendlyName` and binds it (*filter with one
// reference; *devicePath, when given, its "DevicePath"). VFW_E_NOT_FOUND when no device matches.
// COM must be initialised on the calling thread.
HRESULT bindPublishedFilter(REFGUID category, const std::u16string& friendlyName, IBaseFilter** filter,
                            std::u16string* devicePath = nullptr);

}  // namespace ksproxy
