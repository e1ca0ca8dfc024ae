// Simulated analog capture cards published to the system device enumerator while an
// AnalogDevices lives: each card's tuner, crossbar, TV audio and capture filters in the analog
// tuner, crossbar, TV audio and video capture categories, cards in the order given. The friendly
// names are the card's name followed by " Tuner", " Crossbar", " TV Audio" and " Capture"; the
// device paths name the card and the part.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/analog/board.h"
#include "sim/analog/filters.h"

namespace simanalog {

class AnalogDevices {
 public:
  explicit AnalogDevices(std::vector<CardSettings> cards = {CardSettings{}});
  ~AnalogDevices();
  AnalogDevices(const AnalogDevices&) = delete;
  AnalogDevices& operator=(const AnalogDevices&) = delete;

  Board& board(std::size_t card = 0);
  std::u16string friendlyName(std::size_t card, Part part) const;
  std::u16string devicePath(std::size_t card, Part part) const;
  // Filters made so far for the card's part.
  int made(std::size_t card, Part part) const;

 private:
  class Provider;
  std::shared_ptr<Provider> provider_;
  std::uint32_t cookie_ = 0;
};

}  // namespace simanalog
