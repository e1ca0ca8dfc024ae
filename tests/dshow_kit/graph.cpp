/*
 * Drives a list of filters by walking it backwards through one shared template. The remembered
 * state decides whether run and stop insert a pause, and it advances even when a filter fails.
 */
#include "tests/dshow_kit/graph.h"

namespace dshowkit {

HRESULT connectPins(IPin* out, IPin* in, const AM_MEDIA_TYPE* pmt) { return out->Connect(in, pmt); }

HRESULT disconnectPins(IPin* out, IPin* in) {
  // Both ends are disconnected even if the first call fails; the output's failure takes
  // precedence.
  HRESULT a = out->Disconnect();
  HRESULT b = in->Disconnect();
  return FAILED(a) ? a : b;
}

template <typename F>
HRESULT FilterSet::downstreamFirst(F f) {
  HRESULT result = S_OK;
  for (auto it = m_filters.rbegin(); it != m_filters.rend(); ++it) {
    HRESULT hr = f(*it);
    // S_FALSE from a filter still cueing is no failure, so the caller sees S_OK.
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  return result;
}

HRESULT FilterSet::pause() {
  HRESULT hr = downstreamFirst([](IBaseFilter* f) { return f->Pause(); });
  m_state = State_Paused;
  return hr;
}

HRESULT FilterSet::run(REFERENCE_TIME tStart) {
  HRESULT hr = S_OK;
  if (m_state == State_Stopped) hr = pause();
  HRESULT hr2 = downstreamFirst([tStart](IBaseFilter* f) { return f->Run(tStart); });
  m_state = State_Running;
  return FAILED(hr) ? hr : hr2;
}

HRESULT FilterSet::stop() {
  HRESULT hr = S_OK;
  if (m_state == State_Running) hr = pause();
  HRESULT hr2 = downstreamFirst([](IBaseFilter* f) { return f->Stop(); });
  m_state = State_Stopped;
  return FAILED(hr) ? hr : hr2;
}

HRESULT FilterSet::setSyncSource(IReferenceClock* clock) {
  return downstreamFirst([clock](IBaseFilter* f) { return f->SetSyncSource(clock); });
}

}  // namespace dshowkit
