/*
 * Turns the text list of simulated streams into entries and back, and answers which stream a
 * receiver tuned to a given frequency would find. Loading reads the whole file, parses it line by
 * line and notes the folder only on success, so that entry file names can later be joined to it.
 * Lookups filter by network and by distance from the tuner frequency, which for satellite differs
 * from the one on air. The installed folder is global state, guarded by a mutex.
 */
#include "sim/broadcast/catalogue.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/devices/build_tree.h"

namespace sim::broadcast {
namespace {

struct NetworkNameRow {
    Network network;
    std::string_view name;
};
constexpr NetworkNameRow kNetworkNames[] = {
    {Network::IsdbT, "isdb-t"},
    {Network::IsdbS, "isdb-s"},
    {Network::DvbT2, "dvb-t2"},
    {Network::Atsc, "atsc"},
};

template <typename T>
bool parseNumber(std::string_view s, T& out, int base = 10) {
    // std::from_chars takes no 0x prefix, so it is demanded and cut off here; 0x1 is the shortest
    // form accepted.
    if (base == 16) {
        if (s.size() < 3 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) return false;
        s.remove_prefix(2);
    }
    // A value too large for T sets ec, and leftover characters keep end short of the text, so both
    // 12x and a tsid of 0x10000 fail.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out, base);
    return ec == std::errc() && end == s.data() + s.size();
}

std::vector<std::string_view> splitBlanks(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

// A file name from the catalogue stays inside the catalogue's folder: no path separators, no
// parent references.
bool plainFileName(std::string_view f) {
    return !f.empty() && f != "." && f != ".." && f.find('/') == std::string_view::npos && f.find('\\') == std::string_view::npos;
}

}  // namespace

std::string_view networkName(Network n) {
    for (const auto& row : kNetworkNames)
        if (row.network == n) return row.name;
    return "?";
}

std::optional<Network> networkFromName(std::string_view name) {
    for (const auto& row : kNetworkNames)
        if (row.name == name) return row.network;
    return std::nullopt;
}

uint64_t CatalogueEntry::tunerFrequencyHz() const {
    // 11727480000 Hz on air becomes 1049480000 Hz at the tuner. A frequency not above the
    // oscillator is returned as it is, since the unsigned subtraction would wrap.
    if (network == Network::IsdbS && frequencyHz > kSatelliteLocalOscillatorHz) return frequencyHz - kSatelliteLocalOscillatorHz;
    return frequencyHz;
}

std::optional<Catalogue> Catalogue::parse(std::string_view text, std::string* error) {
    Catalogue c;
    size_t lineNo = 0;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        auto fields = splitBlanks(line);
        // Blank and comment lines are skipped after lineNo has counted them, so an error names the
        // line as an editor shows it.
        if (fields.empty() || fields[0].front() == '#') continue;
        CatalogueEntry e;
        // The field count is tested before fields[3] is read, as a short line has no such element.
        std::optional<Network> network = fields.size() == 5 ? networkFromName(fields[3]) : std::nullopt;
        if (fields.size() != 5 || !parseNumber(fields[0], e.frequencyHz) || !parseNumber(fields[1], e.bandwidthHz) ||
            !parseNumber(fields[2], e.tsid, 16) || !network || !plainFileName(fields[4])) {
            if (error) *error = "catalogue line " + std::to_string(lineNo) + " is malformed: " + std::string(line);
            return std::nullopt;
        }
        e.network = *network;
        e.file = std::string(fields[4]);
        c.entries_.push_back(std::move(e));
    }
    return c;
}

std::optional<Catalogue> Catalogue::load(const std::string& folder, std::string* error) {
    std::string file = folder + "/" + std::string(kCatalogueFileName);
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot open " + file;
        return std::nullopt;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    auto c = parse(ss.str(), error);
    // parse() knows no folder; without this, path() would give the bare file name.
    if (c) c->folder_ = folder;
    return c;
}

std::string Catalogue::format() const {
    std::string out =
        "# Simulated broadcast: one transport stream per line.\n"
        "# frequency_hz bandwidth_hz tsid network file\n";
    char tsid[8];
    for (const auto& e : entries_) {
        // Six characters and the terminator fit the buffer, and parse() accepts this form again.
        std::snprintf(tsid, sizeof tsid, "0x%04X", e.tsid);
        out += std::to_string(e.frequencyHz) + " " + std::to_string(e.bandwidthHz) + " " + tsid + " " +
               std::string(networkName(e.network)) + " " + e.file + "\n";
    }
    return out;
}

std::vector<const CatalogueEntry*> Catalogue::at(Network network, uint64_t tunedHz, uint64_t toleranceHz) const {
    // The pointers lead into entries_, so a later add() may invalidate them.
    std::vector<const CatalogueEntry*> out;
    for (const auto& e : entries_) {
        if (e.network != network) continue;
        uint64_t f = e.tunerFrequencyHz();
        // Subtracting the smaller from the larger keeps the unsigned distance from wrapping; a
        // distance equal to the tolerance still matches.
        uint64_t distance = f > tunedHz ? f - tunedHz : tunedHz - f;
        if (distance <= toleranceHz) out.push_back(&e);
    }
    return out;
}

const CatalogueEntry* Catalogue::find(Network network, uint64_t tunedHz, uint64_t toleranceHz, std::optional<uint16_t> tsid) const {
    for (const CatalogueEntry* e : at(network, tunedHz, toleranceHz))
        if (!tsid || e->tsid == *tsid) return e;
    return nullptr;
}

std::string Catalogue::path(const CatalogueEntry& e) const { return folder_.empty() ? e.file : folder_ + "/" + e.file; }

namespace {
std::mutex g_installedMu;
std::string g_installed;
}  // namespace

std::string defaultBroadcastFolder() {
    // The variable is looked up on every call, and an empty value counts as not set.
    if (const char* env = std::getenv("DTV_BROADCAST_DIR"); env && *env) return env;
    std::lock_guard g(g_installedMu);
    return g_installed.empty() ? devices::buildTree().broadcast : g_installed;
}

void setInstalledBroadcastFolder(std::string folder) {
    std::lock_guard g(g_installedMu);
    g_installed = std::move(folder);
}

}  // namespace sim::broadcast
