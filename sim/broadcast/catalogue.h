// The catalogue of the simulated broadcast: which transport stream is on air at which frequency.
// The generator writes it next to the channel files; the simulated tuners read it to find what to
// stream once they lock.
//
// File format (text, one transport stream per line, fields separated by blanks):
//
//     # comment lines and blank lines are ignored
//     <frequency_hz> <bandwidth_hz> <tsid> <network> <file>
//
//   frequency_hz  centre frequency on air in Hz: the terrestrial channel's centre, or the
//                 satellite transponder's downlink frequency (a receiver behind the dish's
//                 converter is tuned to downlink - kSatelliteLocalOscillatorHz)
//   bandwidth_hz  occupied bandwidth in Hz
//   tsid          transport stream id, hexadecimal with 0x (several streams may share a frequency
//                 on satellite; the tsid tells them apart)
//   network       isdb-t | isdb-s | dvb-t2 | atsc
//   file          file name of the transport stream, relative to the catalogue's folder
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim::broadcast {

enum class Network { IsdbT, IsdbS, DvbT2, Atsc };

std::string_view networkName(Network n);
std::optional<Network> networkFromName(std::string_view name);

// ISDB carries Japan time in its time and event tables; the others carry UTC.
constexpr int64_t kJapanOffsetSeconds = 9 * 3600;
constexpr int64_t localTimeOffsetSeconds(Network n) {
    return n == Network::IsdbT || n == Network::IsdbS ? kJapanOffsetSeconds : 0;
}

// The satellite converter's local oscillator: BS/CS downlinks reach the tuner this much lower.
constexpr uint64_t kSatelliteLocalOscillatorHz = 10'678'000'000ull;

struct CatalogueEntry {
    uint64_t frequencyHz = 0;
    uint32_t bandwidthHz = 0;
    uint16_t tsid = 0;
    Network network = Network::IsdbT;
    std::string file;

    // The frequency a tuner is set to for this stream (satellite: after the converter).
    uint64_t tunerFrequencyHz() const;
    bool operator==(const CatalogueEntry&) const = default;
};

class Catalogue {
public:
    // Parses catalogue text; a malformed line makes the whole catalogue invalid (nullopt) and,
    // when given, names the line in `error`.
    static std::optional<Catalogue> parse(std::string_view text, std::string* error = nullptr);
    // Reads `<folder>/catalogue.txt`; file names of the entries stay relative, `path()` joins them.
    static std::optional<Catalogue> load(const std::string& folder, std::string* error = nullptr);

    std::string format() const;

    const std::vector<CatalogueEntry>& entries() const { return entries_; }
    void add(CatalogueEntry e) { entries_.push_back(std::move(e)); }

    // Every stream of `network` whose tuner frequency lies within `toleranceHz` of `tunedHz`, in
    // catalogue order (a receiver set a little off the centre still locks).
    std::vector<const CatalogueEntry*> at(Network network, uint64_t tunedHz, uint64_t toleranceHz) const;
    // The one with this transport stream id among them, or the first when `tsid` is not given.
    const CatalogueEntry* find(Network network, uint64_t tunedHz, uint64_t toleranceHz,
                               std::optional<uint16_t> tsid = std::nullopt) const;

    const std::string& folder() const { return folder_; }
    std::string path(const CatalogueEntry& e) const;

private:
    std::vector<CatalogueEntry> entries_;
    std::string folder_;
};

constexpr std::string_view kCatalogueFileName = "catalogue.txt";

// Folder of the broadcast the simulated tuners stream: $DTV_BROADCAST_DIR when set, else the one
// the program named with setInstalledBroadcastFolder (an installed program's), else the build tree's.
std::string defaultBroadcastFolder();
// The folder defaultBroadcastFolder() gives in place of the build tree's; empty: the build tree's.
void setInstalledBroadcastFolder(std::string folder);

}  // namespace sim::broadcast
