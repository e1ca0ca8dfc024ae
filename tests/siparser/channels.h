// The tables of small ISDB-T, ISDB-S and DVB-T channels, as the parser tests broadcast them: one
// pass of every table (each packed on its PID), which the tests repeat as a carousel does.
#pragma once

#include <utility>
#include <vector>

#include "tests/siparser/streams.h"

namespace siparser_test {

namespace ts = sim::ts;

// Each entry pairs a PID with sections that are already built, kept in the order of the add calls,
// which is also the order stream() writes them in. Adding a PID twice makes two entries rather
// than merging them. The channel builders below add the SDT last, and tests append their EIT
// sections on PID 0x0012 after it.
struct ChannelTables {
  std::vector<std::pair<uint16_t, std::vector<Bytes>>> tables;

  void add(uint16_t pid, std::vector<Bytes> sections) { tables.emplace_back(pid, std::move(sections)); }
  // Uses a new writer for every call and leaves the tables alone, so it gives a snapshot: a table
  // added later appears only in the next call's result.
  std::vector<uint8_t> stream() const {
    ts::TsWriter w;
    for (const auto& [pid, sections] : tables) writeSections(w, pid, sections);
    return asVector(w.take());
  }
};

inline ts::Descriptor streamId(uint8_t tag) { return ts::dvb::streamIdentifierDescriptor(tag); }
// The body is a single zero byte, since only the tag matters to the cases that use it.
inline ts::Descriptor presence(uint8_t tag) { return ts::Descriptor{tag, {0x00}}; }
// ISDB-S hierarchical transmission descriptor: quality level and reference PID.
inline ts::Descriptor hierarchicalTransmission(bool highQuality, uint16_t referencePid) {
  // The reserved bits are sent as ones, so the first byte is 0xFF for high quality and 0xFE for
  // low. A reference PID of 0x0111 gives 0xE1, 0x11. The PID must fit 13 bits, as higher ones
  // would vanish into the reserved bits.
  return ts::Descriptor{0xC0, {static_cast<uint8_t>(0xFE | (highQuality ? 1 : 0)),
                               static_cast<uint8_t>(0xE0 | (referencePid >> 8)), static_cast<uint8_t>(referencePid)}};
}

inline Bytes pmtOf(uint16_t program, uint16_t pcr, std::vector<ts::mpeg::PmtStream> streams) {
  ts::mpeg::Pmt p;
  p.programNumber = program;
  p.pcrPid = pcr;
  p.streams = std::move(streams);
  return p.build();
}

inline Bytes patOf(uint16_t tsid, std::vector<ts::mpeg::PatEntry> programs) {
  ts::mpeg::Pat pat;
  pat.transportStreamId = tsid;
  pat.programs = std::move(programs);
  // Only the first section is returned, so the program list must be short enough for one section.
  return pat.sections().front();
}

// ISDB-T (parsing type 13): two full-segment services and a one-segment service.
inline ChannelTables isdbtChannel(uint16_t videoOf400 = 0x0111) {
  ChannelTables c;
  // Program number 0 is the PAT's entry for the network PID; the other three pairs give a program
  // and its PMT PID.
  c.add(0x0000, {patOf(0x7FE0, {{0, 0x0010}, {0x0400, 0x01F0}, {0x0401, 0x01F1}, {0x0408, 0x1FC8}})});
  // The PCR has a PID of its own, 0x01FF, which no listed stream uses. videoOf400 changes this PMT
  // alone, so a test can move the video while every other table stays the same.
  c.add(0x01F0, {pmtOf(0x0400, 0x01FF,
                       {{0x02, videoOf400, {streamId(0x00)}},
                        {0x0F, 0x0112, {streamId(0x10)}},
                        {0x0F, 0x0113, {streamId(0x11)}},
                        {0x06, 0x0130, {streamId(0x30)}},
                        {0x06, 0x0138, {streamId(0x38)}},
                        {0x0D, 0x0140, {streamId(0x40)}}})});
  // These streams carry no component tags, so the stream type is all that tells them apart.
  c.add(0x01F1, {pmtOf(0x0401, 0x0211, {{0x1B, 0x0211, {}}, {0x11, 0x0212, {}}, {0x05, 0x0250, {}}})});
  // One-segment PMTs use the fixed PIDs from 0x1FC8 up, chosen by the low three bits of the
  // service id: 0x0408 ends in 000, which gives 0x1FC8.
  c.add(0x1FC8, {pmtOf(0x0408, 0x0811,
                       {{0x1B, 0x0811, {streamId(0x81)}}, {0x0F, 0x0812, {}}, {0x06, 0x0830, {streamId(0x87)}}})});
  ts::dvb::Nit nit;
  nit.networkId = 0x7FE8;  // not the transport stream id
  // Only the first entry matches the PAT's transport stream id 0x7FE0. The second describes
  // another stream with its own key and name, so a reader must select by id.
  nit.transportStreams = {
      {0x7FE0, 0x7FE8, {ts::isdb::tsInformationDescriptor(3, ts::dvb::rawText("TSNAME"), {{0x0F, {0x0400, 0x0401, 0x0408}}})}},
      {0x7FD0, 0x7FE8, {ts::isdb::tsInformationDescriptor(5, ts::dvb::rawText("OTHER"), {{0x0F, {0x0500}}})}},
  };
  c.add(0x0010, {nit.build()});
  ts::dvb::Sdt sdt;
  sdt.transportStreamId = 0x7FE0;
  sdt.originalNetworkId = 0x7FE8;
  sdt.services = {
      {0x0400, 7, true, true, 4, false, {ts::dvb::serviceDescriptor(0x01, ts::dvb::rawText("PROV"), ts::dvb::rawText("SVC-A"))}},
      {0x0401, 7, false, true, 4, true, {ts::dvb::serviceDescriptor(0xC0, ts::dvb::rawText("PROV"), ts::dvb::rawText("DATA-B"))}},
      {0x0408, 7, false, true, 4, false, {ts::dvb::serviceDescriptor(0xC0, {}, ts::dvb::rawText("ONESEG"))}},
  };
  // The SDT stays the last table added, because the input pin test fetches it with tables.back().
  c.add(0x0011, {sdt.build()});
  return c;
}

// ISDB-S (parsing type 9): no TS information descriptor; one hierarchical lower layer.
inline ChannelTables isdbsChannel() {
  ChannelTables c;
  c.add(0x0000, {patOf(0x4010, {{0, 0x0010}, {0x0065, 0x01F0}, {0x0066, 0x01F1}})});
  // The first video is the high-quality layer and refers to 0x1FFF, the null packet PID, so to no
  // stream. The second is the low layer and points back to the first at 0x0111.
  c.add(0x01F0, {pmtOf(0x0065, 0x0111,
                       {{0x02, 0x0111, {hierarchicalTransmission(true, 0x1FFF)}},
                        {0x02, 0x0121, {hierarchicalTransmission(false, 0x0111)}},
                        {0x0F, 0x0112, {}}})});
  c.add(0x01F1, {pmtOf(0x0066, 0x0211, {{0x02, 0x0211, {}}, {0x0F, 0x0212, {}}})});
  ts::dvb::Nit nit;
  nit.networkId = 0x0004;
  nit.transportStreams = {{0x4010, 0x0004, {}}};
  c.add(0x0010, {nit.build()});
  ts::dvb::Sdt sdt;
  sdt.transportStreamId = 0x4010;
  sdt.originalNetworkId = 0x0004;
  sdt.services = {
      {0x0065, 7, true, true, 4, false, {ts::dvb::serviceDescriptor(0x01, ts::dvb::rawText("BS"), ts::dvb::rawText("BS-A"))}},
      {0x0066, 7, true, true, 4, false, {ts::dvb::serviceDescriptor(0x01, ts::dvb::rawText("BS"), ts::dvb::rawText("BS-B"))}},
  };
  c.add(0x0011, {sdt.build()});
  return c;
}

// DVB-T (parsing type 4) with logical channel numbers.
inline ChannelTables dvbtChannel(bool withNit = true) {
  ChannelTables c;
  c.add(0x0000, {patOf(0x1001, {{0, 0x0010}, {0x0101, 0x0100}, {0x0102, 0x0200}})});
  // Five of these streams share type 0x06, so only their descriptors tell audio, subtitles and
  // teletext apart. The number 0x0101 is at once the program number, the video PID and the PCR
  // PID.
  c.add(0x0100, {pmtOf(0x0101, 0x0101,
                       {{0x02, 0x0101, {}},
                        {0x06, 0x0102, {presence(0x6A)}},
                        {0x06, 0x0103, {presence(0x6A)}},
                        {0x06, 0x0104, {presence(0x7A)}},
                        {0x04, 0x0105, {}},
                        {0x06, 0x0106, {ts::dvb::subtitlingDescriptor({{"eng", 0x10, 1, 1}, {"deu", 0x10, 2, 2}, {"fra", 0x20, 3, 3}})}},
                        {0x06, 0x0107, {presence(0x56)}}})});
  c.add(0x0200, {pmtOf(0x0102, 0x0201, {{0x1B, 0x0201, {}}, {0x03, 0x0202, {}}, {0x06, 0x0203, {presence(0x7B)}}})});
  // Without the NIT the PAT still names PID 0x0010, but no section arrives there and the logical
  // channel numbers are missing.
  if (withNit) {
    ts::dvb::Nit nit;
    nit.networkId = 0x3001;
    // The original network id 0x2001 differs from the network id 0x3001, so mixing up the two
    // would show.
    nit.transportStreams = {{0x1001, 0x2001, {ts::dvb::logicalChannelDescriptor({{0x0101, true, 5}, {0x0102, true, 7}})}}};
    c.add(0x0010, {nit.build()});
  }
  ts::dvb::Sdt sdt;
  sdt.transportStreamId = 0x1001;
  sdt.originalNetworkId = 0x2001;
  sdt.services = {
      {0x0101, 0, true, true, 4, false, {ts::dvb::serviceDescriptor(0x01, ts::dvb::rawText("Prov"), ts::dvb::rawText("DVB One"))}},
      {0x0102, 0, false, true, 4, true, {ts::dvb::serviceDescriptor(0x19, ts::dvb::rawText("Prov"), ts::dvb::rawText("DVB Two HD"))}},
  };
  c.add(0x0011, {sdt.build()});
  return c;
}

}  // namespace siparser_test
