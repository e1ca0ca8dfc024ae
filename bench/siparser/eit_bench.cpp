// SI parsing speed on an eight-day EIT schedule of ten services (thousands of sections):
//   SIParser_EITSections     assembled sections through the CRC check and the EIT parser into
//                            the EPG list, as the job thread parses them;
//   LibDvbpsi_EITSections    the same sections as transport packets through libdvbpsi's EIT
//                            decoder (its packet reassembly, CRC check and event decoding);
//   SIParser_SectionInput    the same packets through the input pin's collectors for one service
//                            (the per-packet cost on the upstream delivery thread).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

extern "C" {
#include <dvbpsi/dvbpsi.h>
#include <dvbpsi/psi.h>
#include <dvbpsi/descriptor.h>
#include <dvbpsi/demux.h>
#include <dvbpsi/eit.h>
}

#include "filters/siparser/section_input.h"
#include "sim/ts/dvb/tables.h"
#include "sim/ts/dvb/time.h"
#include "sim/ts/section.h"

namespace {

namespace ts = sim::ts;

// Builds one synthetic EIT schedule and times three ways of consuming it. The schedule is kept in
// two forms made from the same sections: whole sections tagged with their service id, and the
// transport packets that carry them. schedule() makes both once, and each benchmark fetches them
// before its timed loop, so generation is never measured. Parsers, queues and decoder handles are
// created anew inside the loops, so each pass starts without results from the one before and
// includes the set-up cost.
struct Schedule {
  std::vector<std::pair<uint16_t, ts::Bytes>> sections;  // service id, section
  ts::Bytes packets;
  std::size_t sectionBytes = 0;
};

const Schedule& schedule() {
  static const Schedule s = [] {
    Schedule out;
    const int64_t day0 = ts::dvb::secondsFromCivil(2024, 5, 1);
    ts::TsWriter w;
    for (uint16_t service = 0x0400; service < 0x040A; ++service) {
      ts::dvb::EitScheduleLayout layout;
      layout.serviceId = service;
      layout.transportStreamId = 0x7FE0;
      layout.originalNetworkId = 0x7FE8;
      layout.firstDay = day0;
      layout.eventsPerSection = 3;
      std::vector<ts::dvb::EitEvent> events;
      // 8 * 24 * 2 gives 384 events per service, 3,840 over the ten. Start times step by exactly
      // the duration, so events neither overlap nor leave gaps: event 47 starts 84,600 s after
      // day0, at 23:30 of the first day. Event ids repeat from one service to the next.
      for (int i = 0; i < 8 * 24 * 2; ++i) {  // an event every 30 minutes for eight days
        ts::dvb::EitEvent e;
        e.eventId = static_cast<uint16_t>(i);
        e.start = day0 + i * 1800;
        e.duration = 1800;
        e.descriptors.push_back(ts::dvb::shortEventDescriptor(
            "jpn", ts::Bytes(24, static_cast<uint8_t>(0x30 + i % 40)), ts::Bytes(80, static_cast<uint8_t>(0x41 + i % 20))));
        events.push_back(std::move(e));
      }
      for (ts::Bytes& section : ts::dvb::eitSchedule(layout, events)) {
        // The size has to be added before the move on the next line, which gives the section's
        // contents away.
        out.sectionBytes += section.size();
        out.sections.emplace_back(service, std::move(section));
      }
    }
    std::vector<ts::Bytes> all;
    // Copied, not moved, because the parser benchmark still needs the separate sections.
    for (const auto& [service, section] : out.sections) all.push_back(section);
    const auto units = ts::packetiseSections(all);
    w.writeAll(0x0012, units);
    out.packets = w.take();
    return out;
  }();
  return s;
}

void SIParser_EITSections(benchmark::State& state) {
  const Schedule& s = schedule();
  for (auto _ : state) {
    siparser::CMyChannelDataInformation store;
    siparser::CStreamDataQueue queue;
    siparser::CMPEG2DataParser parser(&store, &queue);
    parser.SetSIParsingType(13, 0);
    parser.SetEITMode(true);
    for (const auto& [service, section] : s.sections) {
      const std::size_t n = section.size();
      // The last four bytes of a section hold its CRC, most significant first: 12 34 56 78 reads
      // as 0x12345678. The check therefore covers only the first n - 4 bytes, and a section must
      // have at least four or the subtraction wraps.
      const uint32_t crc = (uint32_t{section[n - 4]} << 24) | (uint32_t{section[n - 3]} << 16) |
                           (uint32_t{section[n - 2]} << 8) | section[n - 1];
      if (siparser::CalculateCRC32(section.data(), n - 4) != crc) state.SkipWithError("CRC");
      // The request is renewed before each dispatch because table id, service and section number
      // change along the list. Byte 0 is the table id and byte 6 the section number, so the parser
      // is asked for exactly the section it is about to get.
      parser.NewRequest(0x0012, section[0], service);
      parser.SetEPGServiceID(service);
      parser.SetRequiredSectionNumber(section[6]);
      parser.DispatchSection(section.data(), n);
    }
    benchmark::DoNotOptimize(store.EPGNodeCount());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * s.sections.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.sectionBytes));
}
BENCHMARK(SIParser_EITSections)->Unit(benchmark::kMillisecond);

