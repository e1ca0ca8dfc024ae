// The IT9133 command layer: frames with the bridge's checksum, replies, register reads and writes
// (whole bytes and low-bit fields), the generic command, the firmware download and the two
// register scripts.
#include <algorithm>
#include <cstring>
#include <string>

#include "drivers/frontends/it9133/it9133.h"
#include "drivers/it9300_lib/cmd.h"

namespace {

constexpr BYTE kMaxAddressLength = 4;
constexpr BYTE kFirmwareControlDownload = 7;
constexpr ULONG kBootWaitMs = 10;
constexpr ULONG kLinkScriptTest = 0x384F;
constexpr BYTE kScriptTestVersion = 0xF8;
constexpr BYTE kScriptTestValue = 0xEA;
constexpr ULONG kOfdmScriptGuard = 0x004D;
constexpr ULONG kOfdmScriptHold = 0x004E;
constexpr BYTE kMasks[8] = {0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F, 0x7F, 0xFF};

// Gives the mask of the low `width` bits: width 1 gives 0x01 and width 4 gives 0x0F. Width 0 gives
// an empty mask, and widths above 8 are clamped so the table index stays within 0..7.
BYTE maskOfWidth(BYTE width) { return width == 0 ? 0 : kMasks[std::min<BYTE>(width, 8) - 1]; }

// A command frame under construction. The sequence number is taken when the frame is begun.
class Frame {
 public:
  // Dereferences the context at once, so callers must reject a null context before they build a
  // frame. Byte 1 shares the command's high byte with the processor number in the upper four bits:
  // processor 1 with a high byte of 0x02 gives 0x12. Byte 0 stays zero here.
  Frame(IT9133Context* context, USHORT command, BYTE processor) {
    bytes_[1] = static_cast<BYTE>((command >> 8) + processor * 16);
    bytes_[2] = static_cast<BYTE>(command);
    // The counter advances for each frame built, even if sending it then fails, so a retry through
    // a new Frame carries a new number.
    bytes_[3] = context->sequence++;
    size_ = kIT9133FrameHeader;
  }
  void put(BYTE b) { bytes_[size_++] = b; }
  // Always emits four bytes, high byte first, whatever address length the frame declares: 0xF5A9
  // goes out as 00 00 F5 A9.
  void putAddress(ULONG address) {
    for (int shift = 24; shift >= 0; shift -= 8) put(static_cast<BYTE>(address >> shift));
  }
  // Does no bounds check: callers limit the payload before they append. The length test also lets
  // a null pointer accompany length 0, as commands without payload do, because memcpy must not be
  // given null.
  void put(const BYTE* data, ULONG length) {
    if (length > 0) std::memcpy(bytes_ + size_, data, length);
    size_ += length;
  }

  // Appends the checksum and hands the frame to the bus in pieces of at most 255 bytes.
  ULONG send(IT9133Context* context) {
    if (context->device == nullptr || context->device->endeavour == nullptr) return IT9133_ERROR_NO_DEVICE;
    // Works on a local copy because Cmd_addChecksum takes the length by pointer, and the loop
    // below must cover the length it leaves there, checksum included.
    ULONG length = size_;
    const ULONG error = Cmd_addChecksum(context->device->endeavour, &length, bytes_);
    if (error != 0) return error;
    // A frame that exceeds one bus transfer goes out as consecutive writes: 256 bytes become one
    // write of 255 and one of 1. The first failing piece ends the send.
    for (ULONG offset = 0; offset < length; offset += kIT9133MaxFrame) {
      const ULONG piece = std::min(length - offset, kIT9133MaxFrame);
      const ULONG sent = IT9133_BusWrite(context, piece, bytes_ + offset);
      if (sent != IT9133_ERROR_NONE) return sent;
    }
    return IT9133_ERROR_NONE;
  }

