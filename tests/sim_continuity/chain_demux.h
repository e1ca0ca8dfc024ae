// The demultiplexer's side of the chain test: the filter in the graph behind the tuner, one pin
// with a recording sink for each elementary stream of a service, and what each pin saw. Kept in
// its own unit: the demultiplexer's headers and the driver host's cannot share one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dshow/filter_graph.h"

namespace chaintest {

struct ElementaryPin {
  std::u16string name;
  enum class Kind { Video, Audio, Other } kind;
  std::uint16_t pid;
};

// What one pin delivered.
struct PinReport {
  std::u16string name;
  int flushes = 0;
  std::size_t samples = 0;
  std::size_t stamped = 0;          // samples with a valid time
  std::size_t discontinuities = 0;  // samples flagged as starting a new run
  // Stamped samples not later than the one before, or for video (whose B-pictures come before
  // the picture they follow on screen) not later than every one three or more before.
  std::size_t outOfOrder = 0;
  std::int64_t firstStart = -1, lastStart = -1;
  // Packet copies the pin's queue refused (its thread lagged): data lost before the pin.
  std::uint64_t refused = 0;
};

class DemuxSide {
 public:
  DemuxSide();
  ~DemuxSide();
  DemuxSide(const DemuxSide&) = delete;
  DemuxSide& operator=(const DemuxSide&) = delete;

  // Puts the demultiplexer into `graph` behind `upstream`, with `pins` mapped as elementary
  // streams, the network type and the PCR PID set. False (and a failure recorded) on any error.
  bool build(IGraphBuilder* graph, IPin* upstream, const std::vector<ElementaryPin>& pins, int networkType,
             std::uint16_t pcrPid);
  std::vector<PinReport> reports();
  std::uint32_t continuityErrors();
  // The filter's trace texts so far, each once with its count, one a line (what a failure
  // went through: a rebuilt time base, a refused copy).
  std::string traces();
  // Disconnects what build connected (the graph is stopped).
  void teardown(IGraphBuilder* graph);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace chaintest
