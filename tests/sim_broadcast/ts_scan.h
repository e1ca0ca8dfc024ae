// A whole-stream scan of the generated files for the tests, written from the field layouts and
// sharing no code with the builder. Unlike the strict reader it builds on, it reads every PID in one
// pass and counts what is wrong (lost sync, continuity gaps, cut-short sections, bad CRCs) instead
// of stopping at it; it also notes each PES start's decoding time against the last PCR.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <vector>

#include "tests/common/ts_reader.h"

namespace bcscan {

using Bytes = tsread::Bytes;

struct Section {
    unsigned pid = 0;
    size_t packet = 0;  // index of the packet the section starts in
    Bytes bytes;
    unsigned tableId() const { return bytes[0]; }
    unsigned extension() const { return bytes[3] << 8 | bytes[4]; }
    bool longForm() const { return bytes[1] & 0x80; }
};

// A PES packet's start: its decoding time (the PTS when it has no DTS) and the last PCR base sent
// before it, both in 90 kHz.
struct PesStart {
    unsigned pid = 0;
    uint64_t decodeTime = 0;
    uint64_t lastPcr = 0;
};

struct Scan {
    size_t packets = 0;
    std::vector<PesStart> pesStarts;
    std::map<unsigned, std::vector<Bytes>> pes;  // whole PES packets of the PIDs asked for
    unsigned syncErrors = 0, continuityErrors = 0, truncatedSections = 0, crcErrors = 0;
    std::map<unsigned, size_t> packetsPerPid;
    std::vector<Section> sections;

    std::vector<const Section*> table(unsigned pid, unsigned tableId) const {
        std::vector<const Section*> out;
        for (const auto& s : sections)
            if (s.pid == pid && s.tableId() == tableId) out.push_back(&s);
        return out;
    }
};

// Reads every packet; sections are collected on `sectionPids`.
inline Scan scan(std::span<const uint8_t> ts, const std::set<unsigned>& sectionPids, const std::set<unsigned>& pesPids = {}) {
    Scan out;
    std::map<unsigned, unsigned> lastCc;
    struct Partial {
        Bytes bytes;
        size_t packet = 0;
        bool open = false;
    };
    std::map<unsigned, Partial> partial;
    uint64_t lastPcr = 0;
    auto finish = [&](unsigned pid, Partial& p) {
        const Bytes& b = p.bytes;
        size_t length = 3 + ((b[1] & 0x0F) << 8 | b[2]);
        Section s{pid, p.packet, Bytes(b.begin(), b.begin() + static_cast<ptrdiff_t>(length))};
        bool hasCrc = s.longForm() || s.tableId() == 0x73;
        if (hasCrc && tsread::crc32Bitwise(s.bytes) != 0) ++out.crcErrors;
        out.sections.push_back(std::move(s));
        p.open = false;
        p.bytes.clear();
    };
    // Appends payload bytes to a section in progress; returns how many were used.
    auto feed = [&](unsigned pid, Partial& p, std::span<const uint8_t> data) -> size_t {
        size_t used = 0;
        while (used < data.size() && p.open) {
            p.bytes.push_back(data[used++]);
            if (p.bytes.size() >= 3 && p.bytes.size() == 3 + static_cast<size_t>((p.bytes[1] & 0x0F) << 8 | p.bytes[2])) finish(pid, p);
        }
        return used;
    };
    for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
        std::span<const uint8_t> p = ts.subspan(at, 188);
        size_t index = out.packets++;
        if (p[0] != 0x47) {
            ++out.syncErrors;
            continue;
        }
        unsigned pid = (p[1] & 0x1F) << 8 | p[2];
        ++out.packetsPerPid[pid];
        bool pusi = p[1] & 0x40;
        unsigned afc = (p[3] >> 4) & 3, cc = p[3] & 0xF;
        if ((afc & 2) && p[4] >= 7 && (p[5] & 0x10))
            lastPcr = static_cast<uint64_t>(p[6]) << 25 | p[7] << 17 | p[8] << 9 | p[9] << 1 | p[10] >> 7;
        if (pid == 0x1FFF || !(afc & 1)) continue;
        if (lastCc.count(pid) && ((lastCc[pid] + 1) & 0xF) != cc) ++out.continuityErrors;
        lastCc[pid] = cc;
        size_t start = 4 + ((afc & 2) ? 1 + p[4] : 0);
        if (start >= 188) continue;
        std::span<const uint8_t> payload = p.subspan(start);
        if (pesPids.count(pid)) {
            auto& list = out.pes[pid];
            if (pusi) list.emplace_back();
            if (!list.empty()) list.back().insert(list.back().end(), payload.begin(), payload.end());
        }
        if (!sectionPids.count(pid)) {
            // PES with a PTS (and maybe a DTS) in the first packet.
            if (pusi && payload.size() >= 19 && payload[0] == 0 && payload[1] == 0 && payload[2] == 1 && (payload[7] & 0x80)) {
                out.pesStarts.push_back({pid, tsread::readTimestamp(payload.subspan((payload[7] & 0x40) ? 14 : 9)), lastPcr});
            }
            continue;
        }
        Partial& part = partial[pid];
        if (!pusi) {
            feed(pid, part, payload);
            continue;
        }
        size_t pointer = payload[0];
        std::span<const uint8_t> rest = payload.subspan(1);
        if (pointer > rest.size()) continue;
        feed(pid, part, rest.first(pointer));
        if (part.open) {
            // A new section began before the one in progress was complete.
            ++out.truncatedSections;
            part.open = false;
            part.bytes.clear();
        }
        rest = rest.subspan(pointer);
        while (!rest.empty() && rest[0] != 0xFF) {
            part.open = true;
            part.packet = index;
            rest = rest.subspan(feed(pid, part, rest));
        }
    }
    return out;
}

// Seconds since 1970 of a 40-bit MJD + BCD time field.
inline int64_t mjdBcd(const uint8_t* p) {
    int64_t mjd = p[0] << 8 | p[1];
    auto bcd = [](uint8_t b) { return (b >> 4) * 10 + (b & 0xF); };
    return (mjd - 40587) * 86400 + bcd(p[2]) * 3600 + bcd(p[3]) * 60 + bcd(p[4]);
}

// Descriptor tags of a descriptor loop.
inline std::vector<std::pair<unsigned, Bytes>> descriptors(std::span<const uint8_t> loop) {
    std::vector<std::pair<unsigned, Bytes>> out;
    for (size_t i = 0; i + 2 <= loop.size();) {
        size_t len = loop[i + 1];
        if (i + 2 + len > loop.size()) break;
        out.push_back({loop[i], Bytes(loop.begin() + static_cast<ptrdiff_t>(i + 2), loop.begin() + static_cast<ptrdiff_t>(i + 2 + len))});
        i += 2 + len;
    }
    return out;
}

}  // namespace bcscan