 private:
  // A frame is at most 255 bytes after its length byte; the checksum may take two more.
  BYTE bytes_[kIT9133MaxFrame + 3] = {};
  ULONG size_ = 0;
};

// Reads the reply of a command that returns `dataLength` bytes and checks it.
ULONG readReply(IT9133Context* context, ULONG dataLength, BYTE* data) {
  BYTE reply[kIT9133MaxFrame + 1];
  // The overhead is what surrounds the data in a reply. Callers have already bounded the sum below
  // 256, which keeps it inside `reply`.
  const ULONG length = dataLength + kIT9133ReplyOverhead;
  const ULONG error = IT9133_BusRead(context, length, reply);
  if (error != IT9133_ERROR_NONE) return error;
  // Dereferencing the device needs no test here, because IT9133_BusRead fails on a null device or
  // endeavour and the function has then already returned.
  return IT9133_CheckReply(context->device->endeavour, reply, length, dataLength, data);
}

// Picks the length that the frame declares, not the number of address bytes sent. Processor 0 with
// address 0x4B gives 1; address 0xF5A9, or any address on another processor, gives 2.
ULONG addressLengthOf(BYTE processor, ULONG address) { return processor == 0 && address < 256 ? 1 : 2; }

// Writes a script's entries from..to-1 in runs of consecutive addresses, at most 20 values each.
ULONG writeScriptRuns(IT9133Context* context, const IT9133ScriptEntry* entries, ULONG from, ULONG to) {
  BYTE values[kIT9133MaxScriptRun];
  for (ULONG i = from; i < to;) {
    ULONG n = 1;
    values[0] = entries[i].value;
    // Each address is compared with its predecessor's, so a gap, a repeat or a step backwards ends
    // the run and starts the next one.
    while (i + n < to && n < kIT9133MaxScriptRun && entries[i + n].address == entries[i + n - 1].address + 1) {
      values[n] = entries[i + n].value;
      ++n;
    }
    const ULONG error =
        IT9133_WriteRegister(context, IT9133_PROCESSOR_OFDM, entries[i].address, static_cast<BYTE>(n), values);
    if (error != IT9133_ERROR_NONE) return error;
    i += n;
  }
  return IT9133_ERROR_NONE;
}

}  // namespace

// Verifies the reply on a private copy, since Cmd_removeChecksum needs a writable buffer and
// `reply` is const. `data` is filled only after the checksum step succeeds, so a bad reply leaves
// the caller's buffer untouched.
ULONG IT9133_CheckReply(Endeavour* bridge, const BYTE* reply, ULONG length, ULONG dataLength, BYTE* data) {
  // The lower bound comes first so that the subtraction cannot wrap, and the upper bound keeps the
  // memcpy below inside `copy`.
  if (length < kIT9133ReplyOverhead || length > kIT9133MaxFrame + 1 || dataLength != length - kIT9133ReplyOverhead)
    return IT9133_ERROR_CHECKSUM;
  BYTE copy[kIT9133MaxFrame + 1];
  std::memcpy(copy, reply, length);
  ULONG remaining = length;
  const ULONG error = Cmd_removeChecksum(bridge, &remaining, copy);
  if (error != 0) return error;
  if (dataLength > 0) std::memcpy(data, copy + kIT9133ReplyDataOffset, dataLength);
  return IT9133_ERROR_NONE;
}

// Every register write ends up here. A count of 0 succeeds before anything else is looked at, even
// with a null context. The frame holds the count, the address length, the four address bytes and
// then the data.
ULONG IT9133_WriteRegisters(IT9133Context* context, BYTE processor, ULONG address, BYTE addressLength, BYTE count,
                            const BYTE* data) {
  if (count == 0) return IT9133_ERROR_NONE;
  if (addressLength > kMaxAddressLength) return IT9133_ERROR_ADDRESS_LENGTH;
  // Bounds the finished frame below 256 bytes; Frame::put relies on this test for its buffer
  // space.
  if (count + kIT9133RegisterFrameOverhead >= 256) return IT9133_ERROR_FRAME_TOO_LONG;
  if (context == nullptr) return IT9133_ERROR_NO_DEVICE;
  Frame frame(context, IT9133_CMD_WRITE_REGISTERS, processor);
  frame.put(count);
  frame.put(addressLength);
  frame.putAddress(address);
  frame.put(data, count);
  const ULONG error = frame.send(context);
  if (error != IT9133_ERROR_NONE) return error;
  // The chip answers a write too. Reading the reply, which has no data, confirms the write and
  // takes the answer off the bus before the next command.
  return readReply(context, 0, nullptr);
}

