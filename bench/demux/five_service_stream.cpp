/*
 * Queues synthetic PES units for each service on a mux, then adds the event, PMT and PAT sections,
 * and lets one run interleave them all into a byte vector. Payload bytes come from frame, service
 * and section numbers, not from coded media.
 */
#include "bench/demux/five_service_stream.h"

#include "sim/ts/mpeg/tables.h"
#include "sim/ts/mux.h"
#include "sim/ts/pes.h"
#include "sim/ts/section.h"

namespace demuxbench {

std::vector<std::uint8_t> fiveServiceStream(unsigned seconds) {
  sim::ts::MuxOptions options;
  options.bitrate = 24'000'000;
  options.pcrPid = kPcrPid;
  // The first packet's PCR matches the first PTS (1 s): a PCR base of 0 would mean no time base.
  options.pcrStart27MHz = 27'000'000;
  options.nullPackets = true;
  sim::ts::Mux mux(options);
  // A step of 3003 ticks at 90 kHz is 29.97 Hz, so 2 s gives 60 frames spanning 180180 ticks, or
  // 2.002 s.
  const unsigned frames = seconds * 30;
  for (int s = 0; s < kServices; ++s) {
    std::vector<sim::ts::MuxEsUnit> video, audio;
    for (unsigned f = 0; f < frames; ++f) {
      sim::ts::PesPacket pes;
      pes.streamId = sim::ts::stream_id::kVideo;
      pes.unboundedLength = true;
      pes.pts = 90000 + f * 3003;
      // Sizes cycle from 9000 to 12000 bytes, averaging 10500: about 12.6 Mbit/s for five
      // services, which fits the mux rate.
      pes.payload.assign(9000 + (f % 7) * 500, static_cast<std::uint8_t>(f + s));
      video.push_back({pes.build(), f * 3003, f % 15 == 0});
      sim::ts::PesPacket au;
      au.streamId = sim::ts::stream_id::kAudio;
      au.pts = 90000 + f * 3003;
      au.payload.assign(480, static_cast<std::uint8_t>(f * 3 + s));
      audio.push_back({au.build(), f * 3003, false});
    }
    mux.addStream(videoPid(s), std::move(video));
    mux.addStream(audioPid(s), std::move(audio));
  }
  std::vector<sim::ts::Bytes> eit;
  for (std::uint8_t n = 0; n < 8; ++n) {
    sim::ts::LongSection section;
    section.tableId = 0x50;
    section.privateIndicator = true;
    section.extension = 0x400;
    section.sectionNumber = n;
    section.lastSectionNumber = 7;
    // Bodies of 600 to 1300 bytes, so each section spans several packets.
    section.body.assign(600 + n * 100, n);
    eit.push_back(section.build());
  }
  mux.addTable(kEitPid, eit, 100);
  sim::ts::mpeg::Pat pat;
  pat.transportStreamId = 1;
  for (int s = 0; s < kServices; ++s) {
    const auto pmtPid = static_cast<std::uint16_t>(0x1F0 + s);
    pat.programs.push_back({static_cast<std::uint16_t>(s + 1), pmtPid});
    sim::ts::mpeg::Pmt pmt;
    pmt.programNumber = static_cast<std::uint16_t>(s + 1);
    // Every service names the same PCR PID, which is also service 0's video PID.
    pmt.pcrPid = kPcrPid;
    pmt.streams.push_back({0x1B, videoPid(s), {}});
    pmt.streams.push_back({0x0F, audioPid(s), {}});
    mux.addTable(pmtPid, {pmt.build()}, 100);
  }
  // Added after the loop, once the PAT lists every program.
  mux.addTable(0x00, pat.sections(), 100);
  return mux.run(seconds * 1000);
}

}  // namespace demuxbench
