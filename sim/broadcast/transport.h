// One simulated transport stream: its services' elementary streams and its tables multiplexed at
// the transport's rate, with the clock tables stamped with the time each copy goes out.
#pragma once

#include "sim/broadcast/lineup.h"
#include "sim/ts/bytes.h"

namespace sim::broadcast {

ts::Bytes buildTransport(const TransportPlan& t);

}  // namespace sim::broadcast