ULONG IT9133_ReadRegisters(IT9133Context* context, BYTE processor, ULONG address, BYTE addressLength, BYTE count,
                           BYTE* buffer) {
  if (count == 0) return IT9133_ERROR_NONE;
  if (addressLength > kMaxAddressLength) return IT9133_ERROR_ADDRESS_LENGTH;
  // Here the reply is what can grow too long, since the request has a fixed size.
  if (count + kIT9133ReplyOverhead >= 256) return IT9133_ERROR_FRAME_TOO_LONG;
  if (context == nullptr) return IT9133_ERROR_NO_DEVICE;
  Frame frame(context, IT9133_CMD_READ_REGISTERS, processor);
  frame.put(count);
  frame.put(addressLength);
  frame.putAddress(address);
  const ULONG error = frame.send(context);
  if (error != IT9133_ERROR_NONE) return error;
  return readReply(context, count, buffer);
}

ULONG IT9133_WriteRegister(IT9133Context* context, BYTE processor, ULONG address, BYTE count, const BYTE* data) {
  return IT9133_WriteRegisters(context, processor, address, static_cast<BYTE>(addressLengthOf(processor, address)),
                               count, data);
}

ULONG IT9133_ReadRegister(IT9133Context* context, BYTE processor, ULONG address, BYTE count, BYTE* data) {
  return IT9133_ReadRegisters(context, processor, address, static_cast<BYTE>(addressLengthOf(processor, address)),
                              count, data);
}

// Replaces the low `width` bits by read, modify and write, always with a two-byte address length;
// the unnamed parameter is ignored. With 0xA6 in the register, width 1 and value 1, it writes
// (0xA6 & 0xFE) | 1 = 0xA7. The value must fit the width, because higher bits are ORed in as well.
ULONG IT9133_WriteMaskedRegister(IT9133Context* context, BYTE processor, ULONG address, BYTE, BYTE width,
                                 BYTE value) {
  // A full byte has no neighbouring bits to keep, so the read is skipped.
  if (width == 8) return IT9133_WriteRegisters(context, processor, address, 2, 1, &value);
  BYTE current = 0;
  const ULONG error = IT9133_ReadRegisters(context, processor, address, 2, 1, &current);
  if (error != IT9133_ERROR_NONE) return error;
  // The value comes already in place: callers use bit 0 or the whole byte.
  current = static_cast<BYTE>((current & ~maskOfWidth(width)) | value);
  return IT9133_WriteRegisters(context, processor, address, 2, 1, &current);
}

// Returns the low `width` bits: 0x5C read with width 4 gives 0x0C. On a failed read `*value` is
// left as it was.
ULONG IT9133_ReadMaskedRegister(IT9133Context* context, BYTE processor, ULONG address, BYTE, BYTE width,
                                BYTE* value) {
  BYTE current = 0;
  const ULONG error = IT9133_ReadRegisters(context, processor, address, 2, 1, &current);
  if (error != IT9133_ERROR_NONE) return error;
  *value = static_cast<BYTE>(current & maskOfWidth(width));
  return IT9133_ERROR_NONE;
}

// Sends one command with an optional payload and waits for its reply. Both directions are bounded
// first, so neither the frame nor the reply buffer can overflow; the 2 leaves room for the
// checksum.
ULONG IT9133_SendCommand(IT9133Context* context, USHORT command, BYTE processor, ULONG payloadLength,
                         const BYTE* payload, ULONG replyLength, BYTE* reply) {
  if (payloadLength + kIT9133FrameHeader + 2 >= 256 || replyLength + kIT9133ReplyOverhead >= 256)
    return IT9133_ERROR_FRAME_TOO_LONG;
  if (context == nullptr) return IT9133_ERROR_NO_DEVICE;
  Frame frame(context, command, processor);
  frame.put(payload, payloadLength);
  const ULONG error = frame.send(context);
  if (error != IT9133_ERROR_NONE) return error;
  return readReply(context, replyLength, reply);
}

