// ISDB-T and ISDB-S service information: ARIB-coded names, the terrestrial channel's TS
// information, delivery and partial-reception descriptors, the H-EIT and (one-segment) L-EIT.
#include "sim/broadcast/tables.h"

#include "sim/ts/dvb/tables.h"
#include "sim/ts/isdb/arib_text.h"
#include "sim/ts/isdb/tables.h"

namespace sim::broadcast {
namespace {

namespace dvb = ts::dvb;
namespace isdb = ts::isdb;

constexpr uint32_t kIsdbNitMs = 1000, kIsdbSdtMs = 1000, kIsdbEitPfMs = 500, kIsdbEitScheduleMs = 1000;

// Transmission type info of the TS information descriptor: the fixed-reception layer and the
// partial-reception (one-segment) layer.
constexpr uint8_t kFixedReceptionLayer = 0x0F;
constexpr uint8_t kPartialReceptionLayer = 0xAF;
// Area code of the terrestrial delivery descriptor (the Kanto wide area), guard interval 1/8,
// mode 3.
constexpr uint16_t kAreaCode = 0x5A5;
constexpr uint8_t kGuardOneEighth = 0x01, kMode3 = 0x02;
// data_component_id of one-segment (profile C) captions.
constexpr uint16_t kOneSegCaptionDataComponentId = 0x0012;
// system_management_id: broadcasting, terrestrial (3) or BS (2) digital television, 0x01.
constexpr uint8_t kBroadcastingTerrestrial = 0x03, kBroadcastingBs = 0x02;

ts::Bytes arib(std::string_view utf8) { return isdb::encodeAribUtf8(utf8); }

ts::Descriptor systemManagementDescriptor(uint8_t identifier) {
    ts::Descriptor d{0xFE, {}};
    ts::ByteWriter(d.body).bits(2, 0).bits(6, identifier).u8(0x01);
    return d;
}

ts::Descriptor streamIdentifier(uint8_t tag) { return dvb::streamIdentifierDescriptor(tag); }

// The channel's centre in the 1/7 MHz units of the terrestrial delivery descriptor: Japanese
// channels sit 1/7 MHz above the plan's whole-MHz centres.
uint16_t frequencyInSevenths(uint64_t hz) { return static_cast<uint16_t>(hz / 1'000'000 * 7 + 1); }

ts::mpeg::Pmt isdbProgramMap(const ServicePlan& s) {
    ts::mpeg::Pmt pmt;
    pmt.programNumber = s.serviceId;
    pmt.pcrPid = kPcrPid;
    const bool one = s.oneSeg;
    pmt.streams.push_back({static_cast<uint8_t>(s.video == VideoCodec::Mpeg2 ? 0x02 : 0x1B), s.videoPid,
                           {streamIdentifier(one ? isdb::component_tag::kOneSegVideo : isdb::component_tag::kMainVideo)}});
    pmt.streams.push_back({0x0F, s.audioPid, {streamIdentifier(one ? isdb::component_tag::kOneSegAudio : isdb::component_tag::kMainAudio)}});
    if (s.captions == Captions::Arib) {
        // Additional data component info of captions: DMF automatic display, timing by PTS.
        pmt.streams.push_back({0x06, s.captionPid,
                               {streamIdentifier(one ? isdb::component_tag::kOneSegCaption : isdb::component_tag::kCaption),
                                isdb::dataComponentDescriptor(one ? kOneSegCaptionDataComponentId : isdb::kCaptionDataComponentId, {0x3D})}});
    }
    return pmt;
}

std::vector<uint16_t> serviceIds(const TransportPlan& t, bool oneSeg) {
    std::vector<uint16_t> ids;
    for (const auto& s : t.services)
        if (s.oneSeg == oneSeg) ids.push_back(s.serviceId);
    return ids;
}

dvb::NitTransportStream nitEntry(const TransportPlan& t) {
    dvb::NitTransportStream e;
    e.transportStreamId = t.tsid;
    e.originalNetworkId = t.originalNetworkId;
    std::vector<dvb::ServiceListEntry> list;
    for (const auto& s : t.services) list.push_back({s.serviceId, s.serviceType});
    e.descriptors.push_back(dvb::serviceListDescriptor(list));
    if (t.network == Network::IsdbT) {
        std::vector<isdb::TransmissionType> types{{kFixedReceptionLayer, serviceIds(t, false)}};
        if (auto one = serviceIds(t, true); !one.empty()) types.push_back({kPartialReceptionLayer, one});
        e.descriptors.push_back(isdb::tsInformationDescriptor(t.remoteKey, arib(t.services.front().name), types));
        e.descriptors.push_back(isdb::terrestrialDeliveryDescriptor(kAreaCode, kGuardOneEighth, kMode3, {frequencyInSevenths(t.frequencyHz)}));
        if (auto one = serviceIds(t, true); !one.empty()) e.descriptors.push_back(isdb::partialReceptionDescriptor(one));
    } else {
        isdb::SatelliteDelivery sd;
        sd.frequency10kHz = static_cast<uint32_t>(t.frequencyHz / 10'000);
        sd.orbitalPosition = 1100;  // 110 degrees east
        sd.polarization = 3;        // right-hand circular, as BS transmits
        sd.symbolRate100Sps = 288'600;
        e.descriptors.push_back(isdb::satelliteDeliveryDescriptor(sd));
        e.descriptors.push_back(isdb::tsInformationDescriptor(t.remoteKey, arib(t.services.front().name), {{kFixedReceptionLayer, serviceIds(t, false)}}));
    }
    return e;
}

dvb::EitEvent isdbEitEvent(const Programme& p) {
    dvb::EitEvent e;
    e.eventId = p.eventId;
    e.start = p.start;
    e.duration = p.duration;
    e.runningStatus = 0;  // ARIB leaves the running status undefined
    e.descriptors.push_back(dvb::shortEventDescriptor("jpn", arib(p.title), arib(p.text)));
    e.descriptors.push_back(dvb::contentDescriptor({{p.genre, p.subGenre, 0xFF}}));
    return e;
}

std::optional<dvb::EitEvent> isdbEitEvent(const Programme* p) {
    if (!p) return std::nullopt;
    return isdbEitEvent(*p);
}

}  // namespace

std::vector<TableSource> isdbTables(const TransportPlan& t) {
    std::vector<TableSource> out;
    out.push_back({ts::mpeg::pid::kPat, programAssociation(t, dvb::pid::kNit).sections(), kPatMs});
    for (const auto& s : t.services) out.push_back({s.pmtPid, {isdbProgramMap(s).build()}, kPmtMs});

    // NIT: a terrestrial network is this one transport; the BS network lists all its transports
    // in the lineup.
    dvb::Nit nit;
    nit.networkId = t.networkId;
    nit.version = t.tableVersion;
    nit.networkDescriptors.push_back(dvb::networkNameDescriptor(arib(t.networkName)));
    nit.networkDescriptors.push_back(systemManagementDescriptor(t.network == Network::IsdbT ? kBroadcastingTerrestrial : kBroadcastingBs));
    if (t.network == Network::IsdbT) {
        nit.transportStreams.push_back(nitEntry(t));
    } else {
        for (const auto& other : lineup())
            if (other.network == t.network && other.networkId == t.networkId) nit.transportStreams.push_back(nitEntry(other));
    }
    out.push_back({dvb::pid::kNit, {nit.build()}, kIsdbNitMs});

    dvb::Sdt sdt;
    sdt.transportStreamId = t.tsid;
    sdt.originalNetworkId = t.originalNetworkId;
    sdt.version = t.tableVersion;
    for (const auto& s : t.services) {
        dvb::SdtService e;
        e.serviceId = s.serviceId;
        e.eitSchedule = !s.oneSeg;
        e.eitPresentFollowing = true;
        e.descriptors.push_back(dvb::serviceDescriptor(s.serviceType, arib(t.provider), arib(s.name)));
        sdt.services.push_back(std::move(e));
    }
    out.push_back({dvb::pid::kSdt, {sdt.build()}, kIsdbSdtMs});

    // Events: present/following of every service on the H-EIT, of one-segment services also on
    // the L-EIT; the schedule of the full-segment services for the guide days.
    std::vector<ts::Bytes> pf, pfOneSeg, schedule;
    const int64_t now = kStartUtc + kJapanOffsetSeconds;
    for (size_t i = 0; i < t.services.size(); ++i) {
        const ServicePlan& s = t.services[i];
        auto guide = serviceGuide(t, i, kJapanOffsetSeconds, true);
        dvb::Eit header;
        header.tableId = dvb::table_id::kEitPfActual;
        header.serviceId = s.serviceId;
        header.transportStreamId = t.tsid;
        header.originalNetworkId = t.originalNetworkId;
        auto current = presentFollowing(guide, now);
        for (auto& b : dvb::eitPresentFollowing(header, isdbEitEvent(current.present), isdbEitEvent(current.following))) {
            if (s.oneSeg) pfOneSeg.push_back(b);
            pf.push_back(std::move(b));
        }
        if (s.oneSeg) continue;
        dvb::EitScheduleLayout layout;
        layout.serviceId = s.serviceId;
        layout.transportStreamId = t.tsid;
        layout.originalNetworkId = t.originalNetworkId;
        layout.firstDay = guideDay0(kJapanOffsetSeconds);
        std::vector<dvb::EitEvent> events;
        for (const auto& p : guide) events.push_back(isdbEitEvent(p));
        for (auto& b : dvb::eitSchedule(layout, std::move(events))) schedule.push_back(std::move(b));
    }
    out.push_back({dvb::pid::kEit, std::move(pf), kIsdbEitPfMs});
    if (!pfOneSeg.empty()) out.push_back({isdb::pid::kEitOneSeg, std::move(pfOneSeg), kIsdbEitPfMs});
    out.push_back({dvb::pid::kEit, std::move(schedule), kIsdbEitScheduleMs});
    out.push_back({dvb::pid::kTdt, {*clockSection(t, dvb::table_id::kTot, kStartUtc)}, kClockMs});
    return out;
}

}  // namespace sim::broadcast
