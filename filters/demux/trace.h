// The filter's diagnostic trace. The shipped filter compiles it empty; the texts stay in the
// code as the record of what each failure path means.
#pragma once

namespace demux {

inline void demuxTrace(const char* /*text*/) {}

}  // namespace demux