// Sends the bytes as a row of data frames without reading a reply to any of them, unlike
// IT9133_SendCommand. In IT9133_LoadFirmware the reply to the following download-end command is
// the first answer after the data.
ULONG IT9133_LoadFirmwareChunk(IT9133Context* context, ULONG length, const BYTE* bytes) {
  if (context == nullptr) return IT9133_ERROR_NO_DEVICE;
  for (ULONG offset = 0; offset < length; offset += kIT9133FirmwarePiece) {
    const ULONG piece = std::min(length - offset, kIT9133FirmwarePiece);
    Frame frame(context, IT9133_CMD_FIRMWARE_DATA, IT9133_PROCESSOR_LINK);
    frame.put(bytes + offset, piece);
    const ULONG error = frame.send(context);
    if (error != IT9133_ERROR_NONE) return error;
  }
  return IT9133_ERROR_NONE;
}

// Walks the segment table over one contiguous image, then boots it and asks for its version.
// `where` is set before each stage, so on an error it names the stage that failed; a null `where`
// is pointed at a local string.
ULONG IT9133_LoadFirmware(IT9133Context* context, const BYTE* image, const IT9133Segment* segments,
                          BYTE segmentCount, std::string* where) {
  std::string ignored;
  if (where == nullptr) where = &ignored;
  *where = "its start (the firmware control register)";
  const BYTE control = kFirmwareControlDownload;
  ULONG error = IT9133_WriteRegister(context, IT9133_PROCESSOR_LINK, IT9133_LINK_FIRMWARE_CONTROL, 1, &control);
  if (error != IT9133_ERROR_NONE) return error;
  // Segments carry no offset of their own. `at` moves on by each segment's full length, so the
  // table must list them in image order without gaps.
  const BYTE* at = image;
  for (BYTE i = 0; i < segmentCount; ++i) {
    const IT9133Segment& segment = segments[i];
    *where = "segment " + std::to_string(i + 1) + " of " + std::to_string(segmentCount) + " (image offset " +
             std::to_string(at - image) + ")";
    switch (segment.type) {
      case 0:
        // Type 0 brackets the data frames between a start and an end command, and each step runs
        // only if the one before it succeeded.
        error = IT9133_SendCommand(context, IT9133_CMD_DOWNLOAD_START, IT9133_PROCESSOR_LINK, 0, nullptr, 0, nullptr);
        if (error == IT9133_ERROR_NONE) error = IT9133_LoadFirmwareChunk(context, segment.length, at);
        if (error == IT9133_ERROR_NONE)
          error = IT9133_SendCommand(context, IT9133_CMD_DOWNLOAD_END, IT9133_PROCESSOR_LINK, 0, nullptr, 0, nullptr);
        break;
      case 1:
        // The whole segment is the payload of a single frame, so a segment too long for one frame
        // fails with IT9133_ERROR_FRAME_TOO_LONG.
        error = IT9133_SendCommand(context, IT9133_CMD_SCATTER_WRITE, IT9133_PROCESSOR_LINK, segment.length, at, 0,
                                   nullptr);
        break;
      default:
        // The segment carries its own command code in its first two bytes.
        if (segment.length < 2) return IT9133_ERROR_FRAME_TOO_LONG;
        // The code is big-endian: leading bytes 0x01 0x02 send command 0x0102 with the rest as
        // payload. The length test above keeps the subtraction from wrapping.
        error = IT9133_SendCommand(context, static_cast<USHORT>(at[0] << 8 | at[1]), IT9133_PROCESSOR_LINK,
                                   segment.length - 2, at + 2, 0, nullptr);
        break;
    }
    if (error != IT9133_ERROR_NONE) return error;
    at += segment.length;
  }
  *where = "the boot of the downloaded image";
  error = IT9133_SendCommand(context, IT9133_CMD_BOOT, IT9133_PROCESSOR_LINK, 0, nullptr, 0, nullptr);
  if (error != IT9133_ERROR_NONE) return error;
  // Gives the downloaded image time to start before the version query below, whose answer decides
  // whether the boot counts as a success.
  IT9133_Delay(kBootWaitMs);
  ULONG version = 0;
  error = IT9133_GetFirmwareVersion(context, &version);
  if (error != IT9133_ERROR_NONE) return error;
  if (version == 0) *where = "the boot: the demodulator refused the image (it reports version 0)";
  return version == 0 ? IT9133_ERROR_FIRMWARE_VERSION_ZERO : IT9133_ERROR_NONE;
}

