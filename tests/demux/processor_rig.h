// A data pin's processor without a pin: the engine's shared values, a graph clock the test sets
// and a sink that records the samples, fed packet by packet as the delivery thread feeds it.
#pragma once

#include <vector>

#include "tests/demux/demux_support.h"
#include "tests/demux/test_streams.h"

namespace demuxtest {

struct ProcessorRig {
  explicit ProcessorRig(DWORD contentKind, demux::PinMajorKind major = demux::PinMajorKind::Video) {
    processor.setMajorKind(major);
    processor.setContentKind(contentKind, demux::bufferSizeFor(contentKind, major));
  }
  // Each packet of `stream`; a failure resets the pin, as the delivery thread does. Returns the
  // results in order.
  std::vector<HRESULT> feed(const std::vector<BYTE>& stream) {
    std::vector<HRESULT> results;
    for (std::size_t at = 0; at + 188 <= stream.size(); at += 188) {
      bool delivered = false;
      HRESULT hr = processor.processPacket(stream.data() + at, &delivered);
      if (FAILED(hr)) processor.reset();
      results.push_back(hr);
    }
    return results;
  }

  demux::DemuxSharedState shared;
  FixedGraphClock clock;
  CapturingSampleSink sink;
  demux::DemuxDataProcessor processor{shared, clock, sink};
};

}  // namespace demuxtest
