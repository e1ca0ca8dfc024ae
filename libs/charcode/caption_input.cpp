// Caption and superimpose input: transport packets are gathered into PES packets, PES packets give
// the PES data packet, whose data groups (each closed by a CRC-16) carry the caption management
// data and the caption statements with their data units. Every length in the stream is checked
// against the bytes that are really there; a group that fails its CRC is dropped on its own.
#include "libs/charcode/caption_input.h"

#include <array>

#include "libs/charcode/caption_store.h"
#include "libs/charcode/decoder_body.h"
#include "libs/charcode/platform_layer.h"
#include "libs/charcode/png_unit.h"

namespace charcode {
namespace {

constexpr DWORD kPacketSize = 188;
constexpr BYTE kSyncByte = 0x47;
constexpr BYTE kPrivateStream1 = 0xBD;
constexpr BYTE kPrivateStream2 = 0xBF;
constexpr BYTE kCaptionData = 0x80;
constexpr BYTE kSuperimposeData = 0x81;
constexpr BYTE kPrivateStreamId = 0xFF;
constexpr DWORD kGroupHeaderSize = 5;
constexpr DWORD kCrcSize = 2;
constexpr BYTE kUnitSeparator = 0x1F;
constexpr BYTE kUnitStatementBody = 0x20;
constexpr BYTE kUnitDrcs1Byte = 0x30;
constexpr BYTE kUnitDrcs2Byte = 0x31;
constexpr BYTE kUnitBitmap = 0x35;
constexpr DWORD kGroupManagementA = 0x00;
constexpr DWORD kGroupManagementB = 0x20;

// CRC-16 tables for eight bytes at a time: row k gives the CRC of a byte followed by k zero bytes.
// The CRC is linear, so a block's CRC is the XOR of its bytes' rows (the running CRC is folded
// into the first two bytes).
using CrcTables = std::array<std::array<WORD, 256>, 8>;
constexpr CrcTables makeCrcTables() {
  CrcTables tables{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned crc = i << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1;
    tables[0][i] = static_cast<WORD>(crc);
  }
  for (unsigned k = 1; k < 8; ++k) {
    for (unsigned i = 0; i < 256; ++i) {
      const unsigned previous = tables[k - 1][i];
      tables[k][i] = static_cast<WORD>((previous << 8) ^ tables[0][previous >> 8]);
    }
  }
  return tables;
}
constexpr CrcTables kCrcTables = makeCrcTables();

// Reads big-endian fields from a bounded run of bytes. A read past the end sets `failed` and
// yields 0, so a parser can read a whole record and check once.
class FieldReader {
 public:
  FieldReader(const BYTE* data, DWORD length) : data_(data), length_(length) {}
  DWORD u8() { return take(1) ? data_[pos_ - 1] : 0; }
  DWORD u16() { return take(2) ? (DWORD{data_[pos_ - 2]} << 8) | data_[pos_ - 1] : 0; }
  DWORD u24() {
    return take(3) ? (DWORD{data_[pos_ - 3]} << 16) | (DWORD{data_[pos_ - 2]} << 8) | data_[pos_ - 1] : 0;
  }
  const BYTE* bytes(DWORD n) { return take(n) ? data_ + pos_ - n : nullptr; }
  bool skip(DWORD n) { return take(n); }
  DWORD remaining() const { return length_ - pos_; }
  bool failed() const { return failed_; }

