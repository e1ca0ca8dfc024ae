// DVB-T2 service information: NIT with the T2 delivery and logical channel descriptors, SDT, EIT
// present/following and schedule in UTC, TDT and TOT.
#include "sim/broadcast/tables.h"

#include "sim/broadcast/dvb_subtitle.h"
#include "sim/ts/dvb/tables.h"

namespace sim::broadcast {
namespace {

namespace dvb = ts::dvb;

constexpr uint32_t kDvbNitMs = 2000, kDvbSdtMs = 1000, kDvbEitPfMs = 500, kDvbEitScheduleMs = 1000;

// T2 delivery system descriptor: an extension descriptor (0x7F, extension tag 0x04) naming the
// PLP and the T2 system; the short form without cell information.
ts::Descriptor t2DeliverySystemDescriptor(uint8_t plpId, uint16_t t2SystemId) {
    ts::Descriptor d{0x7F, {}};
    ts::ByteWriter(d.body).u8(0x04).u8(plpId).u16(t2SystemId);
    return d;
}

ts::mpeg::Pmt dvbProgramMap(const ServicePlan& s) {
    ts::mpeg::Pmt pmt;
    pmt.programNumber = s.serviceId;
    pmt.pcrPid = kPcrPid;
    pmt.streams.push_back({0x1B, s.videoPid, {dvb::streamIdentifierDescriptor(0x01)}});
    pmt.streams.push_back({0x0F, s.audioPid, {dvb::streamIdentifierDescriptor(0x02), ts::mpeg::iso639LanguageDescriptor("eng")}});
    // DVB subtitles for normal viewers (type 0x10), composition and ancillary page 1.
    pmt.streams.push_back({0x06, s.captionPid, {dvb::streamIdentifierDescriptor(0x03), dvb::subtitlingDescriptor({{"eng", 0x10, kSubtitlePageId, kSubtitlePageId}})}});
    return pmt;
}

dvb::EitEvent dvbEitEvent(const Programme& p) {
    dvb::EitEvent e;
    e.eventId = p.eventId;
    e.start = p.start;
    e.duration = p.duration;
    e.runningStatus = 1;  // not running; the present event is marked running below
    e.descriptors.push_back(dvb::shortEventDescriptor("eng", dvb::rawText(p.title), dvb::rawText(p.text)));
    e.descriptors.push_back(dvb::contentDescriptor({{p.genre, p.subGenre, 0x00}}));
    return e;
}

}  // namespace

std::vector<TableSource> dvbTables(const TransportPlan& t) {
    std::vector<TableSource> out;
    out.push_back({ts::mpeg::pid::kPat, programAssociation(t, dvb::pid::kNit).sections(), kPatMs});
    for (const auto& s : t.services) out.push_back({s.pmtPid, {dvbProgramMap(s).build()}, kPmtMs});

    dvb::Nit nit;
    nit.networkId = t.networkId;
    nit.networkDescriptors.push_back(dvb::networkNameDescriptor(dvb::rawText(t.networkName)));
    dvb::NitTransportStream ts;
    ts.transportStreamId = t.tsid;
    ts.originalNetworkId = t.originalNetworkId;
    std::vector<dvb::ServiceListEntry> list;
    std::vector<dvb::LogicalChannel> lcn;
    for (const auto& s : t.services) {
        list.push_back({s.serviceId, s.serviceType});
        lcn.push_back({s.serviceId, true, s.number});
    }
    ts.descriptors.push_back(dvb::serviceListDescriptor(list));
    ts.descriptors.push_back(t2DeliverySystemDescriptor(0, t.networkId));
    ts.descriptors.push_back(dvb::logicalChannelDescriptor(lcn));
    nit.transportStreams.push_back(std::move(ts));
    out.push_back({dvb::pid::kNit, {nit.build()}, kDvbNitMs});

    dvb::Sdt sdt;
    sdt.transportStreamId = t.tsid;
    sdt.originalNetworkId = t.originalNetworkId;
    for (const auto& s : t.services) {
        dvb::SdtService e;
        e.serviceId = s.serviceId;
        e.eitSchedule = true;
        e.eitPresentFollowing = true;
        e.descriptors.push_back(dvb::serviceDescriptor(s.serviceType, dvb::rawText(t.provider), dvb::rawText(s.name)));
        sdt.services.push_back(std::move(e));
    }
    out.push_back({dvb::pid::kSdt, {sdt.build()}, kDvbSdtMs});

    std::vector<ts::Bytes> pf, schedule;
    for (size_t i = 0; i < t.services.size(); ++i) {
        const ServicePlan& s = t.services[i];
        auto guide = serviceGuide(t, i, 0, false);
        dvb::Eit header;
        header.tableId = dvb::table_id::kEitPfActual;
        header.serviceId = s.serviceId;
        header.transportStreamId = t.tsid;
        header.originalNetworkId = t.originalNetworkId;
        auto current = presentFollowing(guide, kStartUtc);
        std::optional<dvb::EitEvent> present, following;
        if (current.present) {
            present = dvbEitEvent(*current.present);
            present->runningStatus = 4;
        }
        if (current.following) following = dvbEitEvent(*current.following);
        for (auto& b : dvb::eitPresentFollowing(header, present, following)) pf.push_back(std::move(b));
        dvb::EitScheduleLayout layout;
        layout.serviceId = s.serviceId;
        layout.transportStreamId = t.tsid;
        layout.originalNetworkId = t.originalNetworkId;
        layout.firstDay = guideDay0(0);
        std::vector<dvb::EitEvent> events;
        for (const auto& p : guide) events.push_back(dvbEitEvent(p));
        for (auto& b : dvb::eitSchedule(layout, std::move(events))) schedule.push_back(std::move(b));
    }
    // Present/following first: both sources share the PID, and the schedule copy that becomes
    // due with it then goes out only after it, never cutting into one of its sections.
    out.push_back({dvb::pid::kEit, std::move(pf), kDvbEitPfMs});
    out.push_back({dvb::pid::kEit, std::move(schedule), kDvbEitScheduleMs});
    out.push_back({dvb::pid::kTdt, {*clockSection(t, dvb::table_id::kTdt, kStartUtc)}, kClockMs});
    out.push_back({dvb::pid::kTdt, {*clockSection(t, dvb::table_id::kTot, kStartUtc)}, kClockMs});
    return out;
}

}  // namespace sim::broadcast
