/*
 * Turns the 188-byte transport packets of one output into media samples, in a way chosen by the
 * content kind: packets are copied whole, PES payload is gathered into time-stamped samples, or
 * sections are assembled and checked by CRC. Samples are obtained and sent through m_sink;
 * m_sampleSize minus m_remainBufferSize is the fill of the open one. The time base, error count
 * and tune generation in m_shared are common to several outputs and read atomically. After a
 * failure result the caller has to call reset() before the next packet, and endOfStream() sends
 * out what is still held.
 */
#include "filters/demux/data_processing.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "filters/demux/crc32_mpeg2.h"
#include "filters/demux/trace.h"
#include "filters/demux/ts_packet.h"

namespace demux {

namespace {

// Sample sizes by content kind; an elementary stream's by the pin's major type.
struct BufferSizeRow {
  DWORD contentKind;
  PinMajorKind major;
  DWORD size;
};
constexpr BufferSizeRow kElementaryStreamSizes[] = {
    {MEDIA_ELEMENTARY_STREAM, PinMajorKind::Video, 65536},
    {MEDIA_ELEMENTARY_STREAM, PinMajorKind::Audio, 8192},
    {MEDIA_ELEMENTARY_STREAM, PinMajorKind::Other, 16384},
};
// Used for every kind and major type without a row above, such as sections and whole transport
// packets.
constexpr DWORD kDefaultBufferSize = 8192;

// How far a time stamp may stray from the stream time before the time base is rebuilt.
constexpr REFERENCE_TIME kPtsThresholdVideo = 50'000'000;
constexpr REFERENCE_TIME kPtsThresholdAudio = 50'000'000;
// Times are in units of 100 ns: this is 10 seconds, and the 50,000,000 for video and audio is 5
// seconds.
constexpr REFERENCE_TIME kPtsThresholdOther = 100'000'000;
// Samples are stamped half a second late, so the renderers have the data in hand.
constexpr REFERENCE_TIME kPresentationDelay = 5'000'000;

constexpr DWORD kMaxSectionLength = 4096;
// The section_length field ends with the third byte and counts what follows it, so a whole section
// is section_length + 3 bytes.
constexpr DWORD kSectionHeaderBytes = 3;
constexpr DWORD kCrcBytes = 4;
// Lies outside the 4-bit range of a real counter, so it cannot be mistaken for one.
constexpr unsigned kNoContinuity = 0x80;

// A failure of a processor: its numbered trace ("Failed Tag n !" for elementary streams, "Fail Tag
// n !" for transport packets, numbered by the place on a packet's way where it happens) and its
// result. The delivery thread resets the pin on it.
HRESULT failed(const char* tag, HRESULT hr = E_FAIL) {
  demuxTrace(tag);
  // A success code handed in by mistake must not hide the failure, so it becomes E_FAIL.
  return FAILED(hr) ? hr : E_FAIL;
}

const char* outOfOrderTag(PinMajorKind major) {
  switch (major) {
    case PinMajorKind::Video:
      return "Failed Tag 2 (Video) !";
    case PinMajorKind::Audio:
      return "Failed Tag 2 (Audio) !";
    case PinMajorKind::Other:
      break;
  }
  return "Failed Tag 2 (Data) !";
}

const char* thresholdText(PinMajorKind major) {
  switch (major) {
    case PinMajorKind::Video:
      return "StreamTimeDelta > PTS_DURATION_THRESHOLD(Video) ";
    case PinMajorKind::Audio:
      return "StreamTimeDelta > PTS_DURATION_THRESHOLD(Audio) ";
    case PinMajorKind::Other:
      break;
  }
  return "StreamTimeDelta > PTS_DURATION_THRESHOLD(Other) ";
}

}  // namespace

// Copies all of the bytes or none. A length of zero succeeds before the pointers or the offset are
// looked at.
HRESULT CopyBufferDataToMediaSample(BYTE* sample, DWORD sampleSize, DWORD sampleOffset, DWORD length,
                                    const BYTE* buffer) {
  if (length == 0) return S_OK;
  if (sampleOffset > sampleSize) {
    demuxTrace("SampleBufferOffset > SampleBufferLength !");
    return E_FAIL;
  }
  // The offset was checked above, so this unsigned subtraction cannot wrap; adding offset and
  // length instead could overflow.
  if (sampleSize - sampleOffset < length) {
    demuxTrace("(SampleBufferLength - SampleBufferOffset) < BufferLength !");
    return E_FAIL;
  }
  std::memcpy(sample + sampleOffset, buffer, length);
  return S_OK;
}

// Checks the range within the packet, then leaves the range within the sample to
// CopyBufferDataToMediaSample(). From offset 18, for example, at most 170 bytes can be taken.
HRESULT CopyPackageDataToMediaSample(BYTE* sample, DWORD sampleSize, DWORD sampleOffset, DWORD length,
                                     const BYTE* packet, DWORD packetOffset) {
  if (length == 0) return S_OK;
  if (packetOffset > kTsPacketSize) {
    demuxTrace("Offset > 188 !");
    return E_FAIL;
  }
  if (length > kTsPacketSize - packetOffset) {
    demuxTrace("BufferLength > (188 - Offset) !");
    return E_FAIL;
  }
  return CopyBufferDataToMediaSample(sample, sampleSize, sampleOffset, length, packet + packetOffset);
}

// The major type matters only for elementary streams: video gets 65536 bytes and audio 8192, while
// sections get the default whatever the major type.
DWORD bufferSizeFor(DWORD contentKind, PinMajorKind major) {
  for (const BufferSizeRow& row : kElementaryStreamSizes) {
    if (row.contentKind == contentKind && row.major == major) return row.size;
  }
  return kDefaultBufferSize;
}

DemuxDataProcessor::~DemuxDataProcessor() = default;

// Counts errors in a row: one good packet on any output sharing this counter sets it back to zero.
void DemuxDataProcessor::countError(bool error) {
  if (error) m_shared.errorContinuityCounter.fetch_add(1);
  else m_shared.errorContinuityCounter.store(0);
}

// `delivered` is only ever set to true here, never to false, so the caller must clear it before
// the call.
HRESULT DemuxDataProcessor::processPacket(const BYTE* packet, bool* delivered) {
  switch (m_contentKind.load()) {
    case MEDIA_TRANSPORT_PACKET:
      return SimpleProcessTSPacketAndInitialDeliveryDemuxOutputBuffer(packet, delivered);
    case MEDIA_ELEMENTARY_STREAM:
      return ExtractParsePESPacketAndInitialDeliveryDemuxOutputBuffer(packet, delivered);
    case MEDIA_MPEG2_PSI:
      return ExtractPSIPacketAndInitialDeliveryDemuxOutputBuffer(packet, delivered);
    default:
      return S_OK;  // transport payload: nothing is made of it
  }
}

// Forgets the open sample's bookkeeping without releasing the sample, so m_sink.release() has to
// go with it. Section records are kept.
void DemuxDataProcessor::clearAssembly() {
  m_lastContinuity = kNoContinuity;
  m_pts = 0;
  m_pendingStart = m_pendingStop = 0;
  m_pendingPreroll = m_pendingSync = m_pendingDiscontinuity = FALSE;
  m_pesStarted = false;
  m_discontinuitySent = false;
  m_pesContinues = false;
  m_sampleData = nullptr;
  m_sampleSize = m_remainBufferSize = 0;
  m_pesPacketLength = 0;
  m_pesRemainderPacketLength = 0;
}

// Brings the output back to its state before the first PES. The open sample is dropped, not
// delivered.
void DemuxDataProcessor::reset() {
  m_sink.release();
  clearAssembly();
  const PinMajorKind major = m_major.load();
  // The flag keeps a run of failing packets from flushing downstream again and again: a new flush
  // needs a delivery attempt in between.
  if ((major == PinMajorKind::Video || major == PinMajorKind::Audio) && m_deliveredSinceFlush) {
    m_sink.flushDownstream();
    m_deliveredSinceFlush = false;
  }
}

void DemuxDataProcessor::clearSections() { m_sections.clear(); }

// Sends out a partly filled sample, then clears everything, section records included. An
// unfinished section is dropped, as its CRC cannot be checked.
HRESULT DemuxDataProcessor::endOfStream(bool* delivered) {
  HRESULT hr = S_OK;
  // The fill counts only while the sink has a sample open; an empty sample is released below
  // instead of sent.
  const DWORD held = m_sink.isOpen() ? m_sampleSize - m_remainBufferSize : 0;
  if (held != 0) {
    switch (m_contentKind.load()) {
      case MEDIA_ELEMENTARY_STREAM:
        if (m_pesPacketLength != 0 && m_pesRemainderPacketLength > 0)
          demuxTrace("(ExtractParsePESPacket) PES shorter than its PES_packet_length at end of stream, delivered as it is");
        // Elementary streams keep their stamp and flags pending until delivery, so they are
        // applied first. Transport samples got theirs at allocation.
        hr = SetDeliveryMediaSampleParameter();
        if (SUCCEEDED(hr)) hr = deliverOpen(delivered);
        break;
      case MEDIA_TRANSPORT_PACKET:
        hr = deliverOpen(delivered);
        break;
      default:
        break;
    }
  }
  m_sink.release();
  clearAssembly();
  m_sections.clear();
  return hr;
}

// Records the counter even when it is out of order, so one gap is reported once. After 15 comes 0:
// (15 + 1) & 0x0F. The first packet after a reset is in order by definition.
bool DemuxDataProcessor::continuityInOrder(unsigned counter) {
  const unsigned last = m_lastContinuity;
  m_lastContinuity = counter;
  return last == kNoContinuity || counter == ((last + 1) & 0x0F);
}

// Puts the pending stamp and flags on the open sample and clears them, so the next sample cannot
// inherit them.
HRESULT DemuxDataProcessor::SetDeliveryMediaSampleParameter() {
  if (!m_sink.isOpen()) return E_FAIL;
  // A start of 0 means no time stamp. The sync flag is set where a PES start opens the sample, so
  // a sample that merely continues a PES goes out untimed.
  const bool timeValid = m_pendingStart != 0 && m_pendingSync == TRUE;
  HRESULT hr = m_sink.setDeliveryParameters(timeValid, m_pendingStart, m_pendingStop, m_pendingPreroll, m_pendingSync,
                                            m_pendingDiscontinuity);
  m_pendingStart = m_pendingStop = 0;
  m_pendingPreroll = m_pendingSync = m_pendingDiscontinuity = FALSE;
  return hr;
}

// The size is loaded once, so the buffer asked for and the bookkeeping agree even if m_bufferSize
// changes meanwhile.
HRESULT DemuxDataProcessor::openEsSample(const DemuxOutputSampleParameter& parameter) {
  const DWORD size = m_bufferSize.load();
  HRESULT hr = m_sink.allocate(size, parameter, &m_sampleData);
  if (FAILED(hr)) {
    m_sampleData = nullptr;
    return hr;
  }
  m_sampleSize = size;
  m_remainBufferSize = size;
  return S_OK;
}

// The sink gives up the sample whether or not delivery succeeds, so the pointer and sizes are
// cleared in both cases. The length must be worked out before that.
HRESULT DemuxDataProcessor::deliverOpen(bool* delivered) {
  const DWORD length = m_sampleSize - m_remainBufferSize;
  HRESULT hr = m_sink.deliver(length);
  m_sampleData = nullptr;
  m_sampleSize = m_remainBufferSize = 0;
  m_deliveredSinceFlush = true;
  if (delivered) *delivered = true;
  return hr;
}

// Copies the packet's payload from `offset` to its end into the open sample, going on into new
// samples as needed. The caller must have a sample open.
HRESULT DemuxDataProcessor::appendPayload(const BYTE* packet, DWORD offset, bool* delivered) {
  DWORD n = static_cast<DWORD>(kTsPacketSize) - offset;
  const bool tracked = m_pesPacketLength != 0;
  if (tracked) {
    // Bytes past the PES packet's own length are not part of it.
    const LONG left = std::max<LONG>(m_pesRemainderPacketLength, 0);
    n = std::min<DWORD>(n, static_cast<DWORD>(left));
  }
  const DWORD payloadBytes = n;
  while (n > 0) {
    // With 100 bytes free and 184 to copy, the first pass takes 100 and sends the sample; the
    // second puts the remaining 84 at the start of a new one.
    const DWORD take = std::min(n, m_remainBufferSize);
    HRESULT hr = CopyPackageDataToMediaSample(m_sampleData, m_sampleSize, m_sampleSize - m_remainBufferSize, take,
                                              packet, offset);
    if (FAILED(hr)) return failed("Failed Tag 17 !", hr);
    m_remainBufferSize -= take;
    offset += take;
    n -= take;
    if (n == 0) break;
    // The sample is full in the middle of the payload: out it goes, the rest into a new one.
    hr = SetDeliveryMediaSampleParameter();
    if (FAILED(hr)) return failed("Failed Tag 18 !", hr);
    hr = deliverOpen(delivered);
    if (FAILED(hr)) return failed("Failed Tag 19 !", hr);
    DemuxOutputSampleParameter next;
    next.syncPoint = TRUE;
    hr = openEsSample(next);
    if (FAILED(hr)) return failed("Failed Tag 20 !", hr);
  }
  // Only the bytes that belong to the PES are counted, so the remainder reaches exactly zero at
  // its end.
  if (tracked) m_pesRemainderPacketLength -= static_cast<LONG>(payloadBytes);
  const bool pesComplete = tracked && m_pesRemainderPacketLength <= 0;
  // Sending a full sample at once means an open one always has room when the next packet comes. A
  // finished PES of known length does not wait for the next start.
  if (m_remainBufferSize == 0 || pesComplete) {
    HRESULT hr = SetDeliveryMediaSampleParameter();
    if (FAILED(hr)) return failed("Failed Tag 21 !", hr);
    hr = deliverOpen(delivered);
    if (FAILED(hr)) return failed("Failed Tag 22 !", hr);
    // A sample filled exactly in the middle of a PES: the rest goes into the next sample.
    m_pesContinues = !pesComplete;
  }
  return S_OK;
}

// Continuation packets add to the PES in progress; a unit-start packet has its PES header checked
// and may set a new time stamp first. Data before the first PES with a usable stamp is dropped.
HRESULT DemuxDataProcessor::ExtractParsePESPacketAndInitialDeliveryDemuxOutputBuffer(const BYTE* packet,
                                                                                    bool* delivered) {
  if (tsErrorIndicator(packet)) {
    countError(true);
    return failed("Failed Tag 1 !");
  }
  countError(false);

  DWORD payloadStart = 4;
  switch (tsAdaptationControl(packet)) {
    case 2:
      demuxTrace("adaptation_field_control == 0x20");
      return S_OK;  // adaptation field only
    case 3:
      // The 4 header bytes, the length byte and 183 bytes of adaptation field already make 188, so
      // no payload is left.
      if (tsAdaptationLength(packet) >= 183) {
        demuxTrace("adaptation_field_length >= 183");
        return S_OK;
      }
      // An adaptation field of 10 bytes puts the payload at offset 15 and leaves 173 bytes.
      payloadStart = 5 + tsAdaptationLength(packet);
      break;
    case 1:
      break;
    default:
      return failed("Failed Tag 3 !");
  }
  const BYTE* payload = packet + payloadStart;
  const DWORD available = static_cast<DWORD>(kTsPacketSize) - payloadStart;
  // Called for unit-start packets as well, because it also records the counter that the next
  // packet is compared with.
  const bool inOrder = continuityInOrder(tsContinuity(packet));
  const PinMajorKind major = m_major.load();
  const bool videoOrAudio = major == PinMajorKind::Video || major == PinMajorKind::Audio;

  if (!tsUnitStart(packet)) {
    if (!inOrder) {
      demuxTrace(outOfOrderTag(major));
      // Right after a service change the counters of the new service do not follow the old.
      if (!videoOrAudio || m_shared.programServiceChanged.load() != 0) return E_FAIL;
    } else {
      m_shared.programServiceChanged.store(0);
    }
    if (!m_pesStarted) return S_OK;
    if (!m_sink.isOpen()) {
      // With no sample open, the payload is wanted only if the last sample filled up in mid-PES.
      // After a PES of known length has ended, further bytes are ignored.
      if (!m_pesContinues) return S_OK;
      DemuxOutputSampleParameter next;
      next.syncPoint = TRUE;
      HRESULT hr = openEsSample(next);
      if (FAILED(hr)) return failed("Failed Tag 4 !", hr);
      m_pesContinues = false;
    }
    return appendPayload(packet, payloadStart, delivered);
  }

  // A PES start: the fixed header, then the optional header of PES_header_data_length bytes.
  if (available < 9) return failed("Failed Tag 5 !");
  // The start code prefix 00 00 01 must stand at the beginning of the payload.
  if (payload[0] != 0x00 || payload[1] != 0x00 || payload[2] != 0x01) return failed("Failed Tag 6 !");
  const BYTE streamId = payload[3];
  if (streamId < 0xBC || streamId > 0xEF) return failed("Failed Tag 8 !");
  // The top two bits must be 10, which marks the MPEG-2 form of the PES header with its flags and
  // header length byte.
  if ((payload[6] & 0xC0) != 0x80) return failed("Failed Tag 9 !");
  const DWORD headerLength = payload[8];
  // The whole header must lie in this packet. With 184 payload bytes, the optional part may be 175
  // bytes long at most.
  if (9 + headerLength > available) return failed("Failed Tag 10 !");
  const DWORD pesLength = (static_cast<DWORD>(payload[4]) << 8) | payload[5];
  m_pesContinues = false;
  // The length is followed only for data that is neither video nor audio, and only when given.
  // Otherwise a sample ends when it is full or the next stamped PES starts.
  if (!videoOrAudio && pesLength != 0) {
    if (pesLength < 3 + headerLength) return failed("Failed Tag 11 !");
    m_pesPacketLength = pesLength;
    // PES_packet_length counts from after its own field, so 3 header bytes and the optional header
    // come off: a length of 100 with a 5-byte header leaves 92 bytes of data.
    m_pesRemainderPacketLength = static_cast<LONG>(pesLength - 3 - headerLength);
  } else {
    m_pesPacketLength = 0;
    m_pesRemainderPacketLength = 0;
  }

  const unsigned ptsDtsFlags = payload[7] >> 6;
  // The value 01 is forbidden for these flags: a DTS cannot come without a PTS.
  if (ptsDtsFlags == 1) return failed("Failed Tag 12 !");
  if (ptsDtsFlags >= 2) {
    if (headerLength < 5) return failed("Failed Tag 13 !");
    // This must come before the new stamp is stored, or the old data would go out with the time of
    // the new PES.
    if (m_pesStarted && m_sink.isOpen()) {
      // A new time stamp: what the previous PES left in the open sample goes out first.
      HRESULT hr = SetDeliveryMediaSampleParameter();
      if (FAILED(hr)) return failed("Failed Tag 14 !", hr);
      hr = deliverOpen(delivered);
      if (FAILED(hr)) return failed("Failed Tag 15 !", hr);
    }
    const BYTE* b = payload;
    // The 33 bits are spread as 3, 8, 7, 8 and 7 over five bytes, with marker bits dropped. The
    // bytes 21 00 05 BF 21 give 65536 + 24448 + 16 = 90000, one second at 90 kHz.
    m_pts = (static_cast<LONGLONG>((b[9] >> 1) & 0x07) << 30) | (static_cast<LONGLONG>(b[10]) << 22) |
            (static_cast<LONGLONG>(b[11] >> 1) << 15) | (static_cast<LONGLONG>(b[12]) << 7) |
            static_cast<LONGLONG>(b[13] >> 1);
    const LONGLONG basePcr = m_shared.basePcr.load();
    // Zero means there is no time base yet. Clearing m_pesStarted drops the data up to the next
    // PES with a time stamp.
    if (basePcr == 0) {
      demuxTrace("BaseProgramPCR == 0");
      m_pesStarted = false;
      return S_OK;
    }
    // Every output's thread shares the previous PCR while the input thread moves the current one on.
    // The previous one is read first: whatever another thread stored there was read from the current
    // PCR before this thread reads it, so only a PCR that really ran backwards fails the check.
    const LONGLONG previousPcr = m_shared.previousPcr.load();
    const LONGLONG currentPcr = m_shared.currentPcr.load();
    if (previousPcr > currentPcr) {
      demuxTrace("Failed Tag 7 !");
      m_shared.previousSyncPcrPid.store(kNoPcrPid);
      return E_FAIL;
    }
    m_shared.previousPcr.store(currentPcr);
    // Turns 90 kHz ticks into 100 ns units, multiplying first to keep precision. With a PTS of
    // 90000, a base PCR of 45000 and a base stream time of 0, this is 5,000,000 plus the delay, so
    // 10,000,000 or one second.
    m_pendingStart = (m_pts - basePcr) * 10000 / 90 + m_shared.baseStreamTime.load() + kPresentationDelay;
    m_pendingStop = m_pendingStart + 1;
    m_pesStarted = true;

    REFERENCE_TIME now = 0;
    // Without a time from the graph clock the stamp is kept as computed and not compared.
    if (m_clock.graphClockTime(&now) == S_OK) {
      const REFERENCE_TIME streamTime = now - m_shared.tStart.load();
      // Before the stream time has started, or with a stamp not above zero, the data is still used
      // but goes out untimed.
      if (m_pendingStart <= 0 || streamTime <= 0) {
        if (m_pendingStart > 0) demuxTrace("Current Stream Time < 0");
        m_pendingStart = m_pendingStop = 0;
      } else {
        const REFERENCE_TIME delta =
            m_pendingStart > streamTime ? m_pendingStart - streamTime : streamTime - m_pendingStart;
        const REFERENCE_TIME threshold = major == PinMajorKind::Video   ? kPtsThresholdVideo
                                         : major == PinMajorKind::Audio ? kPtsThresholdAudio
                                                                        : kPtsThresholdOther;
        // A video stamp of 80,000,000 at stream time 20,000,000 is off by 60,000,000 and fails;
        // the same distance passes for data that is neither video nor audio.
        if (delta > threshold) {
          demuxTrace(thresholdText(major));
          m_shared.previousSyncPcrPid.store(kNoPcrPid);
          return E_FAIL;
        }
      }
    }
  }

  // A PES without a time stamp cannot start the output; it is used only after a stamped one.
  if (!m_pesStarted) return S_OK;
  if (!m_sink.isOpen()) {
    // Set only when this PES opens the sample. A PES without a stamp that joins an open sample
    // leaves that sample's flags alone.
    m_pendingSync = TRUE;
    m_pendingPreroll = FALSE;
    // Only the first sample after clearAssembly() is marked as a discontinuity.
    if (!m_discontinuitySent) {
      m_pendingDiscontinuity = TRUE;
      m_discontinuitySent = true;
    }
    HRESULT hr = openEsSample(DemuxOutputSampleParameter{});
    if (FAILED(hr)) return failed("Failed Tag 16 !", hr);
  }
  // Skips the 9 fixed header bytes and the optional ones: with the payload at 4 and a 5-byte
  // header, the data starts at offset 18.
  return appendPayload(packet, payloadStart + 9 + headerLength, delivered);
}

// Packets are copied whole, header included, and never split between two samples.
HRESULT DemuxDataProcessor::SimpleProcessTSPacketAndInitialDeliveryDemuxOutputBuffer(const BYTE* packet,
                                                                                     bool* delivered) {
  if (tsErrorIndicator(packet)) {
    countError(true);
    return failed("Fail Tag 1 !");
  }
  countError(false);
  const DWORD size = m_bufferSize.load();
  // One packet must fit, or the subtractions from the remaining size below would wrap.
  if (size < kTsPacketSize) return failed("Fail Tag 2 !");
  DemuxOutputSampleParameter parameter;
  parameter.discontinuity = TRUE;

  // For these network types each packet goes out in a sample of its own, without waiting for more.
  if (isPacketWiseNetworkType(m_shared.networkType.load())) {
    BYTE* data = nullptr;
    HRESULT hr = m_sink.allocate(size, parameter, &data);
    if (FAILED(hr)) return failed("Fail Tag 3 !", hr);
    hr = CopyPackageDataToMediaSample(data, size, 0, static_cast<DWORD>(kTsPacketSize), packet, 0);
    if (FAILED(hr)) return failed("Fail Tag 4 !", hr);
    m_sampleSize = size;
    m_remainBufferSize = size - static_cast<DWORD>(kTsPacketSize);
    hr = deliverOpen(delivered);
    if (FAILED(hr)) return failed("Fail Tag 5 !", hr);
    return S_OK;
  }

  // A full sample is sent when the next packet finds no room. With 8192 bytes, 43 packets take
  // 8084, and the 44th sends them on and opens a new sample.
  if (m_sink.isOpen() && m_remainBufferSize < kTsPacketSize) {
    HRESULT hr = deliverOpen(delivered);
    if (FAILED(hr)) return failed("Fail Tag 6 !", hr);
  }
  if (!m_sink.isOpen()) {
    HRESULT hr = m_sink.allocate(size, parameter, &m_sampleData);
    if (FAILED(hr)) {
      m_sampleData = nullptr;
      return failed("Fail Tag 7 !", hr);
    }
    m_sampleSize = m_remainBufferSize = size;
  }
  HRESULT hr = CopyPackageDataToMediaSample(m_sampleData, m_sampleSize, m_sampleSize - m_remainBufferSize,
                                            static_cast<DWORD>(kTsPacketSize), packet, 0);
  if (FAILED(hr)) return failed("Fail Tag 8 !", hr);
  m_remainBufferSize -= static_cast<DWORD>(kTsPacketSize);
  return S_OK;
}

// Finds the PID's record or adds one. Records are held by pointer, so a reference stays valid when
// the vector grows, but not after clearSections().
DemuxDataProcessor::SectionInformation& DemuxDataProcessor::sectionRecord(USHORT pid) {
  for (auto& record : m_sections) {
    if (record->pid == pid) return *record;
  }
  m_sections.push_back(std::make_unique<SectionInformation>());
  m_sections.back()->pid = pid;
  return *m_sections.back();
}

// Sends a whole section in a sample of its own if the CRC over all but its last four bytes equals
// those four, read most significant byte first. A section that fails is dropped without an error
// result.
void DemuxDataProcessor::verifyAndDeliverSection(USHORT pid, const BYTE* section, DWORD length, bool* delivered) {
  // A section too short to hold its header and a CRC cannot be checked.
  if (length < kSectionHeaderBytes + kCrcBytes) return;
  const DWORD body = length - kCrcBytes;
  const std::uint32_t stored = (static_cast<std::uint32_t>(section[body]) << 24) |
                               (static_cast<std::uint32_t>(section[body + 1]) << 16) |
                               (static_cast<std::uint32_t>(section[body + 2]) << 8) | section[body + 3];
  const std::uint32_t computed = crc32Mpeg2(section, body);
  if (computed != stored) {
    demuxTracef("CRC Check Error ! 0x%08X 0x%08X", computed, stored);
    return;
  }
  demuxTrace("CRC Check OK !");
  const DWORD size = m_bufferSize.load();
  // A section is never split between samples, so one larger than the buffer is dropped.
  if (length > size) return;
  DemuxOutputSampleParameter parameter;
  // The receiver learns the section's PID from the sample's media start time.
  parameter.mediaStartTime = pid;
  parameter.discontinuity = TRUE;
  BYTE* data = nullptr;
  if (FAILED(m_sink.allocate(size, parameter, &data))) return;
  if (FAILED(CopyBufferDataToMediaSample(data, size, 0, length, section))) {
    m_sink.release();
    return;
  }
  // Sets the fill that deliverOpen() works out: a 16-byte section in 8192 bytes leaves 8176, which
  // gives a length of 16 again.
  m_sampleSize = size;
  m_remainBufferSize = size - length;
  bool sent = false;
  if (deliverOpen(&sent) == S_OK && delivered) *delivered = true;
}

// Adds bytes to the section being gathered and returns how many it used, or -1 after resetting the
// record. It stops at the section's end, so fewer than n may be used.
int DemuxDataProcessor::takeSectionBytes(SectionInformation& record, const BYTE* data, DWORD n) {
  DWORD used = 0;
  try {
    if (record.totalLength == 0) {
      // The header itself may be cut between packets: with 2 bytes held from the last one, only 1
      // is taken here before the length can be read.
      const DWORD take = std::min<DWORD>(n, kSectionHeaderBytes - static_cast<DWORD>(record.buffer.size()));
      record.buffer.insert(record.buffer.end(), data, data + take);
      used += take;
      if (record.buffer.size() == kSectionHeaderBytes) {
        // The low 4 bits of the second byte are the high bits of the length: B0 0D gives 13, and
        // so a section of 16 bytes in all.
        const DWORD sectionLength = (static_cast<DWORD>(record.buffer[1] & 0x0F) << 8) | record.buffer[2];
        if (sectionLength > kMaxSectionLength) {
          demuxTrace("section_length > 4096");
          record.reset();
          return -1;
        }
        record.totalLength = sectionLength + kSectionHeaderBytes;
        record.buffer.reserve(record.totalLength);
      }
    }
    if (record.totalLength != 0) {
      const DWORD take = std::min<DWORD>(n - used, record.remaining());
      record.buffer.insert(record.buffer.end(), data + used, data + used + take);
      used += take;
    }
  } catch (const std::bad_alloc&) {
    demuxTrace("New Buffer Failed !");
    record.reset();
    return -1;
  }
  return static_cast<int>(used);
}

// Returns S_OK on every path, so a damaged packet costs the section being gathered on its PID but
// does not make the pin reset.
HRESULT DemuxDataProcessor::ExtractPSIPacketAndInitialDeliveryDemuxOutputBuffer(const BYTE* packet, bool* delivered) {
  if (const unsigned generation = m_shared.sectionGeneration.load(); generation != m_sectionGeneration) {
    // A tune since the last packet: every section being gathered belongs to the old stream.
    m_sectionGeneration = generation;
    clearSections();
  }
  const USHORT pid = tsPid(packet);
  // Fetched after the clearing above, which destroys the records and would leave an earlier
  // reference dangling.
  SectionInformation& record = sectionRecord(pid);
  if (tsErrorIndicator(packet)) {
    record.reset();
    countError(true);
    return S_OK;
  }
  countError(false);

  DWORD payloadStart = 4;
  DWORD limitation = 184;
  switch (tsAdaptationControl(packet)) {
    case 1:
      break;
    case 3:
      if (tsAdaptationLength(packet) >= 183) {
        demuxTrace("adaptation_field_length >= 183");
        record.reset();
        return S_OK;
      }
      payloadStart = 5 + tsAdaptationLength(packet);
      // The payload bytes left after the header, the length byte and the adaptation field: a field
      // of 10 bytes leaves 173, from offset 15 on.
      limitation = 184 - 1 - tsAdaptationLength(packet);
      break;
    default:
      demuxTrace("adaptation_field_control == 0x00 or 0x20");
      record.reset();
      return S_OK;
  }
  const BYTE* payload = packet + payloadStart;
  const unsigned counter = tsContinuity(packet);
  const bool inOrder = counter == ((record.lastContinuity + 1u) & 0x0F);

  if (!tsUnitStart(packet)) {
    // Gathering begins only in a unit-start packet, so after a loss the packets up to the next one
    // are skipped.
    if (!record.capturing) {
      demuxTrace("pCurrentDemuxOutputSectionInformation->DemuxOutputPSIStartCaptureDataFlag == FALSE");
      record.reset();
      return S_OK;
    }
    if (!inOrder) {
      demuxTrace("ContinuityCounter Check Failed !");
      record.reset();
      return S_OK;
    }
    record.lastContinuity = static_cast<BYTE>(counter);
    // On failure the record was already reset, and nothing more can be read from this packet.
    if (takeSectionBytes(record, payload, limitation) < 0) return S_OK;
    if (record.complete()) {
      // The rest of the payload is stuffing: a new section would start in a unit-start packet.
      verifyAndDeliverSection(pid, record.buffer.data(), record.totalLength, delivered);
      record.reset();
    }
    return S_OK;
  }

  // The first payload byte says how many bytes of an earlier section come before the first new
  // one.
  const DWORD pointer = payload[0];
  // In a full payload of 184 bytes the pointer may be 183 at most, as it takes one byte itself.
  if (pointer + 1 > limitation) {
    demuxTrace("(Limitation - 8) < point_field_length");
    record.reset();
    return S_OK;
  }
  if (record.capturing) {
    // The bytes before the pointer's target end the pending section, exactly.
    // (A section whose header was cut learns its length from these bytes.)
    constexpr char kPointerMismatch[] =
        "(point_field_length - 1) != pCurrentDemuxOutputSectionInformation->DemuxOutputPSISectionDataLengthRemaining";
    if (record.totalLength != 0 && pointer != record.remaining()) {
      demuxTrace(kPointerMismatch);
    } else if (!inOrder) {
      demuxTrace("ContinuityCounter Check Failed !");
    } else if (takeSectionBytes(record, payload + 1, pointer) == static_cast<int>(pointer) && record.complete()) {
      verifyAndDeliverSection(pid, record.buffer.data(), record.totalLength, delivered);
    } else {
      demuxTrace(kPointerMismatch);
    }
    // Whether it was delivered or dropped, the pending section is over. The sections that start in
    // this packet are still read below.
    record.reset();
  }

  // A pointer of 0 gives position 1 with 183 bytes left. From here on, pos + left stays equal to
  // the payload size.
  DWORD pos = 1 + pointer;
  DWORD left = limitation - pointer - 1;
  while (left > 0) {
    const BYTE* section = payload + pos;
    if (section[0] == 0xFF) break;  // stuffing: no more sections in this packet
    // With only one or two bytes left the length cannot be read yet, so they are carried over like
    // any section that goes on.
    if (left >= kSectionHeaderBytes) {
      const DWORD sectionLength = (static_cast<DWORD>(section[1] & 0x0F) << 8) | section[2];
      if (sectionLength == 0) {
        const DWORD skip = std::min<DWORD>(8, left);
        pos += skip;
        left -= skip;
        continue;
      }
      if (sectionLength > kMaxSectionLength) {
        demuxTrace("section_length > 4096");
        break;
      }
      const DWORD total = sectionLength + kSectionHeaderBytes;
      // A section that fits is checked directly in the packet, without a copy into the record, and
      // the loop goes on behind it.
      if (total <= left) {
        verifyAndDeliverSection(pid, section, total, delivered);
        pos += total;
        left -= total;
        continue;
      }
    }
    // A section that goes on in the next packets (its header may be cut too).
    demuxTrace("Section Data Length Span One TS Package Boundary !");
    // Starts a fresh record and notes this packet's counter, because the next packet of the PID
    // must carry the one that follows.
    record.reset();
    record.capturing = true;
    record.lastContinuity = static_cast<BYTE>(counter);
    if (takeSectionBytes(record, section, left) < 0) return S_OK;
    return S_OK;
  }
  // Nothing is carried over from this packet, so continuation packets are skipped until a new
  // section starts.
  record.reset();
  return S_OK;
}

}  // namespace demux
