// A simulated board whose start takes about a minute, for tests of what a slow start holds back.
#pragma once

#include "sim/boards/board_models.h"
#include "sim/boards/five_stream/five_stream_board.h"

namespace devicestest {

// A five-stream board whose bridge answers every command 0.4 s late (well within the driver's
// time-outs, the shortest 1 s): its start takes about a minute. Registered as "slow_five_stream"
// on the first call, for the rest of the process.
inline void registerSlowStartingBoard() {
  static const sim::BoardModelRegistration slow(
      {"slow_five_stream", sim::FiveStreamBoard::kVendorId,
       sim::FiveStreamBoard::productId(sim::FiveStreamBoard::Wiring::kVolqk2nb9), "SLOW-1", {}, [] {
         auto board = sim::pluggedBoard<sim::FiveStreamBoard, sim::FiveStreamBoard::Wiring::kVolqk2nb9>();
         board->bridge()->injectReplyFault({sim::ReplyFault::Kind::kDelay, 400}, 20000);
         return board;
       }});
}

}  // namespace devicestest
