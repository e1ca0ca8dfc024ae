// What a data output pin's delivery thread does with each queued packet, by the pin's content
// kind: raw transport packets (one per sample, or packed), elementary-stream payload out of PES
// packets with time stamps from the program clock reference, or whole PSI sections checked by
// CRC-32. The processors write into a sample sink, so they run the same behind a real output pin
// and in a test or fuzz harness.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/dshow/mpeg2.h"
#include "platform/win32/status.h"
#include "platform/win32/types.h"

namespace demux {

// Network types whose streams are carried one transport packet per sample, and whose lost sync
// the sync miss counter shows.
inline bool isPacketWiseNetworkType(INT type) { return type == 11 || type == 12 || type == 13 || type == 17; }

// How a processor reads a pin's media type.
enum class PinMajorKind { Video, Audio, Other };

// Sample size for a content kind on a pin of a major kind.
DWORD bufferSizeFor(DWORD contentKind, PinMajorKind major);

// Copies `length` bytes from `packet` at `packetOffset` into a sample of `sampleSize` bytes at
// `sampleOffset` (CopyPackageDataToMediaSample): E_FAIL, copying nothing, when the source runs
// past the 188-byte packet or the copy past the sample. A zero length succeeds.
HRESULT CopyPackageDataToMediaSample(BYTE* sample, DWORD sampleSize, DWORD sampleOffset, DWORD length,
                                     const BYTE* packet, DWORD packetOffset);
// The same from a buffer of any size (CopyBufferDataToMediaSample): only the sample is bounded.
HRESULT CopyBufferDataToMediaSample(BYTE* sample, DWORD sampleSize, DWORD sampleOffset, DWORD length,
                                    const BYTE* buffer);

// The parameters a sample is opened with.
struct DemuxOutputSampleParameter {
  REFERENCE_TIME startTime = 0;
  REFERENCE_TIME stopTime = 0;
  LONGLONG mediaStartTime = 0;
  LONGLONG mediaStopTime = 0;
  BOOL syncPoint = FALSE;
  BOOL discontinuity = FALSE;
  BOOL preroll = FALSE;
};

// The one open output sample of a data pin and its way downstream.
class DemuxSampleSink {
 public:
  virtual ~DemuxSampleSink() = default;
  // Opens a sample of `size` bytes, resizing the buffers when the size changed. Time stamps are
  // set when start and stop are both non-zero, media times when either is. An open sample is
  // released first.
  virtual HRESULT allocate(DWORD size, const DemuxOutputSampleParameter& parameter, BYTE** data) = 0;
  // Sets the open sample's time (only when `timeValid`), preroll, sync point and discontinuity.
  virtual HRESULT setDeliveryParameters(bool timeValid, REFERENCE_TIME start, REFERENCE_TIME stop, BOOL preroll,
                                        BOOL syncPoint, BOOL discontinuity) = 0;
  // Delivers the open sample with `length` bytes of data and forgets it.
  virtual HRESULT deliver(DWORD length) = 0;
  virtual void release() = 0;
  virtual bool isOpen() const = 0;
  // Begin flush and end flush to the downstream filter.
  virtual void flushDownstream() = 0;
};

// The engine values the processors share with the input thread. The input thread writes the
// program clock fields; delivery threads read them and may clear the time base through
// previousSyncPcrPid.
struct DemuxSharedState {
  std::atomic<USHORT> syncPcrPid{0x1FFF};
  std::atomic<USHORT> previousSyncPcrPid{0x1FFF};
  std::atomic<LONGLONG> currentPcr{0};
  std::atomic<LONGLONG> basePcr{0};
  std::atomic<REFERENCE_TIME> baseStreamTime{0};
  std::atomic<LONGLONG> previousPcr{0};
  std::atomic<REFERENCE_TIME> tStart{0};
  std::atomic<DWORD> errorContinuityCounter{0};
  std::atomic<INT> networkType{4};
  std::atomic<DWORD> programServiceChanged{0};
  // Set by a tune to another frequency or transport stream; the next PCR packet flushes every
  // output and clears the time base, as a PCR PID change does, unless the time base was rebuilt
  // on the new stream moments before and the PCR still fits it.
  std::atomic<bool> transportStreamChanged{false};
  // Moved on by every tune (SetProgramTuningFrequencyAndTSID): each section assembler that sees a
  // new value drops what it was gathering before it takes the next packet, so that a section of
  // the stream tuned away from is never completed with the new stream's packets.
  std::atomic<unsigned> sectionGeneration{0};
};

// The graph's reference clock as the time stamp check reads it.
class GraphClockReader {
 public:
  virtual ~GraphClockReader() = default;
  // S_OK with the time when the graph set a clock and it answered; otherwise a failure.
  virtual HRESULT graphClockTime(REFERENCE_TIME* time) = 0;
};

// The assembly state and the processors of one data output pin.
class DemuxDataProcessor {
 public:
  DemuxDataProcessor(DemuxSharedState& shared, GraphClockReader& clock, DemuxSampleSink& sink)
      : m_shared(shared), m_clock(clock), m_sink(sink) {}
  ~DemuxDataProcessor();

