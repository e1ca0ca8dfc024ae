/*
 * Looks up broadcast streams by network and tuned frequency in a catalogue held behind one mutex,
 * which covers both the load on first use and the search, and returns a copy of the entry found.
 */
#include "sim/chips/common/on_air.h"

namespace sim {

// Call with mu_ held, since it fills the mutable members from const look-ups.
const broadcast::Catalogue* OnAir::catalogue() const {
  if (!loaded_) {
    // Set before the load, so a load that yields no catalogue is not tried again.
    loaded_ = true;
    catalogue_ = broadcast::Catalogue::load(broadcast::defaultBroadcastFolder());
  }
  return catalogue_ ? &*catalogue_ : nullptr;
}

std::optional<broadcast::CatalogueEntry> OnAir::find(broadcast::Network network, std::uint32_t tunedKHz,
                                                     std::optional<std::uint16_t> tsid) const {
  std::lock_guard g(mu_);
  const broadcast::Catalogue* c = catalogue();
  if (c == nullptr) return std::nullopt;
  // Widened first: from 4,294,968 kHz up, the value in Hz no longer fits 32 bits.
  const broadcast::CatalogueEntry* e = c->find(network, std::uint64_t{tunedKHz} * 1000, kToleranceHz, tsid);
  if (e == nullptr) return std::nullopt;
  return *e;
}

std::optional<broadcast::CatalogueEntry> OnAir::nth(broadcast::Network network, std::uint32_t tunedKHz,
                                                    std::size_t index) const {
  std::lock_guard g(mu_);
  const broadcast::Catalogue* c = catalogue();
  if (c == nullptr) return std::nullopt;
  const auto streams = c->at(network, std::uint64_t{tunedKHz} * 1000, kToleranceHz);
  if (index >= streams.size()) return std::nullopt;
  return *streams[index];
}

}  // namespace sim