// Assembles the four reply bytes high byte first, so 1, 2, 3, 4 read as 0x01020304. Success with
// version 0 is possible: IT9133_Initialize takes it as no firmware running, and
// IT9133_LoadFirmware as a refused image.
ULONG IT9133_GetFirmwareVersion(IT9133Context* context, ULONG* version) {
  BYTE chipVersion = 0;  // read as the chip expects before the query; its value is not used
  ULONG error = IT9133_ReadRegister(context, IT9133_PROCESSOR_LINK, IT9133_LINK_CHIP_VERSION, 1, &chipVersion);
  if (error != IT9133_ERROR_NONE) return error;
  const BYTE query = 1;
  BYTE reply[4] = {};
  error = IT9133_SendCommand(context, IT9133_CMD_QUERY_VERSION, IT9133_PROCESSOR_LINK, 1, &query, sizeof reply, reply);
  if (error != IT9133_ERROR_NONE) return error;
  *version = ULONG{reply[0]} << 24 | ULONG{reply[1]} << 16 | ULONG{reply[2]} << 8 | reply[3];
  return IT9133_ERROR_NONE;
}

// Writes the general register script, then one part of the tuner script, both to the OFDM
// processor. If the guard register reads non-zero, the hold register is set to 1 before the
// scripts and returned to 0 after them.
ULONG IT9133_LoadScript(IT9133Context* context, USHORT registerScriptCount, const IT9133ScriptEntry* registerScript,
                        const IT9133ScriptCounts* tunerScriptCounts, const IT9133ScriptEntry* tunerScript) {
  BYTE guard = 0;
  ULONG error = IT9133_ReadRegister(context, IT9133_PROCESSOR_OFDM, kOfdmScriptGuard, 1, &guard);
  if (error != IT9133_ERROR_NONE) return error;
  if (guard != 0) {
    const BYTE hold = 1;
    error = IT9133_WriteRegister(context, IT9133_PROCESSOR_OFDM, kOfdmScriptHold, 1, &hold);
    if (error != IT9133_ERROR_NONE) return error;
  }
  error = writeScriptRuns(context, registerScript, 0, registerScriptCount);
  if (error != IT9133_ERROR_NONE) return error;

  BYTE chipVersion = 0;
  BYTE test = 0;
  error = IT9133_ReadRegister(context, IT9133_PROCESSOR_LINK, IT9133_LINK_CHIP_VERSION, 1, &chipVersion);
  if (error == IT9133_ERROR_NONE) error = IT9133_ReadRegister(context, IT9133_PROCESSOR_LINK, kLinkScriptTest, 1, &test);
  if (error != IT9133_ERROR_NONE) return error;

  // Null counts or a first count of 0 mean that there is no tuner script to write.
  if (tunerScriptCounts != nullptr && tunerScriptCounts->first != 0) {
    const ULONG first = tunerScriptCounts->first;
    const ULONG second = tunerScriptCounts->second;
    // With unequal counts the first part is always used. With equal counts the script holds two
    // alternatives, and the two chip bytes choose: for 5 and 5, a match on both writes entries 0
    // to 4, anything else entries 5 to 9.
    const bool firstSet =
        first != second || (chipVersion == kScriptTestVersion && test == kScriptTestValue);
    error = firstSet ? writeScriptRuns(context, tunerScript, 0, first)
                     : writeScriptRuns(context, tunerScript, first, first + second);
    if (error != IT9133_ERROR_NONE) return error;
  }

  // Tests the value read at the start, so the release is written exactly when the hold was.
  if (guard != 0) {
    const BYTE release = 0;
    error = IT9133_WriteRegister(context, IT9133_PROCESSOR_OFDM, kOfdmScriptHold, 1, &release);
  }
  return error;
}
