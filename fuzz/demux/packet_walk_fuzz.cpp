// Arbitrary bytes through the demultiplexer's packet walk, cut into samples of sizes the input
// chooses, and every packet through the elementary-stream, transport-packet and section
// processors, with and without a time base and a graph clock, and through the gate where a
// recording that joins the stream begins (the whole stream, or a list of PIDs).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "filters/demux/data_processing.h"
#include "filters/demux/packet_walk.h"
#include "filters/demux/record_start.h"

namespace {

class FuzzSink final : public demux::DemuxSampleSink {
 public:
  HRESULT allocate(DWORD size, const demux::DemuxOutputSampleParameter&, BYTE** data) override {
    m_buffer.assign(size, 0);
    m_open = true;
    *data = m_buffer.data();
    return S_OK;
  }
  HRESULT setDeliveryParameters(bool, REFERENCE_TIME, REFERENCE_TIME, BOOL, BOOL, BOOL) override {
    return m_open ? S_OK : E_FAIL;
  }
  HRESULT deliver(DWORD length) override {
    if (!m_open || length > m_buffer.size()) __builtin_trap();
    // Touch the delivered bytes so that a bad length shows under the sanitizers.
    volatile BYTE sum = 0;
    for (DWORD i = 0; i < length; ++i) sum = static_cast<BYTE>(sum + m_buffer[i]);
    m_open = false;
    return S_OK;
  }
  void release() override { m_open = false; }
  bool isOpen() const override { return m_open; }
  void flushDownstream() override {}

 private:
  std::vector<BYTE> m_buffer;
  bool m_open = false;
};

class FuzzClock final : public demux::GraphClockReader {
 public:
  HRESULT graphClockTime(REFERENCE_TIME* time) override {
    if (!present) return VFW_E_NO_CLOCK;
    *time = now;
    return S_OK;
  }
  bool present = false;
  REFERENCE_TIME now = 0;
};

struct Pin {
  Pin(demux::DemuxSharedState& shared, FuzzClock& clock, DWORD kind, demux::PinMajorKind major)
      : processor(shared, clock, sink) {
    processor.setMajorKind(major);
    processor.setContentKind(kind, demux::bufferSizeFor(kind, major));
  }
  void feed(const BYTE* packet) {
    bool delivered = false;
    if (FAILED(processor.processPacket(packet, &delivered))) processor.reset();
  }
  FuzzSink sink;
  demux::DemuxDataProcessor processor;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::uint8_t mode = data[0];
  const std::uint8_t step = data[1];
  data += 2;
  size -= 2;

  demux::DemuxSharedState shared;
  shared.networkType = (mode & 1) ? 13 : 4;
  if (mode & 2) {
    shared.basePcr = 1 + data[0];
    shared.currentPcr = 1 + data[0] + (mode >> 4);
    shared.baseStreamTime = static_cast<REFERENCE_TIME>(data[1]) << 16;
  }
  FuzzClock clock;
  clock.present = (mode & 4) != 0;
  clock.now = static_cast<REFERENCE_TIME>(step) * 1'000'000;

  Pin video(shared, clock, MEDIA_ELEMENTARY_STREAM, demux::PinMajorKind::Video);
  Pin other(shared, clock, MEDIA_ELEMENTARY_STREAM, demux::PinMajorKind::Other);
  Pin packets(shared, clock, MEDIA_TRANSPORT_PACKET, demux::PinMajorKind::Other);
  Pin sections(shared, clock, MEDIA_MPEG2_PSI, demux::PinMajorKind::Other);
  // A small sample buffer makes the processors fill and overflow samples often.
  if (mode & 8) video.processor.setContentKind(MEDIA_ELEMENTARY_STREAM, 200 + step);

  demux::RecordStartGate gate;
  gate.restart();
  // The whole stream, or the PIDs whose low byte has the step's low bits.
  const auto keeps = [&](USHORT pid) { return (mode & 16) == 0 || (pid & 0x0F) == (step & 0x0F); };
  const auto emit = [](const BYTE* packet) {
    // Touch the packet handed on so that a bad copy shows under the sanitizers.
    volatile BYTE sum = 0;
    for (std::size_t i = 0; i < 188; ++i) sum = static_cast<BYTE>(sum + packet[i]);
  };

  demux::PacketWalk walk;
  std::size_t at = 0;
  std::size_t chunk = 1 + step * 7u;
  while (at < size) {
    const std::size_t n = std::min(chunk, size - at);
    // Each sample in a buffer of its own, so a read past it shows.
    std::vector<BYTE> sample(data + at, data + at + n);
    walk.walk(sample.data(), sample.size(), [&](const BYTE* packet) {
      video.feed(packet);
      other.feed(packet);
      packets.feed(packet);
      sections.feed(packet);
      gate.offer(packet, keeps, emit);
    });
    at += n;
    chunk = 1 + (chunk * 31 + data[at % size]) % 4096;
  }
  // The end of the stream delivers what each pin still holds.
  for (Pin* pin : {&video, &other, &packets, &sections}) {
    bool delivered = false;
    pin->processor.endOfStream(&delivered);
  }
  return 0;
}
