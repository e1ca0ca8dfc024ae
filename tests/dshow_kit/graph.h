// Connecting pins and moving a set of filters through their states the way the filter graph
// manager does: every change goes from the renderers upstream to the sources (downstream
// first), so no filter delivers to one that is not ready; a running set is paused before it
// stops, and a stopped set is paused before it runs.
#pragma once

#include <vector>

#include "platform/dshow/interfaces.h"

namespace dshowkit {

// Output pin to input pin, with the pins' own media-type agreement (pmt NULL: any type).
HRESULT connectPins(IPin* out, IPin* in, const AM_MEDIA_TYPE* pmt = nullptr);
// Both ends.
HRESULT disconnectPins(IPin* out, IPin* in);

class FilterSet {
 public:
  // The filters in stream order, sources first.
  explicit FilterSet(std::vector<IBaseFilter*> upstreamFirst) : m_filters(std::move(upstreamFirst)) {}

  // Each returns the first failure (the remaining filters are still asked) or S_OK.
  HRESULT pause();
  HRESULT run(REFERENCE_TIME tStart = 0);
  HRESULT stop();
  HRESULT setSyncSource(IReferenceClock* clock);
  FILTER_STATE state() const { return m_state; }

 private:
  template <typename F>
  HRESULT downstreamFirst(F f);

  std::vector<IBaseFilter*> m_filters;
  FILTER_STATE m_state = State_Stopped;
};

}  // namespace dshowkit
