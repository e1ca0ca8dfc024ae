// Where a recording that joins a running stream begins: at a packet a player can start from. The
// gate watches every packet (before the record PID filter) and learns the programme association
// table, the programme map tables it names and the video PIDs they list, keeping the latest
// packets of each table. It opens at the first packet that starts a picture a decoder can begin
// with (a random-access flag in its adaptation field, or a sequence header, an IDR or IRAP
// picture or parameter set at the start of its payload) on a video PID the recording keeps, and
// hands on the kept table packets first: the file then begins with its programme's tables and a
// picture to start from. A recording without a video PID opens as soon as the tables are known.
// A stream whose start points are not seen opens at a picture start after kGiveUpPictures
// pictures, and one whose tables are not seen after kGiveUpPackets packets, so a recording never
// stays empty for long.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "filters/demux/ts_packet.h"

namespace demux {

class RecordStartGate {
 public:
  // Picture starts on the recording's video PIDs let pass before the gate opens at one anyway.
  static constexpr int kGiveUpPictures = 64;
  // Packets let pass without the tables before the gate opens anyway.
  static constexpr int kGiveUpPackets = 20000;

  using Keeps = std::function<bool(USHORT pid)>;
  using Emit = std::function<void(const BYTE* packet)>;

  // Back to closed, with nothing learnt (a new recording).
  void restart();
  // Open from the first packet (a recording that has the stream from its start).
  void openNow() {
    restart();
    m_open = true;
  }
  bool open() const { return m_open; }
  // Takes one packet: while closed, learns from it and, when it is where the recording starts,
  // opens and emits the kept tables and the packet; while open, emits it when `keeps` its PID.
  void offer(const BYTE* packet, const Keeps& keeps, const Emit& emit);

 private:
  // One table PID's latest section, as the packets that carried it.
  struct Table {
    USHORT pid = 0;
    std::vector<std::array<BYTE, kTsPacketSize>> packets;
    std::vector<BYTE> section;  // the whole section `packets` carried
    bool complete = false;      // `packets` and `section` hold a whole section
    // The next section, while its packets come.
    std::vector<std::array<BYTE, kTsPacketSize>> gathering;
    std::vector<BYTE> partial;
  };
  struct Video {
    USHORT pid;
    BYTE streamType;
  };

  Table* tableFor(USHORT pid);
  // Adds the packet to its table; true when it completed a section.
  bool gather(Table& table, const BYTE* packet);
  void learnPat(const std::vector<BYTE>& section);
  void learnPmt(const std::vector<BYTE>& section);
  bool tablesKnown() const;
  const Video* videoFor(USHORT pid) const;
  void openWith(const BYTE* packet, const Keeps& keeps, const Emit& emit);

  bool m_open = false;
  Table m_pat;
  std::vector<Table> m_pmts;
  std::vector<Video> m_videos;
  int m_pictures = 0;
  int m_packets = 0;
};

// Whether a packet that starts a PES packet of `streamType` begins a picture a decoder can start
// from (see above).
bool startsDecodablePicture(const BYTE* packet, BYTE streamType);

}  // namespace demux