  // The mapping the dispatcher and the processors follow; set by the pin's owner.
  void setContentKind(DWORD kind, DWORD bufferSize) {
    m_contentKind.store(kind);
    m_bufferSize.store(bufferSize);
  }
  void setMajorKind(PinMajorKind kind) { m_major.store(kind); }
  DWORD contentKind() const { return m_contentKind.load(); }
  DWORD bufferSize() const { return m_bufferSize.load(); }
  PinMajorKind majorKind() const { return m_major.load(); }

  // One queued packet (188 bytes). `delivered` is set when a sample went downstream. A failure
  // means the caller resets the pin.
  HRESULT processPacket(const BYTE* packet, bool* delivered);
  // Drops the half-built sample and the assembly state; video and audio pins that delivered
  // since the last flush flush their downstream filter.
  void reset();
  // The stream ended: what the pin holds open goes downstream before the end of stream does (the
  // last PES with its pending time stamp, even when its declared length is not complete; the
  // transport packets packed so far), then the assembly state starts afresh. A section still
  // being gathered cannot be checked and is dropped.
  HRESULT endOfStream(bool* delivered);
  // Forgets every section being assembled.
  void clearSections();

  // Elementary stream, transport packet and section processors.
  HRESULT ExtractParsePESPacketAndInitialDeliveryDemuxOutputBuffer(const BYTE* packet, bool* delivered);
  HRESULT SimpleProcessTSPacketAndInitialDeliveryDemuxOutputBuffer(const BYTE* packet, bool* delivered);
  HRESULT ExtractPSIPacketAndInitialDeliveryDemuxOutputBuffer(const BYTE* packet, bool* delivered);

 private:
  struct SectionInformation {
    USHORT pid = 0;
    BYTE lastContinuity = 0;
    bool capturing = false;
    // Section_length + 3 once the first three bytes are in; 0 before.
    DWORD totalLength = 0;
    std::vector<BYTE> buffer;
    void reset() {
      lastContinuity = 0;
      capturing = false;
      totalLength = 0;
      std::vector<BYTE>().swap(buffer);
    }
    // Bytes still to come (unknown while the header is incomplete).
    DWORD remaining() const { return totalLength ? totalLength - static_cast<DWORD>(buffer.size()) : 0; }
    bool complete() const { return totalLength != 0 && buffer.size() == totalLength; }
  };

  // Back to the state of a new pin, without touching the open sample or the downstream filter.
  void clearAssembly();
  bool continuityInOrder(unsigned counter);
  HRESULT SetDeliveryMediaSampleParameter();
  HRESULT openEsSample(const DemuxOutputSampleParameter& parameter);
  HRESULT deliverOpen(bool* delivered);
  // Appends the packet's bytes from `offset` on to the open sample, delivering and opening samples
  // as they fill.
  HRESULT appendPayload(const BYTE* packet, DWORD offset, bool* delivered);
  SectionInformation& sectionRecord(USHORT pid);
  void verifyAndDeliverSection(USHORT pid, const BYTE* section, DWORD length, bool* delivered);
  // Adds up to `n` bytes to the section being assembled, no more than it still needs. Returns the
  // bytes taken, or -1 when the section turns out impossible (then the record is reset).
  int takeSectionBytes(SectionInformation& record, const BYTE* data, DWORD n);
  void countError(bool error);

  DemuxSharedState& m_shared;
  GraphClockReader& m_clock;
  DemuxSampleSink& m_sink;
  std::atomic<DWORD> m_contentKind{MEDIA_TRANSPORT_PACKET};
  std::atomic<DWORD> m_bufferSize{8192};
  std::atomic<PinMajorKind> m_major{PinMajorKind::Other};

  // Assembly state (delivery thread only).
  unsigned m_lastContinuity = 0x80;
  LONGLONG m_pts = 0;  // DemuxOutputStreamPacketPTS
  REFERENCE_TIME m_pendingStart = 0;
  REFERENCE_TIME m_pendingStop = 0;
  BOOL m_pendingPreroll = FALSE;
  BOOL m_pendingSync = FALSE;
  BOOL m_pendingDiscontinuity = FALSE;
  bool m_pesStarted = false;
  bool m_discontinuitySent = false;
  bool m_deliveredSinceFlush = false;
  // A sample of the current PES was filled exactly: the PES goes on in a new sample.
  bool m_pesContinues = false;
  BYTE* m_sampleData = nullptr;
  DWORD m_sampleSize = 0;
  DWORD m_remainBufferSize = 0;            // DemuxOutputRemainBufferSize
  DWORD m_pesPacketLength = 0;             // DemuxOutputPESPacketLength
  LONG m_pesRemainderPacketLength = 0;     // DemuxOutputPESRemainderPacketLength
  std::vector<std::unique_ptr<SectionInformation>> m_sections;
  unsigned m_sectionGeneration = 0;  // the shared sectionGeneration m_sections belong to
};

}  // namespace demux
