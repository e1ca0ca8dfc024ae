// The input pin of the kit's fakes: it takes one major type (GUID_NULL: any) and hands each
// sample it accepts to `onSample` (none: the sample is dropped).
#pragma once

#include <functional>

#include "platform/dshow/pin.h"

namespace medialibkit {

class FakeInputPin final : public CBaseInputPin {
 public:
  FakeInputPin(CBaseFilter* filter, CCritSec* lock, LPCWSTR name, const GUID& major,
               std::function<void(IMediaSample*)> onSample = {});
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT Receive(IMediaSample* pSample) override;

 private:
  GUID major_;
  std::function<void(IMediaSample*)> onSample_;
};

}  // namespace medialibkit
