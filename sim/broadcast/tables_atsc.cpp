// ATSC program and system information: MGT and TVCT on the base PID, EIT-k and ETT-k on their
// own PIDs for the guide days (three hours each), STT; MPEG PAT and PMTs as always.
#include "sim/broadcast/tables.h"

#include <algorithm>

#include "sim/ts/atsc/tables.h"

namespace sim::broadcast {
namespace {

namespace atsc = ts::atsc;

constexpr uint32_t kMgtMs = 150, kEitMs = 500, kEttMs = 1000;
constexpr uint16_t kFirstEitPid = 0x1D00, kFirstEttPid = 0x1E00;
constexpr int64_t kSlotSeconds = 3 * 3600;
constexpr uint8_t kVideoMpeg2 = 0x02, kAudioAc3 = 0x81;

// AC-3 audio descriptor (0x81) of a 48 kHz, 192 kbit/s, 2/0 main service.
ts::Descriptor ac3AudioDescriptor() {
    ts::Descriptor d{0x81, {}};
    ts::ByteWriter w(d.body);
    w.bits(3, 0).bits(5, 8);             // 48 kHz, bsid 8
    w.bits(6, 10).bits(2, 0);            // exact rate 192 kbit/s, surround not indicated
    w.bits(3, 0).bits(4, 2).bits(1, 1);  // complete main, 2/0, full service
    return d;
}

ts::mpeg::Pmt atscProgramMap(const ServicePlan& s) {
    ts::mpeg::Pmt pmt;
    pmt.programNumber = s.serviceId;
    pmt.pcrPid = kPcrPid;
    pmt.streams.push_back({kVideoMpeg2, s.videoPid, {}});
    pmt.streams.push_back({kAudioAc3, s.audioPid, {ac3AudioDescriptor(), ts::mpeg::iso639LanguageDescriptor("eng")}});
    return pmt;
}

std::u16string ascii16(std::string_view s) { return std::u16string(s.begin(), s.end()); }

}  // namespace

std::vector<TableSource> atscTables(const TransportPlan& t) {
    std::vector<TableSource> out;
    out.push_back({ts::mpeg::pid::kPat, programAssociation(t, std::nullopt).sections(), kPatMs});
    for (const auto& s : t.services) out.push_back({s.pmtPid, {atscProgramMap(s).build()}, kPmtMs});

    atsc::Vct vct;
    vct.transportStreamId = t.tsid;
    for (const auto& s : t.services) {
        atsc::VirtualChannel ch;
        ch.shortName = ascii16(s.name);
        ch.major = t.remoteKey;
        ch.minor = s.number;
        ch.channelTsid = t.tsid;
        ch.programNumber = s.serviceId;
        ch.sourceId = s.number;
        ch.descriptors.push_back(atsc::extendedChannelNameDescriptor({atsc::latinString("eng", std::string(t.networkName) + " " + std::to_string(s.number))}));
        ch.descriptors.push_back(atsc::serviceLocationDescriptor(kPcrPid, {{kVideoMpeg2, s.videoPid, ""}, {kAudioAc3, s.audioPid, "eng"}}));
        vct.channels.push_back(std::move(ch));
    }
    ts::Bytes vctBytes = vct.build();

    // EIT-k covers the three hours from the start's slot + k; an event belongs to every slot it
    // overlaps. ETT-k holds the texts of the events of EIT-k.
    const int64_t slot0 = kStartUtc - kStartUtc % kSlotSeconds;
    const int64_t guideEnd = guideDay0(0) + static_cast<int64_t>(kGuideDays) * 86400;
    const unsigned slots = static_cast<unsigned>((guideEnd - slot0 + kSlotSeconds - 1) / kSlotSeconds);
    std::vector<std::vector<Programme>> guides;
    for (size_t i = 0; i < t.services.size(); ++i) guides.push_back(serviceGuide(t, i, 0, false));

    atsc::Mgt mgt;
    mgt.tables.push_back({0x0000, atsc::kBasePid, 0, static_cast<uint32_t>(vctBytes.size()), {}});
    std::vector<TableSource> eits, etts;
    for (unsigned k = 0; k < slots; ++k) {
        const int64_t from = slot0 + k * kSlotSeconds, to = from + kSlotSeconds;
        TableSource eit{static_cast<uint16_t>(kFirstEitPid + k), {}, kEitMs};
        TableSource ett{static_cast<uint16_t>(kFirstEttPid + k), {}, kEttMs};
        for (size_t i = 0; i < t.services.size(); ++i) {
            const uint16_t source = t.services[i].number;
            atsc::AtscEit e;
            e.sourceId = source;
            for (const auto& p : guides[i]) {
                if (p.start >= to || p.start + p.duration <= from) continue;
                atsc::AtscEvent ev;
                ev.eventId = static_cast<uint16_t>(p.eventId & 0x3FFF);
                ev.startGps = atsc::gpsSeconds(p.start, kGpsUtcOffset);
                ev.etmLocation = 1;  // the text is in this transport's ETT
                ev.lengthSeconds = p.duration;
                ev.title.push_back(atsc::latinString("eng", p.title));
                e.events.push_back(std::move(ev));
                atsc::Ett text;
                text.etmId = atsc::etmId(source, p.eventId & 0x3FFF);
                text.text.push_back(atsc::latinString("eng", p.text));
                ett.sections.push_back(text.build());
            }
            eit.sections.push_back(e.build());
        }
        auto bytes = [](const TableSource& s) {
            uint32_t n = 0;
            for (const auto& b : s.sections) n += static_cast<uint32_t>(b.size());
            return n;
        };
        mgt.tables.push_back({static_cast<uint16_t>(0x0100 + k), eit.pid, 0, bytes(eit), {}});
        mgt.tables.push_back({static_cast<uint16_t>(0x0200 + k), ett.pid, 0, bytes(ett), {}});
        eits.push_back(std::move(eit));
        etts.push_back(std::move(ett));
    }
    // MGT and TVCT first on the base PID; the one-packet STT after them never cuts into them.
    out.push_back({atsc::kBasePid, {mgt.build(), std::move(vctBytes)}, kMgtMs});
    for (auto& e : eits) out.push_back(std::move(e));
    for (auto& e : etts) out.push_back(std::move(e));
    out.push_back({atsc::kBasePid, {*clockSection(t, atsc::table_id::kStt, kStartUtc)}, kClockMs});
    return out;
}

}  // namespace sim::broadcast
