// Requests on host handles, their results as programs see them, and the translation between data
// ranges and media types.
#include <algorithm>
#include <cstring>

#include "platform/ksproxy/internal.h"

namespace ksproxy::detail {

NTSTATUS KsHandle::io(ULONG code, const void* in, ULONG inLength, void* out, ULONG outLength,
                      ULONG* returned) const {
  ULONG ignored = 0;
  ULONG* r = returned ? returned : &ignored;
  *r = 0;
  if (!transport || handle == 0) return STATUS_INVALID_HANDLE;
  const NTSTATUS s = transport->deviceIoControl(handle, code, in, inLength, out, outLength, r);
  // The host's word for the bytes it wrote is believed up to the buffer it had: what the proxy
  // copies and parses by it stays inside that buffer. (A size question's answer is a size, and
  // holds nothing.)
  if (s != STATUS_BUFFER_OVERFLOW && s != STATUS_BUFFER_TOO_SMALL) *r = std::min(*r, out ? outLength : 0);
  return s;
}

NTSTATUS KsHandle::property(const void* request, ULONG requestLength, void* data, ULONG dataLength,
                            ULONG* returned) const {
  return io(IOCTL_KS_PROPERTY, request, requestLength, data, dataLength, returned);
}

NTSTATUS KsHandle::property(const GUID& set, ULONG id, ULONG flags, void* data, ULONG dataLength,
                            ULONG* returned) const {
  KSPROPERTY p{set, id, flags};
  return property(&p, sizeof p, data, dataLength, returned);
}

NTSTATUS KsHandle::getVariable(const void* request, ULONG requestLength, std::vector<BYTE>* out) const {
  out->clear();
  ULONG needed = 0;
  NTSTATUS s = property(request, requestLength, nullptr, 0, &needed);
  if (NT_SUCCESS(s)) return s;  // nothing to read
  if (s != STATUS_BUFFER_OVERFLOW && s != STATUS_BUFFER_TOO_SMALL) return s;
  if (needed > ks::kMaxFrameSize) return STATUS_INSUFFICIENT_RESOURCES;
  out->resize(needed);
  ULONG got = 0;
  s = property(request, requestLength, out->data(), needed, &got);
  if (!NT_SUCCESS(s)) {
    out->clear();
    return s;
  }
  out->resize(std::min(got, needed));
  return s;
}

NTSTATUS KsHandle::method(const GUID& set, ULONG id, void* data, ULONG dataLength, ULONG* returned) const {
  KSMETHOD m{set, id, KSMETHOD_TYPE_SEND};
  return io(IOCTL_KS_METHOD, &m, sizeof m, data, dataLength, returned);
}

NTSTATUS KsHandle::setState(KSSTATE state) const {
  ULONG value = state;
  return property(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET, &value, sizeof value);
}

void KsHandle::close() {
  if (handle != 0) io(ks::IOCTL_KSHOST_CLOSE, nullptr, 0, nullptr, 0, nullptr);
  handle = 0;
}

HRESULT ksRequest(const KsHandle& h, ULONG code, const void* request, ULONG requestLength, void* data,
                  ULONG dataLength, ULONG* returned) {
  if (returned) *returned = 0;
  if (!request || requestLength < sizeof(KSIDENTIFIER)) return E_INVALIDARG;
  if (!data && dataLength) return E_POINTER;
  ULONG got = 0;
  const NTSTATUS s = h.io(code, request, requestLength, data, dataLength, &got);
  // A size query learns the size along with ERROR_MORE_DATA.
  if (returned && (NT_SUCCESS(s) || s == STATUS_BUFFER_OVERFLOW || s == STATUS_BUFFER_TOO_SMALL)) *returned = got;
  return ntStatusToHresult(s);
}

namespace {

// KSPROPERTY followed by the caller's instance data.
std::vector<BYTE> propertyWithInstance(REFGUID set, ULONG id, ULONG flags, const void* instance,
                                       ULONG instanceLength) {
  std::vector<BYTE> request(sizeof(KSPROPERTY) + instanceLength);
  KSPROPERTY p{set, id, flags};
  std::memcpy(request.data(), &p, sizeof p);
  if (instanceLength) std::memcpy(request.data() + sizeof p, instance, instanceLength);
  return request;
}

}  // namespace

HRESULT propertySetSet(const KsHandle& h, REFGUID set, ULONG id, const void* instance, ULONG instanceLength,
                       void* data, ULONG dataLength) {
  if (!instance && instanceLength) return E_POINTER;
  auto request = propertyWithInstance(set, id, KSPROPERTY_TYPE_SET, instance, instanceLength);
  ULONG ignored = 0;
  return ksRequest(h, IOCTL_KS_PROPERTY, request.data(), static_cast<ULONG>(request.size()), data, dataLength,
                   &ignored);
}

HRESULT propertySetGet(const KsHandle& h, REFGUID set, ULONG id, const void* instance, ULONG instanceLength,
                       void* data, ULONG dataLength, ULONG* returned) {
  if (!returned) return E_POINTER;
  *returned = 0;
  if (!instance && instanceLength) return E_POINTER;
  auto request = propertyWithInstance(set, id, KSPROPERTY_TYPE_GET, instance, instanceLength);
  return ksRequest(h, IOCTL_KS_PROPERTY, request.data(), static_cast<ULONG>(request.size()), data, dataLength,
                   returned);
}

HRESULT propertySetQuery(const KsHandle& h, REFGUID set, ULONG id, ULONG* support) {
  if (!support) return E_POINTER;
  *support = 0;
  // Room for a node address after the header: node properties need it even to be asked about.
  KSP_NODE request{{set, id, KSPROPERTY_TYPE_BASICSUPPORT}, 0, 0};
  ULONG access = 0;
  ULONG got = 0;
  const NTSTATUS s = h.property(&request, sizeof request, &access, sizeof access, &got);
  if (!NT_SUCCESS(s)) return ntStatusToHresult(s);
  *support = access & (KSPROPERTY_SUPPORT_GET | KSPROPERTY_SUPPORT_SET);
  return S_OK;
}

// ---- data ranges and media types

namespace {

KSDATARANGE rangeHeader(const std::vector<BYTE>& range) {
  KSDATARANGE r{};
  std::memcpy(&r, range.data(), std::min(range.size(), sizeof r));
  return r;
}

bool matches(const GUID& ours, const GUID& theirs, const GUID& wildcard) {
  return ours == theirs || ours == wildcard || theirs == GUID_NULL;
}

}  // namespace

CMediaType mediaTypeOfRange(const std::vector<BYTE>& range) {
  const KSDATARANGE r = rangeHeader(range);
  CMediaType mt;
  mt.majortype = r.MajorFormat;
  mt.subtype = r.SubFormat;
  mt.formattype = r.Specifier;
  if (r.SampleSize) mt.SetSampleSize(r.SampleSize);
  // The range's extra bytes (a BDA_TRANSPORT_INFO for a transport stream) are the format block.
  if (range.size() > sizeof(KSDATARANGE))
    mt.SetFormat(range.data() + sizeof(KSDATARANGE), static_cast<ULONG>(range.size() - sizeof(KSDATARANGE)));
  return mt;
}

bool rangeAccepts(const std::vector<BYTE>& range, const AM_MEDIA_TYPE& mt) {
  const KSDATARANGE r = rangeHeader(range);
  return matches(r.MajorFormat, mt.majortype, KSDATAFORMAT_TYPE_WILDCARD) &&
         matches(r.SubFormat, mt.subtype, KSDATAFORMAT_SUBTYPE_WILDCARD) &&
         matches(r.Specifier, mt.formattype, KSDATAFORMAT_SPECIFIER_WILDCARD);
}

std::vector<BYTE> pinCreateRequest(ULONG pinId, const AM_MEDIA_TYPE& mt) {
  const ULONG extra = mt.pbFormat ? mt.cbFormat : 0;
  std::vector<BYTE> request(8 + sizeof(KSDATAFORMAT) + extra);
  const ULONG header[2] = {pinId, 0};
  std::memcpy(request.data(), header, sizeof header);
  KSDATAFORMAT format{static_cast<ULONG>(sizeof(KSDATAFORMAT) + extra), 0, mt.lSampleSize, 0, mt.majortype,
                      mt.subtype, mt.formattype};
  std::memcpy(request.data() + 8, &format, sizeof format);
  if (extra) std::memcpy(request.data() + 8 + sizeof format, mt.pbFormat, extra);
  return request;
}

}  // namespace ksproxy::detail
