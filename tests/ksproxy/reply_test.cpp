// Driver replies are outside input: a proxy built over a transport that answers with malformed
// pin descriptions keeps what is whole and reads nothing past what arrived.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "platform/dshow/com_ptr.h"
#include "platform/dshow/interfaces.h"
#include "platform/ksproxy/ksproxy.h"

namespace {

using dshow::ComPtr;

// Answers the requests a proxy makes while it is built; every pin factory reports `ranges`.
class ScriptedTransport final : public ksproxy::KsTransport {
 public:
  ULONG pinCount = 1;
  std::vector<BYTE> ranges;
  int closes = 0;

  NTSTATUS deviceIoControl(ULONG handle, ULONG code, const void* in, ULONG inLength, void* out, ULONG outLength,
                           ULONG* returned) override {
    *returned = 0;
    if (code == ks::IOCTL_KSHOST_CREATE_FILTER) return answer(ULONG{7}, out, outLength, returned);
    if (code == ks::IOCTL_KSHOST_CLOSE) {
      ++closes;
      return handle == 7 ? STATUS_SUCCESS : STATUS_INVALID_HANDLE;
    }
    if (code != IOCTL_KS_PROPERTY || inLength < sizeof(KSPROPERTY)) return STATUS_INVALID_DEVICE_REQUEST;
    KSPROPERTY p;
    std::memcpy(&p, in, sizeof p);
    if (!(p.Set == KSPROPSETID_Pin)) return STATUS_NOT_FOUND;
    switch (p.Id) {
      case KSPROPERTY_PIN_CTYPES: return answer(pinCount, out, outLength, returned);
      case KSPROPERTY_PIN_DATAFLOW: return answer(ULONG{KSPIN_DATAFLOW_OUT}, out, outLength, returned);
      case KSPROPERTY_PIN_COMMUNICATION: return answer(ULONG{KSPIN_COMMUNICATION_BOTH}, out, outLength, returned);
      case KSPROPERTY_PIN_DATARANGES:
        *returned = static_cast<ULONG>(ranges.size());
        if (outLength == 0) return STATUS_BUFFER_OVERFLOW;
        if (outLength < ranges.size()) return STATUS_BUFFER_TOO_SMALL;
        std::memcpy(out, ranges.data(), ranges.size());
        return STATUS_SUCCESS;
      default: return STATUS_NOT_FOUND;
    }
  }

 private:
  template <typename T>
  static NTSTATUS answer(T v, void* out, ULONG outLength, ULONG* returned) {
    if (outLength < sizeof v) return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(out, &v, sizeof v);
    *returned = sizeof v;
    return STATUS_SUCCESS;
  }
};

// KSMULTIPLE_ITEM {size, count} followed by `body`.
std::vector<BYTE> multiple(ULONG size, ULONG count, const std::vector<BYTE>& body) {
  std::vector<BYTE> out(8 + body.size());
  std::memcpy(out.data(), &size, 4);
  std::memcpy(out.data() + 4, &count, 4);
  if (!body.empty()) std::memcpy(out.data() + 8, body.data(), body.size());
  return out;
}

std::vector<BYTE> range(ULONG formatSize, std::size_t bytes) {
  KSDATARANGE r{formatSize, 0, 0, 0, KSDATAFORMAT_TYPE_STREAM, KSDATAFORMAT_SUBTYPE_BDA_MPEG2_TRANSPORT,
                KSDATAFORMAT_SPECIFIER_NONE};
  std::vector<BYTE> out(bytes);
  std::memcpy(out.data(), &r, std::min(bytes, sizeof r));
  return out;
}

int pinCountOf(IBaseFilter* filter) {
  ComPtr<IEnumPins> e;
  filter->EnumPins(e.put());
  int n = 0;
  IPin* p = nullptr;
  ULONG got = 0;
  while (e->Next(1, &p, &got) == S_OK) {
    p->Release();
    ++n;
  }
  return n;
}

TEST(DriverReplies, MalformedPinDescriptionsLeaveOnlyWholePins) {
  struct Case {
    const char* what;
    ULONG pinCount;
    std::vector<BYTE> ranges;
    HRESULT result;
    int pins;
  };
  const Case cases[] = {
      {"one whole range", 1, multiple(72, 1, range(64, 64)), S_OK, 1},
      {"count beyond the bytes", 1, multiple(72, 5, range(64, 64)), S_OK, 1},
      {"size beyond the bytes", 1, multiple(4000, 1, range(64, 64)), S_OK, 1},
      {"range longer than the list", 1, multiple(72, 1, range(500, 64)), S_OK, 0},
      {"range shorter than a header", 1, multiple(72, 1, range(8, 64)), S_OK, 0},
      {"truncated list", 1, multiple(72, 1, range(64, 20)), S_OK, 0},
      {"list shorter than its header", 1, {1, 2, 3}, S_OK, 0},
      {"no factories", 0, {}, S_OK, 0},
      {"an absurd factory count", 100000, multiple(72, 1, range(64, 64)), E_UNEXPECTED, 0},
  };
  for (const Case& c : cases) {
    auto transport = std::make_shared<ScriptedTransport>();
    transport->pinCount = c.pinCount;
    transport->ranges = c.ranges;
    ComPtr<IBaseFilter> filter;
    ks::FilterInfo info;
    info.filterId = 1;
    EXPECT_EQ(ksproxy::createProxyFilter(transport, info, IID_IBaseFilter, filter.putVoid()), c.result) << c.what;
    if (filter) {
      EXPECT_EQ(pinCountOf(filter.get()), c.pins) << c.what;
    }
    filter.reset();
    EXPECT_EQ(transport->closes, 1) << c.what << ": the filter handle is closed once";
  }
}

}  // namespace