void quiet(dvbpsi_t*, const dvbpsi_msg_level_t, const char*) {}

// The callback owns the decoded table and must delete it, otherwise each pass would leak every
// table it decodes. data is the pass's own counter.
void onEit(void* data, dvbpsi_eit_t* eit) {
  ++*static_cast<int*>(data);
  dvbpsi_eit_delete(eit);
}

// The demultiplexer calls this when it meets a new table id and extension. The range 0x4E to 0x6F
// covers present/following and schedule EITs; other tables get no decoder. data is handed on so
// that onEit receives the same counter.
void onNewSubtable(dvbpsi_t* handle, uint8_t tableId, uint16_t extension, void* data) {
  if (tableId >= 0x4E && tableId <= 0x6F) dvbpsi_eit_attach(handle, tableId, extension, onEit, data);
}

void LibDvbpsi_EITSections(benchmark::State& state) {
  const Schedule& s = schedule();
  // dvbpsi_packet_push takes a non-const pointer, so it works on a private copy, made outside the
  // timed loop.
  std::vector<uint8_t> packets(s.packets.begin(), s.packets.end());
  for (auto _ : state) {
    int tables = 0;
    dvbpsi_t* handle = dvbpsi_new(&quiet, DVBPSI_MSG_NONE);
    // The address of tables stays with the decoders, so the counter must outlive the handle.
    dvbpsi_AttachDemux(handle, onNewSubtable, &tables);
    for (std::size_t i = 0; i + 188 <= packets.size(); i += 188) dvbpsi_packet_push(handle, packets.data() + i);
    // The demultiplexer has to be detached before its handle is deleted.
    dvbpsi_DetachDemux(handle);
    dvbpsi_delete(handle);
    benchmark::DoNotOptimize(tables);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * s.sections.size()));
  // Counts section bytes, not packet bytes, so this rate compares directly with
  // SIParser_EITSections.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.sectionBytes));
}
BENCHMARK(LibDvbpsi_EITSections)->Unit(benchmark::kMillisecond);

void SIParser_SectionInput(benchmark::State& state) {
  const Schedule& s = schedule();
  for (auto _ : state) {
    siparser::CMyChannelDataInformation store;
    siparser::CStreamDataQueue queue;
    siparser::CMPEG2DataParser parser(&store, &queue);
    siparser::CSectionInput input(&parser, &queue);
    // Only 0x0405, one of the ten services, is requested, so most of the packets pushed through
    // carry sections of other services.
    parser.NewRequest(0x0012, 0x50, 0x0405);
    parser.SetEPGServiceID(0x0405);
    parser.SetEITMode(true);
    // Samples of 816 packets, as the tuner delivers them.
    constexpr std::size_t kSample = 816 * 188;
    for (std::size_t pos = 0; pos < s.packets.size(); pos += kSample) {
      // The last sample may be shorter. The step is a multiple of 188, so each sample starts on a
      // packet boundary.
      const std::size_t n = std::min(kSample, s.packets.size() - pos);
      input.TransportStreamDemultiplexer(s.packets.data() + pos, n);
    }
    benchmark::DoNotOptimize(queue.Count());
  }
  // Here the rate is in packet bytes, headers and stuffing included, unlike the section bytes of
  // the other two.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.packets.size()));
}
BENCHMARK(SIParser_SectionInput)->Unit(benchmark::kMillisecond);

}  // namespace
