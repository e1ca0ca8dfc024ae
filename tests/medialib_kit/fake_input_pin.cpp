/*
 * Screens media types when the pin connects and, while streaming, hands on a sample once the base
 * pin has accepted it.
 */
#include "tests/medialib_kit/fake_input_pin.h"

namespace medialibkit {

FakeInputPin::FakeInputPin(CBaseFilter* filter, CCritSec* lock, LPCWSTR name, const GUID& major,
                           std::function<void(IMediaSample*)> onSample)
    : CBaseInputPin(NAME("Fake input pin"), filter, lock, nullptr, name),
      major_(major),
      onSample_(std::move(onSample)) {}

HRESULT FakeInputPin::CheckMediaType(const CMediaType* pmt) {
  return major_ == GUID_NULL || *pmt->Type() == major_ ? S_OK : S_FALSE;
}

HRESULT FakeInputPin::Receive(IMediaSample* pSample) {
  HRESULT hr = CBaseInputPin::Receive(pSample);
  // S_FALSE counts as success but means the pin is flushing, so it must not reach the callback.
  if (hr != S_OK) return hr;
  if (onSample_) onSample_(pSample);
  return S_OK;
}

}  // namespace medialibkit
