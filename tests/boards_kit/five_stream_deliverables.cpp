// The five-stream ISDB deliverables (VOLQK2NB9, VOLQK7NB, VOLQK7R) on their board models: the
// driver core with the five-stream board, five Sony demodulators and HELENE tuners per wiring,
// streaming the simulated broadcast at the frequency each demodulator locked to.
#include "tests/boards_kit/five_stream_deliverables.h"

#include <atomic>

#include "sim/boards/five_stream/five_stream_board.h"
#include "tests/boards_kit/board_sim.h"
#include "tests/common/built_path.h"

namespace boardskit {

namespace {


class FiveStreamSim final : public BoardSim<sim::FiveStreamBoard> {
 public:
  explicit FiveStreamSim(sim::FiveStreamBoard::Wiring wiring) : BoardSim(wiring) {
    for (int n = 0; n < sim::FiveStreamBoard::kSlots; ++n) board_.demod(n).setScenario(fiveStreamScenario());
  }

  // Stands at slot 0's tuner address behind its repeater, once armed, and pulls the board's plug
  // when the driver next writes to the tuner (the tune's frequency block).
  void pullPlugDuringNextTune() override {
    if (armed_.exchange(true)) return;
    const auto& slot = board_.slot(0);
    board_.i2c().attachGated(slot.bus, sim::HeleneModel::kAddress, &puller_, &board_.demod(0).tunerGate());
  }

 private:
  std::atomic<bool> armed_{false};
  PlugPuller puller_{[this] { board_.device().unplug(); }};
};

BoardDeliverable fiveStream(const char* name, const char* module, const char* manifest,
                            sim::FiveStreamBoard::Wiring wiring) {
  BoardDeliverable d;
  d.name = name;
  d.driverModule = testkit::builtPath(module);
  d.manifest = readManifest(manifest);
  d.tunerName = std::u16string(name, name + std::char_traits<char>::length(name)) +
                u" Multi Tuner Dual Mode ISDB BDA Filter #0";
  d.makeBoard = [wiring] { return std::make_unique<FiveStreamSim>(wiring); };
  d.prepareDriver = callReset("FiveStream_reset");
  d.onAirKHz = {kUhf27KHz, kUhf26KHz};
  d.strength = kFiveStreamStrength;
  d.quality = kFiveStreamQuality;
  return d;
}

}  // namespace

sim::SonyScenario fiveStreamScenario() {
  sim::SonyScenario s;
  s.isdbtCn = kFiveStreamIsdbtCnWord;
  return s;
}

std::vector<BoardDeliverable> fiveStreamDeliverables() {
  return {
      fiveStream("VOLQK2NB9", BOARDS_KIT_VOLQK2NB9, BOARDS_KIT_VOLQK2NB9_MANIFEST,
                 sim::FiveStreamBoard::Wiring::kVolqk2nb9),
      fiveStream("VOLQK7NB", BOARDS_KIT_VOLQK7NB, BOARDS_KIT_VOLQK7NB_MANIFEST, sim::FiveStreamBoard::Wiring::kVolqk7nb),
      fiveStream("VOLQK7R", BOARDS_KIT_VOLQK7R, BOARDS_KIT_VOLQK7R_MANIFEST, sim::FiveStreamBoard::Wiring::kVolqk7r),
  };
}

sim::FiveStreamBoard* fiveStreamBoardOf(SimulatedBoard* board) { return boardOf<FiveStreamSim>(board); }

}  // namespace boardskit