 private:
  bool take(DWORD n) {
    if (failed_ || n > length_ - pos_) {
      failed_ = true;
      return false;
    }
    pos_ += n;
    return true;
  }
  const BYTE* data_;
  DWORD length_;
  DWORD pos_ = 0;
  bool failed_ = false;
};

void notify(DecoderInfo* info, DWORD kind, DWORD first = 0, DWORD second = 0) {
  if (info->OnNotify == nullptr) return;
  NotifyRecord record{};
  record.Kind = kind;
  record.Parameter[0] = first;
  record.Parameter[1] = second;
  info->OnNotify(info->InstanceId, &record);
}

// ---- Fragment queue ---------------------------------------------------------------------------

// Queues the start of a PES packet that continues in later packets. The buffer is made as large as
// the whole packet at once, so appending never copies what is already there.
bool pushFragment(CaptionFragmentQueue& queue, const BYTE* data, DWORD length, DWORD expected,
                  const PesHeader& header) {
  SemaphoreHold hold(queue.SemaphoreSlot);
  if (queue.Count >= queue.Capacity) return false;
  void* buffer = nullptr;
  if (!AllocateMemory(&buffer, expected)) return false;
  void* block = nullptr;
  if (!AllocateMemory(&block, sizeof(CaptionFragment))) {
    FreeMemory(&buffer);
    return false;
  }
  CopyMemoryBlock(buffer, data, length);
  CaptionFragment* fragment = static_cast<CaptionFragment*>(block);
  *fragment = CaptionFragment{static_cast<BYTE*>(buffer), length, expected, header.HeaderLength,
                              header.PtsHigh, header.PtsLow, nullptr};
  if (queue.Tail == nullptr) {
    queue.Head = fragment;
  } else {
    queue.Tail->Next = fragment;
  }
  queue.Tail = fragment;
  ++queue.Count;
  return true;
}

// Extends the newest fragment. Bytes beyond the packet's length (a packet that claims less than
// its packets carry) are cut. -1 when nothing is queued, 1 when the fragment is now complete.
int appendFragment(CaptionFragmentQueue& queue, const BYTE* data, DWORD length) {
  SemaphoreHold hold(queue.SemaphoreSlot);
  CaptionFragment* fragment = queue.Tail;
  if (fragment == nullptr) return -1;
  const DWORD room = fragment->ExpectedLength - fragment->Length;
  const DWORD n = length < room ? length : room;
  CopyMemoryBlock(fragment->Data + fragment->Length, data, n);
  fragment->Length += n;
  return fragment->Length >= fragment->ExpectedLength ? 1 : 0;
}

// Takes the oldest fragment off the queue; the caller frees it with freeFragment.
CaptionFragment* popFragment(CaptionFragmentQueue& queue) {
  SemaphoreHold hold(queue.SemaphoreSlot);
  CaptionFragment* fragment = queue.Head;
  if (fragment == nullptr) return nullptr;
  queue.Head = fragment->Next;
  if (queue.Head == nullptr) queue.Tail = nullptr;
  --queue.Count;
  return fragment;
}

void freeFragment(CaptionFragment* fragment) {
  void* data = fragment->Data;
  FreeMemory(&data);
  void* block = fragment;
  FreeMemory(&block);
}

void decodeFragment(DecoderInfo* info, CaptionFragment* fragment) {
  ParserPrivateStream(info, fragment->Data, fragment->Length, fragment->PesHeaderLength, fragment->PtsHigh,
                      fragment->PtsLow);
  freeFragment(fragment);
}

// ---- Transport packets ------------------------------------------------------------------------

DWORD decodePacket(DecoderInfo* info, const BYTE* packet) {
  if ((packet[1] & 0x80) != 0) return 0;  // transport_error_indicator
  const bool unitStart = (packet[1] & 0x40) != 0;
  const BYTE* payload = nullptr;
  DWORD payloadLength = 0;
  switch ((packet[3] >> 4) & 3) {
    case 1:
      payload = packet + 4;
      payloadLength = kPacketSize - 4;
      break;
    case 3: {
      const DWORD adaptationLength = packet[4];
      if (adaptationLength > kPacketSize - 5) return 0;  // longer than the packet
      payload = packet + 5 + adaptationLength;
      payloadLength = kPacketSize - 5 - adaptationLength;
      break;
    }
    default:
      return 0;  // no payload
  }
  CaptionFragmentQueue& queue = info->FragmentQueue;
  if (!unitStart) {
    const int state = appendFragment(queue, payload, payloadLength);
    if (state < 0) return 0;  // a continuation without its start
    if (state == 1) {
      if (CaptionFragment* fragment = popFragment(queue)) decodeFragment(info, fragment);
    }
    return 1;
  }
  // A new PES packet: what is still pending of the previous one is decoded as far as it goes.
  if (CaptionFragment* pending = popFragment(queue)) decodeFragment(info, pending);
  PesHeader header{};
  if (!ParsePesHeader(payload, payloadLength, &header)) return 0;
  const DWORD total = 6 + header.PacketLength;
  if (total <= payloadLength) {
    return ParserPrivateStream(info, payload, total, header.HeaderLength, header.PtsHigh, header.PtsLow);
  }
  return pushFragment(queue, payload, payloadLength, total, header) ? 1 : 0;
}

// ---- Data groups ------------------------------------------------------------------------------

void managementGroup(DecoderInfo* info, DWORD groupId, const BYTE* data, DWORD length) {
  DecoderGlobalInfo& global = info->GlobalInfo;
  const DWORD set = groupId == kGroupManagementB ? 1 : 0;
  if (set != global.CurrentDataGroupSet) {
    // The broadcaster switched to the other set: what was shown and the downloaded glyphs belong
    // to the old captions.
    EmptyDrcsStore(&info->DrcsStore);
    for (PlaneInfo& plane : global.Plane) plane.BitmapShown = 0;
    global.CurrentDataGroupSet = set;
    NotifyAreaChange(info);
    notify(info, kNotifyScroll);
    notify(info, kNotifyDataGroupSetChanged);
    notify(info, kNotifyInputDone);
  }
  FieldReader r(data, length);
  const DWORD timeControl = r.u8() >> 6;
  if (timeControl == 2) r.skip(5);  // OTM
  const DWORD languages = r.u8();
  for (DWORD i = 0; i < languages && !r.failed(); ++i) {
    const DWORD tagAndMode = r.u8();
    const DWORD tag = tagAndMode >> 5;
    const DWORD displayMode = tagAndMode & 0x0F;
    if (displayMode >= 12 && displayMode <= 14) r.skip(1);  // display condition
    const DWORD code = r.u24();
    const DWORD format = r.u8();
    if (r.failed()) break;  // the language count is larger than the group
    if (code == (info->EntryParams.RequestedLanguageCode & 0xFFFFFF)) {
      info->EntryParams.CurrentSetLanguageID = static_cast<BYTE>(tag + 1);
    }
    // The plane takes the format of the language being followed (the first one when any is).
    const BYTE followed = info->EntryParams.CurrentSetLanguageID;
    if ((followed == 0 && i == 0) || followed == tag + 1) {
      const DWORD plane = global.CurrentPlane % kPlaneCount;
      SetupPlaneDisplayFormat(info, plane, format >> 4);
      global.Plane[plane].Coding = ((format >> 2) & 3) == 0 ? 0 : 3;
    }
  }
  if (r.failed()) return;
  // Management data may carry downloaded glyphs too.
  DWORD loopLength = r.u24();
  if (r.failed()) return;
  if (loopLength > r.remaining()) loopLength = r.remaining();
  FieldReader units(r.bytes(loopLength), loopLength);
  while (units.remaining() > 0) {
    if (units.u8() != kUnitSeparator) return;
    const DWORD parameter = units.u8();
    const DWORD size = units.u24();
    const BYTE* body = units.bytes(size);
    if (units.failed()) return;
    if (parameter == kUnitDrcs1Byte || parameter == kUnitDrcs2Byte) ParseDrcsDataUnit(info, body, size);
  }
}

void statementGroup(DecoderInfo* info, DWORD groupId, const BYTE* data, DWORD length, BYTE dataIdentifier,
                    DWORD timeHigh, DWORD timeLow) {
  FieldReader r(data, length);
  const DWORD timeControl = r.u8() >> 6;
  bool haveStartTime = false;
  DWORD startHigh = 0;
  DWORD startLow = 0;
  if (timeControl == 1 || timeControl == 2) {
    // STM: 36 bits followed by 4 reserved bits.
    const BYTE* stm = r.bytes(5);
    if (stm != nullptr) {
      haveStartTime = true;
      startHigh = stm[0] >> 4;
      startLow = (DWORD{stm[0]} << 28) | (DWORD{stm[1]} << 20) | (DWORD{stm[2]} << 12) | (DWORD{stm[3]} << 4) |
                 (stm[4] >> 4);
    }
  }
  if (dataIdentifier != kCaptionData) {
    // Superimposed text has no PTS: it is timed by its own start time, if any.
    timeHigh = haveStartTime ? startHigh : 0;
    timeLow = haveStartTime ? startLow : 0;
  }
  DWORD loopLength = r.u24();
  if (r.failed()) return;
  if (loopLength > r.remaining()) loopLength = r.remaining();
  FieldReader units(r.bytes(loopLength), loopLength);
  while (units.remaining() > 0) {
    if (units.u8() != kUnitSeparator) return;
    const DWORD parameter = units.u8();
    const DWORD size = units.u24();
    const BYTE* body = units.bytes(size);
    if (units.failed()) return;  // a unit longer than its group
    switch (parameter) {
      case kUnitStatementBody:
        AribCharCodeDecoderBody(info, body, size, timeHigh, timeLow, groupId);
        break;
      case kUnitDrcs1Byte:
      case kUnitDrcs2Byte:
        ParseDrcsDataUnit(info, body, size);
        break;
      case kUnitBitmap:
        // Bitmaps of a language or set not followed are not shown, as their text is not.
        if (DataGroupFollowed(info, groupId)) {
          info->LocalInfo.TimeHigh = timeHigh;
          info->LocalInfo.TimeLow = timeLow;
          DecodePngDataUnit(info, body, size);
        }
        break;
      default:
        break;
    }
  }
}

}  // namespace

WORD CalculateCrc16(const BYTE* data, DWORD length) {
  unsigned crc = 0;
  DWORD i = 0;
  for (; i + 8 <= length; i += 8) {
    const BYTE* b = data + i;
    crc = kCrcTables[7][b[0] ^ (crc >> 8)] ^ kCrcTables[6][b[1] ^ (crc & 0xFF)] ^ kCrcTables[5][b[2]] ^
          kCrcTables[4][b[3]] ^ kCrcTables[3][b[4]] ^ kCrcTables[2][b[5]] ^ kCrcTables[1][b[6]] ^
          kCrcTables[0][b[7]];
  }
  for (; i < length; ++i) crc = ((crc << 8) ^ kCrcTables[0][((crc >> 8) ^ data[i]) & 0xFF]) & 0xFFFF;
  return static_cast<WORD>(crc);
}

DWORD FindTransportStreamSync(const BYTE* data, DWORD length, DWORD* offset) {
  if (data == nullptr || offset == nullptr || length < kPacketSize) return 0;
  // A start is confirmed by the next packet's sync byte; the one place where exactly one whole
  // packet is left has none to confirm it and counts on its own.
  for (DWORD i = 0; i + kPacketSize <= length; ++i) {
    if (data[i] == kSyncByte && (i + kPacketSize == length || data[i + kPacketSize] == kSyncByte)) {
      *offset = i;
      return 1;
    }
  }
  return 0;
}

DWORD ParsePesHeader(const BYTE* data, DWORD length, PesHeader* header) {
  if (data == nullptr || header == nullptr || length < 6) return 0;
  if (data[0] != 0 || data[1] != 0 || data[2] != 1) return 0;
  *header = PesHeader{};
  header->PacketLength = (DWORD{data[4]} << 8) | data[5];
  if (data[3] == kPrivateStream1) {
    if (length < 9) return 0;
    header->HeaderLength = data[8] + 9u;
    if ((data[7] >> 6) >= 2) {
      if (header->HeaderLength < 14 || length < 14) return 0;  // the flag promises a PTS the header lacks
      const BYTE* pts = data + 9;
      header->PtsHigh = (pts[0] >> 3) & 1;
      header->PtsLow = (DWORD{static_cast<BYTE>((pts[0] >> 1) & 3)} << 30) | (DWORD{pts[1]} << 22) |
                       (DWORD{static_cast<BYTE>(pts[2] >> 1)} << 15) | (DWORD{pts[3]} << 7) | (pts[4] >> 1);
    }
  } else if (data[3] == kPrivateStream2) {
    header->HeaderLength = 6;
  } else {
    return 0;
  }
  if (header->HeaderLength > length || header->HeaderLength > 6 + header->PacketLength) return 0;
  return 1;
}

DWORD DecodeTransportStreamInput(DecoderInfo* info, const BYTE* data, DWORD length) {
  DWORD offset = 0;
  if (!FindTransportStreamSync(data, length, &offset)) return 0;
  // Every whole packet of the input is taken in turn; a packet that has lost its sync byte makes
  // the search start again from there.
  DWORD accepted = 0;
  while (length - offset >= kPacketSize) {
    if (data[offset] != kSyncByte) {
      DWORD next = 0;
      if (!FindTransportStreamSync(data + offset, length - offset, &next)) break;
      offset += next;
      continue;
    }
    accepted |= decodePacket(info, data + offset);
    offset += kPacketSize;
  }
  return accepted;
}

DWORD DecodePesPacketInput(DecoderInfo* info, const BYTE* data, DWORD length) {
  PesHeader header{};
  if (!ParsePesHeader(data, length, &header)) return 0;
  if (6 + header.PacketLength > length) return 0;  // the packet must lie within the input
  return ParserPrivateStream(info, data, 6 + header.PacketLength, header.HeaderLength, header.PtsHigh,
                             header.PtsLow);
}

DWORD ParserPrivateStream(DecoderInfo* info, const BYTE* data, DWORD length, DWORD pesHeaderLength,
                          DWORD timeHigh, DWORD timeLow) {
  if (info == nullptr || data == nullptr || pesHeaderLength > length || length - pesHeaderLength < 3) return 0;
  const BYTE* payload = data + pesHeaderLength;
  const DWORD size = length - pesHeaderLength;
  const BYTE dataIdentifier = payload[0];
  if ((dataIdentifier != kCaptionData && dataIdentifier != kSuperimposeData) || payload[1] != kPrivateStreamId) {
    return 0;
  }
  DWORD pos = 3 + (payload[2] & 0x0F);
  if (pos > size) return 0;
  info->GlobalInfo.StatementMarked = 0;
  bool consumedAll = true;
  while (pos < size) {
    const BYTE* group = payload + pos;
    const DWORD left = size - pos;
    const DWORD groupSize = left >= kGroupHeaderSize ? (DWORD{group[3]} << 8) | group[4] : 0;
    if (left < kGroupHeaderSize || kGroupHeaderSize + groupSize + kCrcSize > left) {
      AribTrace("************************ Length Check Failed ! *************************", left);
      consumedAll = false;
      break;
    }
    AribTrace("************************** Length Check ok ! ***************************", groupSize);
    const DWORD covered = kGroupHeaderSize + groupSize;
    const WORD computed = CalculateCrc16(group, covered);
    const WORD received = static_cast<WORD>((group[covered] << 8) | group[covered + 1]);
    pos += covered + kCrcSize;
    if (computed != received) {
      AribTrace("(AribCharCodeLib)(ParserPrivateStream) Crc Error", (DWORD{computed} << 16) | received);
      continue;
    }
    const DWORD groupId = group[0] >> 2;
    if (groupId == kGroupManagementA || groupId == kGroupManagementB) {
      managementGroup(info, groupId, group + kGroupHeaderSize, groupSize);
    } else {
      statementGroup(info, groupId, group + kGroupHeaderSize, groupSize, dataIdentifier, timeHigh, timeLow);
    }
  }
  if (info->GlobalInfo.StatementMarked != 0) notify(info, consumedAll ? kNotifyInputDone : kNotifyInputPartial);
  return 1;
}

void ParseDrcsDataUnit(DecoderInfo* info, const BYTE* data, DWORD length) {
  if (info == nullptr || data == nullptr) return;
  FieldReader r(data, length);
  const DWORD codes = r.u8();
  for (DWORD c = 0; c < codes && !r.failed(); ++c) {
    const DWORD characterCode = r.u16();
    const DWORD fonts = r.u8();
    for (DWORD f = 0; f < fonts && !r.failed(); ++f) {
      const DWORD mode = r.u8() & 0x0F;
      if (mode <= 1) {
        const DWORD depth = r.u8();
        const DWORD width = r.u8();
        const DWORD height = r.u8();
        // The pattern size takes the depth as bits per pixel (one bit for depth 0).
        const DWORD bitsPerPixel = depth == 0 ? 1 : depth;
        const DWORD patternLength = (width * height * bitsPerPixel + 7) / 8;
        const BYTE* pattern = r.bytes(patternLength);
        if (r.failed()) return;  // a pattern longer than the unit
        StoreDrcsGlyph(&info->DrcsStore, characterCode, pattern, patternLength, static_cast<BYTE>(width),
                       static_cast<BYTE>(height), static_cast<BYTE>(depth));
      } else {
        // Geometric glyphs are not drawn: region x and y, then the data with its 16-bit length.
        r.skip(2);
        const DWORD geometricLength = r.u16();
        r.skip(geometricLength);
      }
    }
  }
}

}  // namespace charcode
