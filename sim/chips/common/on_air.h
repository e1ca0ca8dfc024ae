// What is on air for a chip model to lock to: the simulated broadcast's catalogue, looked up by the
// chip's own network at the frequency its tuner is set to.
//
// By default the build's broadcast (sim::broadcast::defaultBroadcastFolder()), read on the first
// look-up; tests hand in a catalogue of their own. Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "sim/broadcast/catalogue.h"

namespace sim {

class OnAir {
 public:
  // A tuner set within this distance of a stream's tuner frequency receives it.
  static constexpr std::uint64_t kToleranceHz = 1'000'000;

  OnAir() = default;
  explicit OnAir(broadcast::Catalogue catalogue) : catalogue_(std::move(catalogue)), loaded_(true) {}

  // The stream of `network` at `tunedKHz`: the one with `tsid` when given, else the first.
  std::optional<broadcast::CatalogueEntry> find(broadcast::Network network, std::uint32_t tunedKHz,
                                                std::optional<std::uint16_t> tsid = std::nullopt) const;
  // The `index`-th stream of `network` on the carrier at `tunedKHz`, in catalogue order (a
  // satellite stream chosen by its relative number).
  std::optional<broadcast::CatalogueEntry> nth(broadcast::Network network, std::uint32_t tunedKHz,
                                               std::size_t index) const;

 private:
  const broadcast::Catalogue* catalogue() const;

  mutable std::mutex mu_;
  mutable std::optional<broadcast::Catalogue> catalogue_;
  mutable bool loaded_ = false;
};

}  // namespace sim
