// A driver deliverable as the board fixture runs it: the shared object and its manifest, the
// friendly name of its tuner filters, the simulated board it binds to, and what the driver needs
// set before the board is plugged. Each new board adds its deliverables to deliverables(), and
// every test written on the fixture then runs on each of them (value-parameterised).
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/usb/backend.h"

namespace sim {
class BridgeModel;
}

namespace boardskit {

// One simulated board: the USB device the driver host plugs, with the chips behind it.
class SimulatedBoard {
 public:
  virtual ~SimulatedBoard() = default;
  virtual usb::UsbDeviceBackend& device() = 0;
  // Streams of the simulated broadcast at the frequencies the tuners lock to; "" gives each
  // locked port the bridge's numbered synthetic stream instead.
  virtual void setBroadcastFolder(const std::string& folder) = 0;
  // Surprise removal at the bus: the device stops answering (the host learns of it afterwards).
  virtual void pullPlug() = 0;
  // The same, in the middle of the next tune of the first tuner: its frontend is being programmed
  // when the device goes, and that transfer fails.
  virtual void pullPlugDuringNextTune() = 0;
  // Called with the host gone, before the board is destroyed.
  virtual void detach() {}
  // The board's bridge model (EEPROM, GPIO, PID tables, infrared codes), when it has one.
  virtual sim::BridgeModel* bridgeModel() { return nullptr; }
};

struct BoardDeliverable {
  std::string name;          // test-name suffix: letters, digits and '_'
  std::string driverModule;  // path of the driver deliverable
  std::string manifest;      // its manifest text
  std::u16string tunerName;  // friendly name of its tuner filters
  std::function<std::unique_ptr<SimulatedBoard>()> makeBoard;
  // After the driver is loaded (its module handle from dlopen) and before the board is plugged.
  std::function<void(void* module)> prepareDriver;
  // Terrestrial channels on air for this board, in kHz as the viewer's plans tune them.
  std::vector<std::uint32_t> onAirKHz;
  // The strength and quality its tuners report once locked (after prepareDriver).
  std::uint32_t strength = 0;
  std::uint32_t quality = 0;
  // A driver set-up with an ISDB-S tuner, and that tuner's position among the tuner filters
  // (null when the board has no satellite tuner).
  std::function<void(void* module)> prepareSatelliteDriver;
  std::size_t satelliteTuner = 0;
  // The network type the network provider reports for the named tuner filter, and the bandwidth
  // its channels on air are tuned with.
  std::uint32_t networkType = 13;  // ISDB-T
  std::uint32_t bandwidthMHz = 6;
};

// Every driver deliverable that ships, each with its simulated board.
const std::vector<BoardDeliverable>& deliverables();

// Test output names a deliverable by its name.
inline void PrintTo(const BoardDeliverable& d, std::ostream* os) { *os << d.name; }

}  // namespace boardskit
